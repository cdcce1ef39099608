// The library thread against a backend that can be held inside any call, as a library
// is held by a frozen server, on a virtual clock: each row is a script of the caller's
// calls and the backend's holds, with the virtual time each call may wait, the library
// calls the thread makes, and how many threads it takes.

#include "worker/library_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "worker/virtual_time.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

// What the test sees of the backend and holds it by; shared, as the backend belongs to
// the thread and may outlive its owner on a stuck thread.
struct Library {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::set<std::string> held;     // calls that block until released
  std::set<std::string> failing;  // calls that return false
  std::string inside;             // the held call the thread is in now
  std::set<std::thread::id> threads;
  bool destroyed = false;

  // Records the call; blocks while it is held; false when it is to fail.
  bool enter(const std::string& call) {
    std::unique_lock lock(mutex);
    calls.push_back(call);
    threads.insert(std::this_thread::get_id());
    const std::string name = call.substr(0, call.find(' '));
    if (held.contains(name)) {
      inside = name;
      EXPECT_TRUE(changed.wait_for(lock, kRealBound, [&] { return !held.contains(name); }))
          << name << " was never released";
      inside.clear();
    }
    return !failing.contains(name);
  }
};

class FakeBackend final : public Backend<unsigned> {
 public:
  FakeBackend(std::shared_ptr<Library> library, FakeBell& wake)
      : library_(std::move(library)), wake_(wake) {}
  ~FakeBackend() override {
    const std::lock_guard lock(library_->mutex);
    library_->destroyed = true;
  }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  FakeBackend(FakeBackend&&) = delete;
  FakeBackend& operator=(FakeBackend&&) = delete;

  bool open() override { return library_->enter("open"); }
  bool carry_out(const unsigned& request) override {
    return library_->enter("do " + std::to_string(request));
  }
  void close() override { library_->enter("close"); }
  // Nothing to feed: waits for its bell or the deadline.
  bool serve(Time until) override { return wake_.wait(until) != Woken::broken; }

 private:
  std::shared_ptr<Library> library_;
  FakeBell& wake_;
};

std::atomic<int> started{0};
std::atomic<int> alive{0};
std::atomic<int> most_alive{0};

std::thread counted_start(std::function<void()> body) {
  ++started;
  return std::thread([body = std::move(body)] {
    const int now = ++alive;
    int most = most_alive.load();
    while (now > most && !most_alive.compare_exchange_weak(most, now)) {
    }
    body();
    --alive;
  });
}

std::thread no_thread(std::function<void()> /*body*/) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// A tone device's rules and a notice's, with the figures the program gives them.
constexpr Rules kTone{400ms, 2000ms, true, 400ms};
constexpr Rules kNotice{0ms, kNever, false, 1200ms};

enum class Do : std::uint8_t {
  hold,     // the named call blocks from now on
  release,  // every held call returns
  fail,     // the named call fails from now on
  heal,     // no call fails
  open,     // open(): returns `result` after `waited` virtual ms
  ask,      // ask(hz): likewise
  close,    // close(): after `waited`
  end,      // end(): after `waited`
  drop,     // the owner goes: after `waited`, and leaves the backend to a stuck thread
  rest,     // the virtual clock goes on to the end of the thread's rest
  becomes,  // the state becomes `state`
  inside,   // the thread is inside the named call, held
  gone,     // no thread of the library is left
  bells,    // both bells are open, or both closed, as `result` says
  no_bell,  // the answer bell, opened after the wake bell, cannot be opened from now on
};

struct Step {
  Do what;
  std::string call;  // hold, fail
  unsigned hz = 0;   // ask
  bool result = true;
  int waited = 0;  // virtual ms the call waits
  State state = State::closed;
};

Step hold(const char* call) { return {Do::hold, call}; }
Step fail(const char* call) { return {Do::fail, call}; }
Step release() { return {Do::release, {}}; }
Step heal() { return {Do::heal, {}}; }
Step ask(unsigned hz, bool result, int waited = 0) { return {Do::ask, {}, hz, result, waited}; }
Step open(bool result, int waited = 0) { return {Do::open, {}, 0, result, waited}; }
Step close(int waited = 0) { return {Do::close, {}, 0, true, waited}; }
Step end(int waited = 0) { return {Do::end, {}, 0, true, waited}; }
Step drop(int waited = 0) { return {Do::drop, {}, 0, true, waited}; }
Step rest() { return {Do::rest, {}}; }
Step becomes(State state) { return {Do::becomes, {}, 0, true, 0, state}; }
Step inside(const char* call) { return {Do::inside, call}; }
Step gone() { return {Do::gone, {}}; }
Step bells(bool open) { return {Do::bells, {}, 0, open}; }
Step no_bell() { return {Do::no_bell, {}}; }

struct Case {
  const char* rule;
  Rules rules;
  std::vector<Step> steps;
  std::vector<std::string> calls;  // every library call, once everything is released
  int threads;
  StartThread start = counted_start;
};

// A failing case is named by its rule.
void PrintTo(const Case& c, std::ostream* out) { *out << c.rule; }

class Script {
 public:
  explicit Script(const Case& c) {
    auto wake = std::make_unique<FakeBell>(time_);
    auto answer = std::make_unique<FakeBell>(time_);
    wake_ = wake.get();
    answer_ = answer.get();
    auto backend = std::make_unique<FakeBackend>(library_, *wake);
    thread_ = std::make_unique<LibraryThread<unsigned>>(
        Parts<unsigned>{std::move(wake), std::move(answer), std::move(backend)}, c.rules,
        std::make_shared<VirtualClock>(time_), c.start);
  }

  void run(const Step& step, std::size_t at) {
    SCOPED_TRACE("step " + std::to_string(at));
    switch (step.what) {
      case Do::hold:
      case Do::fail: {
        const std::lock_guard lock(library_->mutex);
        (step.what == Do::hold ? library_->held : library_->failing).insert(step.call);
        break;
      }
      case Do::release:
        release_all();
        break;
      case Do::heal: {
        const std::lock_guard lock(library_->mutex);
        library_->failing.clear();
        break;
      }
      case Do::open:
        call([this] { return thread_->open(); }, step);
        break;
      case Do::ask:
        call([this, hz = step.hz] { return thread_->ask(hz); }, step);
        break;
      case Do::close:
        call(
            [this] {
              thread_->close();
              return true;
            },
            step);
        break;
      case Do::end:
        call(
            [this] {
              thread_->end();
              return true;
            },
            step);
        break;
      case Do::drop:
        call(
            [this] {
              thread_.reset();
              return true;
            },
            step);
        EXPECT_FALSE(destroyed_with_a_call_held()) << "the backend was freed under its thread";
        break;
      case Do::rest:
        rest();
        break;
      case Do::inside:
        EXPECT_TRUE(scratch::eventually([&] {
          const std::lock_guard lock(library_->mutex);
          return library_->inside == step.call;
        })) << "never inside "
            << step.call;
        break;
      case Do::gone:
        EXPECT_TRUE(scratch::eventually([] { return alive.load() == 0; })) << "a thread is left";
        break;
      case Do::bells:
        EXPECT_TRUE(scratch::eventually([&] {
          return wake_->is_open() == step.result && answer_->is_open() == step.result;
        })) << "the bells are not "
            << (step.result ? "open" : "closed");
        break;
      case Do::no_bell:
        answer_->refuse_to_open();
        break;
      case Do::becomes:
        EXPECT_TRUE(scratch::eventually([&] { return thread_->state() == step.state; }))
            << "state " << static_cast<int>(thread_->state());
        break;
    }
  }

  void release_all() {
    {
      const std::lock_guard lock(library_->mutex);
      library_->held.clear();
    }
    library_->changed.notify_all();
  }

  // Once released, the calls the library saw, once `count` are in or the bound passed.
  std::vector<std::string> calls(std::size_t count) {
    scratch::eventually([&] {
      const std::lock_guard lock(library_->mutex);
      return library_->calls.size() >= count;
    });
    const std::lock_guard lock(library_->mutex);
    return library_->calls;
  }
  bool on_own_threads() {
    const std::lock_guard lock(library_->mutex);
    return !library_->threads.contains(std::this_thread::get_id());
  }
  // The owner gone, a stuck thread ends by itself and its backend with it.
  bool backend_goes() {
    thread_.reset();
    return scratch::eventually([&] {
      const std::lock_guard lock(library_->mutex);
      return library_->destroyed;
    });
  }

 private:
  bool destroyed_with_a_call_held() {
    const std::lock_guard lock(library_->mutex);
    return !library_->inside.empty() && library_->destroyed;
  }

  // Runs `body` beside the test; while it waits on the answer and the thread is held
  // in its library (so nothing can answer), the virtual clock goes on to its deadline.
  template <typename Body>
  void call(Body body, const Step& step) {
    const Time from = now();
    auto result = std::async(std::launch::async, body);
    const auto bound = std::chrono::steady_clock::now() + kRealBound;
    while (result.wait_for(1ms) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the call never returned";
      std::string inside;
      {
        const std::lock_guard lock(library_->mutex);
        inside = library_->inside;
      }
      std::unique_lock lock(time_->mutex);
      Time until;
      if (!inside.empty() && answer_->waited(until) && until > time_->now) {
        time_->now = until;
        time_->changed.notify_all();
      }
    }
    EXPECT_EQ(result.get(), step.result);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(now() - from).count(),
              step.waited)
        << "virtual ms the call waited";
  }

  // The thread waits in its backend until the end of its rest: the clock goes there.
  void rest() {
    std::unique_lock lock(time_->mutex);
    Time until;
    ASSERT_TRUE(time_->changed.wait_for(lock, kRealBound, [&] {
      return wake_->waited(until) && until != Time::max();
    })) << "the thread never rested";
    time_->now = until;
    time_->changed.notify_all();
  }

  [[nodiscard]] Time now() const {
    const std::lock_guard lock(time_->mutex);
    return time_->now;
  }

  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  std::shared_ptr<Library> library_ = std::make_shared<Library>();
  FakeBell* wake_ = nullptr;
  FakeBell* answer_ = nullptr;
  std::unique_ptr<LibraryThread<unsigned>> thread_;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"every call is the thread's, and a request carried out is not made again",
       kTone,
       {ask(440, true), ask(440, true), ask(0, true), open(true)},
       {"open", "do 440", "do 0"},
       1},
      {"the caller waits for a held library no longer than its bound, and the library "
       "is passed over until its thread is back, then silenced before it serves again",
       kTone,
       {hold("do"), ask(440, false, 400), becomes(State::stuck), bells(true), open(false),
        ask(880, false), release(), becomes(State::ready), ask(880, true)},
       {"open", "do 440", "do 0", "do 880"},
       1},
      {"a library held in its opening is passed over too",
       kTone,
       {hold("open"), open(false, 400), ask(440, false), release(), becomes(State::ready),
        ask(440, true)},
       {"open", "do 440"},
       1},
      {"the bells are open while a thread runs and closed with it, however it ends",
       kTone,
       {bells(false), ask(440, true), bells(true), close(), bells(false), ask(440, true),
        bells(true), ask(0, true), rest(), becomes(State::closed), bells(false)},
       {"open", "do 440", "close", "open", "do 440", "do 0", "close"},
       2},
      {"after a failure the library is opened again in the background, unwaited for",
       kTone,
       {fail("do"), ask(440, false), becomes(State::failed), gone(), bells(false), heal(),
        ask(440, false), becomes(State::ready), ask(440, true)},
       {"open", "do 440", "close", "open", "do 440"},
       2},
      {"at rest long enough, the library is let go with its thread; the next request "
       "opens it again",
       kTone,
       {ask(440, true), ask(0, true), rest(), becomes(State::closed), ask(440, true)},
       {"open", "do 440", "do 0", "close", "open", "do 440"},
       2},
      {"a thread held in the close of its let-go holds off a second thread",
       kTone,
       {ask(440, true), ask(0, true), hold("close"), rest(), inside("close"), ask(440, false, 400),
        becomes(State::stuck), ask(440, false), release(), becomes(State::closed), ask(440, true)},
       {"open", "do 440", "do 0", "close", "open", "do 440"},
       2},
      {"the caller's close waits within its bound, and a thread held in it is left",
       kTone,
       {ask(440, true), hold("close"), close(400), becomes(State::stuck), bells(true),
        ask(440, false), release(), becomes(State::closed), bells(false)},
       {"open", "do 440", "close"},
       1},
      {"the end waits for a held thread no longer than its bound, and the owner's end "
       "leaves the backend to it",
       kTone,
       {ask(440, true), hold("do"), ask(880, false, 400), end(400), end(), drop(400)},
       {"open", "do 440", "do 880", "close"},
       1},
      {"a new request while the last is withdrawn is carried out by the same thread",
       kNotice,
       {ask(1, true), becomes(State::ready), hold("close"), close(), inside("close"), ask(2, true),
        release(), becomes(State::ready)},
       {"open", "do 1", "close", "open", "do 2"},
       1},
      {"no call of a caller that does not wait waits on a held library",
       kNotice,
       {hold("open"), ask(1, true), ask(2, true), close(), ask(3, true), release(),
        becomes(State::ready)},
       {"open", "do 3"},
       1},
      {"one try per alarm: after a failure nothing is tried until the close",
       kNotice,
       {fail("do"), ask(1, true), becomes(State::failed), gone(), bells(false), heal(),
        ask(2, false), becomes(State::failed), close(), becomes(State::closed), ask(3, true),
        becomes(State::ready)},
       {"open", "do 1", "close", "open", "do 3"},
       2},
      {"the end closes the library before it returns, and nothing is opened after it",
       kNotice,
       {ask(1, true), becomes(State::ready), end(), ask(2, false), close(), becomes(State::ended)},
       {"open", "do 1", "close"},
       1},
      {"a thread that cannot start fails the library, and the end waits for nothing",
       kTone,
       {ask(440, false), becomes(State::failed), end()},
       {},
       0,
       no_thread},
      {"a bell that cannot be opened fails the library, starts no thread and keeps no "
       "bell open",
       kNotice,
       {no_bell(), ask(1, true), becomes(State::failed), bells(false), end()},
       {},
       0},
  };
  return all;
}

class LibraryThreadTest : public testing::TestWithParam<Case> {};

TEST_P(LibraryThreadTest, KeepsItsRule) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.rule);
  started = 0;
  alive = 0;
  most_alive = 0;
  Script script(c);
  for (std::size_t at = 0; at < c.steps.size(); ++at) {
    if (c.steps[at].what != Do::drop) {
      script.run(c.steps[at], at);
      continue;
    }
    script.run(c.steps[at], at);
    script.release_all();
    EXPECT_TRUE(script.backend_goes()) << "the thread kept its backend once back";
    break;
  }
  script.release_all();
  EXPECT_EQ(script.calls(c.calls.size()), c.calls);
  EXPECT_TRUE(script.on_own_threads()) << "a library call on the caller's thread";
  EXPECT_EQ(started.load(), c.threads) << "threads started";
  EXPECT_LE(most_alive.load(), 1) << "threads at once";
}

INSTANTIATE_TEST_SUITE_P(Rules, LibraryThreadTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return "Rule" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace worker
