#include "tone/tone_table.h"

#include <algorithm>
#include <numeric>

#include "tone/oscillator.h"

namespace tone {

void ToneTable::set(unsigned hz, std::size_t longest) {
  // The fewest samples that hold a whole number of periods: 1000 (9 periods) at 432 Hz
  // and 48 kHz.
  block_ = rate_ / std::gcd(rate_, hz);
  wave_.resize(block_ + longest);
  Oscillator oscillator(rate_);
  oscillator.set_frequency(hz);
  oscillator.fill(std::span(wave_).first(block_));
  for (std::size_t i = block_; i < wave_.size(); ++i) {
    wave_[i] = wave_[i - block_];
  }
  hz_ = hz;
  at_ = 0;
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

}  // namespace tone
