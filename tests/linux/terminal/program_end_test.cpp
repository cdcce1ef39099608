#include "terminal/program_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pseudo_terminal.h"
#include "terminal/terminal_screen.h"

namespace {

using console::Cell;
using console::Frame;

constexpr int kStatus = 5;
constexpr int kCannotArrange = 77;

// The child's status once it ends, or stops when `stopped` may do; nothing when it did
// neither within a bound far beyond what it takes (it is killed then).
std::optional<int> wait_child(pid_t child, bool stopped = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WNOHANG | (stopped ? WUNTRACED : 0));
    if (got == child) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return std::nullopt;
}

// A pseudo-terminal as a shell leaves it (flow control on, the interrupt key set), with
// keys typed into it, and the program started on it in a child: the child takes it
// over, draws on it a frame of 6 rows with a character on `row` (none when -1), then
// does what the test gives it, its standard error into a pipe.
class ProgramEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ready());
    ASSERT_EQ(tcgetattr(terminal(), &found_), 0);
    found_.c_iflag |= IXON;
    found_.c_cc[VINTR] = 3;
    found_.c_cc[VMIN] = 0;
    ASSERT_EQ(tcsetattr(terminal(), TCSANOW, &found_), 0);
    ASSERT_EQ(pipe2(error_, O_NONBLOCK), 0);
  }
  void TearDown() override {
    close(error_[0]);
    close(error_[1]);
  }

  template <typename Then>
  pid_t start(int row, Then then) {
    type("touch x\n");
    const pid_t child = fork();
    if (child != 0) {
      return child;
    }
    // Started as from a shell in the foreground: the signals as by default, and a group
    // of its own, whose parent is outside it, so that a stop signal stops it.
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) {
      std::signal(signal, SIG_DFL);
    }
    setpgid(0, 0);
    dup2(error_[1], STDERR_FILENO);
    std::optional<platform::ProgramEnd> end(std::in_place, terminal());
    platform::TerminalScreen screen(terminal());
    if (row >= 0) {
      Frame frame{{6, 4}, std::vector<Cell>(24), {}};
      frame.at(row, 1) = Cell{'x', 0x0F};
      const console::Stretch changed{row, 1, 1};
      if (screen.show(frame, {&changed, 1}, false) != platform::Shown::ok) {
        _exit(kCannotArrange);
      }
    }
    then(end);
    _exit(0);
  }

  int terminal() const { return pty_.terminal(); }

  // Keys typed into the terminal.
  void type(const std::string& keys) const {
    ASSERT_EQ(write(pty_.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    tcdrain(pty_.master());
  }

  // What the terminal was sent since the last call.
  std::string shown() const { return pty_.written(); }

  // What the child wrote on its standard error.
  std::string said() const {
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(error_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Whether a key typed into the terminal is there to be read. Keys reach it a moment
  // after they are typed: this waits that long.
  bool input_waiting() const {
    pollfd ready{terminal(), POLLIN, 0};
    return poll(&ready, 1, 200) == 1;
  }

  bool settings_are(const termios& these) const {
    termios now{};
    tcgetattr(terminal(), &now);
    return now.c_iflag == these.c_iflag && now.c_lflag == these.c_lflag &&
           now.c_cc[VINTR] == these.c_cc[VINTR] && now.c_cc[VMIN] == these.c_cc[VMIN];
  }

  scratch::PseudoTerminal pty_;
  termios found_{};
  int error_[2] = {-1, -1};
};

// Writes its mark on the terminal, so that its place before the end's own output shows.
class MarkingCleanup final : public platform::EndCleanup {
 public:
  explicit MarkingCleanup(int fd) : fd_(fd) {}
  void clean_up() noexcept override { static_cast<void>(write(fd_, "[clean-up]", 10)); }

 private:
  int fd_;
};

struct EndCase {
  const char* name;
  int row;            // the frame's row with a character on it, -1: nothing drawn
  int signal;         // the signal that ends it, 0: the program's own exit
  const char* shown;  // the frame, then what the end writes
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndTest : public ProgramEndTest, public testing::WithParamInterface<EndCase> {};

// However it ends, the clean-up goes first, then the terminal is given back as found,
// without what was typed into it: colours reset, the cursor below the last row written
// and what lies below it cleared. Its own exit says why, on standard error, and ends
// with the status; a signal ends it as the signal would, the break key without a core.
TEST_P(EndTest, CleansUpThenGivesTheTerminalBackAsFound) {
  const int signal = GetParam().signal;
  const pid_t child =
      start(GetParam().row, [this, signal](std::optional<platform::ProgramEnd>& end) {
        MarkingCleanup cleanup(terminal());
        platform::ProgramEnd::clean_up_first(&cleanup);
        if (signal != 0) {
          raise(signal);
          _exit(0);
        }
        end->exit(kStatus, "cannot write to the console");
      });
  ASSERT_GT(child, 0);
  const std::optional<int> status = wait_child(child);
  ASSERT_TRUE(status.has_value()) << "the child did not end: it was killed";
  if (signal == 0 || signal == SIGQUIT) {
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    ASSERT_NE(WEXITSTATUS(*status), kCannotArrange) << "could not draw the frame";
    EXPECT_EQ(WEXITSTATUS(*status), signal == 0 ? kStatus : 128 + SIGQUIT);
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exited with " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), signal);
  }
  EXPECT_EQ(said(), signal == 0 ? "battery-monitor: cannot write to the console\n" : "");
  EXPECT_EQ(shown(), GetParam().shown);
  EXPECT_TRUE(settings_are(found_));
  EXPECT_FALSE(input_waiting()) << "keys typed into the program left for the shell";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndTest,
    testing::Values(EndCase{"ExitBelowTheLastRowWritten", 1, 0,
                            "\x1b[2;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[3;1H\x1b[J"},
                    // Below the row before the last is the last row itself.
                    EndCase{"ExitOnTheRowBeforeTheLast", 4, 0,
                            "\x1b[5;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[6;1H\x1b[J"},
                    // Below the last row is a new line.
                    EndCase{"ExitOnTheLastRow", 5, 0,
                            "\x1b[6;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[6;1H\r\n\x1b[J"},
                    EndCase{"ExitWithNothingDrawn", -1, 0, "[clean-up]"},
                    EndCase{"Termination", 1, SIGTERM,
                            "\x1b[2;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[3;1H\x1b[J"},
                    EndCase{"HangUp", 1, SIGHUP,
                            "\x1b[2;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[3;1H\x1b[J"},
                    EndCase{"Interrupt", 1, SIGINT,
                            "\x1b[2;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[3;1H\x1b[J"},
                    EndCase{"BreakKey", 1, SIGQUIT,
                            "\x1b[2;2H\x1b[97;40mx\x1b[1;1H[clean-up]\x1b[0m\x1b[3;1H\x1b[J"}),
    [](const testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// Once the end that took the terminal is gone, a later end leaves that terminal as it
// is, with what was typed into it, and calls no clean-up.
TEST_F(ProgramEndTest, AnEndAfterTheOneThatTookTheTerminalLeavesItAlone) {
  const pid_t child = start(-1, [this](std::optional<platform::ProgramEnd>& end) {
    MarkingCleanup cleanup(terminal());
    platform::ProgramEnd::clean_up_first(&cleanup);
    end.reset();
    platform::ProgramEnd later(-1);
    later.exit(kStatus, "ended later");
  });
  ASSERT_GT(child, 0);
  const std::optional<int> status = wait_child(child);
  ASSERT_TRUE(status.has_value()) << "the child did not end: it was killed";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), kStatus);
  EXPECT_EQ(shown(), "");
  EXPECT_FALSE(settings_are(found_));
  EXPECT_TRUE(input_waiting()) << "what was typed was thrown away";
}

struct StopCase {
  const char* name;
  bool ended_while_stopped;  // `kill %1`: SIGTERM, then SIGCONT
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public ProgramEndTest, public testing::WithParamInterface<StopCase> {};

// Stopped, the terminal is given back as found; then it is the shell's: an end that
// comes while stopped writes nothing and changes nothing there, while one after the
// program was continued, and took it again, gives it back once more.
TEST_P(StopTest, GivesTheTerminalBackAndTakesItAgainOnlyOnceContinued) {
  const pid_t child = start(1, [](std::optional<platform::ProgramEnd>& end) {
    if (end->stop_asked() < 0) {
      _exit(kCannotArrange);  // no doorbell to ring
    }
    raise(SIGTSTP);
    platform::ProgramEnd::stop();
    end->exit(kStatus, "ended after it was continued");
  });
  ASSERT_GT(child, 0);
  std::optional<int> status = wait_child(child, true);
  ASSERT_TRUE(status.has_value()) << "the child neither stopped nor ended: it was killed";
  ASSERT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == kCannotArrange);
  ASSERT_TRUE(WIFSTOPPED(*status)) << "the child did not stop";
  EXPECT_EQ(shown(), "\x1b[2;2H\x1b[97;40mx\x1b[1;1H\x1b[0m\x1b[3;1H\x1b[J");
  EXPECT_TRUE(settings_are(found_));
  EXPECT_FALSE(input_waiting()) << "keys typed into the program left for the shell";

  termios shells = found_;
  shells.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(terminal(), TCSANOW, &shells), 0);
  type("ls\n");
  if (GetParam().ended_while_stopped) {
    kill(child, SIGTERM);
  }
  kill(child, SIGCONT);
  status = wait_child(child);
  ASSERT_TRUE(status.has_value()) << "the child did not end: it was killed";
  if (GetParam().ended_while_stopped) {
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(settings_are(shells));
    EXPECT_TRUE(input_waiting()) << "what was typed for the shell was thrown away";
  } else {
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), kStatus);
    EXPECT_EQ(shown(), "\x1b[0m\x1b[3;1H\x1b[J");
    EXPECT_TRUE(settings_are(found_));
    EXPECT_FALSE(input_waiting());
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, StopTest,
                         testing::Values(StopCase{"EndedWhileStopped", true},
                                         StopCase{"EndedOnceContinued", false}),
                         [](const testing::TestParamInfo<StopCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
