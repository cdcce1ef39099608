#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "console/frame.h"
#include "seam/services.h"

namespace console {

// The services the window stands on, all owned by the caller.
struct Services {
  platform::Screen& screen;
  platform::ToneDevice& tone;
  platform::Beeper& beeper;
  platform::Clock& clock;
  platform::Ending& ending;
};

// The console window as the program sees it: a grid of cells, a cursor and the
// current colour. Output lands in the grid; the screen is brought up to date, in
// one go and with only what changed, whenever the program is about to block.
class Window {
 public:
  explicit Window(Services services);

  // Every cell blank in TEXTATTR, cursor to the top left.
  void CLRSCR();
  // Foreground and bit 7 from c, background kept.
  void TEXTCOLOR(std::uint8_t c);
  // Writes text at the cursor, wrapping at the last column and scrolling past the last row.
  void write(std::string_view text);
  // Writes text, then a line end (carriage return and line feed).
  void writeln(std::string_view text = {});
  // Blocks for ms milliseconds.
  void DELAY(unsigned ms);
  // Starts a tone of hz, or ends it with 0, and returns at once.
  void SOUND(unsigned hz);

  std::uint8_t TEXTATTR;

  [[nodiscard]] const Frame& frame() const { return now_; }

 private:
  void put(char ch);
  void line_feed();
  void present();
  void resize(Size size);
  void error_exit(const char* why);

  Services services_;
  Frame now_;
  Frame shown_;
  std::vector<Stretch> changed_;
  bool repaint_ = true;  // the screen's contents are unknown
  bool tone_open_ = false;
};

}  // namespace console
