#include "tone/tone_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "fakes.h"

namespace tone {
namespace {

using fakes::Tone;
using testing::ElementsAre;
using testing::IsEmpty;

// Two devices in the order tried: the sound server's, then ALSA's.
class ToneChooserTest : public testing::Test {
 protected:
  fakes::VirtualClock clock_;
  fakes::FakeTone server_{clock_};
  fakes::FakeTone alsa_{clock_};
  std::array<platform::ToneDevice*, 2> devices_{&server_, &alsa_};
  ToneChooser chooser_{devices_};
};

TEST_F(ToneChooserTest, TheFirstDeviceThatOpensServesAndTheOthersAreLeftAlone) {
  ASSERT_TRUE(chooser_.open());
  EXPECT_TRUE(chooser_.play(432));
  EXPECT_TRUE(chooser_.play(0));
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}, Tone{0, 0}));
  EXPECT_EQ(alsa_.opens, 0);
  EXPECT_TRUE(chooser_.open());  // open already
  EXPECT_EQ(server_.opens, 1);
}

TEST_F(ToneChooserTest, WithoutTheFirstTheNextServesAndWithoutAnyNoneDoes) {
  server_.opens_left = 0;
  ASSERT_TRUE(chooser_.open());
  EXPECT_TRUE(chooser_.play(432));
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 432}));
  chooser_.close();
  alsa_.opens_left = 0;
  EXPECT_FALSE(chooser_.open());
  EXPECT_FALSE(chooser_.is_open());
}

// The server goes away in an alarm: the tone it failed on plays on the next device,
// in the same call, and the failed device is not tried again for that tone.
TEST_F(ToneChooserTest, AToneTheServingDeviceFailsOnPlaysOnTheNext) {
  ASSERT_TRUE(chooser_.open());
  server_.plays_left = 0;
  EXPECT_TRUE(chooser_.play(432));
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}));
  EXPECT_EQ(server_.opens, 1);
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 432}));
  EXPECT_TRUE(chooser_.play(0));
  EXPECT_THAT(alsa_.played, ElementsAre(Tone{0, 432}, Tone{0, 0}));
}

TEST_F(ToneChooserTest, AToneNoDeviceCanPlayFailsForTheFallbackBeep) {
  ASSERT_TRUE(chooser_.open());
  server_.plays_left = 0;
  alsa_.opens_left = 0;
  EXPECT_FALSE(chooser_.play(432));
  EXPECT_FALSE(chooser_.is_open());
}

// A silence that a device fails on is silent anyway: nothing else is opened for it.
TEST_F(ToneChooserTest, ASilenceNeedsNoDevice) {
  ASSERT_TRUE(chooser_.open());
  ASSERT_TRUE(chooser_.play(432));
  server_.plays_left = 0;
  EXPECT_TRUE(chooser_.play(0));
  EXPECT_EQ(alsa_.opens, 0);
  server_.let_go();
  EXPECT_TRUE(chooser_.play(0));
  EXPECT_EQ(server_.opens, 1);
}

// Which device serves is decided anew once the serving one has let go: a server that
// came up while ALSA served is found at the next alarm.
TEST_F(ToneChooserTest, AfterALetGoTheNextToneChoosesFromTheFirstAgain) {
  server_.opens_left = 0;
  ASSERT_TRUE(chooser_.open());
  ASSERT_TRUE(chooser_.play(432));
  ASSERT_TRUE(chooser_.play(0));
  alsa_.let_go();
  server_.opens_left = 1;
  EXPECT_TRUE(chooser_.play(432));
  EXPECT_THAT(server_.played, ElementsAre(Tone{0, 432}));
  EXPECT_EQ(alsa_.opens, 1);
  EXPECT_EQ(alsa_.played.size(), 2U);
}

TEST_F(ToneChooserTest, CloseClosesEveryDevice) {
  ASSERT_TRUE(chooser_.open());
  chooser_.close();
  EXPECT_EQ(server_.closes, 1);
  EXPECT_EQ(alsa_.closes, 1);
  EXPECT_FALSE(chooser_.is_open());
  EXPECT_THAT(alsa_.played, IsEmpty());
}

// In the window: a tone no device plays is the fixed-length beep; the next call tries
// the devices again, from the first.
TEST_F(ToneChooserTest, InTheWindowAToneNoDevicePlaysIsTheBeep) {
  fakes::FakeScreen screen;
  fakes::FakeBeeper beeper(clock_);
  fakes::FakeEnding ending;
  console::Window window({screen, chooser_, beeper, clock_, ending});
  window.SOUND(432);
  window.SOUND(0);
  server_.plays_left = 0;
  alsa_.opens_left = 0;
  window.SOUND(432);
  EXPECT_THAT(beeper.beeps, ElementsAre(fakes::Beep{0, 432, 1000}));
  server_.plays_left = 1 << 30;
  window.SOUND(0);  // no device is open: the silence is the beep's, which is silent
  window.SOUND(432);
  EXPECT_EQ(server_.opens, 2);
  EXPECT_THAT(beeper.beeps, ElementsAre(fakes::Beep{0, 432, 1000}, fakes::Beep{1000, 0, 1000}));
  EXPECT_EQ(server_.played.back(), (Tone{1000, 432}));
}

}  // namespace
}  // namespace tone
