#include "worker/library_thread.h"

#include <algorithm>
#include <system_error>

namespace worker {

namespace {

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] Time now() const noexcept override { return std::chrono::steady_clock::now(); }
};

Time deadline(const Clock& clock, std::chrono::milliseconds after) {
  return after == kNever ? Time::max() : clock.now() + after;
}

}  // namespace

int ms_until(Time until) noexcept {
  if (until == Time::max()) {
    return -1;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

Machine::Machine(std::unique_ptr<Bell> wake, std::unique_ptr<Bell> answer, Rules rules,
                 std::shared_ptr<const Clock> clock, StartThread start)
    : wake_(std::move(wake)),
      answer_(std::move(answer)),
      rules_(rules),
      clock_(std::move(clock)),
      start_(start) {}

// The caller's moves.

bool Machine::post(std::unique_lock<std::mutex>& lock) {
  if (ending_) {
    return false;
  }
  switch (state_.load()) {
    case State::stuck:
      return false;
    case State::opening:
      // Opened in the background after a failure: passed over until it is open.
      if (rules_.reopen) {
        return false;
      }
      break;
    case State::failed:
      // Opened again in the background: this request goes elsewhere at once, and the
      // library serves from the next one on if it opened.
      if (rules_.reopen) {
        open_wanted_ = true;
        if (!running_) {
          launch();
        }
      }
      return false;
    default:
      break;
  }
  ++asked_;
  // A closing thread opens the library again once it has closed it.
  open_wanted_ = true;
  if (state_ == State::closed) {
    launch();
  } else {
    wake_->ring();
  }
  if (rules_.answer.count() == 0) {
    return true;
  }
  const std::uint64_t serial = asked_;
  const bool settled = wait(lock, [this, serial] {
    return (state_ == State::ready && done_ >= serial) || state_ == State::failed ||
           state_ == State::closed || ending_;
  });
  if (!settled) {
    state_ = State::stuck;
    return false;
  }
  return state_ == State::ready;
}

void Machine::close() {
  std::unique_lock lock(mutex_);
  open_wanted_ = false;
  if (ending_) {
    return;
  }
  if (!running_) {
    // A failure stays until this close.
    state_ = State::closed;
    return;
  }
  if (state_ != State::stuck) {
    state_ = State::closing;
  }
  wake_->ring();
  if (rules_.answer.count() != 0 && !wait(lock, [this] { return !running_; })) {
    state_ = State::stuck;  // it ends by itself once back
  }
}

void Machine::end() noexcept {
  if (!ending_.exchange(true)) {
    wait_for_end();
  }
}

void Machine::leave() noexcept {
  ending_ = true;
  wait_for_end();
  if (thread_.joinable()) {
    if (running_) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

// A thread for the library, its bells opened for it; the last one has returned.
void Machine::launch() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (ending_) {
    return;
  }
  state_ = State::opening;
  if (wake_->open() && answer_->open()) {
    running_ = true;
    try {
      thread_ = start_([self = shared_from_this()] { self->run(); });
      return;
    } catch (const std::system_error&) {
      running_ = false;
    }
  }
  open_wanted_ = false;
  state_ = State::failed;
  close_bells_if_unused();
}

// Waits within the caller's bound for `settled`, with `lock` released meanwhile.
bool Machine::wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& settled) {
  const Time until = deadline(*clock_, rules_.answer);
  bool in_time = true;
  ++waiting_;
  while (!settled()) {
    lock.unlock();
    const Woken woken = answer_->wait(until);
    lock.lock();
    if (woken != Woken::rung) {
      in_time = settled();
      break;
    }
  }
  --waiting_;
  close_bells_if_unused();
  return in_time;
}

// With `ending_` set: waits at most `end_wait` for the thread to close its library and
// return. Async-signal-safe.
void Machine::wait_for_end() noexcept {
  if (!running_) {
    return;
  }
  wake_->ring();
  const Time until = deadline(*clock_, rules_.end_wait);
  while (running_ && answer_->wait(until) == Woken::rung) {
  }
}

// Once the thread has returned and no caller waits on them. This looks at `running_`
// before `ending_`, and the end sets `ending_` before it looks at `running_`: so either
// the end finds no thread and touches no bell, or the bells are left open for it.
void Machine::close_bells_if_unused() noexcept {
  if (!running_ && waiting_ == 0 && !ending_) {
    wake_->close();
    answer_->close();
  }
}

// The thread's moves.

void Machine::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!serve(lock)) {
      // A failure closes it; only a new request opens it again. A close asked for
      // meanwhile stands.
      open_wanted_ = false;
      if (state_ != State::closing) {
        state_ = State::failed;
      }
      answer_->ring();
    }
    lock.unlock();
    close_library();
    lock.lock();
    // Wanted again while it closed (a new notice while the last was withdrawn, a tone
    // after a failure): opened again by this same thread.
    const bool again = state_ == State::closing || (state_ == State::failed && rules_.reopen);
    if (ending_ || !open_wanted_ || !again) {
      break;
    }
    state_ = State::opening;
  }
  if (state_ != State::failed) {
    state_ = State::closed;
  }
  running_ = false;
  answer_->ring();
  close_bells_if_unused();
}

// Opens the library and carries out the latest request until the caller closes it,
// it is let go at rest, the end comes, or it fails: false then.
bool Machine::serve(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const bool opened = open_library();
  lock.lock();
  if (!opened) {
    return false;
  }
  rest_since_ = clock_->now();
  while (open_wanted_ && !ending_) {
    if (pending()) {
      if (!carry_out(lock)) {
        return false;
      }
      if (resting()) {
        rest_since_ = clock_->now();
      }
      continue;  // the caller may have asked for something else meanwhile
    }
    // Opened, back from the library, or wanted open again before it saw the close.
    state_ = State::ready;
    if (done_ != asked_) {
      done_ = asked_;
      answer_->ring();
    }
    Time until = Time::max();
    if (resting() && rules_.let_go != kNever) {
      until = rest_since_ + rules_.let_go;
      if (clock_->now() >= until) {
        state_ = State::closing;
        open_wanted_ = false;
        break;
      }
    }
    lock.unlock();
    const bool served = serve_library(until);
    lock.lock();
    if (!served) {
      return false;
    }
  }
  return true;
}

}  // namespace worker
