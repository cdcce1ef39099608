#pragma once

// This process's threads, for tests of devices and notices that run a thread of their
// own while in use.

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace scratch {

inline std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// True once the process has `n` threads: a joined thread can linger in /proc for a
// moment after the join.
inline bool threads_settle_to(std::size_t n) {
  return eventually([n] { return thread_count() == n; });
}

// The threads the process has with no device open. A thread comes and goes first, as
// a sanitizer's runtime may start a helper thread of its own with the first thread
// (ThreadSanitizer does); the fewest seen for a moment after is the count, as the
// joined thread may linger in /proc.
inline std::size_t idle_threads() {
  std::thread([] {}).join();
  std::size_t fewest = thread_count();
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fewest = std::min(fewest, thread_count());
  }
  return fewest;
}

// The ids of this process's threads now.
inline std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The ids, taken to tell the threads a start adds. A thread comes and goes first, as
// a sanitizer's runtime may start a helper thread of its own with the first thread
// (ThreadSanitizer does); a joined one that lingers in /proc is only one more here.
inline std::set<std::string> thread_ids_before_a_start() {
  std::thread([] {}).join();
  return thread_ids();
}

// The threads in `now` that are not in `before`.
inline std::vector<std::string> new_threads(const std::set<std::string>& before,
                                            const std::set<std::string>& now) {
  std::vector<std::string> started;
  std::ranges::set_difference(now, before, std::back_inserter(started));
  return started;
}

// A thread asleep in poll(), as the kernel shows it: how many descriptors it waits on,
// and its timeout (-1: none).
struct InPoll {
  unsigned long descriptors;
  int timeout_ms;
};

// What the thread `id` waits in, if it is asleep in poll().
inline std::optional<InPoll> in_poll(const std::string& id) {
  std::ifstream file("/proc/self/task/" + id + "/syscall");
  std::string number;
  std::string fds;
  std::string count;
  std::string timeout;
  if (!(file >> number >> fds >> count >> timeout) || number != std::to_string(SYS_poll)) {
    return std::nullopt;
  }
  return InPoll{std::stoul(count, nullptr, 16),
                static_cast<int>(static_cast<std::uint32_t>(std::stoul(timeout, nullptr, 16)))};
}

// True once the thread `id` is asleep in poll() on `descriptors` with no timeout: it
// does nothing more until one of them is ready.
inline bool sleeps_until_woken(const std::string& id, unsigned long descriptors) {
  return eventually([&] {
    const std::optional<InPoll> poll = in_poll(id);
    return poll && poll->descriptors == descriptors && poll->timeout_ms == -1;
  });
}

// True once the thread `id` is asleep in poll(), with or without a timeout.
inline bool asleep_in_poll(const std::string& id) {
  return eventually([&] { return in_poll(id).has_value(); });
}

}  // namespace scratch
