#include "tone/device_runner.h"

#include <utility>

namespace tone {

using platform::unlocked;

using State = DeviceRunner::State;

// What the caller and the thread share, under `mutex`. The thread's own knowledge of
// the device (`sounding`, whether it is ending) is never overwritten by the caller;
// the caller's `stuck` is put right by the thread when it comes back from its library.
struct DeviceRunner::Shared {
  Shared(std::unique_ptr<Backend> b, Times t) : backend(std::move(b)), times(t) {}

  void run();
  [[nodiscard]] bool is_open() const { return state == State::silent || state == State::playing; }

  // The thread's changes of state, one each.
  void opened();
  void sounded(unsigned hz);
  void came_back();
  void fail();
  bool serve_device(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<Backend> backend;
  Times times;

  std::mutex mutex;
  std::condition_variable answered;
  State state = State::closed;
  bool running = false;      // the thread has not ended
  bool wanted_open = false;  // false: the caller closes the device
  unsigned wanted = 0;       // the tone the caller asked for, 0 for silence
  std::uint64_t asked = 0;   // requests handed to the thread
  std::uint64_t done = 0;    // requests it has carried out
  bool failing = false;      // the last opening or request failed or got stuck
  bool reopen = false;       // a tone came while the thread closed a failed device
  // The thread's own.
  unsigned sounding = 0;
  Steady::time_point silent_since;
};

void DeviceRunner::Shared::opened() {
  failing = false;
  state = State::silent;
  sounding = 0;
  silent_since = Steady::now();
}

void DeviceRunner::Shared::sounded(unsigned hz) {
  failing = false;
  sounding = hz;
  state = hz != 0 ? State::playing : State::silent;
  if (hz == 0) {
    silent_since = Steady::now();
  }
}

// Back from the library with the device open: one the caller gave up on serves again.
void DeviceRunner::Shared::came_back() {
  if (state == State::stuck) {
    state = sounding != 0 ? State::playing : State::silent;
    failing = false;
  }
}

void DeviceRunner::Shared::fail() {
  failing = true;
  state = State::failed;
  answered.notify_all();
}

// Opens the device and serves the caller's requests until the device is let go after
// its silence, closed by the caller, or fails. False when it failed.
bool DeviceRunner::Shared::serve_device(std::unique_lock<std::mutex>& lock) {
  if (!unlocked(lock, [this] { return backend->open(); })) {
    return false;
  }
  opened();
  while (wanted_open) {
    const std::uint64_t serial = asked;
    const unsigned hz = wanted;
    if (hz != sounding) {
      if (!unlocked(lock, [this, hz] { return hz != 0 ? backend->start(hz) : backend->stop(); })) {
        return false;
      }
      sounded(hz);
      continue;  // the caller may have asked for something else meanwhile
    }
    came_back();
    done = serial;
    answered.notify_all();
    const auto let_go_at = silent_since + times.let_go;
    if (sounding == 0 && Steady::now() >= let_go_at) {
      break;
    }
    if (asked != serial) {
      continue;
    }
    if (!unlocked(lock, [this, until = sounding == 0 ? let_go_at : Steady::time_point::max()] {
          return backend->serve(until);
        })) {
      return false;
    }
  }
  state = State::closed;
  return true;
}

void DeviceRunner::Shared::run() {
  std::unique_lock lock(mutex);
  while (true) {
    reopen = false;
    const bool failed = !serve_device(lock);
    if (failed) {
      fail();
    }
    unlocked(lock, [this] {
      backend->close();
      return true;
    });
    sounding = 0;
    // A tone asked for while it closed after a failure has it opened again, in the
    // background, by this same thread.
    if (failed && reopen && wanted_open) {
      state = State::opening;
      continue;
    }
    state = failed ? State::failed : State::closed;
    running = false;
    answered.notify_all();
    return;
  }
}

DeviceRunner::DeviceRunner(std::unique_ptr<Backend> backend, Times times,
                           platform::StartThread start)
    : shared_(std::make_shared<Shared>(std::move(backend), times)), thread_(start) {}

// A thread stuck in its library is left to end by itself.
DeviceRunner::~DeviceRunner() { close(); }

// From `closed`, `running` false: the last thread has ended.
void DeviceRunner::launch(std::unique_lock<std::mutex>& /*lock*/) {
  Shared& s = *shared_;
  s.state = State::opening;
  s.running = true;
  s.wanted_open = true;
  if (!thread_.start([shared = shared_] { shared->run(); })) {
    s.state = State::closed;
    s.running = false;
  }
}

// Hands a request to the thread and waits for it, within the bound.
bool DeviceRunner::ask(std::unique_lock<std::mutex>& lock, unsigned hz) {
  Shared& s = *shared_;
  const auto settled = [&s] { return s.done >= s.asked || s.state == State::failed || !s.running; };
  switch (s.state) {
    case State::stuck:
    case State::opening:  // opened again in the background, after a failure
      return false;
    case State::closed:
    case State::failed:
      // After a failure the device is opened again in the background: the tone goes
      // to the next device at once, and this one serves from the next tone on if it
      // opened. So a device that keeps failing slowly (a server that takes connections
      // and never answers) costs the alarm's rhythm nothing after its first failure.
      if (s.failing) {
        s.wanted = 0;
        if (s.running) {
          s.reopen = true;
        } else {
          launch(lock);
          ++s.asked;
        }
        return false;
      }
      // A thread that is ending (it was let go) ends by itself; a new one starts only
      // once it has.
      if (s.running && !s.answered.wait_for(lock, s.times.answer, [&s] { return !s.running; })) {
        give_up();
        return false;
      }
      launch(lock);
      if (!s.running) {
        return false;
      }
      break;
    case State::silent:
    case State::playing:
      if (s.done >= s.asked && s.wanted == hz) {
        return true;
      }
      s.backend->wake();
      break;
  }
  s.wanted = hz;
  ++s.asked;
  if (!s.answered.wait_for(lock, s.times.answer, settled)) {
    give_up();
    return false;
  }
  if (!s.is_open()) {
    s.wanted = 0;  // failed: a reopening must not sound it
    return false;
  }
  return true;
}

// The caller stops waiting: the thread is stuck in its library. The tone goes to the
// next device; this one must not sound it when it comes back.
void DeviceRunner::give_up() {
  Shared& s = *shared_;
  s.state = State::stuck;
  s.wanted = 0;
  s.failing = true;
}

bool DeviceRunner::open() {
  std::unique_lock lock(shared_->mutex);
  return shared_->is_open() || ask(lock, 0);
}

bool DeviceRunner::is_open() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->is_open();
}

bool DeviceRunner::play(unsigned hz) {
  std::unique_lock lock(shared_->mutex);
  // A silence opens nothing: only a device that is open has something to silence.
  if (hz == 0 && !shared_->is_open()) {
    return false;
  }
  return ask(lock, hz);
}

void DeviceRunner::close() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (s.running) {
    s.wanted_open = false;
    s.wanted = 0;
    ++s.asked;
    s.backend->wake();
    if (!s.answered.wait_for(lock, s.times.answer, [&s] { return !s.running; })) {
      s.state = State::stuck;  // it ends by itself once it comes back
      return;
    }
  }
  thread_.join();
  s.state = State::closed;
}

DeviceRunner::State DeviceRunner::state() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

}  // namespace tone
