#include "terminal/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/write_all.h"
#include "terminal/program_end.h"

namespace platform {

namespace {

std::atomic<bool> size_changed{false};

// The last screen shown and the row (from 1) the cursor goes to when the program ends,
// 0 while nothing has been drawn, rows+1 for "below the last": read by the end path,
// which may run in a signal handler.
std::atomic<int> screen_fd{-1};
std::atomic<int> screen_row{0};
std::atomic<int> screen_rows{0};

void on_winch(int /*signal*/) { size_changed.store(true); }

// Attribute colour bits run blue, green, red; ANSI numbers them red, green, blue.
int ansi_colour(unsigned nibble) {
  return static_cast<int>(((nibble & 1U) << 2U) | (nibble & 2U) | ((nibble & 4U) >> 2U));
}

// Writes a non-negative value in decimal at `at` and returns the end.
char* put_decimal(char* at, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (value % 10));
    value /= 10;
  } while (value != 0);
  while (n != 0) {
    *at++ = digits[--n];
  }
  return at;
}

constexpr std::size_t kLongestSequence = 2 + 11 + 1 + 11 + 1;

// Writes "ESC[<first>;<second><command>", the one sequence with numbers the screen
// sends (a place, a colour), at `at` and returns the end, at most kLongestSequence
// bytes on. No allocation and no locale, so the end path may use it too.
char* put_sequence(char* at, int first, int second, char command) {
  *at++ = '\x1b';
  *at++ = '[';
  at = put_decimal(at, first);
  *at++ = ';';
  at = put_decimal(at, second);
  *at++ = command;
  return at;
}

// Where the cursor goes when the program ends: below the last row with a character on it.
int farewell_row(const console::Frame& frame) {
  for (int row = frame.size.rows - 1; row >= 0; --row) {
    for (int col = 0; col < frame.size.cols; ++col) {
      if (frame.at(row, col).ch != ' ') {
        return row + 2;
      }
    }
  }
  return 1;
}

}  // namespace

// What lies below the cursor is blanked in the terminal's own background again, since a
// window painted in the program's colours would otherwise keep them under the prompt.
void leave_screen() noexcept {
  const int fd = screen_fd.load();
  const int row = screen_row.load();
  const int rows = screen_rows.load();
  if (fd < 0 || row == 0) {
    return;
  }
  // Room for the colours' reset, the place, the new line and the clear, whatever the row.
  char text[sizeof "\x1b[0m" + kLongestSequence + sizeof "\r\n\x1b[J"];
  char* at = stpcpy(text, "\x1b[0m");
  at = put_sequence(at, std::min(row, rows), 1, 'H');
  // Below the last row is a new line.
  stpcpy(at, row > rows ? "\r\n\x1b[J" : "\x1b[J");
  say(fd, text);
}

TerminalScreen::TerminalScreen(int fd) : fd_(isatty(fd) != 0 ? fd : -1) {
  if (fd_ < 0) {
    return;
  }
  install_handler(SIGWINCH, on_winch, SA_RESTART);
}

TerminalScreen::~TerminalScreen() {
  int shown = fd_;
  screen_fd.compare_exchange_strong(shown, -1);
}

console::Size TerminalScreen::measure() {
  winsize size{};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return console::kNoScreen;
  }
  return {size.ws_row, size.ws_col};
}

bool TerminalScreen::resized() { return size_changed.exchange(false); }

void TerminalScreen::sequence(int first, int second, char command) {
  char text[kLongestSequence];
  out_.append(text, put_sequence(text, first, second, command));
}

void TerminalScreen::move_to(int row, int col) { sequence(row + 1, col + 1, 'H'); }

void TerminalScreen::pen(std::uint8_t attr) {
  if (attr == pen_) {
    return;
  }
  pen_ = attr;
  // The colour found at set-up is the terminal's own, whatever its theme. Any other is
  // drawn from the 16-colour palette, background included, as a Windows console draws
  // it: bright white on the theme's background could be white on white.
  if (attr == kFound) {
    out_ += "\x1b[39;49m";
    return;
  }
  const unsigned fg = attr & 0x0FU;
  const unsigned bg = (attr >> 4U) & 0x0FU;
  sequence(((fg & 8U) != 0 ? 90 : 30) + ansi_colour(fg),
           ((bg & 8U) != 0 ? 100 : 40) + ansi_colour(bg), 'm');
}

Shown TerminalScreen::show(const console::Frame& frame, std::span<const console::Stretch> changed,
                           bool repaint) {
  if (fd_ < 0) {
    return Shown::ok;
  }
  out_.clear();
  if (repaint) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    pen_ = kFound;
  }
  for (const console::Stretch& run : changed) {
    move_to(run.row, run.col);
    for (int col = run.col; col < run.col + run.len; ++col) {
      const console::Cell cell = frame.at(run.row, col);
      pen(cell.attr);
      out_ += console::printable(cell.ch);
    }
  }
  move_to(frame.cursor.row, frame.cursor.col);
  screen_rows.store(frame.size.rows);
  screen_row.store(farewell_row(frame));
  screen_fd.store(fd_);
  return flush();
}

Shown TerminalScreen::flush() {
  if (write_all(fd_, out_.data(), out_.size())) {
    return Shown::ok;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    // What the terminal draws in is unknown too: the next frame names its colour.
    pen_ = -1;
    return Shown::lost;
  }
  return Shown::failed;
}

}  // namespace platform
