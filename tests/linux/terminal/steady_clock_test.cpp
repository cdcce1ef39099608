#include "terminal/steady_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
// count as a hang-up.
TEST_F(SteadyClockTest, TypedKeysLeaveTheSleepAlone) {
  ASSERT_EQ(write(pty.master(), "typed\n", 6), 6);
  const auto took = timed_sleep(150);
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(hang_ups, 0);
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

}  // namespace
