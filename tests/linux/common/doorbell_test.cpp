// The doorbell a library's thread is woken by: a ring before the wait is kept, rings
// given together are one, the deadline ends a wait, and a signal's handler can ring it,
// also while the wait is interrupted by that very signal.

#include "common/doorbell.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <future>
#include <thread>

#include "open_descriptors.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(Doorbell, ARingBeforeTheWaitIsKeptAndRingsTogetherAreOne) {
  Doorbell bell;
  ASSERT_TRUE(bell.open());
  bell.ring();
  bell.ring();
  EXPECT_EQ(bell.wait(Steady::now() + 10s), worker::Woken::rung);
  EXPECT_EQ(bell.wait(Steady::now()), worker::Woken::late) << "the second ring was kept";
}

TEST(Doorbell, TheDeadlineEndsTheWait) {
  Doorbell bell;
  ASSERT_TRUE(bell.open());
  const auto from = Steady::now();
  EXPECT_EQ(bell.wait(from + 50ms), worker::Woken::late);
  EXPECT_GE(Steady::now() - from, 50ms);
}

std::size_t eventfds() {
  const auto open = scratch::open_descriptors();
  return static_cast<std::size_t>(std::count(open.begin(), open.end(), "anon_inode:[eventfd]"));
}

// An idle library's bells hold nothing: made without a descriptor, they hold one from
// open to close, and a closed one is rung and waited on harmlessly.
TEST(Doorbell, HoldsItsDescriptorFromOpenToCloseOnly) {
  const std::size_t before = eventfds();
  Doorbell bell;
  EXPECT_EQ(eventfds(), before) << "made with a descriptor";
  ASSERT_TRUE(bell.open());
  ASSERT_TRUE(bell.open());
  EXPECT_EQ(eventfds(), before + 1) << "opened twice, it holds one";
  bell.close();
  EXPECT_EQ(eventfds(), before) << "closed, it still holds one";
  bell.ring();
  EXPECT_EQ(bell.wait(Steady::now()), worker::Woken::broken);
  ASSERT_TRUE(bell.open());
  bell.ring();
  EXPECT_EQ(bell.wait(Steady::now()), worker::Woken::rung) << "opened again, it rings";
}

std::atomic<Doorbell*> rung_from_handler{nullptr};
void ring_it(int /*signal*/) {
  if (Doorbell* bell = rung_from_handler.load(); bell != nullptr) {
    bell->ring();
  }
}

// The wait is interrupted by the signal whose handler rings: it goes on, and finds the ring.
TEST(Doorbell, ASignalsHandlerRingsItThroughTheWaitItInterrupts) {
  Doorbell bell;
  ASSERT_TRUE(bell.open());
  rung_from_handler.store(&bell);
  struct sigaction action {};
  action.sa_handler = ring_it;
  struct sigaction was {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &was), 0);
  std::promise<pthread_t> waiter;
  auto woken = std::async(std::launch::async, [&] {
    waiter.set_value(pthread_self());
    return bell.wait(Steady::now() + 10s);
  });
  const pthread_t thread = waiter.get_future().get();
  // Until it is seen to wait: a signal before the wait rings it too, and passes as well.
  while (woken.wait_for(10ms) != std::future_status::ready) {
    pthread_kill(thread, SIGUSR2);
  }
  EXPECT_EQ(woken.get(), worker::Woken::rung);
  sigaction(SIGUSR2, &was, nullptr);
  rung_from_handler.store(nullptr);
}

}  // namespace
}  // namespace platform
