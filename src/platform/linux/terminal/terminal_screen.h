#pragma once

#include <string>

#include "seam/services.h"

namespace platform {

// The window drawn on a terminal with ANSI sequences. When `fd` is not a terminal
// nothing is written anywhere.
class TerminalScreen final : public Screen {
 public:
  explicit TerminalScreen(int fd);
  // From now on the end leaves this screen alone.
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  TerminalScreen(TerminalScreen&&) = delete;
  TerminalScreen& operator=(TerminalScreen&&) = delete;

  console::Size measure() override;
  [[nodiscard]] std::uint8_t found_attr() const override { return kFound; }
  bool resized() override;
  Shown show(const console::Frame& frame, std::span<const console::Stretch> changed,
             bool repaint) override;

  // The terminal, for the bell; -1 when there is none.
  [[nodiscard]] int terminal() const { return fd_; }

  // The colour found at set-up: drawn in the terminal's own foreground and background.
  static constexpr std::uint8_t kFound = 0x07;

 private:
  // Adds "ESC[<first>;<second><command>" to what this show writes.
  void sequence(int first, int second, char command);
  void move_to(int row, int col);
  void pen(std::uint8_t attr);
  Shown flush();

  int fd_;
  int pen_ = -1;     // the colour the terminal draws in now, -1 when unknown
  std::string out_;  // what one show writes, in one go
};

// The end of the last screen shown: colours back to the terminal's own and the cursor
// below the last row with a character on it. Async-signal-safe, for the end path.
void leave_screen() noexcept;

}  // namespace platform
