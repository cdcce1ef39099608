#pragma once

// Reads a fuzzer's bytes as a sequence of small choices. Past the end every read
// gives zero, so any input, even an empty one, is a complete program.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool done() const { return at_ >= size_; }

  std::uint8_t byte() { return done() ? 0 : data_[at_++]; }

  // A value in [0, count), from one byte (two when count needs them).
  unsigned pick(unsigned count) {
    unsigned value = byte();
    if (count > 256) {
      value = (value << 8U) | byte();
    }
    return count == 0 ? 0 : value % count;
  }

  // Up to `max` raw bytes, the length from the input first.
  std::string_view bytes(std::size_t max) {
    // The length is read first: what is left is counted after it.
    const std::size_t wanted = pick(static_cast<unsigned>(max) + 1);
    const std::size_t want = std::min(wanted, size_ - at_);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as text
    const std::string_view text(reinterpret_cast<const char*>(data_ + at_), want);
    at_ += want;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz
