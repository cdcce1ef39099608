#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace console {

// One character cell: the byte written there and the colour it was written in.
struct Cell {
  char ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(Cell, Cell) = default;
};

struct Size {
  int rows = 0;
  int cols = 0;
  friend bool operator==(Size, Size) = default;
};

// The size a screen reports when there is no window to measure.
constexpr Size kNoScreen{25, 80};

// What a screen shows for a cell's byte: only printable ASCII, since the text has no
// code page of its own, and on a terminal any other byte could start a sequence.
constexpr char printable(char ch) { return ch >= 0x20 && ch < 0x7F ? ch : '?'; }

// Zero-based; the console operations count from 1, the arrays from 0.
struct Position {
  int row = 0;
  int col = 0;
  friend bool operator==(Position, Position) = default;
};

// The window's contents: cells row by row, plus the cursor.
struct Frame {
  Size size;
  std::vector<Cell> cells;
  Position cursor;

  Cell& at(int row, int col) { return cells[index(row, col)]; }
  [[nodiscard]] const Cell& at(int row, int col) const { return cells[index(row, col)]; }

 private:
  [[nodiscard]] std::size_t index(int row, int col) const {
    return (static_cast<std::size_t>(row) * static_cast<std::size_t>(size.cols)) +
           static_cast<std::size_t>(col);
  }
};

// A stretch of cells in one row that differ from what the screen shows.
struct Stretch {
  int row = 0;
  int col = 0;
  int len = 0;
  friend bool operator==(Stretch, Stretch) = default;
};

}  // namespace console
