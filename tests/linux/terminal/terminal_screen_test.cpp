#include "terminal/terminal_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>

#include "console/console_window.h"
#include "pseudo_terminal.h"

namespace {

using console::Cell;
using console::Frame;
using console::Stretch;

// A pseudo-terminal in raw mode, 6 rows by 12 columns: what the screen writes arrives
// at the master unchanged.
class Pty : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ready());
    winsize size{};
    size.ws_row = 6;
    size.ws_col = 12;
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
  }

  // Everything written to the terminal since the last call.
  std::string written() const { return pty_.written(); }

  static Frame blank(console::Size size) {
    return Frame{size, std::vector<Cell>(static_cast<std::size_t>(size.rows * size.cols)), {}};
  }

  scratch::PseudoTerminal pty_;
  const int slave_ = pty_.terminal();
};

TEST_F(Pty, MeasuresTheTerminal) {
  platform::TerminalScreen screen(slave_);
  EXPECT_EQ(screen.measure(), (console::Size{6, 12}));
  EXPECT_EQ(screen.terminal(), slave_);
}

TEST_F(Pty, ARepaintClearsThenDrawsEveryRowAndPlacesTheCursor) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({3, 4});
  frame.at(1, 2) = Cell{'A', 0x07};
  frame.at(1, 3) = Cell{'b', 0x07};
  frame.cursor = {2, 0};
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  ASSERT_EQ(screen.show(frame, all, true), platform::Shown::ok);
  EXPECT_EQ(written(), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1H    \x1b[2;1H  Ab\x1b[3;1H    \x1b[3;1H");
}

// A window cleared in a colour of the program's own shows that colour's background
// in every cell, blanks included; blanks in the found colour take the terminal's own.
TEST_F(Pty, ARepaintInASetColourPaintsTheBlanksToo) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({2, 3});
  for (Cell& cell : frame.cells) {
    cell.attr = 0x0F;
  }
  frame.at(0, 0) = Cell{'A', 0x0F};
  frame.at(1, 0) = Cell{' ', 0x07};
  frame.at(1, 1) = Cell{' ', 0x07};
  frame.at(1, 2) = Cell{' ', 0x07};
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  ASSERT_EQ(screen.show(frame, all, true), platform::Shown::ok);
  EXPECT_EQ(written(),
            "\x1b[0m\x1b[H\x1b[2J\x1b[1;1H\x1b[97;40mA  \x1b[2;1H\x1b[39;49m   \x1b[1;1H");
}

TEST_F(Pty, AChangeSendsOnlyItsCells) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({6, 12});
  frame.at(4, 7) = Cell{'7', 0x0F};
  frame.cursor = {5, 0};
  const std::vector<Stretch> changed = {{4, 7, 1}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_EQ(written(), "\x1b[5;8H\x1b[97;40m7\x1b[6;1H");
}

struct PenCase {
  std::uint8_t attr;
  const char* sgr;
};

// Names each case by its attribute, not by the struct's bytes, padding included.
void PrintTo(const PenCase& pen, std::ostream* os) {
  *os << "attribute " << static_cast<int>(pen.attr);
}

class Pens : public Pty, public testing::WithParamInterface<PenCase> {};

// The found colour is the terminal's own default; every other attribute is drawn with
// both colours from the palette, background 0 as black, so that bright white stands on
// black in a light theme too. The ANSI numbering runs red-green-blue where the
// attribute's runs blue-green-red.
TEST_P(Pens, DrawEachColourInItsAnsiNumber) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({6, 12});
  frame.at(0, 0) = Cell{'x', GetParam().attr};
  const std::vector<Stretch> changed = {{0, 0, 1}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_EQ(written(), std::string("\x1b[1;1H") + GetParam().sgr + "x\x1b[1;1H");
}

INSTANTIATE_TEST_SUITE_P(Attributes, Pens,
                         testing::Values(PenCase{0x07, "\x1b[39;49m"},    // as found
                                         PenCase{0x0F, "\x1b[97;40m"},    // bright white
                                         PenCase{0x02, "\x1b[32;40m"},    // green
                                         PenCase{0x04, "\x1b[31;40m"},    // red
                                         PenCase{0x01, "\x1b[34;40m"},    // blue
                                         PenCase{0x00, "\x1b[30;40m"},    // black on black
                                         PenCase{0x08, "\x1b[90;40m"},    // dark grey
                                         PenCase{0x1E, "\x1b[93;44m"},    // yellow on blue
                                         PenCase{0xC7, "\x1b[37;101m"},   // on bright red
                                         PenCase{0x70, "\x1b[30;47m"}));  // black on grey

TEST_F(Pty, AColourIsSentOnlyWhenItChanges) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({6, 12});
  const std::string text = "abc";
  for (int col = 0; col < 3; ++col) {
    frame.at(0, col) =
        Cell{text[static_cast<std::size_t>(col)], col < 2 ? std::uint8_t{2} : std::uint8_t{15}};
  }
  const std::vector<Stretch> changed = {{0, 0, 3}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_EQ(written(), "\x1b[1;1H\x1b[32;40mab\x1b[97;40mc\x1b[1;1H");
}

TEST_F(Pty, BytesThatCouldStartASequenceAreShownAsQuestionMarks) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({6, 12});
  const std::string text = "\x1b[2J\a\x7f\xe9";
  for (std::size_t i = 0; i < text.size(); ++i) {
    frame.at(0, static_cast<int>(i)) = Cell{text[i], 0x07};
  }
  const std::vector<Stretch> changed = {{0, 0, static_cast<int>(text.size())}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_EQ(written(), "\x1b[1;1H\x1b[39;49m?[2J???\x1b[1;1H");
}

TEST_F(Pty, AResizeIsReportedOnce) {
  platform::TerminalScreen screen(slave_);
  EXPECT_FALSE(screen.resized());
  raise(SIGWINCH);
  EXPECT_TRUE(screen.resized());
  EXPECT_FALSE(screen.resized());
}

// A terminal that takes no more (its output not read, writes not waited for) loses
// the frame, and the screen no longer knows the colour the terminal draws in: the next
// frame names it again.
TEST_F(Pty, AFullTerminalLosesTheFrameAndTheColourIsNamedAgain) {
  platform::TerminalScreen screen(slave_);
  ASSERT_EQ(fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK), 0);
  Frame frame = blank({100, 100});
  for (Cell& cell : frame.cells) {
    cell = Cell{'x', 0x0F};
  }
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  platform::Shown shown = platform::Shown::ok;
  for (int show = 0; show < 1000 && shown == platform::Shown::ok; ++show) {
    shown = screen.show(frame, all, true);
  }
  ASSERT_EQ(shown, platform::Shown::lost);
  // Read until the terminal has held nothing back for 100 ms.
  int quiet = 0;
  for (int read = 0; read < 500 && quiet < 10; ++read) {
    quiet = written().empty() ? quiet + 1 : 0;
    usleep(10'000);
  }
  ASSERT_EQ(quiet, 10) << "the terminal still gave out what the lost frames wrote after 5 s";
  const std::vector<Stretch> changed = {{0, 0, 1}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_TRUE(written().ends_with("\x1b[1;1H\x1b[97;40mx\x1b[1;1H"))
      << "the colour the lost frame ended in taken as the terminal's";
}

// A signal that comes while a frame is being written (here the resize, while the
// terminal is read slowly) cuts the write short: the rest is written all the same.
TEST_F(Pty, AFrameCutShortByASignalIsWrittenWhole) {
  platform::TerminalScreen screen(slave_);
  Frame frame = blank({300, 300});
  for (Cell& cell : frame.cells) {
    cell = Cell{'x', 0x07};
  }
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  std::atomic<bool> shown{false};
  std::string got;
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shown) {
      if (std::chrono::steady_clock::now() > deadline) {
        pty_.hang_up();  // the write fails instead of blocking on
        return;
      }
      pthread_kill(writer, SIGWINCH);
      got += written();
      usleep(1000);
    }
  });
  const platform::Shown result = screen.show(frame, all, true);
  shown = true;
  reader.join();
  static_cast<void>(screen.resized());
  ASSERT_EQ(result, platform::Shown::ok) << "not all written within 20 s";
  int quiet = 0;
  for (int read = 0; read < 500 && quiet < 10; ++read) {
    const std::string more = written();
    got += more;
    quiet = more.empty() ? quiet + 1 : 0;
    usleep(10'000);
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), 'x'), 300 * 300);
  EXPECT_TRUE(got.ends_with("x\x1b[1;1H"));
}

// A terminal that hung up fails the show: the output error is the program's end.
TEST_F(Pty, AHungUpTerminalFailsTheShow) {
  platform::TerminalScreen screen(slave_);
  pty_.hang_up();
  Frame frame = blank({6, 12});
  const std::vector<Stretch> changed = {{0, 0, 1}};
  EXPECT_EQ(screen.show(frame, changed, false), platform::Shown::failed);
}

TEST(NoTerminal, NothingIsWrittenAndTheWindowHasTheUsualSize) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  platform::TerminalScreen screen(pipe_fds[1]);
  EXPECT_EQ(screen.terminal(), -1);
  EXPECT_EQ(screen.measure(), (console::Size{25, 80}));
  Frame frame{{25, 80}, std::vector<Cell>(25 * 80, Cell{'x', 0x0F}), {}};
  std::vector<Stretch> all;
  console::whole(frame.size, all);
  EXPECT_EQ(screen.show(frame, all, true), platform::Shown::ok);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
