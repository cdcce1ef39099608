// A thread of the program's own never takes an asynchronous signal, from its first instruction on:
// a signal meant to end the main thread's wait must not land on a thread that never
// looks for it. Faults stay deliverable there, or a crash would pass its handler by.

#include "common/start_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "thread_count.h"

namespace platform {
namespace {

struct Signal {
  int number;
  const char* name;
  bool blocked;
};

// The signals `task` has blocked, as the kernel keeps them: bit n-1 for signal n.
std::optional<std::uint64_t> blocked_of(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigBlk:")) {
      return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return std::nullopt;
}

const std::initializer_list<Signal> kSignals = {
    Signal{SIGINT, "SIGINT", true},     Signal{SIGTERM, "SIGTERM", true},
    Signal{SIGHUP, "SIGHUP", true},     Signal{SIGQUIT, "SIGQUIT", true},
    Signal{SIGWINCH, "SIGWINCH", true}, Signal{SIGCONT, "SIGCONT", true},
    Signal{SIGUSR1, "SIGUSR1", true},   Signal{SIGSEGV, "SIGSEGV", false},
    Signal{SIGBUS, "SIGBUS", false},    Signal{SIGFPE, "SIGFPE", false},
    Signal{SIGILL, "SIGILL", false},    Signal{SIGABRT, "SIGABRT", false}};

bool has(std::uint64_t mask, int sig) { return ((mask >> (sig - 1)) & 1U) == 1U; }

// Watched by the kernel from the moment the thread exists until its body runs, so that
// a thread that blocks its signals itself, after its start, is seen unblocked. (The C
// library blocks every signal while it sets a thread up: the faults are looked at once
// the body runs.)
TEST(StartThread, AsynchronousSignalsAreBlockedFromItsFirstInstructionAndFaultsAreNot) {
  const std::set<std::string> before = scratch::thread_ids_before_a_start();
  std::atomic<bool> entered = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread thread = start_thread([&entered, released] {
    entered = true;
    if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the test never let the thread go";
    }
  });
  const std::vector<std::string> started = scratch::new_threads(before, scratch::thread_ids());
  std::optional<std::uint64_t> unblocked_at;
  std::optional<std::uint64_t> in_body;
  if (started.size() == 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered && std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::uint64_t> mask = blocked_of(started[0]);
      if (mask && !unblocked_at && std::ranges::any_of(kSignals, [&](const Signal& s) {
            return s.blocked && !has(*mask, s.number);
          })) {
        unblocked_at = mask;
      }
    }
    in_body = blocked_of(started[0]);
  }
  release.set_value();
  thread.join();
  ASSERT_EQ(started.size(), 1U) << "not one new thread";
  ASSERT_TRUE(entered) << "the body never ran";
  ASSERT_TRUE(in_body.has_value()) << "no mask for the thread";
  EXPECT_FALSE(unblocked_at.has_value())
      << "before its body ran, the thread had a mask of " << std::hex << *unblocked_at;
  for (const Signal& s : kSignals) {
    EXPECT_EQ(has(*in_body, s.number), s.blocked) << s.name;
  }
}

// The body sees the same mask when it runs.
TEST(StartThread, TheBodyRunsWithAsynchronousSignalsBlocked) {
  sigset_t mask;
  sigemptyset(&mask);
  start_thread([&mask] { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).join();
  for (const Signal& s : kSignals) {
    EXPECT_EQ(sigismember(&mask, s.number) == 1, s.blocked) << s.name;
  }
}

// The starting thread's own mask is as it was: only the new thread's is narrowed.
TEST(StartThread, TheStartingThreadKeepsItsSignals) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  start_thread([] {}).join();
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
  }
}

}  // namespace
}  // namespace platform
