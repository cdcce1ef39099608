#pragma once

// The thread that owns a library the cycle must never wait on for long: a sound
// device's, the alarm notice's. The caller posts a request and waits for it with a
// deadline; a thread that misses it is passed over, never joined, and keeps what it is
// inside; once at rest long enough it lets its library go; the end waits a bounded time.
// What differs between its users is the Rules they give it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace worker {

using Time = std::chrono::steady_clock::time_point;

// What the thread's waits are measured on: the steady clock, a virtual one in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Time now() const noexcept = 0;
};

// The steady clock, shared by every thread that outlives its owner.
std::shared_ptr<const Clock> steady_clock();

// Milliseconds from now to `until` on the steady clock, rounded up, at most about
// twelve days; -1 for no end. Async-signal-safe.
int ms_until(Time until) noexcept;

enum class Woken : std::uint8_t {
  rung,    // the bell rang (before the wait or during it), and the ring is taken
  late,    // the deadline came first
  broken,  // it cannot be waited on
};

// A doorbell: rung from any thread or a signal handler, waited on by one thread at a
// time with a deadline. A ring nobody waited for yet is kept for the next wait. It holds
// what it is rung through from `open` to `close` only, so that an idle library holds none.
class Bell {
 public:
  virtual ~Bell() = default;
  // True at once when it is open; false when it cannot be opened.
  virtual bool open() noexcept = 0;
  // Nobody rings it or waits on it any more; its rings are lost.
  virtual void close() noexcept = 0;
  // Async-signal-safe.
  virtual void ring() noexcept = 0;
  // Async-signal-safe; `until` is on the clock the bell was made for, max for none.
  virtual Woken wait(Time until) noexcept = 0;
};

// The calls into one library. The thread makes every one of them, one at a time.
template <typename R>
class Backend {
 public:
  using Request = R;  // what the thread carries out on the library

  virtual ~Backend() = default;
  // Opens the library; false when it cannot now, and then it holds nothing.
  virtual bool open() = 0;
  // Carries `request` out on the open library; false when it failed.
  virtual bool carry_out(const Request& request) = 0;
  // Closes what `open` took.
  virtual void close() = 0;
  // Serves the open library until `until`, or sooner when its bell rang or it has
  // something to do; false when it failed. Its bell is the thread's `wake`.
  virtual bool serve(Time until) = 0;
};

// What the thread is made of: the bells go with it, as a stuck thread may ring them.
template <typename Request>
struct Parts {
  std::unique_ptr<Bell> wake;    // rung by the caller; the backend waits on it in `serve`
  std::unique_ptr<Bell> answer;  // rung by the thread; the caller waits on it
  std::unique_ptr<Backend<Request>> backend;
};

// The parts of a backend that waits on its wake bell in `serve`: two bells of the
// platform's kind, and the backend made from `args` and the wake bell.
template <typename PlatformBell, typename Made, typename... Args>
Parts<typename Made::Request> parts_of(Args&&... args) {
  auto wake = std::make_unique<PlatformBell>();
  auto backend = std::make_unique<Made>(std::forward<Args>(args)..., *wake);
  return {std::move(wake), std::make_unique<PlatformBell>(), std::move(backend)};
}

inline constexpr std::chrono::milliseconds kNever = std::chrono::milliseconds::max();

// What one user asks of the thread.
struct Rules {
  // How long a caller waits for its request; 0 posts it and returns at once.
  std::chrono::milliseconds answer;
  // At rest (the Request{} carried out) this long, the library is closed: kNever for never.
  std::chrono::milliseconds let_go;
  // After a failure the next request opens the library again, in the background, and
  // is refused; without, requests are refused until `close`.
  bool reopen;
  // How long the end waits for the thread to close its library.
  std::chrono::milliseconds end_wait;
};

// Starts a thread that runs `body`, as the platform starts its own threads.
using StartThread = std::thread (*)(std::function<void()> body);

enum class State : std::uint8_t {
  closed,   // no thread: never opened, closed, or let go
  opening,  // the thread opens the library
  ready,    // open: it carries out the latest request, or serves
  closing,  // the thread closes the library, then ends unless it is wanted again
  failed,   // the library failed: the thread closes it, or has ended
  stuck,    // a caller stopped waiting for the thread, which is inside its library
  ended,    // the process ends: nothing is opened again
};

// The states and their moves, written once whatever the type of request, in
// library_thread.cpp. Its users hold a LibraryThread, below, which adds the requests of
// their type. The caller, the thread and the end share it, and a thread stuck in its
// library keeps it.
class Machine : public std::enable_shared_from_this<Machine> {
 public:
  Machine(std::unique_ptr<Bell> wake, std::unique_ptr<Bell> answer, Rules rules,
          std::shared_ptr<const Clock> clock, StartThread start);
  virtual ~Machine() = default;

  [[nodiscard]] State state() const noexcept {
    return ending_.load() ? State::ended : state_.load();
  }
  void close();
  void end() noexcept;
  // The owner goes: it ends, and a thread still inside its library is left to it.
  void leave() noexcept;

 protected:
  // The latest request is carried out and the library open. Under `mutex_`.
  [[nodiscard]] bool answered() const { return state_ == State::ready && done_ == asked_; }
  // Hands the latest request, set under the lock, to the thread and waits for it within
  // the bound; false when it is refused or not carried out in time.
  bool post(std::unique_lock<std::mutex>& lock);

  // What the template adds. The backend's calls, made without the lock; a library just
  // opened is at rest.
  virtual bool open_library() = 0;
  virtual void close_library() = 0;
  virtual bool serve_library(Time until) = 0;
  // Under the lock: the latest request is not yet carried out.
  [[nodiscard]] virtual bool pending() const = 0;
  // Under the lock: the request carried out last is the rest, Request{}.
  [[nodiscard]] virtual bool resting() const = 0;
  // Carries the latest request out, with the lock released meanwhile; false when it failed.
  virtual bool carry_out(std::unique_lock<std::mutex>& lock) = 0;

  std::mutex mutex_;

 private:
  void launch();
  void run();
  bool serve(std::unique_lock<std::mutex>& lock);
  bool wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& settled);
  void wait_for_end() noexcept;
  void close_bells_if_unused() noexcept;

  const std::unique_ptr<Bell> wake_;
  const std::unique_ptr<Bell> answer_;
  const Rules rules_;
  const std::shared_ptr<const Clock> clock_;
  const StartThread start_;
  std::thread thread_;

  std::atomic<State> state_{State::closed};
  // Set by the end without the lock, as it may come from a signal handler.
  std::atomic<bool> ending_{false};
  std::atomic<bool> running_{false};  // a thread was started and has not returned
  bool open_wanted_ = false;          // the caller wants the library open
  std::uint64_t asked_ = 0;           // requests posted
  std::uint64_t done_ = 0;            // requests the thread has carried out
  int waiting_ = 0;                   // callers waiting on the answer bell
  Time rest_since_;                   // the thread's own
};

template <typename Request>
class LibraryThread {
 public:
  LibraryThread(Parts<Request> parts, Rules rules, std::shared_ptr<const Clock> clock,
                StartThread start)
      : shared_(std::make_shared<Shared>(std::move(parts), rules, std::move(clock), start)) {}
  ~LibraryThread() { shared_->leave(); }
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;
  LibraryThread(LibraryThread&&) = delete;
  LibraryThread& operator=(LibraryThread&&) = delete;

  // Opens the library, waiting for it within the bound; true at once when it is open.
  bool open() { return state() == State::ready || ask(Request{}); }
  // Carries `request` out, waiting for it within the bound: true once done. A closed
  // library is opened first.
  bool ask(const Request& request) { return shared_->ask(request); }
  // Closes the library, waiting within the bound for the thread to end.
  void close() { shared_->close(); }
  // The process ends: the thread is told to close its library, waited for at most
  // `end_wait`, and nothing is opened again. Takes no lock: async-signal-safe, for a
  // signal handler may call it while the caller holds the lock.
  void end() noexcept { shared_->end(); }

  [[nodiscard]] State state() const { return shared_->state(); }

 private:
  // The machine, and the requests of this type.
  class Shared final : public Machine {
   public:
    Shared(Parts<Request> parts, Rules rules, std::shared_ptr<const Clock> clock, StartThread start)
        : Machine(std::move(parts.wake), std::move(parts.answer), rules, std::move(clock), start),
          backend_(std::move(parts.backend)) {}

    bool ask(const Request& request) {
      std::unique_lock lock(mutex_);
      if (answered() && wanted_ == request) {
        return true;
      }
      wanted_ = request;
      if (post(lock)) {
        return true;
      }
      // Refused or late: it must not be carried out once the thread is back.
      wanted_ = Request{};
      return false;
    }

   private:
    bool open_library() override {
      carried_ = Request{};
      return backend_->open();
    }
    void close_library() override { backend_->close(); }
    bool serve_library(Time until) override { return backend_->serve(until); }
    [[nodiscard]] bool pending() const override { return !(wanted_ == carried_); }
    [[nodiscard]] bool resting() const override { return carried_ == Request{}; }
    bool carry_out(std::unique_lock<std::mutex>& lock) override {
      Request request = wanted_;
      lock.unlock();
      const bool done = backend_->carry_out(request);
      lock.lock();
      if (done) {
        carried_ = std::move(request);
      }
      return done;
    }

    // After the bells, in the machine: it may hold them.
    std::unique_ptr<Backend<Request>> backend_;
    Request wanted_{};   // the caller's latest, under the lock
    Request carried_{};  // the thread's own
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace worker
