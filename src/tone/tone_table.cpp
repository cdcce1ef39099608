#include "tone/tone_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace tone {

namespace {
constexpr double kAmplitude = 16384.0;  // half of full scale: loud, never clipped
}  // namespace

void ToneTable::set(unsigned hz, std::size_t longest) {
  at_ = 0;
  if (hz == hz_ && wave_.size() == block_ + longest) {
    return;
  }
  block_ = rate_ / std::gcd(rate_, hz);
  wave_.resize(block_ + longest);
  for (std::size_t i = 0; i < block_; ++i) {
    // The phase as a whole fraction of the rate, so that no error grows along the block.
    const auto phase = static_cast<double>(i * hz % rate_) / rate_;
    wave_[i] = static_cast<std::int16_t>(
        std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * phase)));
  }
  for (std::size_t i = block_; i < wave_.size(); ++i) {
    wave_[i] = wave_[i - block_];
  }
  hz_ = hz;
}

void ToneTable::clear() {
  wave_ = {};
  block_ = 0;
  at_ = 0;
  hz_ = 0;
}

std::span<const std::int16_t> ToneTable::ahead(std::size_t n) const {
  return std::span(wave_).subspan(at_, std::min(n, wave_.size() - at_));
}

void ToneTable::advance(std::size_t used) {
  if (block_ != 0) {
    at_ = (at_ + used) % block_;
  }
}

std::span<const std::int16_t> ToneTable::loop(std::size_t wanted) const {
  if (block_ == 0) {
    return {};
  }
  const std::size_t blocks = std::max<std::size_t>(1, (wanted + block_ / 2) / block_);
  return std::span(wave_).first(blocks * block_);
}

}  // namespace tone
