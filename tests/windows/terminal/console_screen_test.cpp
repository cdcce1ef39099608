#include "terminal/console_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_window.h"
#include "fakes.h"
#include "monitor/monitor_cycle.h"

namespace {

using console::Cell;
using console::Frame;
using console::Stretch;
using platform::Shown;
using testing::ElementsAre;
using testing::IsEmpty;

// One console output call, as the stand-in saw it.
struct Call {
  std::string what;  // "write" or "cursor"
  SMALL_RECT region{};
  COORD at{};
};

// A console screen buffer that keeps what is written to it, clipped to its size the
// way the real one clips, and records every output call.
class RecordingConsole final : public platform::ConsoleOutput {
 public:
  RecordingConsole(SHORT cols, SHORT rows, SMALL_RECT shown)
      : window(shown), cols_(cols), rows_(rows) {
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L'.';
    blank.Attributes = 0x07;
    cells_.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), blank);
  }

  bool info(CONSOLE_SCREEN_BUFFER_INFO& info) override {
    if (gone) {
      return false;
    }
    info = CONSOLE_SCREEN_BUFFER_INFO{};
    info.dwSize = {cols_, rows_};
    info.srWindow = window;
    info.wAttributes = attributes;
    return true;
  }

  bool write(const CHAR_INFO* cells, COORD size, SMALL_RECT& region) override {
    calls.push_back({"write", region, {}});
    if (fail_writes) {
      return false;
    }
    const SMALL_RECT wanted = region;
    region.Right = std::min<SHORT>(region.Right, static_cast<SHORT>(cols_ - 1));
    region.Bottom = std::min<SHORT>(region.Bottom, static_cast<SHORT>(rows_ - 1));
    for (int row = region.Top; row <= region.Bottom; ++row) {
      for (int col = region.Left; col <= region.Right; ++col) {
        at(row, col) = cells[((row - wanted.Top) * size.X) + (col - wanted.Left)];
      }
    }
    return true;
  }

  bool set_cursor(COORD to) override {
    calls.push_back({"cursor", {}, to});
    if (fail_cursor) {
      return false;
    }
    cursor = to;
    return true;
  }

  CHAR_INFO& at(int row, int col) {
    return cells_[(static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_)) +
                  static_cast<std::size_t>(col)];
  }

  // The characters of one buffer row from `col`, `len` long.
  std::string text(int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) {
      out += static_cast<char>(at(row, c).Char.UnicodeChar);
    }
    return out;
  }

  SMALL_RECT window;
  WORD attributes = 0x07;
  bool gone = false;
  bool fail_writes = false;
  bool fail_cursor = false;
  COORD cursor{-1, -1};
  std::vector<Call> calls;

 private:
  SHORT cols_;
  SHORT rows_;
  std::vector<CHAR_INFO> cells_;
};

Frame blank(console::Size size) {
  return Frame{size, std::vector<Cell>(static_cast<std::size_t>(size.rows * size.cols)), {}};
}

class Screen : public testing::Test {
 protected:
  // A 12x6 window scrolled down to row 100 and over to column 3 of a larger buffer.
  RecordingConsole console{40, 300, {3, 100, 14, 105}};
};

TEST_F(Screen, MeasuresTheWindowAndFindsTheLowByteOfTheAttributes) {
  console.attributes = 0x801E;  // yellow on blue, underlined
  platform::ConsoleScreen screen(console);
  EXPECT_EQ(screen.measure(), (console::Size{6, 12}));
  EXPECT_EQ(screen.found_attr(), 0x1E);
  EXPECT_FALSE(screen.resized());
}

// Each stretch in a call of its own, and nothing around it: the cells between two
// stretches keep what the console shows.
TEST_F(Screen, EachStretchIsWrittenWhereTheWindowIsInTheBuffer) {
  platform::ConsoleScreen screen(console);
  Frame frame = blank(screen.measure());
  frame.at(2, 5) = Cell{'a', 0x0F};
  frame.at(2, 7) = Cell{'\x1b', 0x02};  // nothing but printable text reaches the console
  frame.at(4, 1) = Cell{'z', 0x8C};
  frame.cursor = {5, 0};
  const std::vector<Stretch> changed = {{2, 5, 3}, {4, 1, 2}};
  ASSERT_EQ(screen.show(frame, changed, false), Shown::ok);

  ASSERT_EQ(console.calls.size(), 3U);
  std::vector<std::vector<int>> regions;
  for (std::size_t i = 0; i < 2; ++i) {
    const SMALL_RECT r = console.calls[i].region;
    EXPECT_EQ(console.calls[i].what, "write");
    regions.push_back({r.Left, r.Top, r.Right, r.Bottom});
  }
  EXPECT_THAT(regions, ElementsAre(std::vector<int>({3 + 5, 100 + 2, 3 + 7, 100 + 2}),
                                   std::vector<int>({3 + 1, 100 + 4, 3 + 2, 100 + 4})));
  EXPECT_EQ(console.text(102, 3, 12), ".....a ?....");
  EXPECT_EQ(console.text(104, 3, 12), ".z .........");
  EXPECT_EQ(console.text(103, 3, 12), "............");
  EXPECT_EQ(console.at(102, 8).Attributes, 0x0F);
  EXPECT_EQ(console.at(102, 10).Attributes, 0x02);
  EXPECT_EQ(console.at(104, 4).Attributes, 0x8C);
  EXPECT_EQ(console.calls[2].what, "cursor");
  EXPECT_EQ(std::vector<int>({console.cursor.X, console.cursor.Y}), std::vector<int>({3, 105}));
}

// The window shows a frame whose only change is the cursor's place: that one call.
TEST_F(Screen, ACursorThatMovedAloneIsPlacedAlone) {
  platform::ConsoleScreen screen(console);
  Frame frame = blank(screen.measure());
  frame.cursor = {1, 2};
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  ASSERT_EQ(screen.show(frame, all, true), Shown::ok);
  ASSERT_EQ(console.calls.size(), 7U);
  EXPECT_EQ(console.calls.back().what, "cursor");
  EXPECT_EQ(std::vector<int>({console.cursor.X, console.cursor.Y}), std::vector<int>({5, 101}));

  console.calls.clear();
  frame.cursor = {3, 4};
  ASSERT_EQ(screen.show(frame, {}, false), Shown::ok);
  ASSERT_EQ(console.calls.size(), 1U);
  EXPECT_EQ(console.calls[0].what, "cursor");
  EXPECT_EQ(std::vector<int>({console.cursor.X, console.cursor.Y}), std::vector<int>({7, 103}));
}

// The fixture's window, and the same window moved to the buffer's right edge, where
// part of a frame falls outside the buffer.
constexpr SMALL_RECT kWindow{3, 100, 14, 105};
constexpr SMALL_RECT kAtTheEdge{35, 100, 46, 105};

struct TroubleCase {
  const char* name;
  bool fail_writes;
  bool fail_cursor;
  bool gone;          // the console itself is gone
  SMALL_RECT window;  // where the window is when the frame is shown
  Shown expected;
};

class Trouble : public Screen, public testing::WithParamInterface<TroubleCase> {};

// Only a console that is gone is an output error; anything else is drawn again.
TEST_P(Trouble, EndsInLostOrFailed) {
  const TroubleCase& c = GetParam();
  platform::ConsoleScreen screen(console);
  Frame frame = blank(screen.measure());
  frame.cursor = {2, 2};
  console.window = c.window;
  screen.resized();  // asked at every clear: the screen learns where the window is now
  console.fail_writes = c.fail_writes;
  console.fail_cursor = c.fail_cursor;
  console.gone = c.gone;
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  EXPECT_EQ(screen.show(frame, all, true), c.expected);

  if (c.expected == Shown::lost) {
    // Drawn again once the console takes the calls.
    console.fail_writes = console.fail_cursor = false;
    console.calls.clear();
    ASSERT_EQ(screen.show(frame, {}, false), Shown::ok);
    EXPECT_EQ(console.calls.size(), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screen, Trouble,
    testing::Values(
        TroubleCase{"WriteRefused", true, false, false, kWindow, Shown::lost},
        TroubleCase{"CursorRefused", false, true, false, kWindow, Shown::lost},
        TroubleCase{"WriteRefusedConsoleGone", true, false, true, kWindow, Shown::failed},
        TroubleCase{"CursorRefusedConsoleGone", false, true, true, kWindow, Shown::failed},
        TroubleCase{"WriteClipped", false, false, false, kAtTheEdge, Shown::lost}),
    [](const testing::TestParamInfo<TroubleCase>& test) { return test.param.name; });

TEST_F(Screen, ResizedReportsEachChangeOfSizeOrPlaceOnce) {
  platform::ConsoleScreen screen(console);
  screen.measure();
  EXPECT_FALSE(screen.resized());
  console.window = {3, 100, 24, 109};  // larger
  EXPECT_TRUE(screen.resized());
  EXPECT_EQ(screen.measure(), (console::Size{10, 22}));
  EXPECT_FALSE(screen.resized());
  console.window = {3, 90, 24, 99};  // scrolled up, same size
  EXPECT_TRUE(screen.resized());
  EXPECT_EQ(screen.measure(), (console::Size{10, 22}));
  EXPECT_FALSE(screen.resized());
  console.gone = true;
  EXPECT_FALSE(screen.resized());
}

TEST_F(Screen, WithoutAConsoleNothingIsWrittenAnywhere) {
  console.gone = true;
  platform::ConsoleScreen screen(console);
  EXPECT_EQ(screen.measure(), console::kNoScreen);
  EXPECT_EQ(screen.found_attr(), 0x07);
  EXPECT_FALSE(screen.resized());
  Frame frame = blank(screen.measure());
  frame.at(0, 0) = Cell{'x', 0x07};
  frame.cursor = {1, 0};
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  EXPECT_EQ(screen.show(frame, all, true), Shown::ok);
  EXPECT_THAT(console.calls, IsEmpty());
}

// The monitor over the screen over the stand-in: what reaches the console call by call.
class MonitorOnConsole : public testing::Test {
 protected:
  void cycle(std::uint8_t ac, std::uint8_t charge) {
    power.answers = {{true, ac, charge}};
    monitor::cycle(window, power, notice);
  }

  // A 100x30 window at row 200 of the buffer.
  RecordingConsole console{100, 300, {0, 200, 99, 229}};
  platform::ConsoleScreen screen{console};
  fakes::VirtualClock clock;
  fakes::FakeBeeper beeper{clock};
  tone::ToneChooser speaker{fakes::devices(std::make_unique<fakes::FakeTone>(clock)), beeper,
                            clock};
  fakes::FakeEnding ending;
  console::Window window{{screen, speaker, clock, ending}};
  fakes::FakePower power;
  fakes::FakeNotifier notifier{clock};
  monitor::AlarmNotice notice{notifier};
};

TEST_F(MonitorOnConsole, ACycleThatChangesNothingCallsNoConsoleOutputFunction) {
  cycle(1, 80);
  EXPECT_EQ(console.text(200, 0, 10), "Ciao Zelq.");
  EXPECT_EQ(console.text(199, 0, 10), "..........");  // above the window: untouched
  EXPECT_EQ(console.text(210, 0, 39), "Alimentatore di rete elettrica CONNESSO");
  EXPECT_EQ(console.at(210, 31).Attributes, 0x02);
  EXPECT_EQ(std::vector<int>({console.cursor.X, console.cursor.Y}), std::vector<int>({0, 212}));
  cycle(1, 80);  // the information text turns white

  console.calls.clear();
  cycle(1, 80);
  cycle(1, 80);
  EXPECT_THAT(console.calls, IsEmpty());

  // One digit changes: one write of that one cell, and the cursor put back in place.
  cycle(1, 81);
  ASSERT_EQ(console.calls.size(), 2U);
  EXPECT_EQ(console.calls[1].what, "cursor");
  const SMALL_RECT r = console.calls[0].region;
  EXPECT_EQ(std::vector<int>({r.Left, r.Top, r.Right, r.Bottom}),
            std::vector<int>({47, 211, 47, 211}));
  EXPECT_EQ(console.text(211, 46, 3), "81%");
}

}  // namespace
