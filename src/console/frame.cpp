/*
 * Turns two grids, or a bare size, into runs of cells to draw, none of them crossing a row's end.
 */
#include "console/frame.h"

namespace console {

void diff(const Frame& shown, const Frame& now, std::vector<Stretch>& runs) {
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
      // The third field is a length, not an end: columns 3 to 5 differing give 3 and 3.
      runs.push_back({row, start, col - start});
    }
  }
}

void whole(Size size, std::vector<Stretch>& runs) {
  for (int row = 0; row < size.rows; ++row) {
    runs.push_back({row, 0, size.cols});
  }
}

}  // namespace console
