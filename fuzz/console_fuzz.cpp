// Console operations in any order, on windows of any size that change size between
// them. After every operation the grid must match a plain model of the window, and
// every frame the screen is sent must turn the picture it had into the window's,
// with exactly the stretches a comparison of the whole frames gives.

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_window.h"
#include "fakes.h"
#include "frame_diff.h"
#include "fuzz_input.h"

namespace {

using console::Cell;
using console::Frame;
using console::Position;
using console::Size;
using console::Stretch;

constexpr int kMaxRows = 60;
constexpr int kMaxCols = 120;

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

std::size_t cells_of(Size size) {
  return static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.cols);
}

std::size_t index_of(Size size, int row, int col) {
  return (static_cast<std::size_t>(row) * static_cast<std::size_t>(size.cols)) +
         static_cast<std::size_t>(col);
}

// A terminal that checks each stretch it is sent and applies it to its own picture.
// A cell counts as drawn only once a stretch has covered it, so no cell value can
// pass for a missed one.
class CheckingScreen final : public platform::Screen {
 public:
  CheckingScreen(Size size, std::uint8_t attr) : size_(size), attr_(attr) {}

  Size measure() override { return size_; }
  [[nodiscard]] std::uint8_t found_attr() const override { return attr_; }
  bool resized() override { return std::exchange(resized_, false); }

  platform::Shown show(const Frame& frame, std::span<const Stretch> changed,
                       bool repaint) override {
    const Size size = frame.size;
    check(size.rows >= 1 && size.cols >= 1 && frame.cells.size() == cells_of(size));
    // After a loss, and after a resize, only a whole repaint can make the picture right.
    check(repaint || (known_ && picture_.size == size));
    if (repaint) {
      picture_ = Frame{size, std::vector<Cell>(cells_of(size)), {}};
      drawn_.assign(cells_of(size), false);
    } else {
      // Exactly what the whole-frame comparison finds, in the same order.
      reference_.clear();
      console::diff(picture_, frame, reference_);
      check(std::equal(changed.begin(), changed.end(), reference_.begin(), reference_.end()));
    }
    const Stretch* before = nullptr;
    for (const Stretch& run : changed) {
      check(run.row >= 0 && run.row < size.rows && run.col >= 0 && run.len > 0 &&
            run.len <= size.cols - run.col);
      if (!repaint) {
        // Maximal stretches of changed cells, in order: a gap between two in one row.
        check(before == nullptr || run.row > before->row ||
              (run.row == before->row && run.col > before->col + before->len));
      }
      for (int col = run.col; col < run.col + run.len; ++col) {
        const std::size_t at = index_of(size, run.row, col);
        check(repaint || !(picture_.cells[at] == frame.cells[at]));
        picture_.cells[at] = frame.cells[at];
        drawn_[at] = true;
      }
      before = &run;
    }
    check(std::all_of(drawn_.begin(), drawn_.end(), [](bool drawn) { return drawn; }));
    check(picture_.cells == frame.cells);
    picture_.cursor = frame.cursor;
    known_ = answer == platform::Shown::ok;
    return answer;
  }

  // True when the screen shows `frame` as it is.
  [[nodiscard]] bool shows(const Frame& frame) const {
    return known_ && picture_.size == frame.size && picture_.cells == frame.cells &&
           picture_.cursor == frame.cursor;
  }

  void resize(Size size) {
    size_ = size;
    resized_ = true;
  }

  platform::Shown answer = platform::Shown::ok;

 private:
  Size size_;
  std::uint8_t attr_;
  bool resized_ = false;
  bool known_ = false;
  Frame picture_;
  std::vector<bool> drawn_;
  std::vector<Stretch> reference_;
};

// The window as its operations describe it, kept in the plainest way.
struct Model {
  Size size;
  std::vector<Cell> cells;
  Position cursor;
  std::uint8_t attr;

  void clear(Size new_size) {
    size = {std::max(new_size.rows, 1), std::max(new_size.cols, 1)};
    cells.assign(cells_of(size), Cell{' ', attr});
    cursor = {};
  }
  void put(char ch) {
    cells[index_of(size, cursor.row, cursor.col)] = Cell{ch, attr};
    if (++cursor.col == size.cols) {
      cursor.col = 0;
      line_feed();
    }
  }
  void line_feed() {
    if (cursor.row + 1 < size.rows) {
      ++cursor.row;
      return;
    }
    cells.erase(cells.begin(), cells.begin() + size.cols);
    cells.insert(cells.end(), static_cast<std::size_t>(size.cols), Cell{' ', attr});
  }
};

struct Run {
  Run(Size size, std::uint8_t attr)
      : screen(size, attr),
        beeper(clock),
        speaker(fakes::devices(std::move(handed_tone)), beeper, clock),
        window({screen, speaker, clock, ending}) {
    model.attr = attr;
    model.clear(size);
    seen.set(attr);
  }

  // The invariants that hold between any two operations.
  void check_window() const {
    const Frame& frame = window.frame();
    check(frame.size == model.size);
    check(frame.cells.size() == cells_of(frame.size));
    check(frame.cursor.row >= 0 && frame.cursor.row < frame.size.rows);
    check(frame.cursor.col >= 0 && frame.cursor.col < frame.size.cols);
    check(window.TEXTATTR == model.attr);
    for (const Cell& cell : frame.cells) {
      check(seen.test(cell.attr));
    }
    check(frame.cursor == model.cursor);
    check(frame.cells == model.cells);
  }

  fakes::VirtualClock clock;
  CheckingScreen screen;
  std::unique_ptr<fakes::FakeTone> handed_tone = std::make_unique<fakes::FakeTone>(clock);
  fakes::FakeTone& tone = *handed_tone;  // the speaker's
  fakes::FakeBeeper beeper;
  tone::ToneChooser speaker;
  fakes::FakeEnding ending;
  console::Window window;
  Model model;
  std::bitset<256> seen;  // every TEXTATTR value so far
  bool pending = false;   // a resize the window has not taken yet
  Size next{};
};

void step(fuzz::Input& in, Run& run) {
  const unsigned op = in.pick(9);
  switch (op) {
    case 0:
      run.window.CLRSCR();
      run.model.clear(run.pending ? run.next : run.model.size);
      run.pending = false;
      break;
    case 1: {
      const std::uint8_t c = in.byte();
      run.window.TEXTCOLOR(c);
      run.model.attr = static_cast<std::uint8_t>((c & 0x8FU) | (run.model.attr & 0x70U));
      run.seen.set(run.model.attr);
      break;
    }
    case 2:
    case 3: {
      const bool line = op == 3;
      const std::string_view text = in.bytes(255);
      if (line) {
        run.window.writeln(text);
      } else {
        run.window.write(text);
      }
      for (const char ch : text) {
        run.model.put(ch);
      }
      if (line) {
        run.model.cursor.col = 0;
        run.model.line_feed();
      }
      break;
    }
    case 4: {
      const long before = run.clock.now;
      const long ms = in.byte();
      run.window.DELAY(static_cast<unsigned>(ms));
      check(run.clock.now == before + ms);
      check(run.screen.answer != platform::Shown::ok || run.screen.shows(run.window.frame()));
      break;
    }
    case 5:
      run.next = {static_cast<int>(in.pick(kMaxRows + 1)), static_cast<int>(in.pick(kMaxCols + 1))};
      run.pending = true;
      run.screen.resize(run.next);
      break;
    case 6:
      run.window.SOUND(in.pick(65536));
      check(run.screen.answer != platform::Shown::ok || run.screen.shows(run.window.frame()));
      break;
    case 7: {
      const unsigned answer = in.pick(16);
      run.screen.answer = answer == 0  ? platform::Shown::failed
                          : answer < 4 ? platform::Shown::lost
                                       : platform::Shown::ok;
      break;
    }
    default:
      run.tone.opens_left = static_cast<int>(in.pick(3));
      run.tone.plays_left = static_cast<int>(in.pick(3));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const Size first{static_cast<int>(in.pick(kMaxRows + 1)),
                   static_cast<int>(in.pick(kMaxCols + 1))};
  Run run(first, in.byte());
  run.check_window();
  try {
    while (!in.done()) {
      step(in, run);
      run.check_window();
    }
  } catch (const fakes::Ended& ended) {
    // The screen failed, so the program ends with the status for a failed write.
    check(ended.status == 217);
  }
  return 0;
}
