#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "seam/cells.h"
#include "seam/services.h"
#include "tone/tone_chooser.h"

namespace console {

// Every row, whole: what a screen whose contents are unknown has to draw.
void whole(Size size, std::vector<Stretch>& runs);

// The services the window stands on, all owned by the caller.
struct Services {
  platform::Screen& screen;
  tone::ToneChooser& speaker;
  platform::Clock& clock;
  platform::Ending& ending;
};

// The console window as the program sees it: a grid of cells, a cursor and the
// current colour. Output lands in the grid; whenever the program is about to block,
// the screen is sent, in one go, what differs from the last frame it was sent.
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
  // Starts a tone of hz, or ends it with 0, and returns once it sounds; where no
  // device plays it, a beep stands in, and returns once it is over.
  void SOUND(unsigned hz);

  std::uint8_t TEXTATTR;

  [[nodiscard]] const Frame& frame() const { return now_; }

 private:
  void put_row(std::string_view text);
  void line_feed();
  void present();
  void find_changes();
  void resize(Size size);
  void error_exit(const char* why);

  Services services_;
  Frame now_;
  Frame shown_;  // the last frame the screen was sent
  std::vector<Stretch> changed_;
  bool repaint_ = true;  // the screen's contents are unknown
};

}  // namespace console
