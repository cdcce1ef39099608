#include "terminal/program_end.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "common/write_all.h"
#include "sound/speaker_beep.h"
#include "terminal/terminal_screen.h"

namespace platform {

namespace {

// Everything here but `stop_silences` is read by signal handlers: plain atomics, no
// locks. Both settings are written once, before any handler that reads them is installed.
termios found_modes{};
termios our_modes{};
std::atomic<int> tty_fd{-1};
// Whether the program holds the terminal, or gave it back to the shell when it stopped.
std::atomic<bool> holding{true};
CleanupOnce end_cleanup;
std::atomic<Doorbell*> stop_wake{nullptr};
// Silenced before each stop; used from the program's own thread only.
tone::ToneChooser* stop_silences = nullptr;

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Silences the speaker and, while the program holds the terminal, gives it back: the
// screen left below its last row, the keys typed meanwhile discarded and the settings
// found at set-up put back. Async-signal-safe.
void give_back() {
  silence_speaker();
  // Once given back, the terminal is the shell's: nothing more is written to it or
  // changed there until the program holds it again.
  if (!holding.exchange(false)) {
    return;
  }
  leave_screen();
  const int fd = tty_fd.load();
  if (fd >= 0) {
    // Keys typed into the window were never read: the shell must not run them afterwards.
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &found_modes);
  }
}

void on_end(int signal) {
  const int saved_errno = errno;
  end_cleanup.run();
  give_back();
  errno = saved_errno;
  if (signal == SIGQUIT) {
    // The break key is how a user ends the program: no core dump for that.
    _exit(128 + SIGQUIT);
  }
  // The handler was reset on entry: the signal, raised again, ends the process as usual.
  raise(signal);
}

// A signal that whoever started the program ignored (nohup, a shell's `trap '' HUP`)
// stays ignored: that is how they ask for it to be left running.
bool left_to_us(int signal) {
  struct sigaction found {};
  return sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_DFL;
}

// A stop signal: the program stops from its own wait, where it can silence its sound
// first, which no signal handler can.
void on_stop_asked(int /*signal*/) {
  Doorbell* const wake = stop_wake.load();
  if (wake != nullptr) {
    wake->ring();
  }
}

}  // namespace

// Every end signal is held off while a handler runs: another end would otherwise end
// the program in the middle of the first one's give-back.
void install_handler(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int end : kEndSignals) {
    sigaddset(&action.sa_mask, end);
  }
  sigaction(signal, &action, nullptr);
}

ProgramEnd::ProgramEnd(int input_fd) {
  termios found{};
  if (isatty(input_fd) != 0 && tcgetattr(input_fd, &found) == 0) {
    our_modes = found;
    // Ctrl+C becomes an ordinary keystroke that nothing reads; keys are not echoed.
    our_modes.c_cc[VINTR] = _POSIX_VDISABLE;
    // Nor does Ctrl+Z stop it: a stray key must not freeze the alarm.
    our_modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    our_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Without flow control a stray Ctrl+S cannot stop the output, and with it the alarm.
    our_modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (tcsetattr(input_fd, TCSANOW, &our_modes) == 0) {
      found_modes = found;
      tty_fd.store(input_fd);
    }
  }

  for (const int signal : kEndSignals) {
    if (left_to_us(signal)) {
      install_handler(signal, on_end, static_cast<int>(SA_RESETHAND));
    }
  }
  if (stop_wake_.open() && left_to_us(SIGTSTP)) {
    stop_wake.store(&stop_wake_);
    install_handler(SIGTSTP, on_stop_asked, SA_RESTART);
  }
}

ProgramEnd::~ProgramEnd() {
  if (stop_wake.load() == &stop_wake_) {
    install_handler(SIGTSTP, SIG_DFL, 0);
    stop_wake.store(nullptr);
  }
  tty_fd.store(-1);
  end_cleanup.set(nullptr);
}

int ProgramEnd::stop_asked() const {
  return stop_wake.load() == &stop_wake_ ? stop_wake_.fd() : -1;
}

void ProgramEnd::silence_first(tone::ToneChooser* speaker) { stop_silences = speaker; }

void ProgramEnd::stop() {
  Doorbell* const wake = stop_wake.load();
  if (wake == nullptr) {
    return;
  }
  wake->take();
  if (stop_silences != nullptr) {
    stop_silences->close();
  }
  give_back();
  // Stopped as the signal would have stopped it, so the shell reports it as usual.
  install_handler(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);
  install_handler(SIGTSTP, on_stop_asked, SA_RESTART);
  // An end that came while stopped (`kill %1` sends SIGTERM and then SIGCONT) has been
  // handled by now, before the terminal is taken again: the shell has it.
  // Continued in the background, this stops the program (SIGTTOU) until it is brought
  // to the foreground, as any program that needs its terminal does.
  const int fd = tty_fd.load();
  if (fd < 0 || tcsetattr(fd, TCSANOW, &our_modes) == 0) {
    holding.store(true);
  }
  // Whatever ran meanwhile drew over the window: the next frame is drawn in full.
  raise(SIGWINCH);
}

int ProgramEnd::terminal() { return tty_fd.load(); }

void ProgramEnd::hung_up() { raise(SIGHUP); }

void ProgramEnd::clean_up_first(EndCleanup* cleanup) { end_cleanup.set(cleanup); }

void ProgramEnd::exit(int status, const char* why) {
  end_cleanup.run();
  give_back();
  for (const char* part : {"battery-monitor: ", why, "\n"}) {
    say(STDERR_FILENO, part);
  }
  _exit(status);
}

}  // namespace platform
