#include "tone/oscillator.h"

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

constexpr unsigned kRate = 48000;

std::vector<std::int16_t> tone(unsigned hz, std::size_t samples) {
  Oscillator osc(kRate);
  osc.set_frequency(hz);
  std::vector<std::int16_t> out(samples);
  osc.fill(out);
  return out;
}

// Rising zero crossings, interpolated between samples, over the whole buffer.
double measured_hz(const std::vector<std::int16_t>& s) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = static_cast<double>(i - 1) + -s[i - 1] / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * double{kRate} / (last - first);
}

TEST(OscillatorTest, ToneInSmallBuffersEqualsToneInOneBuffer) {
  const auto whole = tone(432, kRate);

  Oscillator osc(kRate);
  osc.set_frequency(432);
  std::vector<std::int16_t> pieces(kRate);
  // Uneven pieces, as a device asks for whatever room it has.
  std::size_t at = 0;
  for (std::size_t n = 1; at < pieces.size(); n = n * 7 % 293 + 1) {
    const std::size_t take = std::min(n, pieces.size() - at);
    osc.fill(std::span(pieces).subspan(at, take));
    at += take;
  }
  EXPECT_EQ(pieces, whole);
}

TEST(OscillatorTest, FrequencyFromZeroCrossings) {
  for (unsigned hz : {432u, 440u, 1000u, 3000u}) {
    EXPECT_NEAR(measured_hz(tone(hz, kRate)), hz, 1.0) << hz << " Hz";
  }
}

TEST(OscillatorTest, AmplitudeIsAboutHalfOfFullScale) {
  const auto s = tone(432, kRate);
  const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
  EXPECT_GE(*hi, 16000);
  EXPECT_LE(*hi, 16500);
  EXPECT_LE(*lo, -16000);
  EXPECT_GE(*lo, -16500);
}

TEST(OscillatorTest, StartsAtZeroAndIsSilentWithoutAFrequency) {
  EXPECT_EQ(tone(432, 1)[0], 0);
  EXPECT_EQ(tone(0, 100), std::vector<std::int16_t>(100, 0));
}

// A new frequency continues from the current phase: no jump larger than the
// steepest step of the faster wave.
TEST(OscillatorTest, ChangeOfFrequencyDoesNotJump) {
  Oscillator osc(kRate);
  osc.set_frequency(432);
  std::vector<std::int16_t> s(4000);
  // The change lands mid-slope, where a reset of the phase would jump furthest.
  osc.fill(std::span(s).first(1037));
  osc.set_frequency(880);
  osc.fill(std::span(s).subspan(1037));

  const double steepest = 2.0 * std::numbers::pi * 880 * 16384 / kRate + 1.0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    ASSERT_LE(std::abs(s[i] - s[i - 1]), steepest) << "at sample " << i;
  }
  EXPECT_NEAR(measured_hz(std::vector<std::int16_t>(s.begin() + 1100, s.end())), 880, 2.0);
}

struct LoopCase {
  unsigned hz;
  unsigned rate;
  unsigned wanted_ms;
  std::size_t samples;
  friend std::ostream& operator<<(std::ostream& os, const LoopCase& c) {
    return os << c.hz << " Hz at " << c.rate << " for " << c.wanted_ms << " ms";
  }
};

class WholePeriodSamplesTest : public testing::TestWithParam<LoopCase> {};

TEST_P(WholePeriodSamplesTest, GivesTheNearestCleanLoop) {
  const auto& c = GetParam();
  EXPECT_EQ(whole_period_samples(c.hz, c.rate, c.wanted_ms), c.samples);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholePeriodSamplesTest,
                         testing::Values(
                             // 9 periods of 432 Hz fit 1000 samples exactly at 48 kHz: the multiple
                             // of 9 nearest the wanted length wins.
                             LoopCase{432, 48000, 60, 3000},   // 25.9 periods wanted, 27 taken
                             LoopCase{432, 48000, 50, 2000},   // 21.6 wanted, 18 taken
                             LoopCase{432, 48000, 100, 5000},  // 43.2 wanted, 45 taken
                             // 12 periods of 432 Hz fit 1225 samples at 44.1 kHz.
                             LoopCase{432, 44100, 60, 2450},
                             // 1 kHz fits every period: the wanted length exactly.
                             LoopCase{1000, 48000, 20, 960},
                             // Too short for a period: one period.
                             LoopCase{432, 48000, 0, 111}, LoopCase{0, 48000, 60, 0},
                             LoopCase{432, 0, 60, 0}));

// With no exact fit in reach, the loop still stays near the wanted length and
// misses a whole number of periods by under half a sample.
TEST(WholePeriodSamples, PrimeFrequencyStaysNearAndNearlyWhole) {
  for (unsigned hz : {433u, 997u, 4409u}) {
    const auto n = whole_period_samples(hz, kRate, 60);
    const double periods = static_cast<double>(n) * hz / kRate;
    EXPECT_NEAR(periods, std::round(periods), 0.5 * hz / kRate) << hz << " Hz";
    EXPECT_GE(n, kRate * 45 / 1000) << hz << " Hz";
    EXPECT_LE(n, kRate * 75 / 1000) << hz << " Hz";
  }
}

}  // namespace
}  // namespace tone
