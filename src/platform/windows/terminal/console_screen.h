#pragma once

#include "seam/services.h"
#include "terminal/console_output.h"

namespace platform {

// The window drawn into the console's screen buffer, cell by cell, where the buffer
// shows it. When the output is not a console nothing is written anywhere.
class ConsoleScreen final : public Screen {
 public:
  explicit ConsoleScreen(ConsoleOutput& output);

  console::Size measure() override;
  [[nodiscard]] std::uint8_t found_attr() const override { return found_; }
  bool resized() override;
  Shown show(const console::Frame& frame, std::span<const console::Stretch> changed,
             bool repaint) override;

 private:
  bool query();
  Shown write(const console::Frame& frame, const console::Stretch& run);
  Shown trouble();

  ConsoleOutput& output_;
  bool console_ = false;
  std::uint8_t found_ = 0x07;
  SMALL_RECT window_{};    // where the window is in the buffer, as last asked
  SMALL_RECT measured_{};  // the same, as last measured
};

}  // namespace platform
