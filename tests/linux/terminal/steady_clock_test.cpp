#include "terminal/steady_clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>

#include "common/doorbell.h"
#include "pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::atomic<int> hang_ups{0};
std::atomic<Steady::rep> hung_up_at{0};

void count_hang_up() {
  ++hang_ups;
  hung_up_at = Steady::now().time_since_epoch().count();
}

class SteadyClockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ready());
    hang_ups = 0;
  }

  // How long a sleep of `ms` took.
  Steady::duration timed_sleep(unsigned ms) {
    const auto start = Steady::now();
    clock.sleep(ms);
    return Steady::now() - start;
  }

  scratch::PseudoTerminal pty;
  platform::SteadyClock clock{{.input = pty.terminal(), .hung_up = count_hang_up}};
};

// Keys typed into the window wait in its input: they neither end the sleep early nor
// count as a hang-up, nor end the watch for one.
TEST_F(SteadyClockTest, TypedKeysLeaveTheSleepAlone) {
  ASSERT_EQ(write(pty.master(), "typed\n", 6), 6);
  const auto took = timed_sleep(150);
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(hang_ups, 0);
  pty.hang_up();
  timed_sleep(50);
  EXPECT_EQ(hang_ups, 1) << "the terminal no longer watched once keys were typed";
}

// Closed during a sleep: told once, when it happens, and every sleep still lasts its
// time (an ignored hang-up must not turn the cycle into a busy loop).
TEST_F(SteadyClockTest, AHangUpIsToldOnceWhenItHappensAndTheSleepsKeepTheirTime) {
  const auto start = Steady::now();
  std::thread closer([this] {
    std::this_thread::sleep_for(100ms);
    pty.hang_up();
  });
  // Long enough that being told at its end stands apart from being told when it
  // happens, on a busy machine too.
  const auto took = timed_sleep(1500);
  closer.join();
  EXPECT_GE(took, 1500ms);
  ASSERT_EQ(hang_ups, 1);
  const auto told = Steady::duration(hung_up_at.load()) - start.time_since_epoch();
  EXPECT_GE(told, 100ms);
  EXPECT_LT(told, 1000ms) << "not woken by the hang-up";
  for (int more = 0; more < 2; ++more) {
    EXPECT_GE(timed_sleep(100), 100ms);
  }
  EXPECT_EQ(hang_ups, 1);
}

// A terminal that only takes the output (a background job's, its input /dev/null) is
// watched as well: its hang-up is told when it happens, once.
TEST(SteadyClockOutputTest, AHangUpOfTheOutputTerminalIsTold) {
  scratch::PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());
  hang_ups = 0;
  platform::SteadyClock clock({.output = pty.terminal(), .hung_up = count_hang_up});
  const auto start = Steady::now();
  std::thread closer([&pty] {
    std::this_thread::sleep_for(100ms);
    pty.hang_up();
  });
  clock.sleep(1500);
  closer.join();
  EXPECT_GE(Steady::now() - start, 1500ms);
  ASSERT_EQ(hang_ups, 1);
  const auto told = Steady::duration(hung_up_at.load()) - start.time_since_epoch();
  EXPECT_LT(told, 1000ms) << "not woken by the hang-up";
  clock.sleep(50);
  EXPECT_EQ(hang_ups, 1);
}

// Taken over and drawn on, two terminals: the first to hang up is told, and the other
// is watched no more, so its hang-up later is not told again.
TEST(SteadyClockTwoTerminalsTest, OnlyTheFirstHangUpIsTold) {
  scratch::PseudoTerminal input;
  scratch::PseudoTerminal output;
  ASSERT_TRUE(input.ready());
  ASSERT_TRUE(output.ready());
  hang_ups = 0;
  platform::SteadyClock clock(
      {.input = input.terminal(), .output = output.terminal(), .hung_up = count_hang_up});
  input.hang_up();
  clock.sleep(50);
  ASSERT_EQ(hang_ups, 1);
  output.hang_up();
  const auto start = Steady::now();
  clock.sleep(100);
  EXPECT_GE(Steady::now() - start, 100ms);
  EXPECT_EQ(hang_ups, 1) << "the second terminal's hang-up told as well";
}

platform::Doorbell* stop_wake = nullptr;
std::atomic<int> stops{0};
std::atomic<Steady::rep> stopped_at{0};

void count_stop() {
  stop_wake->take();
  ++stops;
  stopped_at = Steady::now().time_since_epoch().count();
}

// A stop asked for during a sleep is carried out then, from within it, once for each
// request; the sleep still ends at its time. With no terminal watched as well.
TEST(SteadyClockStopTest, AStopAskedForIsCarriedOutWithinTheSleepOnce) {
  platform::Doorbell wake;
  ASSERT_TRUE(wake.open());
  stop_wake = &wake;
  stops = 0;
  platform::SteadyClock clock({.stop_asked = wake.fd(), .stop = count_stop});
  const auto start = Steady::now();
  std::thread asker([&wake] {
    std::this_thread::sleep_for(100ms);
    wake.ring();
  });
  clock.sleep(1500);
  asker.join();
  EXPECT_GE(Steady::now() - start, 1500ms);
  ASSERT_EQ(stops, 1);
  const auto told = Steady::duration(stopped_at.load()) - start.time_since_epoch();
  EXPECT_GE(told, 100ms);
  EXPECT_LT(told, 1000ms) << "not woken by the request";
  // One asked for between two sleeps waits for the next.
  wake.ring();
  EXPECT_EQ(stops, 1);
  clock.sleep(50);
  EXPECT_EQ(stops, 2);
  clock.sleep(50);
  EXPECT_EQ(stops, 2);
}

// A descriptor that never becomes readable, and how often it was looked at.
class QuietDescriptor final : public platform::Watched {
 public:
  explicit QuietDescriptor(int fd) : fd_(fd) {}
  [[nodiscard]] int descriptor() const override { return fd_; }
  void readable() override { ++looked_at; }
  int looked_at = 0;

 private:
  int fd_;
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (static_cast<double>(t.tv_sec) * 1e3) + (static_cast<double>(t.tv_nsec) / 1e6);
}

void stop_not_asked() { ++stops; }

struct UnwatchedCase {
  const char* name;
  bool poll_fails;       // more descriptors asked for than the process may hold
  bool terminal_closed;  // the terminal given is a descriptor not open
  bool stop_closed;      // so is the stop request's
  int other_looked_at;   // how often the other descriptor is looked at all the same
};

void PrintTo(const UnwatchedCase& c, std::ostream* os) { *os << c.name; }

class UnwatchedDescriptors : public testing::TestWithParam<UnwatchedCase> {};

// What cannot be watched is watched no more: the sleeps keep their time without
// spinning, nothing is told of a hang-up or a stop, and where the poll itself cannot
// be made the sleeps are plain ones, the other descriptor looked at once all the same.
// In a child, whose descriptor limit is its own.
TEST_P(UnwatchedDescriptors, SleepsKeepTheirTimeWithoutSpinning) {
  const UnwatchedCase& c = GetParam();
  scratch::PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);
  const int not_open = dup(quiet[0]);
  ASSERT_GE(not_open, 0);
  close(not_open);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    hang_ups = 0;
    stops = 0;
    QuietDescriptor other(quiet[0]);
    platform::SteadyClock clock({.input = c.terminal_closed ? not_open : pty.terminal(),
                                 .hung_up = count_hang_up,
                                 .stop_asked = c.stop_closed ? not_open : -1,
                                 .stop = stop_not_asked});
    clock.watch(&other);
    if (c.poll_fails) {
      // One short sleep first: the sanitizers' check of a dynamic type takes descriptors
      // of its own the first time it meets the type, and below there are none to take.
      clock.sleep(1);
      const rlimit one{1, 1};
      if (setrlimit(RLIMIT_NOFILE, &one) != 0) _exit(3);
    }
    const double cpu_before = cpu_ms();
    for (int sleep = 0; sleep < 2; ++sleep) {
      const auto start = Steady::now();
      clock.sleep(300);
      const auto took = Steady::now() - start;
      if (took < 300ms || took > 3s) _exit(4);
    }
    if (cpu_ms() - cpu_before > 100) _exit(5);
    if (hang_ups != 0 || stops != 0) _exit(6);
    _exit(other.looked_at == c.other_looked_at ? 0 : 10 + std::min(other.looked_at, 50));
  }
  close(quiet[0]);
  close(quiet[1]);
  int status = 0;
  const auto deadline = Steady::now() + 10s;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Steady::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the child did not end within 10 s: it was killed";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "3: the limit could not be set; 4: a sleep did not keep its time; 5: it spun; "
         "6: a hang-up or a stop told; 10+n: the other descriptor looked at n times";
}

INSTANTIATE_TEST_SUITE_P(
    SteadyClock, UnwatchedDescriptors,
    testing::Values(UnwatchedCase{"APollThatCannotBeMade", true, false, false, 1},
                    UnwatchedCase{"ATerminalNotOpen", false, true, false, 0},
                    UnwatchedCase{"AStopRequestNotOpen", false, false, true, 0}),
    [](const testing::TestParamInfo<UnwatchedCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
