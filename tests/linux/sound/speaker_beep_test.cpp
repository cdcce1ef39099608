#include "sound/speaker_beep.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fakes.h"
#include "open_descriptors.h"
#include "scratch_folder.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A folder of stand-in input devices, a pipe for the bell and a virtual clock.
class SpeakerBeepTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch::new_folder(scratch::temporary_folder(), "speaker_beep");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    ASSERT_EQ(pipe2(bell_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    close(bell_[0]);
    close(bell_[1]);
    if (!dir_.empty()) scratch::remove_folder(dir_.string());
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

TEST_F(SpeakerBeepTest, EachBeepTakesExactlyItsLength) {
  SpeakerBeep beeper(dir_.c_str(), bell_[1], clock_);
  for (unsigned ms : {1U, 100U, 500U, 2000U}) {
    const long before = clock_.now;
    beeper.beep(432, ms);
    EXPECT_EQ(clock_.now - before, static_cast<long>(ms));
    EXPECT_EQ(rung(), "\a") << ms << " ms";
  }
}

// How many of this process's descriptors are open on `dir` or anything in it.
int descriptors_under(const std::filesystem::path& dir) {
  const auto under = [&](const std::string& target) { return target.starts_with(dir.string()); };
  return static_cast<int>(std::ranges::count_if(scratch::open_descriptors(), under));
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

// Input folders without a device that plays tones: the bell rings for the whole length.
struct FolderCase {
  const char* name;
  // Fills the test's folder; returns the folder the beep searches.
  std::filesystem::path (*arrange)(const std::filesystem::path& dir);
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SpeakerBeepFolderTest : public SpeakerBeepTest,
                              public testing::WithParamInterface<FolderCase> {};

TEST_P(SpeakerBeepFolderTest, FallsBackToTheBellForTheWholeLength) {
  const std::string searched = GetParam().arrange(dir_).string();
  SpeakerBeep beeper(searched.c_str(), bell_[1], clock_);
  beeper.beep(432, 500);
  EXPECT_EQ(rung(), "\a");
  EXPECT_THAT(clock_.sleeps, ElementsAre(500U));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SpeakerBeepFolderTest,
    testing::Values(FolderCase{"Empty", [](const std::filesystem::path& dir) { return dir; }},
                    // Entries named like event devices that are not one: a regular file
                    // and a folder.
                    FolderCase{"NoTonePlayingDevice",
                               [](const std::filesystem::path& dir) {
                                 std::ofstream(dir / "event0") << "not a device";
                                 std::filesystem::create_directory(dir / "event1");
                                 return dir;
                               }},
                    FolderCase{
                        "Missing",
                        [](const std::filesystem::path& dir) { return dir / "no_such_folder"; }}),
    [](const testing::TestParamInfo<FolderCase>& param) { return std::string(param.param.name); });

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

}  // namespace
}  // namespace platform
