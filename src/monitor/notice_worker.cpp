#include "monitor/notice_worker.h"

#include <utility>

namespace monitor {

using platform::unlocked;

using State = NoticeWorker::State;

// What the caller, the thread and the end share. The state is moved under `mutex`, each
// move a compare-and-swap, so that none undoes an `ended` that `end` set meanwhile
// without the lock.
struct NoticeWorker::Shared {
  Shared(std::unique_ptr<NoticeBackend> b, std::chrono::milliseconds wait)
      : backend(std::move(b)), end_wait_ms(static_cast<int>(wait.count())) {}

  // False when the state is no longer `from`: the end came.
  bool move(State from, State to) { return state.compare_exchange_strong(from, to); }

  void run();
  // The thread's moves: the notice it showed is gone, or its backend failed.
  void withdrawn();
  void broke();

  std::unique_ptr<NoticeBackend> backend;
  const int end_wait_ms;

  std::mutex mutex;
  // Read without the lock by `failed` and `end`.
  std::atomic<State> state{State::idle};
  NoticeText wanted;
  std::uint64_t asked = 0;  // one more for each notice wanted
};

void NoticeWorker::Shared::withdrawn() { move(State::withdrawing, State::idle); }

void NoticeWorker::Shared::broke() {
  if (!move(State::showing, State::failed)) {
    move(State::withdrawing, State::failed);
  }
}

void NoticeWorker::Shared::run() {
  std::unique_lock lock(mutex);
  bool open = false;
  std::uint64_t shown = 0;  // the request whose notice is shown
  const auto close = [this] {
    backend->close();
    return false;
  };
  bool serving = true;
  while (serving) {
    switch (state.load()) {
      case State::showing:
        if (!open) {
          open = unlocked(lock, [this] { return backend->open(); });
          shown = 0;
          serving = open;
        } else if (shown != asked) {
          const std::uint64_t request = asked;
          serving = unlocked(lock, [this, text = wanted] { return backend->show(text); });
          shown = request;
        } else {
          serving = unlocked(lock, [this] { return backend->wait(); });
        }
        if (!serving) {
          if (open) {
            open = unlocked(lock, close);
          }
          broke();
        }
        break;
      case State::withdrawing:
        if (open) {
          // A new alarm meanwhile finds the state `showing` again after this: opened anew.
          open = unlocked(lock, close);
        } else {
          withdrawn();
          serving = false;
        }
        break;
      case State::idle:
      case State::failed:
      case State::ended:
        serving = false;
        break;
    }
  }
  lock.unlock();
  // Still open only when the end came: its notice goes before the end is told.
  if (open) {
    backend->close();
  }
  backend->finished();
}

NoticeWorker::NoticeWorker(std::unique_ptr<NoticeBackend> backend,
                           std::chrono::milliseconds end_wait, platform::StartThread start)
    : shared_(std::make_shared<Shared>(std::move(backend), end_wait)), thread_(start) {}

// A thread stuck in its backend is left to end by itself.
NoticeWorker::~NoticeWorker() {
  end();
  if (thread_.started() && shared_->backend->wait_finished(shared_->end_wait_ms)) {
    thread_.join();
  }
}

// From `idle` or `failed`: a thread for this alarm's notice, or `failed` at once.
void NoticeWorker::launch(std::unique_lock<std::mutex>& /*lock*/) {
  Shared& s = *shared_;
  const State from = s.state.load();
  if (!s.backend->ready()) {
    s.move(from, State::failed);
    return;
  }
  thread_.join();  // it has ended: only its return is left
  // Cleared before the state says a thread is at work, so that an end never takes the
  // last thread's word for this one's.
  s.backend->unfinished();
  if (!s.move(from, State::showing)) {
    return;
  }
  if (!thread_.start([shared = shared_] { shared->run(); })) {
    s.move(State::showing, State::failed);
    s.backend->finished();
  }
}

void NoticeWorker::show(std::string_view title, std::string_view body, bool low) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.wanted.title = title;
  s.wanted.body = body;
  s.wanted.low = low;
  ++s.asked;
  switch (s.state.load()) {
    case State::idle:
    case State::failed:
      launch(lock);
      break;
    case State::withdrawing:
      // Its thread shows this one once the last is gone.
      if (!s.move(State::withdrawing, State::showing)) {
        return;
      }
      s.backend->wake();
      break;
    case State::showing:
      s.backend->wake();
      break;
    case State::ended:
      break;
  }
}

void NoticeWorker::withdraw() {
  Shared& s = *shared_;
  const std::lock_guard lock(s.mutex);
  switch (s.state.load()) {
    case State::showing:
      if (s.move(State::showing, State::withdrawing)) {
        s.backend->wake();
      }
      break;
    case State::failed:
      s.move(State::failed, State::idle);
      break;
    case State::idle:
    case State::withdrawing:
    case State::ended:
      break;
  }
}

bool NoticeWorker::failed() const { return shared_->state.load() == State::failed; }

void NoticeWorker::end() noexcept {
  Shared& s = *shared_;
  const State was = s.state.exchange(State::ended);
  if (was == State::showing || was == State::withdrawing) {
    s.backend->wake();
    static_cast<void>(s.backend->wait_finished(s.end_wait_ms));
  }
}

NoticeWorker::State NoticeWorker::state() const { return shared_->state.load(); }

}  // namespace monitor
