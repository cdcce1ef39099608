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
#include <system_error>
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
// time with a deadline. A ring nobody waited for yet is kept for the next wait.
class Bell {
 public:
  virtual ~Bell() = default;
  // Async-signal-safe.
  virtual void ring() noexcept = 0;
  // Async-signal-safe; `until` is on the clock the bell was made for, max for none.
  virtual Woken wait(Time until) noexcept = 0;
};

// The calls into one library. The thread makes every one of them, one at a time.
template <typename Request>
class Backend {
 public:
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

template <typename Request>
class LibraryThread {
 public:
  LibraryThread(Parts<Request> parts, Rules rules, std::shared_ptr<const Clock> clock,
                StartThread start)
      : shared_(std::make_shared<Shared>(std::move(parts), rules, std::move(clock))),
        start_(start) {}
  // Ends as `end` does; a thread still inside its library is left to it.
  ~LibraryThread() {
    shared_->state.store(State::ended);
    shared_->wait_for_end();
    if (!thread_.joinable()) {
      return;
    }
    if (shared_->running.load()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;
  LibraryThread(LibraryThread&&) = delete;
  LibraryThread& operator=(LibraryThread&&) = delete;

  // Opens the library, waiting for it within the bound; true at once when it is open.
  bool open() {
    std::unique_lock lock(shared_->mutex);
    return shared_->state.load() == State::ready || post(lock, Request{});
  }

  // Carries `request` out, waiting for it within the bound: true once done. A closed
  // library is opened first.
  bool ask(const Request& request) {
    std::unique_lock lock(shared_->mutex);
    return post(lock, request);
  }

  // Closes the library, waiting within the bound for the thread to end.
  void close() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.open_wanted = false;
    switch (s.state.load()) {
      case State::closed:
      case State::ended:
        return;
      case State::failed:
        if (!s.running.load()) {
          s.move(State::failed, State::closed);
          return;
        }
        s.move(State::failed, State::closing);
        break;
      case State::opening:
      case State::ready:
        s.move(s.state.load(), State::closing);
        break;
      case State::closing:
      case State::stuck:
        break;
    }
    s.wake->ring();
    if (s.rules.answer.count() != 0 && !s.wait(lock, [&s] { return !s.running.load(); })) {
      s.move(s.state.load(), State::stuck);  // it ends by itself once back
    }
  }

  // The process ends: the thread is told to close its library, waited for at most
  // `end_wait`, and nothing is opened again. Takes no lock: async-signal-safe, for a
  // signal handler may call it while the caller holds the lock.
  void end() noexcept {
    // The end waits once.
    if (shared_->state.exchange(State::ended) != State::ended) {
      shared_->wait_for_end();
    }
  }

  [[nodiscard]] State state() const { return shared_->state.load(); }

 private:
  // What the caller, the thread and the end share. The state moves under `mutex`,
  // each move a compare-and-swap, so that none undoes the `ended` that `end` sets
  // without it.
  struct Shared {
    Shared(Parts<Request> p, Rules r, std::shared_ptr<const Clock> c)
        : wake(std::move(p.wake)),
          answer(std::move(p.answer)),
          backend(std::move(p.backend)),
          rules(r),
          clock(std::move(c)) {}

    bool move(State from, State to) { return state.compare_exchange_strong(from, to); }
    // With the state `ended`: waits at most `end_wait` for the thread to close its
    // library and return. Async-signal-safe.
    void wait_for_end() noexcept {
      if (!running.load()) {
        return;
      }
      wake->ring();
      const Time until = deadline(rules.end_wait);
      while (running.load() && answer->wait(until) == Woken::rung) {
      }
    }
    [[nodiscard]] Time deadline(std::chrono::milliseconds after) const {
      return after == kNever ? Time::max() : clock->now() + after;
    }
    // Waits within the caller's bound for `settled`, with `lock` released meanwhile.
    template <typename Settled>
    bool wait(std::unique_lock<std::mutex>& lock, Settled settled) {
      const Time until = deadline(rules.answer);
      while (!settled()) {
        lock.unlock();
        const Woken woken = answer->wait(until);
        lock.lock();
        if (woken != Woken::rung) {
          return settled();
        }
      }
      return true;
    }
    template <typename Call>
    auto unlocked(std::unique_lock<std::mutex>& lock, Call call) {
      lock.unlock();
      auto result = call();
      lock.lock();
      return result;
    }

    // The thread's moves, one each.
    void opened() {
      if (!move(State::opening, State::ready)) {
        move(State::stuck, State::ready);
      }
      carried = Request{};
      rest_since = clock->now();
    }
    // Back from the library, or wanted open again before it saw the close.
    void came_back() {
      if (!move(State::stuck, State::ready)) {
        move(State::closing, State::ready);
      }
    }
    void broke() {
      open_wanted = false;  // a failure closes it; only a new request opens it again
      for (State from : {State::opening, State::ready, State::stuck}) {
        if (move(from, State::failed)) {
          break;
        }
      }
    }
    void let_go() {
      move(State::ready, State::closing);
      open_wanted = false;
    }
    void reopening() {
      if (!move(State::closing, State::opening)) {
        move(State::failed, State::opening);
      }
    }
    // A failure stays until the caller's `close`.
    void finished() {
      for (State from : {State::closing, State::stuck}) {
        if (move(from, State::closed)) {
          break;
        }
      }
    }

    bool serve_library(std::unique_lock<std::mutex>& lock);
    void run();

    std::unique_ptr<Bell> wake;
    std::unique_ptr<Bell> answer;
    // After the bells: it may hold them.
    std::unique_ptr<Backend<Request>> backend;
    const Rules rules;
    const std::shared_ptr<const Clock> clock;

    std::mutex mutex;
    // Read without the lock by `end`.
    std::atomic<State> state{State::closed};
    std::atomic<bool> running{false};  // a thread was started and has not returned
    bool open_wanted = false;          // the caller wants the library open
    Request wanted{};
    std::uint64_t asked = 0;  // requests posted
    std::uint64_t done = 0;   // requests the thread has carried out
    // The thread's own.
    Request carried{};
    Time rest_since;
  };

  // Hands `request` to the thread and waits for it, within the bound.
  bool post(std::unique_lock<std::mutex>& lock, const Request& request) {
    Shared& s = *shared_;
    switch (s.state.load()) {
      case State::ended:
      case State::stuck:
        return false;
      case State::opening:
        // Opened in the background: passed over until it is open.
        if (s.rules.reopen) {
          return false;
        }
        s.wanted = request;
        ++s.asked;
        s.wake->ring();
        break;
      case State::failed:
        if (s.rules.reopen) {
          // Opened again in the background: the request goes elsewhere at once, and
          // the library serves from the next one on if it opened.
          s.wanted = Request{};
          s.open_wanted = true;
          if (!s.running.load()) {
            launch();
          }
        }
        return false;
      case State::closed:
        s.wanted = request;
        ++s.asked;
        s.open_wanted = true;
        launch();
        break;
      case State::closing:
        // Its thread opens the library again once it has closed it.
        s.open_wanted = true;
        [[fallthrough]];
      case State::ready:
        if (s.done == s.asked && s.wanted == request && s.state.load() == State::ready) {
          return true;
        }
        s.wanted = request;
        ++s.asked;
        s.wake->ring();
        break;
    }
    if (s.rules.answer.count() == 0) {
      return true;
    }
    const std::uint64_t serial = s.asked;
    const auto settled = [&s, serial] {
      const State now = s.state.load();
      return (now == State::ready && s.done >= serial) || now == State::failed ||
             now == State::closed || now == State::ended;
    };
    if (!s.wait(lock, settled)) {
      // Stuck in its library: whatever it was asked must not happen once it is back.
      s.wanted = Request{};
      s.move(s.state.load(), State::stuck);
      return false;
    }
    if (s.state.load() != State::ready) {
      s.wanted = Request{};
      return false;
    }
    return true;
  }

  // A thread for the library; the last one has ended.
  void launch() {
    Shared& s = *shared_;
    const State from = s.state.load();
    if (thread_.joinable()) {
      thread_.join();
    }
    if (!s.move(from, State::opening)) {
      return;
    }
    s.running.store(true);
    try {
      thread_ = start_([shared = shared_] { shared->run(); });
    } catch (const std::system_error&) {
      s.running.store(false);
      s.open_wanted = false;
      s.move(State::opening, State::failed);
    }
  }

  // The thread holds the shared part too: one stuck in its library keeps it.
  std::shared_ptr<Shared> shared_;
  StartThread start_;
  std::thread thread_;
};

// Opens the library and carries out the latest request until the caller closes it,
// it is let go at rest, the end comes, or it fails: false then.
template <typename Request>
bool LibraryThread<Request>::Shared::serve_library(std::unique_lock<std::mutex>& lock) {
  if (!unlocked(lock, [this] { return backend->open(); })) {
    return false;
  }
  opened();
  while (open_wanted && state.load() != State::ended) {
    const std::uint64_t serial = asked;
    if (!(wanted == carried)) {
      Request request = wanted;
      if (!unlocked(lock, [this, &request] { return backend->carry_out(request); })) {
        return false;
      }
      carried = std::move(request);
      if (carried == Request{}) {
        rest_since = clock->now();
      }
      continue;  // the caller may have asked for something else meanwhile
    }
    came_back();
    if (done != serial) {
      done = serial;
      answer->ring();
    }
    Time until = Time::max();
    if (carried == Request{} && rules.let_go != kNever) {
      until = rest_since + rules.let_go;
      if (clock->now() >= until) {
        let_go();
        break;
      }
    }
    if (asked != serial) {
      continue;
    }
    if (!unlocked(lock, [this, until] { return backend->serve(until); })) {
      return false;
    }
  }
  return true;
}

template <typename Request>
void LibraryThread<Request>::Shared::run() {
  std::unique_lock lock(mutex);
  while (true) {
    const bool ok = serve_library(lock);
    if (!ok) {
      broke();
      answer->ring();
    }
    unlocked(lock, [this] {
      backend->close();
      return true;
    });
    // Wanted again while it closed (a new notice while the last was withdrawn, a
    // tone after a failure): opened again by this same thread.
    const State now = state.load();
    if (open_wanted && (now == State::closing || (now == State::failed && rules.reopen))) {
      reopening();
      continue;
    }
    finished();
    running.store(false);
    answer->ring();
    return;
  }
}

}  // namespace worker
