#include "terminal/console_screen.h"

#include <vector>

namespace platform {

namespace {

bool operator==(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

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
    return console::kNoScreen;
  }
  measured_ = window_;
  return {window_.Bottom - window_.Top + 1, window_.Right - window_.Left + 1};
}

// A window that moved in the buffer (scrolled by the user) shows other cells: it is
// drawn again in full, just as after a change of size.
bool ConsoleScreen::resized() { return console_ && query() && !(window_ == measured_); }

// The window hands over only what differs, so each stretch is written as it comes, and
// the cursor put where the frame has it.
Shown ConsoleScreen::show(const console::Frame& frame, std::span<const console::Stretch> changed,
                          bool /*repaint*/) {
  if (!console_) {
    return Shown::ok;
  }
  for (const console::Stretch& run : changed) {
    if (const Shown written = write(frame, run); written != Shown::ok) {
      return written;
    }
  }
  if (!output_.set_cursor(
          COORD{offset(window_.Left, frame.cursor.col), offset(window_.Top, frame.cursor.row)})) {
    return trouble();
  }
  return Shown::ok;
}

Shown ConsoleScreen::write(const console::Frame& frame, const console::Stretch& run) {
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(run.len));
  for (int i = 0; i < run.len; ++i) {
    const console::Cell from = frame.at(run.row, run.col + i);
    cells[static_cast<std::size_t>(i)].Char.UnicodeChar =
        static_cast<WCHAR>(console::printable(from.ch));
    cells[static_cast<std::size_t>(i)].Attributes = from.attr;
  }
  const SHORT row = offset(window_.Top, run.row);
  const SMALL_RECT wanted{offset(window_.Left, run.col), row,
                          offset(window_.Left, run.col + run.len - 1), row};
  SMALL_RECT region = wanted;
  if (!output_.write(cells.data(), COORD{offset(0, run.len), 1}, region)) {
    return trouble();
  }
  // Clipped: the buffer shrank since it was measured.
  return region == wanted ? Shown::ok : Shown::lost;
}

// A call failed: while the console is still there, say the window changed under us
// and draw again; once it is gone, that is an output error.
Shown ConsoleScreen::trouble() { return query() ? Shown::lost : Shown::failed; }

}  // namespace platform
