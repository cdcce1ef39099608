#include "sound/kernel_beep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakes.h"
#include "terminal/sleep_clock.h"

namespace {

// A stand-in Beep() that blocks for `blocks_ms` of a virtual clock, whatever length it
// was asked for.
struct BeepWorld {
  static inline fakes::VirtualClock* clock = nullptr;
  static inline long blocks_ms = 0;
  static inline std::vector<std::pair<DWORD, DWORD>> calls;

  static BOOL WINAPI beep(DWORD hz, DWORD ms) {
    calls.emplace_back(hz, ms);
    clock->now += blocks_ms;
    return blocks_ms > 0 ? TRUE : FALSE;
  }
};

struct BeepCase {
  const char* name;
  unsigned hz;
  unsigned ms;
  long blocks_ms;            // how long Beep() itself takes
  bool calls_beep;           // whether Beep() is asked at all
  unsigned waited_after_ms;  // what the clock has to add
};

class Beeps : public testing::TestWithParam<BeepCase> {
 protected:
  void SetUp() override {
    BeepWorld::clock = &clock_;
    BeepWorld::calls.clear();
    BeepWorld::blocks_ms = GetParam().blocks_ms;
  }
  void TearDown() override { BeepWorld::clock = nullptr; }

  fakes::VirtualClock clock_;
};

// However Beep() behaves, a playable beep lasts its length and an unplayable one nothing.
TEST_P(Beeps, LastTheirLength) {
  const BeepCase& c = GetParam();
  platform::KernelBeep beeper(clock_, BeepWorld::beep);
  beeper.beep(c.hz, c.ms);
  if (c.calls_beep) {
    ASSERT_EQ(BeepWorld::calls.size(), 1U);
    EXPECT_EQ(BeepWorld::calls[0], std::make_pair(DWORD{c.hz}, DWORD{c.ms}));
  } else {
    EXPECT_TRUE(BeepWorld::calls.empty());
  }
  const long total = c.calls_beep ? std::max(static_cast<long>(c.ms), c.blocks_ms) : 0;
  EXPECT_EQ(clock_.now, total);
  unsigned waited = 0;
  for (const unsigned ms : clock_.sleeps) {
    waited += ms;
  }
  EXPECT_EQ(waited, c.waited_after_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Beeper, Beeps,
    testing::Values(BeepCase{"BlocksForTheLength", 432, 1000, 1000, true, 0},
                    BeepCase{"ReturnsAtOnceLikeWine", 432, 1000, 0, true, 1000},
                    BeepCase{"ReturnsEarly", 432, 1000, 600, true, 400},
                    BeepCase{"OverrunsALittle", 432, 1000, 1016, true, 0},
                    BeepCase{"LowestPlayable", 37, 500, 0, true, 500},
                    BeepCase{"HighestPlayable", 32767, 500, 0, true, 500},
                    BeepCase{"Silence", 0, 1000, 0, false, 0},
                    BeepCase{"TooLow", 36, 1000, 0, false, 0},
                    BeepCase{"TooHigh", 32768, 1000, 0, false, 0}),
    [](const testing::TestParamInfo<BeepCase>& test) { return test.param.name; });

// The beep measures how long Beep() took on the program's clock.
TEST(SleepClock, CountsTheTimeThatPasses) {
  const platform::SleepClock clock;
  const std::uint64_t before = clock.now_ms();
  Sleep(50);
  const std::uint64_t after = clock.now_ms();
  EXPECT_GE(after - before, 40U);  // the system tick is coarse
  EXPECT_LT(after - before, 5000U);
}

}  // namespace
