#include "console/console_window.h"

#include <algorithm>

namespace console {

Window::Window(Services services) : TEXTATTR(services.screen.found_attr()), services_(services) {
  resize(services_.screen.measure());
}

void Window::resize(Size size) {
  // A window can be reported with no cells at all; it still has one to write into.
  size.rows = std::max(size.rows, 1);
  size.cols = std::max(size.cols, 1);
  now_.size = size;
  now_.cells.assign(static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.cols),
                    Cell{' ', TEXTATTR});
  now_.cursor = {};
  shown_ = now_;
  repaint_ = true;
}

void Window::CLRSCR() {
  // The size is taken again only here, so a frame is never laid out for two sizes.
  if (services_.screen.resized()) {
    resize(services_.screen.measure());
  }
  std::fill(now_.cells.begin(), now_.cells.end(), Cell{' ', TEXTATTR});
  now_.cursor = {};
}

void Window::TEXTCOLOR(std::uint8_t c) {
  TEXTATTR = static_cast<std::uint8_t>((c & 0x8FU) | (TEXTATTR & 0x70U));
}

void Window::write(std::string_view text) {
  for (const char ch : text) {
    put(ch);
  }
}

void Window::writeln(std::string_view text) {
  write(text);
  now_.cursor.col = 0;
  line_feed();
}

void Window::put(char ch) {
  now_.at(now_.cursor.row, now_.cursor.col) = Cell{ch, TEXTATTR};
  if (++now_.cursor.col == now_.size.cols) {
    now_.cursor.col = 0;
    line_feed();
  }
}

void Window::line_feed() {
  if (now_.cursor.row + 1 < now_.size.rows) {
    ++now_.cursor.row;
    return;
  }
  // Past the last row: everything moves up one row and the new last row is blank.
  const auto cols = static_cast<std::ptrdiff_t>(now_.size.cols);
  std::move(now_.cells.begin() + cols, now_.cells.end(), now_.cells.begin());
  std::fill(now_.cells.end() - cols, now_.cells.end(), Cell{' ', TEXTATTR});
}

void Window::present() {
  changed_.clear();
  if (repaint_) {
    whole(now_.size, changed_);
  } else {
    diff(shown_, now_, changed_);
    if (changed_.empty() && shown_.cursor == now_.cursor) {
      return;
    }
  }
  switch (services_.screen.show(now_, changed_, repaint_)) {
    case platform::Shown::ok:
      repaint_ = false;
      break;
    case platform::Shown::lost:
      repaint_ = true;
      break;
    case platform::Shown::failed:
      error_exit("cannot write to the console");
  }
  // Same size, so this copies cells into storage that is already there.
  shown_.cells = now_.cells;
  shown_.cursor = now_.cursor;
}

void Window::DELAY(unsigned ms) {
  present();
  services_.clock.sleep(ms);
}

void Window::SOUND(unsigned hz) {
  present();
  if (!tone_open_) {
    tone_open_ = services_.tone.open();
  }
  if (tone_open_) {
    tone_open_ = services_.tone.play(hz);
    if (tone_open_) {
      return;
    }
  }
  services_.beeper.beep(hz, 1000);
}

void Window::error_exit(const char* why) {
  if (tone_open_) {
    services_.tone.close();
  }
  services_.ending.exit(217, why);
}

}  // namespace console
