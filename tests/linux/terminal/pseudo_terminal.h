#pragma once

// A pseudo-terminal for tests. Its terminal side starts raw, so what is written there
// arrives at the master side unchanged; the master side never blocks a read.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace scratch {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return;
    }
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    if (terminal_ < 0 || tcgetattr(terminal_, &raw) != 0) {
      return;
    }
    cfmakeraw(&raw);
    raw_ = tcsetattr(terminal_, TCSANOW, &raw) == 0 && fcntl(master_, F_SETFL, O_NONBLOCK) == 0;
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) {
      close(terminal_);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Whether both sides opened and the terminal side is raw.
  bool ready() const { return raw_; }
  int master() const { return master_; }
  int terminal() const { return terminal_; }

  // Closes the master side, as a terminal emulator that is closed does: the terminal
  // side is hung up.
  void hang_up() {
    if (master_ >= 0) {
      close(master_);
      master_ = -1;
    }
  }

  // Everything written to the terminal side since the last call.
  std::string written() const {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  bool raw_ = false;
};

}  // namespace scratch
