#include "tone/tone_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <vector>

namespace tone {
namespace {

// Sample `i` of a sine of `hz` at half of full scale, from a zero crossing.
double ideal(unsigned hz, unsigned rate, std::size_t i) {
  return 16384.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
}

// Rising zero crossings, interpolated between samples, over the whole buffer.
double measured_hz(const std::vector<std::int16_t>& s, unsigned rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = static_cast<double>(i - 1) + -s[i - 1] / double(s[i] - s[i - 1]);
      if (first < 0) {
        first = at;
      }
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(rate) / (last - first);
}

struct Wave {
  unsigned hz;
  unsigned rate;
  friend std::ostream& operator<<(std::ostream& os, const Wave& w) {
    return os << w.hz << " Hz at " << w.rate;
  }
};

class ToneTableWave : public testing::TestWithParam<Wave> {};

// Runs of uneven lengths, as a device asks for whatever room it has, however they fall
// across the table's whole periods, read as one sine: its frequency, at half of full
// scale, with no seam where a run or a block ends.
TEST_P(ToneTableWave, RunsOfAnyLengthReadAsOneSine) {
  const Wave w = GetParam();
  ToneTable table(w.rate);
  table.set(w.hz, 4800);
  std::vector<std::int16_t> read;
  for (std::size_t n = 1; read.size() < w.rate; n = n * 7 % 4800 + 1) {
    const auto run = table.ahead(n);
    ASSERT_EQ(run.size(), n) << "a run shorter than asked for";
    read.insert(read.end(), run.begin(), run.end());
    table.advance(n);
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Within the rounding to whole samples.
    ASSERT_NEAR(read[i], ideal(w.hz, w.rate, i), 1.0) << "sample " << i;
  }
  EXPECT_NEAR(measured_hz(read, w.rate), w.hz, 0.5);
  const auto [lo, hi] = std::minmax_element(read.begin(), read.end());
  EXPECT_GE(*hi, 16000);
  EXPECT_LE(*hi, 16384);
  EXPECT_LE(*lo, -16000);
  EXPECT_GE(*lo, -16384);
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneTableWave,
                         testing::Values(Wave{432, 48000}, Wave{440, 48000}, Wave{1000, 48000},
                                         Wave{3000, 48000}, Wave{37, 48000}, Wave{433, 48000},
                                         Wave{432, 44100}));

// A run that was only partly used goes on from where its use ended.
TEST(ToneTableTest, APartlyUsedRunGoesOnWhereItsUseEnded) {
  ToneTable table(48000);
  table.set(432, 4800);
  const std::int16_t after_300 = table.ahead(4800)[300];
  table.advance(300);
  EXPECT_EQ(table.ahead(4800)[0], after_300);
}

// Each tone starts at a zero crossing, the same one again too, and a table made for
// shorter runs is made again for longer ones.
TEST(ToneTableTest, EachToneStartsAtAZeroCrossing) {
  ToneTable table(48000);
  table.set(432, 100);
  table.advance(1234);
  ASSERT_NE(table.ahead(1)[0], 0);
  table.set(432, 4800);
  EXPECT_EQ(table.ahead(4800).size(), 4800U) << "not made again for longer runs";
  EXPECT_EQ(table.ahead(1)[0], 0) << "the same tone again";
  table.advance(77);
  table.set(880, 4800);
  EXPECT_EQ(table.ahead(1)[0], 0) << "a new tone";
  EXPECT_NEAR(table.ahead(4800)[500], ideal(880, 48000, 500), 1.0) << "not the new tone";
  table.clear();
  EXPECT_TRUE(table.ahead(10).empty());
  EXPECT_TRUE(table.loop(10).empty());
}

struct LoopCase {
  unsigned hz;
  unsigned rate;
  std::size_t wanted;
  std::size_t samples;
  friend std::ostream& operator<<(std::ostream& os, const LoopCase& c) {
    return os << c.hz << " Hz at " << c.rate << ", " << c.wanted << " samples wanted";
  }
};

class ToneTableLoop : public testing::TestWithParam<LoopCase> {};

// The loop is the whole blocks nearest the wanted length, and played over and over it
// is one clean sine, the join as clean as the rest.
TEST_P(ToneTableLoop, IsTheNearestWholeBlocksAndJoinsCleanly) {
  const LoopCase& c = GetParam();
  ToneTable table(c.rate);
  table.set(c.hz, c.wanted);
  table.advance(123);  // a loop starts at the wave's start, wherever runs were read
  const auto loop = table.loop(c.wanted);
  ASSERT_EQ(loop.size(), c.samples);
  for (std::size_t i = 0; i < 2 * loop.size(); ++i) {
    ASSERT_NEAR(loop[i % loop.size()], ideal(c.hz, c.rate, i), 1.0) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, ToneTableLoop,
                         testing::Values(
                             // 9 periods of 432 Hz fit 1000 samples exactly at 48 kHz: the number
                             // of blocks nearest the wanted length wins.
                             LoopCase{432, 48000, 2880, 3000},  // 60 ms wanted, 2.88 blocks
                             LoopCase{432, 48000, 2400, 2000},  // 2.4 blocks
                             LoopCase{432, 48000, 4800, 5000},  // 4.8 blocks
                             // 12 periods of 432 Hz fit 1225 samples at 44.1 kHz.
                             LoopCase{432, 44100, 2646, 2450},
                             // 1 kHz fits every 48 samples: the wanted length exactly.
                             LoopCase{1000, 48000, 960, 960},
                             // Too short for a block: one block.
                             LoopCase{432, 48000, 0, 1000},
                             // No whole number of periods short of a second: one second.
                             LoopCase{433, 48000, 2880, 48000}));

}  // namespace
}  // namespace tone
