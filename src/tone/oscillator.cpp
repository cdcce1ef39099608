#include "tone/oscillator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tone {

namespace {
constexpr double kAmplitude = 16384.0;  // half of full scale: loud, never clipped
}  // namespace

Oscillator::Oscillator(unsigned sample_rate) : sample_rate_(sample_rate) {}

void Oscillator::set_frequency(unsigned hz) { step_ = sample_rate_ > 0 ? hz / sample_rate_ : 0.0; }

void Oscillator::fill(std::span<std::int16_t> out) {
  for (auto& sample : out) {
    sample = static_cast<std::int16_t>(
        std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * phase_)));
    // Kept below one cycle so the phase does not lose precision over a long tone.
    phase_ += step_;
    phase_ -= std::floor(phase_);
  }
}

std::size_t whole_period_samples(unsigned hz, unsigned sample_rate, unsigned wanted_ms) {
  if (hz == 0 || sample_rate == 0) {
    return 0;
  }
  const std::uint64_t rate = sample_rate;
  const std::uint64_t target =
      std::max<std::uint64_t>(1, (std::uint64_t{hz} * wanted_ms + 500) / 1000);
  const std::uint64_t spread = target / 4;
  std::uint64_t best = target;
  std::uint64_t best_miss = hz;  // the miss is in 1/hz of a sample
  for (std::uint64_t periods = target - spread; periods <= target + spread; ++periods) {
    const std::uint64_t rest = periods * rate % hz;
    const std::uint64_t miss = std::min(rest, hz - rest);
    const auto off = [target](std::uint64_t p) { return p > target ? p - target : target - p; };
    if (miss < best_miss || (miss == best_miss && off(periods) < off(best))) {
      best = periods;
      best_miss = miss;
    }
  }
  return static_cast<std::size_t>((best * rate + hz / 2) / hz);
}

}  // namespace tone
