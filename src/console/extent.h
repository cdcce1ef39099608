#pragma once

#include <algorithm>

namespace console {

// A half-open range [lo, hi) of columns, or of rows; empty when lo >= hi.
struct Extent {
  int lo = 0;
  int hi = 0;

  [[nodiscard]] bool empty() const { return lo >= hi; }
  // Grows to cover [from, to) as well.
  void cover(int from, int to) {
    if (empty()) {
      *this = {from, to};
    } else {
      lo = std::min(lo, from);
      hi = std::max(hi, to);
    }
  }
};

}  // namespace console
