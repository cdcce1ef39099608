#include "console/console_window.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace console {

void whole(Size size, std::vector<Stretch>& runs) {
  for (int row = 0; row < size.rows; ++row) {
    runs.push_back({row, 0, size.cols});
  }
}

Window::Window(Services services) : TEXTATTR(services.screen.found_attr()), services_(services) {
  resize(services_.screen.measure());
}

// Frames are compared as bytes: a cell has no padding to differ in.
static_assert(std::has_unique_object_representations_v<Cell>);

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
  // One row filled, then copied down as plain bytes: a fill goes cell by cell, which
  // in a large window is most of an idle cycle.
  const auto cols = static_cast<std::ptrdiff_t>(now_.size.cols);
  std::fill_n(now_.cells.begin(), cols, Cell{' ', TEXTATTR});
  for (auto row = now_.cells.begin() + cols; row != now_.cells.end(); row += cols) {
    std::copy_n(now_.cells.begin(), cols, row);
  }
  now_.cursor = {};
}

void Window::TEXTCOLOR(std::uint8_t c) {
  TEXTATTR = static_cast<std::uint8_t>((c & 0x8FU) | (TEXTATTR & 0x70U));
}

void Window::write(std::string_view text) {
  while (!text.empty()) {
    const auto room = static_cast<std::size_t>(now_.size.cols - now_.cursor.col);
    const std::string_view piece = text.substr(0, room);
    put_row(piece);
    text.remove_prefix(piece.size());
  }
}

void Window::writeln(std::string_view text) {
  write(text);
  now_.cursor.col = 0;
  line_feed();
}

// Writes text that fits in the cursor's row, wrapping if it reaches the last column.
void Window::put_row(std::string_view text) {
  const std::uint8_t attr = TEXTATTR;
  std::transform(text.begin(), text.end(), &now_.at(now_.cursor.row, now_.cursor.col),
                 [attr](char ch) {
                   return Cell{ch, attr};
                 });
  now_.cursor.col += static_cast<int>(text.size());
  if (now_.cursor.col == now_.size.cols) {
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
    find_changes();
  }
  if (changed_.empty() && shown_.cursor == now_.cursor) {
    return;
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
  shown_ = now_;
}

// Every stretch in which the window differs from the last frame sent, row by row.
void Window::find_changes() {
  // Most cycles change nothing, which one comparison of the frames as bytes tells.
  if (std::memcmp(now_.cells.data(), shown_.cells.data(), now_.cells.size() * sizeof(Cell)) == 0) {
    return;
  }
  const auto differs = [this](int row, int col) {
    return !(now_.at(row, col) == shown_.at(row, col));
  };
  for (int row = 0; row < now_.size.rows; ++row) {
    int col = 0;
    while (col < now_.size.cols) {
      if (!differs(row, col)) {
        ++col;
        continue;
      }
      const int start = col;
      while (col < now_.size.cols && differs(row, col)) {
        ++col;
      }
      changed_.push_back({row, start, col - start});
    }
  }
}

void Window::DELAY(unsigned ms) {
  present();
  services_.clock.sleep(ms);
}

void Window::SOUND(unsigned hz) {
  present();
  services_.speaker.sound(hz);
}

void Window::error_exit(const char* why) {
  services_.speaker.close();
  services_.ending.exit(217, why);
}

}  // namespace console
