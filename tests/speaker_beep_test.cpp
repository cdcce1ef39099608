#include "speaker_beep.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "alsa_tone.h"
#include "fakes.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A folder of stand-in input devices, a pipe for the bell and a virtual clock.
class SpeakerBeepTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = testing::TempDir() + "speaker_beep_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ASSERT_EQ(pipe2(bell_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    close(bell_[0]);
    close(bell_[1]);
    std::filesystem::remove_all(dir_);
  }

  // Everything the bell has had since the last look.
  std::string rung() {
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = read(bell_[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

  std::filesystem::path dir_;
  int bell_[2] = {-1, -1};
  fakes::VirtualClock clock_;
};

TEST_F(SpeakerBeepTest, WithoutASpeakerRingsTheBellForTheWholeLength) {
  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  beeper.beep(432, 500);
  EXPECT_EQ(rung(), "\a");
  EXPECT_THAT(clock_.sleeps, ElementsAre(500U));
}

TEST_F(SpeakerBeepTest, EachBeepTakesExactlyItsLength) {
  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  for (unsigned ms : {1U, 100U, 500U, 2000U}) {
    const long before = clock_.now;
    beeper.beep(432, ms);
    EXPECT_EQ(clock_.now - before, static_cast<long>(ms));
    EXPECT_EQ(rung(), "\a") << ms << " ms";
  }
}

// Entries named like event devices that are not one: a regular file and a folder.
TEST_F(SpeakerBeepTest, InputFolderWithoutATonePlayingDeviceFallsBackToTheBell) {
  std::ofstream(dir_ / "event0") << "not a device";
  std::filesystem::create_directory(dir_ / "event1");

  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  beeper.beep(432, 500);
  EXPECT_EQ(rung(), "\a");
  EXPECT_THAT(clock_.sleeps, ElementsAre(500U));
}

// How many of this process's descriptors are open on `dir` or anything in it.
int descriptors_under(const std::filesystem::path& dir) {
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with(dir.string())) ++count;
  }
  return count;
}

// The search opens the folder and each candidate; none of them may stay open.
TEST_F(SpeakerBeepTest, SearchLeavesNoDescriptorOpen) {
  for (const char* name : {"event2", "event0", "event1", "mouse0"}) {
    std::ofstream(dir_ / name) << "not a device";
  }
  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  beeper.beep(432, 500);
  EXPECT_EQ(rung(), "\a");
  EXPECT_EQ(descriptors_under(dir_), 0);
}

TEST_F(SpeakerBeepTest, MissingInputFolderFallsBackToTheBell) {
  const std::string missing = (dir_ / "no_such_folder").string();
  SpeakerBeep beeper(missing.c_str(), bell_[1], clock_);
  beeper.beep(432, 500);
  EXPECT_EQ(rung(), "\a");
  EXPECT_THAT(clock_.sleeps, ElementsAre(500U));
}

TEST_F(SpeakerBeepTest, WithNeitherSpeakerNorBellStillTakesTheWholeLength) {
  SpeakerBeep beeper(dir_.c_str(), -1, clock_);
  beeper.beep(432, 500);
  EXPECT_THAT(clock_.sleeps, ElementsAre(500U));
  EXPECT_EQ(rung(), "");
}

struct RangeCase {
  unsigned hz;
  bool sounds;
  friend std::ostream& operator<<(std::ostream& os, const RangeCase& c) {
    return os << c.hz << " Hz";
  }
};

class SpeakerBeepRangeTest : public SpeakerBeepTest,
                             public testing::WithParamInterface<RangeCase> {};

// Outside what the speaker can play, a beep returns at once: no sound, no wait.
TEST_P(SpeakerBeepRangeTest, PlaysOnlyFrequenciesTheSpeakerCan) {
  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  beeper.beep(GetParam().hz, 300);
  if (GetParam().sounds) {
    EXPECT_EQ(rung(), "\a");
    EXPECT_THAT(clock_.sleeps, ElementsAre(300U));
  } else {
    EXPECT_EQ(rung(), "");
    EXPECT_THAT(clock_.sleeps, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, SpeakerBeepRangeTest,
                         testing::Values(RangeCase{0, false}, RangeCase{36, false},
                                         RangeCase{37, true}, RangeCase{32767, true},
                                         RangeCase{32768, false}));

// The tone device. ALSA's "null" PCM takes samples as fast as they come, which is
// enough to run the feeder's life without a sound card.

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A joined thread can linger in /proc for a moment after the join.
bool threads_settle_to(std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (thread_count() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AlsaToneTest, DeviceThatCannotOpenSaysSoQuietly) {
  testing::internal::CaptureStderr();
  {
    AlsaTone tone("nonexistent_pcm_xyz");
    EXPECT_FALSE(tone.open());
    EXPECT_FALSE(tone.play(432));
    EXPECT_FALSE(tone.open());
    tone.close();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AlsaToneTest, FeederLivesOnlyWhileAToneSounds) {
  AlsaTone tone("null");
  ASSERT_TRUE(tone.open());
  const std::size_t silent = thread_count();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(tone.play(432));
    EXPECT_EQ(thread_count(), silent + 1);
    ASSERT_TRUE(tone.play(880));  // a change, not a second feeder
    EXPECT_EQ(thread_count(), silent + 1);
    ASSERT_TRUE(tone.play(0));
    EXPECT_TRUE(threads_settle_to(silent)) << "round " << round;
  }
  EXPECT_TRUE(tone.play(0));  // silence while silent
  EXPECT_TRUE(threads_settle_to(silent));
}

TEST(AlsaToneTest, CloseWhileSoundingEndsTheToneAndReopens) {
  AlsaTone tone("null");
  ASSERT_TRUE(tone.open());
  EXPECT_TRUE(tone.open());  // already open
  const std::size_t silent = thread_count();
  ASSERT_TRUE(tone.play(432));
  tone.close();
  EXPECT_TRUE(threads_settle_to(silent));
  EXPECT_FALSE(tone.play(432));  // closed

  ASSERT_TRUE(tone.open());
  EXPECT_TRUE(tone.play(432));
}  // and the destructor ends a sounding tone

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == path) ++count;
  }
  return count;
}

// A sound server's client keeps a thread of its own awake while its device is open, so
// the device is let go at each silence and opened again by the next tone. ALSA's
// "file" PCM shows when it is open: it holds its file open.
TEST(AlsaToneTest, DeviceIsLetGoAtEachSilence) {
  const std::filesystem::path file = testing::TempDir() + "alsa_tone_samples.raw";
  const std::string name = "file:FILE=" + file.string();
  AlsaTone tone(name.c_str());
  ASSERT_TRUE(tone.open());
  EXPECT_EQ(descriptors_on(file), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tone.play(432));
    EXPECT_EQ(descriptors_on(file), 1) << "round " << round;
    ASSERT_TRUE(tone.play(0));
    EXPECT_EQ(descriptors_on(file), 0) << "round " << round;
  }
  ASSERT_TRUE(tone.play(432));
  tone.close();
  EXPECT_EQ(descriptors_on(file), 0);
  EXPECT_FALSE(tone.play(432));  // closed: the next tone does not open it
  EXPECT_EQ(descriptors_on(file), 0);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace platform
