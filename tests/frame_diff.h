#pragma once

#include <vector>

#include "seam/cells.h"

namespace console {

// The tests' and the fuzzer's reference for what the window finds changed: appends to
// `runs` every maximal stretch of cells in which `now` differs from `shown`. Both frames
// must have the same size.
inline void diff(const Frame& shown, const Frame& now, std::vector<Stretch>& runs) {
  for (int row = 0; row < now.size.rows; ++row) {
    int col = 0;
    while (col < now.size.cols) {
      if (shown.at(row, col) == now.at(row, col)) {
        ++col;
        continue;
      }
      const int start = col;
      while (col < now.size.cols && !(shown.at(row, col) == now.at(row, col))) {
        ++col;
      }
      runs.push_back({row, start, col - start});
    }
  }
}

}  // namespace console
