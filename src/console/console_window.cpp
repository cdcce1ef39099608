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

namespace {

// Rows are compared as bytes: a cell has no padding to differ in.
static_assert(sizeof(Cell) == 2 && std::has_unique_object_representations_v<Cell>);

std::size_t offset(Size size, int row, int col) {
  return (static_cast<std::size_t>(row) * static_cast<std::size_t>(size.cols)) +
         static_cast<std::size_t>(col);
}

}  // namespace

void Window::resize(Size size) {
  // A window can be reported with no cells at all; it still has one to write into.
  size.rows = std::max(size.rows, 1);
  size.cols = std::max(size.cols, 1);
  now_.size = size;
  now_.cells.assign(static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.cols),
                    Cell{' ', TEXTATTR});
  now_.cursor = {};
  shown_ = now_;
  written_.assign(static_cast<std::size_t>(size.rows), Extent{});
  inked_.assign(static_cast<std::size_t>(size.rows), Extent{});
  written_rows_ = {};
  inked_rows_ = {};
  blank_attr_ = TEXTATTR;
  // The most stretches a frame can hold, every other cell changed: no present allocates.
  changed_.reserve(static_cast<std::size_t>(size.rows) *
                   static_cast<std::size_t>((size.cols + 1) / 2));
  repaint_ = true;
}

void Window::CLRSCR() {
  // The size is taken again only here, so a frame is never laid out for two sizes.
  if (services_.screen.resized()) {
    resize(services_.screen.measure());
  }
  if (TEXTATTR != blank_attr_) {
    fill_all();
  } else {
    // Only what was inked can differ from a blank in this colour.
    for (int row = inked_rows_.lo; row < inked_rows_.hi; ++row) {
      Extent& ink = inked_[static_cast<std::size_t>(row)];
      if (!ink.empty()) {
        const auto from = static_cast<std::ptrdiff_t>(offset(now_.size, row, ink.lo));
        std::fill_n(now_.cells.begin() + from, ink.hi - ink.lo, Cell{' ', TEXTATTR});
        touch(row, ink.lo, ink.hi);
        ink = {};
      }
    }
    inked_rows_ = {};
  }
  now_.cursor = {};
}

void Window::fill_all() {
  std::fill(now_.cells.begin(), now_.cells.end(), Cell{' ', TEXTATTR});
  blank_attr_ = TEXTATTR;
  std::fill(inked_.begin(), inked_.end(), Extent{});
  inked_rows_ = {};
  std::fill(written_.begin(), written_.end(), Extent{0, now_.size.cols});
  written_rows_ = {0, now_.size.rows};
}

void Window::touch(int row, int from, int to) {
  written_[static_cast<std::size_t>(row)].cover(from, to);
  written_rows_.cover(row, row + 1);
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
  const int row = now_.cursor.row;
  const int from = now_.cursor.col;
  const int to = from + static_cast<int>(text.size());
  const auto at = static_cast<std::ptrdiff_t>(offset(now_.size, row, from));
  const std::uint8_t attr = TEXTATTR;
  std::transform(text.begin(), text.end(), now_.cells.begin() + at, [attr](char ch) {
    return Cell{ch, attr};
  });
  touch(row, from, to);
  inked_[static_cast<std::size_t>(row)].cover(from, to);
  inked_rows_.cover(row, row + 1);
  now_.cursor.col = to;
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
  // The rows' ink moves with them; every cell may have changed.
  std::move(inked_.begin() + 1, inked_.end(), inked_.begin());
  inked_.back() = TEXTATTR == blank_attr_ ? Extent{} : Extent{0, now_.size.cols};
  inked_rows_ = {0, now_.size.rows};
  std::fill(written_.begin(), written_.end(), Extent{0, now_.size.cols});
  written_rows_ = {0, now_.size.rows};
}

void Window::present() {
  changed_.clear();
  if (repaint_) {
    whole(now_.size, changed_);
  } else {
    find_changes();
  }
  if (!repaint_ && changed_.empty() && shown_.cursor == now_.cursor) {
    for (int row = written_rows_.lo; row < written_rows_.hi; ++row) {
      written_[static_cast<std::size_t>(row)] = {};
    }
    written_rows_ = {};
    return;
  }
  const bool repaint = repaint_;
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
  // What the screen was sent is what it shows now (or, when lost, is repainted from).
  // Outside the rows' written columns the two frames were already the same.
  for (int row = written_rows_.lo; row < written_rows_.hi; ++row) {
    Extent& written = written_[static_cast<std::size_t>(row)];
    if (repaint && !written.empty()) {
      const auto from = static_cast<std::ptrdiff_t>(offset(now_.size, row, written.lo));
      std::copy_n(now_.cells.begin() + from, written.hi - written.lo, shown_.cells.begin() + from);
    }
    written = {};
  }
  written_rows_ = {};
  if (!repaint) {
    for (const Stretch& run : changed_) {
      const auto from = static_cast<std::ptrdiff_t>(offset(now_.size, run.row, run.col));
      std::copy_n(now_.cells.begin() + from, run.len, shown_.cells.begin() + from);
    }
  }
  shown_.cursor = now_.cursor;
}

// Every stretch in which the window differs from the screen, row by row: only the
// columns written since the last present can.
void Window::find_changes() {
  for (int row = written_rows_.lo; row < written_rows_.hi; ++row) {
    const Extent written = written_[static_cast<std::size_t>(row)];
    if (written.empty()) {
      continue;
    }
    const std::size_t at = offset(now_.size, row, written.lo);
    const auto count = static_cast<std::size_t>(written.hi - written.lo);
    if (std::memcmp(&now_.cells[at], &shown_.cells[at], count * sizeof(Cell)) == 0) {
      continue;
    }
    const auto differs = [&](int col) {
      const std::size_t i = offset(now_.size, row, col);
      return !(now_.cells[i] == shown_.cells[i]);
    };
    int col = written.lo;
    while (col < written.hi) {
      if (!differs(col)) {
        ++col;
        continue;
      }
      const int start = col;
      while (col < written.hi && differs(col)) {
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
