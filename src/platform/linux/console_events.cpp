#include "console_events.h"

#include <linux/input.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "leaving.h"

namespace platform {

namespace {

// Everything here is read by signal handlers: plain atomics, no locks.
termios found_modes{};
termios our_modes{};
std::atomic<int> tty_fd{-1};
std::atomic<int> screen_fd{-1};
std::atomic<int> screen_row{0};
std::atomic<int> screen_rows{0};
std::atomic<int> speaker_fd{-1};

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void put(char*& at, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  at += n;
}

void put_number(char*& at, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (value % 10));
    value /= 10;
  } while (value != 0);
  while (n != 0) {
    *at++ = digits[--n];
  }
}

// Colours back to the terminal's own, the cursor on the row below the last one written.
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
  put_number(at, row > rows ? rows : row);
  put(at, ";1H");
  if (row > rows) {
    put(at, "\r\n");
  }
  while (::write(fd, text, static_cast<std::size_t>(at - text)) < 0 && errno == EINTR) {
  }
}

void on_end(int signal) {
  leaving::restore();
  if (signal == SIGQUIT) {
    // The break key is how a user ends the program: no core dump for that.
    _exit(128 + SIGQUIT);
  }
  // The handler was reset on entry: the signal, raised again, ends the process as usual.
  raise(signal);
}

void on_stop(int /*signal*/) {
  const int saved_errno = errno;
  leaving::restore();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop{};
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  // Running again: take the terminal back and have the next frame drawn in full.
  struct sigaction action {};
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
  const int fd = tty_fd.load();
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &our_modes);
  }
  raise(SIGWINCH);
  errno = saved_errno;
}

}  // namespace

namespace leaving {

void note_screen(int fd, int row, int rows) {
  screen_rows.store(rows);
  screen_row.store(row);
  screen_fd.store(fd);
}

void note_speaker(int fd) { speaker_fd.store(fd); }

void restore() noexcept {
  const int saved_errno = errno;
  const int speaker = speaker_fd.exchange(-1);
  if (speaker >= 0) {
    input_event silence{};
    silence.type = EV_SND;
    silence.code = SND_TONE;
    (void)!::write(speaker, &silence, sizeof silence);
  }
  leave_screen();
  const int fd = tty_fd.load();
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &found_modes);
  }
  errno = saved_errno;
}

}  // namespace leaving

ConsoleEvents::ConsoleEvents(int input_fd) {
  if (isatty(input_fd) != 0 && tcgetattr(input_fd, &found_modes) == 0) {
    our_modes = found_modes;
    // Ctrl+C becomes an ordinary keystroke that nothing reads; keys are not echoed.
    our_modes.c_cc[VINTR] = _POSIX_VDISABLE;
    our_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(input_fd, TCSANOW, &our_modes) == 0) {
      tty_fd.store(input_fd);
    }
  }

  struct sigaction action {};
  action.sa_handler = on_end;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndSignals) {
    sigaddset(&action.sa_mask, signal);
  }
  for (const int signal : kEndSignals) {
    sigaction(signal, &action, nullptr);
  }

  if (tty_fd.load() >= 0) {
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
  }
}

void ConsoleEvents::exit(int status, const char* why) {
  leaving::restore();
  const char* const parts[] = {"battery-monitor: ", why, "\n"};
  for (const char* part : parts) {
    (void)!::write(STDERR_FILENO, part, std::strlen(part));
  }
  _exit(status);
}

}  // namespace platform
