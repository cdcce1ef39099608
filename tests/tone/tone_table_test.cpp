#include "tone/tone_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tone/oscillator.h"

namespace tone {
namespace {

// The wave as one oscillator makes it, without a break.
std::vector<std::int16_t> continuous(unsigned hz, std::size_t n) {
  std::vector<std::int16_t> wave(n);
  Oscillator oscillator(48000);
  oscillator.set_frequency(hz);
  oscillator.fill(wave);
  return wave;
}

// Runs of any length, however they fall across the table's whole periods, read as
// one wave.
TEST(ToneTableTest, RunsOfAnyLengthContinueTheWave) {
  for (const unsigned hz : {432U, 440U, 1000U, 37U}) {
    ToneTable table(48000);
    table.set(hz, 4800);
    std::vector<std::int16_t> read;
    for (const std::size_t n : {4800U, 1U, 999U, 4800U, 1001U, 37U, 4800U}) {
      const auto run = table.ahead(n);
      ASSERT_EQ(run.size(), n) << hz << " Hz";
      read.insert(read.end(), run.begin(), run.end());
      table.advance(n);
    }
    const auto expected = continuous(hz, read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      // The table repeats whole periods computed once: within a step of the rounding.
      ASSERT_NEAR(read[i], expected[i], 2) << hz << " Hz, sample " << i;
    }
  }
}

// A run that was only partly used goes on from where its use ended.
TEST(ToneTableTest, APartlyUsedRunGoesOnWhereItsUseEnded) {
  ToneTable table(48000);
  table.set(432, 4800);
  const std::int16_t after_300 = table.ahead(4800)[300];
  table.advance(300);
  EXPECT_EQ(table.ahead(4800)[0], after_300);
}

TEST(ToneTableTest, RestartAndANewToneStartAtAZeroCrossing) {
  ToneTable table(48000);
  table.set(432, 4800);
  table.advance(1234);
  EXPECT_NE(table.ahead(1)[0], 0);
  table.restart();
  EXPECT_EQ(table.ahead(1)[0], 0);
  table.advance(77);
  table.set(880, 4800);
  EXPECT_EQ(table.hz(), 880U);
  EXPECT_EQ(table.ahead(1)[0], 0);
  table.clear();
  EXPECT_EQ(table.hz(), 0U);
  EXPECT_TRUE(table.ahead(10).empty());
}

}  // namespace
}  // namespace tone
