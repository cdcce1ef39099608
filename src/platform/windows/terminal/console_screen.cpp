#include "terminal/console_screen.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool operator==(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Only printable ASCII: the window's text is bytes with no code page of their own.
WCHAR printable(char ch) { return ch >= 0x20 && ch < 0x7F ? static_cast<WCHAR>(ch) : L'?'; }

SHORT offset(SHORT origin, int by) { return static_cast<SHORT>(origin + by); }

}  // namespace

ConsoleScreen::ConsoleScreen(ConsoleOutput& output) : output_(output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  console_ = output_.info(info);
  if (console_) {
    window_ = info.srWindow;
    found_ = static_cast<std::uint8_t>(info.wAttributes & 0xFFU);
  }
}

bool ConsoleScreen::query() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!output_.info(info)) {
    return false;
  }
  window_ = info.srWindow;
  return true;
}

console::Size ConsoleScreen::measure() {
  if (!console_ || !query()) {
    return kNoConsole;
  }
  measured_ = window_;
  return {window_.Bottom - window_.Top + 1, window_.Right - window_.Left + 1};
}

// A window that moved in the buffer (scrolled by the user) shows other cells: it is
// drawn again in full, just as after a change of size.
bool ConsoleScreen::resized() { return console_ && query() && !(window_ == measured_); }

Shown ConsoleScreen::show(const console::Frame& frame, std::span<const console::Stretch> changed,
                          bool repaint) {
  if (!console_) {
    return Shown::ok;
  }
  if (!changed.empty()) {
    const Shown written = write_around(frame, changed);
    if (written != Shown::ok) {
      return written;
    }
  }
  if (repaint || cursor_ != frame.cursor) {
    if (!output_.set_cursor(
            COORD{offset(window_.Left, frame.cursor.col), offset(window_.Top, frame.cursor.row)})) {
      return trouble();
    }
    cursor_ = frame.cursor;
  }
  return Shown::ok;
}

// One call for the rectangle around every change: unchanged cells inside it are
// written again as they already are.
Shown ConsoleScreen::write_around(const console::Frame& frame,
                                  std::span<const console::Stretch> changed) {
  int top = frame.size.rows;
  int bottom = 0;
  int left = frame.size.cols;
  int right = 0;
  for (const console::Stretch& run : changed) {
    top = std::min(top, run.row);
    bottom = std::max(bottom, run.row);
    left = std::min(left, run.col);
    right = std::max(right, run.col + run.len - 1);
  }
  const COORD size{offset(0, right - left + 1), offset(0, bottom - top + 1)};
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y));
  auto* cell = cells.data();
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col, ++cell) {
      const console::Cell from = frame.at(row, col);
      cell->Char.UnicodeChar = printable(from.ch);
      cell->Attributes = from.attr;
    }
  }
  const SMALL_RECT wanted{offset(window_.Left, left), offset(window_.Top, top),
                          offset(window_.Left, right), offset(window_.Top, bottom)};
  SMALL_RECT region = wanted;
  if (!output_.write(cells.data(), size, region)) {
    return trouble();
  }
  if (!(region == wanted)) {
    // Clipped: the buffer shrank since it was measured.
    cursor_.reset();
    return Shown::lost;
  }
  return Shown::ok;
}

// A call failed: while the console is still there, say the window changed under us
// and draw again; once it is gone, that is an output error.
Shown ConsoleScreen::trouble() {
  cursor_.reset();
  return query() ? Shown::lost : Shown::failed;
}

}  // namespace platform
