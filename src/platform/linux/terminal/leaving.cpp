#include "terminal/leaving.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "common/write_all.h"
#include "sound/speaker_beep.h"
#include "terminal/decimal.h"

namespace platform::leaving {

namespace {

// Everything here is read by signal handlers: plain atomics, no locks. The found
// settings are written once, before any handler that reads them is installed.
termios found_modes{};
std::atomic<int> tty_fd{-1};
std::atomic<bool> holding{true};
std::atomic<int> screen_fd{-1};
std::atomic<int> screen_row{0};
std::atomic<int> screen_rows{0};

void put(char*& at, const char* text) {
  while (*text != '\0') {
    *at++ = *text++;
  }
}

// Colours back to the terminal's own, the cursor on the row below the last one written,
// and what lies below it blank in the terminal's own background again, since a window
// painted in the program's colours would otherwise keep them under the shell's prompt.
void leave_screen() {
  const int fd = screen_fd.load();
  const int row = screen_row.load();
  const int rows = screen_rows.load();
  if (fd < 0 || row == 0) {
    return;
  }
  char text[64];
  char* at = text;
  put(at, "\x1b[0m\x1b[");
  at = put_decimal(at, row > rows ? rows : row);
  put(at, ";1H");
  if (row > rows) {
    put(at, "\r\n");
  }
  put(at, "\x1b[J");
  say(fd, text, static_cast<std::size_t>(at - text));
}

void give_back_terminal() {
  const int fd = tty_fd.load();
  if (fd < 0) {
    return;
  }
  // Keys typed into the window were never read: the shell must not run them afterwards.
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &found_modes);
}

}  // namespace

void note_terminal(int fd, const termios& found) {
  found_modes = found;
  tty_fd.store(fd);
}

int terminal() noexcept { return tty_fd.load(); }

void note_screen(int fd, int row, int rows) {
  screen_rows.store(rows);
  screen_row.store(row);
  screen_fd.store(fd);
}

void note_retaken() { holding.store(true); }

void say(int fd, const char* text, std::size_t size) noexcept {
  static_cast<void>(write_all(fd, text, size));
}

void restore() noexcept {
  const int saved_errno = errno;
  silence_speaker();
  // Once given back, the terminal is the shell's: nothing more is written to it or
  // changed there until the program holds it again.
  if (holding.exchange(false)) {
    leave_screen();
    give_back_terminal();
  }
  errno = saved_errno;
}

}  // namespace platform::leaving
