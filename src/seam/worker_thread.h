#pragma once

// The thread of a worker that the cycle hands work to and never waits on for long: a
// sound device, the alarm's notice. Both start it the platform's way, start it again
// once it has ended, call their library with their lock released, and at the end leave
// a thread that is stuck in its library to the process's end.

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// Starts a thread that runs `body`, as the platform starts its own threads
// (asynchronous signals blocked, on Linux). Throws std::system_error when it cannot.
using StartThread = std::thread (*)(std::function<void()> body);

// One thread at a time. Its owner knows when it has ended (the thread says so under the
// owner's lock before it returns); only then is it joined.
class WorkerThread {
 public:
  explicit WorkerThread(StartThread starter) : start_(starter) {}
  // A thread still running is stuck in its library, as its owner waited for it as long
  // as it may: it keeps what it uses (its owner shares it), and the process's end takes it.
  ~WorkerThread() {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  WorkerThread(WorkerThread&&) = delete;
  WorkerThread& operator=(WorkerThread&&) = delete;

  // A new thread for `body`, the last one, which has ended, joined first. False when
  // no thread can be started.
  bool start(std::function<void()> body) {
    join();
    try {
      thread_ = start_(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // A thread was started and its return not yet taken.
  [[nodiscard]] bool started() const { return thread_.joinable(); }

  // Takes the return of a thread that has ended: only its return is left.
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  StartThread start_;
  std::thread thread_;
};

// Makes `call` with `lock` released, and takes it again: a library's call may take any
// time, and the caller may not wait on it.
template <typename Call>
auto unlocked(std::unique_lock<std::mutex>& lock, Call&& call) {
  lock.unlock();
  auto result = std::forward<Call>(call)();
  lock.lock();
  return result;
}

}  // namespace platform
