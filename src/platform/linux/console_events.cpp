#include "console_events.h"

#include <linux/input.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "decimal.h"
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
  while (*text != '\0') {
    *at++ = *text++;
  }
}

// Best effort: at the end there is nobody left to tell that a write failed.
void say(int fd, const char* text, std::size_t size) {
  while (::write(fd, text, size) < 0 && errno == EINTR) {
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
  at = put_decimal(at, row > rows ? rows : row);
  put(at, ";1H");
  if (row > rows) {
    put(at, "\r\n");
  }
  say(fd, text, static_cast<std::size_t>(at - text));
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

void install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int end : kEndSignals) {
    sigaddset(&action.sa_mask, end);
  }
  sigaction(signal, &action, nullptr);
}

// Ctrl+Z: hand the terminal back as found while stopped, take it again on return.
void on_stop(int /*signal*/) {
  const int saved_errno = errno;
  leaving::restore();
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t stop{};
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  install(SIGTSTP, on_stop, SA_RESTART);
  const int fd = tty_fd.load();
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &our_modes);
  }
  // Whatever ran meanwhile drew over the window: the next frame is drawn in full.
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
    say(speaker, reinterpret_cast<const char*>(&silence), sizeof silence);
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

  for (const int signal : kEndSignals) {
    install(signal, on_end, static_cast<int>(SA_RESETHAND));
  }
  if (tty_fd.load() >= 0) {
    install(SIGTSTP, on_stop, SA_RESTART);
  }
}

void ConsoleEvents::exit(int status, const char* why) {
  leaving::restore();
  const char* const parts[] = {"battery-monitor: ", why, "\n"};
  for (const char* part : parts) {
    say(STDERR_FILENO, part, std::strlen(part));
  }
  _exit(status);
}

}  // namespace platform
