#include "leaving.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal whose settings as found are raw (nothing added to what is written),
// then changed the way the program changes them, as the registry's terminal and screen.
class Leaving : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave_, 0);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    tcgetattr(slave_, &found_);
    cfmakeraw(&found_);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &found_), 0);
    termios ours = found_;
    ours.c_iflag |= IXON;
    ours.c_cc[VMIN] = 0;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &ours), 0);
    platform::leaving::note_terminal(slave_, found_);
    platform::leaving::note_screen(slave_, 3, 6);
    platform::leaving::note_retaken();
  }
  void TearDown() override {
    // Nothing of this terminal is left for a later end to touch.
    platform::leaving::restore();
    platform::leaving::note_terminal(-1, found_);
    platform::leaving::note_screen(-1, 0, 0);
    close(slave_);
    close(master_);
  }

  // Keys typed into the terminal.
  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    tcdrain(master_);
  }

  // What the terminal was sent since the last call.
  std::string shown() const {
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Whether a key typed into the terminal is there to be read. Keys reach it a moment
  // after they are typed: this waits that long.
  bool input_waiting() const {
    pollfd ready{slave_, POLLIN, 0};
    return poll(&ready, 1, 200) == 1;
  }

  bool settings_as_found() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_iflag == found_.c_iflag && now.c_lflag == found_.c_lflag &&
           now.c_cc[VMIN] == found_.c_cc[VMIN];
  }

  int master_ = -1;
  int slave_ = -1;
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
  platform::leaving::note_screen(slave_, 7, 6);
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
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &shells), 0);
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
