#include "tone/tone_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fakes.h"

namespace tone {
namespace {

using fakes::Beep;
using fakes::Tone;
using testing::ElementsAre;
using testing::IsEmpty;

// Two devices in the order tried, the sound server's and ALSA's, then the beep.
class ToneChooserTest : public testing::Test {
 protected:
  fakes::VirtualClock clock_;
  std::unique_ptr<fakes::FakeTone> handed_server_ = std::make_unique<fakes::FakeTone>(clock_);
  std::unique_ptr<fakes::FakeTone> handed_alsa_ = std::make_unique<fakes::FakeTone>(clock_);
  fakes::FakeTone& server_ = *handed_server_;
  fakes::FakeTone& alsa_ = *handed_alsa_;
  fakes::FakeBeeper beeper_{clock_};
  ToneChooser chooser_{fakes::devices(std::move(handed_server_), std::move(handed_alsa_)), beeper_,
                       clock_};
};

TEST_F(ToneChooserTest, TheFirstDeviceThatPlaysServesAndTheOthersAreLeftAlone) {
  chooser_.sound(432);
  chooser_.sound(0);
  chooser_.sound(432);
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}, Tone{0, 0}, Tone{0, 432}));
  EXPECT_EQ(server_.opens, 1);
  EXPECT_EQ(alsa_.opens, 0);
  EXPECT_THAT(beeper_.beeps, IsEmpty());
}

TEST_F(ToneChooserTest, WithoutTheFirstTheNextServesAndWithoutAnyTheBeep) {
  server_.opens_left = 0;
  chooser_.sound(432);
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 432}));
  chooser_.close();
  alsa_.opens_left = 0;
  chooser_.sound(432);
  EXPECT_THAT(beeper_.beeps, ElementsAre(Beep{0, 432, 1000}));
  EXPECT_EQ(clock_.now, 1000);
}

// The server goes away in an alarm: the tone it failed on plays on the next device,
// in the same call, and the failed device is not tried again for that tone.
TEST_F(ToneChooserTest, AToneTheServingDeviceFailsOnPlaysOnTheNext) {
  chooser_.sound(432);
  server_.plays_left = 0;
  chooser_.sound(440);
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}, Tone{0, 440}));
  EXPECT_EQ(server_.opens, 1);
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 440}));
  chooser_.sound(0);
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 440}, Tone{0, 0}));
  EXPECT_THAT(beeper_.beeps, IsEmpty());
}

// A silence that the serving device fails on, or that comes once it has let go, is
// silent anyway: nothing is opened for it. With no device since the last tone, the
// silence is the beep's, which is silent.
TEST_F(ToneChooserTest, ASilenceOpensNoDevice) {
  chooser_.sound(432);
  server_.plays_left = 0;
  chooser_.sound(0);
  server_.let_go();
  chooser_.sound(0);
  EXPECT_EQ(server_.opens, 1);
  EXPECT_EQ(alsa_.opens, 0);
  EXPECT_THAT(beeper_.beeps, ElementsAre(Beep{0, 0, 1000}));
}

// Which device serves is decided anew once the serving one has let go: a server that
// came up while ALSA served is found at the next alarm.
TEST_F(ToneChooserTest, AfterALetGoTheNextToneChoosesFromTheFirstAgain) {
  server_.opens_left = 0;
  chooser_.sound(432);
  chooser_.sound(0);
  alsa_.let_go();
  server_.opens_left = 1;
  chooser_.sound(432);
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}));
  EXPECT_EQ(alsa_.opens, 1);
  EXPECT_EQ(alsa_.played.size(), 2U);
}

// Opened ahead of a tone, the first device that opens serves it.
TEST_F(ToneChooserTest, OpenedAheadTheFirstDeviceThatOpensServes) {
  server_.opens_left = 0;
  ASSERT_TRUE(chooser_.open());
  EXPECT_TRUE(alsa_.is_open());
  server_.opens_left = 1;
  chooser_.sound(432);
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 432}));
  EXPECT_THAT(server_.played, IsEmpty());
  chooser_.close();
  alsa_.opens_left = 0;
  server_.opens_left = 0;
  EXPECT_FALSE(chooser_.open());
}

TEST_F(ToneChooserTest, CloseClosesEveryDevice) {
  chooser_.sound(432);
  chooser_.close();
  EXPECT_EQ(server_.closes, 1);
  EXPECT_EQ(alsa_.closes, 1);
  EXPECT_FALSE(server_.is_open());
  EXPECT_THAT(alsa_.played, IsEmpty());
}

// Devices that take their time to fail (a sound server's plugin looking for a server
// that is gone, a device passed over once its bound is out) must not stretch the
// alarm: the beep ends its second after the request.
TEST_F(ToneChooserTest, TheTimeTheDevicesTakeToFailComesOutOfTheBeep) {
  struct Case {
    long server_ms;
    long alsa_ms;
    unsigned beep_ms;
  };
  for (const Case& t : {Case{0, 0, 1000}, Case{400, 400, 200}, Case{25, 0, 975}, Case{999, 0, 1},
                        Case{600, 400, 0}, Case{1500, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << t.server_ms << " + " << t.alsa_ms);
    fakes::VirtualClock clock;
    auto handed_server = std::make_unique<fakes::FakeTone>(clock);
    auto handed_alsa = std::make_unique<fakes::FakeTone>(clock);
    fakes::FakeTone& server = *handed_server;
    fakes::FakeTone& alsa = *handed_alsa;
    fakes::FakeBeeper beeper(clock);
    ToneChooser chooser(fakes::devices(std::move(handed_server), std::move(handed_alsa)), beeper,
                        clock);
    server.opens_left = 0;
    server.open_ms = t.server_ms;
    alsa.opens_left = 0;
    alsa.open_ms = t.alsa_ms;
    chooser.sound(432);
    const long spent = t.server_ms + t.alsa_ms;
    EXPECT_THAT(beeper.beeps, ElementsAre(Beep{spent, 432, t.beep_ms}));
    EXPECT_EQ(clock.now, std::max(spent, 1000L));
  }
}

}  // namespace
}  // namespace tone
