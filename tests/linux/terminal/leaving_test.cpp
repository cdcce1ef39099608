#include "terminal/leaving.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pseudo_terminal.h"

namespace {

// A pseudo-terminal whose settings as found are raw, then changed the way the program
// changes them, as the registry's terminal and screen.
class Leaving : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ready());
    ASSERT_EQ(tcgetattr(terminal(), &found_), 0);
    termios ours = found_;
    ours.c_iflag |= IXON;
    ours.c_cc[VMIN] = 0;
    ASSERT_EQ(tcsetattr(terminal(), TCSANOW, &ours), 0);
    platform::leaving::note_terminal(terminal(), found_);
    platform::leaving::note_screen(terminal(), 3, 6);
    platform::leaving::note_retaken();
  }
  void TearDown() override {
    // Nothing of this terminal is left for a later end to touch.
    platform::leaving::restore();
    platform::leaving::note_terminal(-1, found_);
    platform::leaving::note_screen(-1, 0, 0);
  }

  int terminal() const { return pty_.terminal(); }

  // Keys typed into the terminal.
  void type(const std::string& keys) const {
    ASSERT_EQ(write(pty_.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    tcdrain(pty_.master());
  }

  // What the terminal was sent since the last call.
  std::string shown() const { return pty_.written(); }

  // Whether a key typed into the terminal is there to be read. Keys reach it a moment
  // after they are typed: this waits that long.
  bool input_waiting() const {
    pollfd ready{terminal(), POLLIN, 0};
    return poll(&ready, 1, 200) == 1;
  }

  bool settings_as_found() const {
    termios now{};
    tcgetattr(terminal(), &now);
    return now.c_iflag == found_.c_iflag && now.c_lflag == found_.c_lflag &&
           now.c_cc[VMIN] == found_.c_cc[VMIN];
  }

  scratch::PseudoTerminal pty_;
  termios found_{};
};

TEST_F(Leaving, GivesTheTerminalBackWithoutWhatWasTyped) {
  type("touch x\n");
  platform::leaving::restore();
  EXPECT_FALSE(input_waiting()) << "keys typed into the program left for the shell";
  EXPECT_TRUE(settings_as_found());
  // Colours reset, the cursor below the last row written, what lies below it cleared.
  EXPECT_EQ(shown(), "\x1b[0m\x1b[3;1H\x1b[J");
}

TEST_F(Leaving, BelowTheLastRowIsANewLine) {
  platform::leaving::note_screen(terminal(), 7, 6);
  platform::leaving::restore();
  EXPECT_EQ(shown(), "\x1b[0m\x1b[6;1H\r\n\x1b[J");
}

// Once given back (Ctrl+Z), the terminal is the shell's: a second end writes nothing
// and changes nothing there, until the program holds it again.
TEST_F(Leaving, OnceGivenBackLeavesTheTerminalAloneUntilRetaken) {
  platform::leaving::restore();
  shown();
  termios shells = found_;
  shells.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(terminal(), TCSANOW, &shells), 0);
  type("ls\n");
  platform::leaving::restore();
  EXPECT_EQ(shown(), "");
  EXPECT_FALSE(settings_as_found());
  EXPECT_TRUE(input_waiting());

  platform::leaving::note_retaken();
  platform::leaving::restore();
  EXPECT_TRUE(settings_as_found());
  EXPECT_EQ(shown(), "\x1b[0m\x1b[3;1H\x1b[J");
}

}  // namespace
