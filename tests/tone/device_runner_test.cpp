// The device runner against a backend that can be held inside any call, as a sound
// library is held by a frozen server: the caller's wait is bounded, the device is
// passed over while stuck and serves again once back, and there is one thread at most.

#include "tone/device_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"

namespace tone {
namespace {

using namespace std::chrono_literals;
using scratch::eventually;
using State = DeviceRunner::State;
using testing::ElementsAre;

constexpr DeviceRunner::Times kTimes{200ms, 300ms};

// What the test sees of the backend and holds it by; shared, as the backend itself
// belongs to the runner and may outlive it on a stuck thread.
struct Library {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::set<std::string> held;     // calls that block until released
  std::set<std::string> failing;  // calls that return false
  std::string inside;             // the held call a thread is in now
  std::set<std::thread::id> threads;
  bool destroyed = false;

  void hold(const std::string& call) {
    const std::lock_guard lock(mutex);
    held.insert(call);
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      held.clear();
    }
    changed.notify_all();
  }
  void fail(const std::string& call) {
    const std::lock_guard lock(mutex);
    failing.insert(call);
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  bool is_inside(const std::string& call) {
    const std::lock_guard lock(mutex);
    return inside == call;
  }
  bool is_destroyed() {
    const std::lock_guard lock(mutex);
    return destroyed;
  }

  // Records the call; blocks while it is held (a few seconds at most, so that a case
  // that never releases fails instead of hanging); false when it is to fail.
  bool enter(const std::string& call) {
    std::unique_lock lock(mutex);
    calls.push_back(call);
    threads.insert(std::this_thread::get_id());
    const std::string name = call.substr(0, call.find(' '));
    if (held.contains(name)) {
      inside = name;
      changed.notify_all();
      EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !held.contains(name); }))
          << name << " was never released";
      inside.clear();
    }
    return !failing.contains(name);
  }
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<Library> library) : library_(std::move(library)) {}
  ~FakeBackend() override {
    const std::lock_guard lock(library_->mutex);
    library_->destroyed = true;
  }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  FakeBackend(FakeBackend&&) = delete;
  FakeBackend& operator=(FakeBackend&&) = delete;

  bool open() override { return library_->enter("open"); }
  bool start(unsigned hz) override { return library_->enter("start " + std::to_string(hz)); }
  bool stop() override { return library_->enter("stop"); }
  void close() override { library_->enter("close"); }
  // Waits for a wake-up or the deadline (a few seconds at most); nothing to feed.
  bool serve(Steady::time_point until) override {
    std::unique_lock lock(library_->mutex);
    if (library_->failing.contains("serve")) {
      return false;
    }
    library_->changed.wait_until(lock, std::min(until, Steady::now() + 5s),
                                 [this] { return woken_; });
    woken_ = false;
    return !library_->failing.contains("serve");
  }
  void wake() override {
    {
      const std::lock_guard lock(library_->mutex);
      woken_ = true;
    }
    library_->changed.notify_all();
  }

 private:
  std::shared_ptr<Library> library_;
  bool woken_ = false;  // under the library's mutex
};

std::atomic<int> started{0};
std::atomic<int> alive{0};
std::atomic<int> most_alive{0};  // threads of the device alive at once, at most

std::thread counted_start(std::function<void()> body) {
  ++started;
  return std::thread([body = std::move(body)] {
    const int now = ++alive;
    int most = most_alive;
    while (now > most && !most_alive.compare_exchange_weak(most, now)) {
    }
    body();
    --alive;
  });
}

class DeviceRunnerTest : public testing::Test {
 protected:
  DeviceRunnerTest() { started = alive = most_alive = 0; }
  // How long `call` took.
  template <typename Call>
  static std::chrono::milliseconds timed(Call&& call) {
    const auto from = Steady::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - from);
  }

  std::shared_ptr<Library> library_ = std::make_shared<Library>();
  std::unique_ptr<DeviceRunner> runner_ = std::make_unique<DeviceRunner>(
      std::make_unique<FakeBackend>(library_), kTimes, counted_start);
};

TEST_F(DeviceRunnerTest, EveryLibraryCallIsMadeOnTheDevicesOwnThread) {
  EXPECT_TRUE(runner_->play(432));
  EXPECT_EQ(runner_->state(), State::playing);
  EXPECT_TRUE(runner_->play(432));  // sounding already: nothing to hand over
  EXPECT_TRUE(runner_->play(440));
  EXPECT_TRUE(runner_->play(0));
  EXPECT_EQ(runner_->state(), State::silent);
  runner_->close();
  EXPECT_EQ(runner_->state(), State::closed);
  EXPECT_THAT(library_->seen(), ElementsAre("open", "start 432", "start 440", "stop", "close"));
  EXPECT_EQ(library_->threads.size(), 1U);
  EXPECT_FALSE(library_->threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(started, 1);
}

TEST_F(DeviceRunnerTest, ASilenceOpensNothing) {
  EXPECT_FALSE(runner_->play(0));
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(runner_->open());
  EXPECT_TRUE(runner_->is_open());
  EXPECT_THAT(library_->seen(), ElementsAre("open"));
}

// A library that hangs in any call costs the caller its bound once; the device is
// then passed over at once, on one thread, until that thread comes back.
TEST_F(DeviceRunnerTest, AStuckDeviceCostsTheBoundOnceAndIsPassedOverUntilItsThreadIsBack) {
  for (const std::string call : {"open", "start", "stop"}) {
    SCOPED_TRACE(call);
    library_ = std::make_shared<Library>();
    runner_ = std::make_unique<DeviceRunner>(std::make_unique<FakeBackend>(library_), kTimes,
                                             counted_start);
    started = alive = most_alive = 0;
    if (call == "stop") {
      ASSERT_TRUE(runner_->play(432));
    }
    library_->hold(call);
    const unsigned hz = call == "stop" ? 0 : 432;
    bool played = true;
    const auto waited = timed([&] { played = runner_->play(hz); });
    EXPECT_FALSE(played);
    EXPECT_GE(waited, kTimes.answer);
    EXPECT_LT(waited, kTimes.answer + 2s);
    EXPECT_EQ(runner_->state(), State::stuck);
    EXPECT_FALSE(runner_->is_open());
    for (int again = 0; again < 3; ++again) {
      EXPECT_LT(timed([&] { played = runner_->play(432); }), kTimes.answer);
      EXPECT_FALSE(played);
      EXPECT_LT(timed([&] { played = runner_->open(); }), kTimes.answer);
      EXPECT_FALSE(played);
    }
    EXPECT_EQ(most_alive, 1);

    // Back from the library: open and silent, the tone it was given up on silenced
    // at once if it started at all, and it serves the next one.
    library_->release();
    ASSERT_TRUE(eventually([&] { return runner_->state() == State::silent; }));
    EXPECT_TRUE(runner_->play(440));
    EXPECT_EQ(most_alive, 1);
    const auto calls = library_->seen();
    EXPECT_EQ(calls.back(), "start 440");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start 432"), call == "open" ? 0 : 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), call == "open" ? 0 : 1);
    // Back and serving, it is a device like any other: let go after its silence, the
    // next tone waits for it to open again.
    ASSERT_TRUE(runner_->play(0));
    ASSERT_TRUE(eventually([&] { return runner_->state() == State::closed; }));
    EXPECT_TRUE(runner_->play(432));
    runner_->close();
  }
}

// A stuck thread that comes back from a failure has closed the device; the next tone
// opens it again, in the background.
TEST_F(DeviceRunnerTest, AStuckCallThatFailsClosesTheDeviceAndTheNextToneOpensIt) {
  library_->hold("open");
  library_->fail("open");
  EXPECT_FALSE(runner_->play(432));
  library_->release();
  ASSERT_TRUE(eventually([&] { return runner_->state() == State::failed; }));
  {
    const std::lock_guard lock(library_->mutex);
    library_->failing.clear();
  }
  EXPECT_FALSE(runner_->play(432));
  ASSERT_TRUE(eventually([&] { return runner_->is_open(); }));
  EXPECT_TRUE(runner_->play(432));
  EXPECT_EQ(most_alive, 1);
  EXPECT_THAT(library_->seen(), ElementsAre("open", "close", "open", "start 432"));
}

// After a failure the device is opened again unwaited for: a library that takes its
// time to fail, again and again, costs the caller nothing after the first time, and
// the device serves once it has opened.
TEST_F(DeviceRunnerTest, AfterAFailureTheDeviceIsOpenedAgainInTheBackground) {
  library_->fail("open");
  ASSERT_FALSE(runner_->play(432));
  {
    const std::lock_guard lock(library_->mutex);
    library_->failing.clear();
  }
  library_->hold("open");
  bool played = true;
  EXPECT_LT(timed([&] { played = runner_->play(432); }), kTimes.answer / 2);
  EXPECT_FALSE(played);
  ASSERT_TRUE(eventually([&] { return library_->is_inside("open"); }));
  EXPECT_LT(timed([&] { played = runner_->play(432); }), kTimes.answer / 2);
  EXPECT_FALSE(played);
  EXPECT_EQ(runner_->state(), State::opening);
  library_->release();
  ASSERT_TRUE(eventually([&] { return runner_->is_open(); }));
  EXPECT_TRUE(runner_->play(440));
  EXPECT_EQ(most_alive, 1);
  // The tones asked for while it opened went elsewhere, and were never sounded here.
  EXPECT_THAT(library_->seen(), ElementsAre("open", "close", "open", "start 440"));
}

struct Failure {
  const char* name;
  const char* call;  // that fails
  std::vector<std::string> calls;
};

class DeviceRunnerFailureTest : public DeviceRunnerTest,
                                public testing::WithParamInterface<Failure> {};

// A device that fails is closed by its thread, which ends; the caller is told at once,
// and the next tone opens it anew.
TEST_P(DeviceRunnerFailureTest, AFailureClosesTheDeviceAndEndsItsThread) {
  const Failure& f = GetParam();
  library_->fail(f.call);
  bool played = true;
  EXPECT_LT(timed([&] {
              played = runner_->play(432);
              if (played && std::string(f.call) == "stop") {
                played = runner_->play(0);
              }
            }),
            kTimes.answer);
  if (std::string(f.call) == "serve") {
    // Found failed while it played: the next call hears of it.
    ASSERT_TRUE(eventually([&] { return runner_->state() == State::failed; }));
  } else {
    EXPECT_FALSE(played);
  }
  EXPECT_EQ(runner_->state(), State::failed);
  EXPECT_FALSE(runner_->is_open());
  // The caller is told before the thread has closed the device.
  EXPECT_TRUE(eventually([&] { return library_->seen() == f.calls; }))
      << testing::PrintToString(library_->seen());
  {
    const std::lock_guard lock(library_->mutex);
    library_->failing.clear();
  }
  // Opened again in the background, and serving once open.
  EXPECT_FALSE(runner_->play(432));
  ASSERT_TRUE(eventually([&] { return runner_->is_open(); }));
  EXPECT_TRUE(runner_->play(432));
  EXPECT_EQ(most_alive, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DeviceRunnerFailureTest,
    testing::Values(Failure{"open", "open", {"open", "close"}},
                    Failure{"start", "start", {"open", "start 432", "close"}},
                    Failure{"stop", "stop", {"open", "start 432", "stop", "close"}},
                    Failure{"serve", "serve", {"open", "start 432", "close"}}),
    [](const testing::TestParamInfo<Failure>& test) { return std::string(test.param.name); });

TEST_F(DeviceRunnerTest, LetGoWithItsThreadAfterTheSilenceAndOpenedAgainByTheNextTone) {
  ASSERT_TRUE(runner_->play(432));
  const auto silent_from = Steady::now();
  ASSERT_TRUE(runner_->play(0));
  ASSERT_TRUE(eventually([&] { return runner_->state() == State::closed; }));
  EXPECT_GE(Steady::now() - silent_from, kTimes.let_go);
  EXPECT_THAT(library_->seen(), ElementsAre("open", "start 432", "stop", "close"));
  EXPECT_TRUE(runner_->play(432));
  EXPECT_EQ(most_alive, 1);
}

TEST_F(DeviceRunnerTest, AToneWithinTheSilenceKeepsTheDevice) {
  ASSERT_TRUE(runner_->play(432));
  ASSERT_TRUE(runner_->play(0));
  std::this_thread::sleep_for(kTimes.let_go / 2);
  ASSERT_TRUE(runner_->play(432));
  std::this_thread::sleep_for(kTimes.let_go);
  EXPECT_EQ(runner_->state(), State::playing);
  EXPECT_EQ(started, 1);
}

// A thread stuck in its library when the device is let go: no second thread starts
// while it is inside, and the caller waits its bound at most.
TEST_F(DeviceRunnerTest, AThreadStuckInItsCloseHoldsOffANewThread) {
  library_->hold("close");
  ASSERT_TRUE(runner_->play(432));
  ASSERT_TRUE(runner_->play(0));
  ASSERT_TRUE(eventually([&] { return library_->is_inside("close"); }));
  bool played = true;
  const auto waited = timed([&] { played = runner_->play(432); });
  EXPECT_FALSE(played);
  EXPECT_LT(waited, kTimes.answer + 2s);
  EXPECT_EQ(started, 1);
  library_->release();
  ASSERT_TRUE(eventually([&] { return runner_->state() == State::closed; }));
  EXPECT_FALSE(runner_->play(432));  // opened again in the background
  ASSERT_TRUE(eventually([&] { return runner_->is_open(); }));
  EXPECT_TRUE(runner_->play(432));
  EXPECT_EQ(most_alive, 1);
}

// The program's end waits its bound at most for a stuck thread, and leaves it the
// backend: no library goes from under a thread that is inside it.
TEST_F(DeviceRunnerTest, TheEndWaitsNotOnAStuckThreadAndLeavesItItsLibrary) {
  ASSERT_TRUE(runner_->play(432));
  library_->hold("stop");
  EXPECT_FALSE(runner_->play(0));
  const auto waited = timed([&] { runner_.reset(); });
  EXPECT_LT(waited, kTimes.answer + 2s);
  EXPECT_FALSE(library_->is_destroyed());
  library_->release();
  // Back from the library, the thread closes the device and frees the backend.
  ASSERT_TRUE(eventually([&] { return library_->is_destroyed(); }));
  EXPECT_EQ(library_->seen().back(), "close");
}

}  // namespace
}  // namespace tone
