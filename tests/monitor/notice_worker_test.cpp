// The notice worker against a backend that can be made to fail or be held inside a
// call, as a bus or a taskbar that hangs: the caller never waits, the latest word is
// shown, a new alarm while the last notice goes is shown, and the end is bounded.

#include "monitor/notice_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using scratch::eventually;
using State = NoticeWorker::State;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr auto kEndWait = 200ms;
// How long a held call or a wait of the stand-in lasts at most: past it the case fails
// and the stand-in answers, rather than hang the run.
constexpr auto kHoldBound = 5s;

// What the test sees of the backend and holds it by; shared, as the backend belongs to
// the worker and may outlive it on a stuck thread.
struct Shell {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;  // "open", "show TITLE", "close", "gone"
  std::set<std::string> failing;   // "ready", "open", "show", "wait"
  std::set<std::string> holding;   // "open", "show", "close": held until let go
  unsigned wakes = 0;
  bool finished = false;
  std::vector<int> finish_waits;  // each end's bound, in ms

  void note(const std::string& call) {
    const std::lock_guard lock(mutex);
    calls.push_back(call);
    changed.notify_all();
  }
  bool fails(const std::string& call) {
    const std::lock_guard lock(mutex);
    return failing.contains(call);
  }
  void hold(const std::string& call) {
    const std::lock_guard lock(mutex);
    holding.insert(call);
  }
  void let_go(const std::string& call) {
    const std::lock_guard lock(mutex);
    holding.erase(call);
    changed.notify_all();
  }
  // A call made: noted, then held while the test holds it.
  void enter(const std::string& call, const std::string& kind) {
    std::unique_lock lock(mutex);
    calls.push_back(call);
    changed.notify_all();
    if (!changed.wait_for(lock, kHoldBound, [&] { return !holding.contains(kind); })) {
      ADD_FAILURE() << call << " held past its bound";
    }
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  // The calls once there are `count`, or whatever came within the bound.
  std::vector<std::string> seen_once(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kHoldBound, [&] { return calls.size() >= count; });
    return calls;
  }
};

class FakeBackend final : public NoticeBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  ~FakeBackend() override { shell_->note("gone"); }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  FakeBackend(FakeBackend&&) = delete;
  FakeBackend& operator=(FakeBackend&&) = delete;

  bool ready() override { return !shell_->fails("ready"); }
  bool open() override {
    shell_->enter("open", "open");
    return !shell_->fails("open");
  }
  bool show(const NoticeText& text) override {
    shell_->enter("show " + text.title + (text.low ? " low" : " high"), "show");
    return !shell_->fails("show");
  }
  void close() override { shell_->enter("close", "close"); }
  bool wait() override {
    Shell& s = *shell_;
    std::unique_lock lock(s.mutex);
    if (s.failing.contains("wait")) {
      return false;
    }
    if (!s.changed.wait_for(lock, kHoldBound, [&s] { return s.wakes > 0; })) {
      ADD_FAILURE() << "the thread was never woken";
    }
    s.wakes = 0;
    return true;
  }
  void wake() override {
    const std::lock_guard lock(shell_->mutex);
    ++shell_->wakes;
    shell_->changed.notify_all();
  }
  void unfinished() override {
    const std::lock_guard lock(shell_->mutex);
    shell_->finished = false;
  }
  void finished() override {
    const std::lock_guard lock(shell_->mutex);
    shell_->finished = true;
    shell_->changed.notify_all();
  }
  bool wait_finished(int ms) override {
    Shell& s = *shell_;
    std::unique_lock lock(s.mutex);
    s.finish_waits.push_back(ms);
    return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&s] { return s.finished; });
  }

 private:
  std::shared_ptr<Shell> shell_;
};

std::atomic<int> threads_started{0};

std::thread start_thread(std::function<void()> body) {
  ++threads_started;
  return std::thread(std::move(body));
}

std::thread no_thread(std::function<void()> /*body*/) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

class NoticeWorkerTest : public testing::Test {
 protected:
  void SetUp() override { threads_started = 0; }

  std::unique_ptr<NoticeWorker> make(platform::StartThread start = start_thread) {
    return std::make_unique<NoticeWorker>(std::make_unique<FakeBackend>(shell_), kEndWait, start);
  }
  bool becomes(const NoticeWorker& worker, State state) {
    return eventually([&] { return worker.state() == state; });
  }

  std::shared_ptr<Shell> shell_ = std::make_shared<Shell>();
};

// One alarm's notice: shown, the latest of the words left while the backend was busy
// shown next (those before it skipped), taken away, and the thread gone with it.
TEST_F(NoticeWorkerTest, ShowsTheLatestWordThenTakesTheNoticeAwayAndEnds) {
  auto worker = make();
  shell_->hold("show");
  worker->show("12%", "low", true);
  ASSERT_THAT(shell_->seen_once(2), ElementsAre("open", "show 12% low"));
  worker->show("11%", "low", true);
  worker->show("10%", "low", true);
  shell_->let_go("show");
  ASSERT_THAT(shell_->seen_once(3), ElementsAre("open", "show 12% low", "show 10% low"));
  EXPECT_EQ(worker->state(), State::showing);
  worker->withdraw();
  ASSERT_TRUE(becomes(*worker, State::idle));
  EXPECT_THAT(shell_->seen(), ElementsAre("open", "show 12% low", "show 10% low", "close"));
  EXPECT_FALSE(worker->failed());
  EXPECT_EQ(threads_started, 1);
}

// The next alarm comes while the last one's notice is being taken away (a shell slow
// to delete its icon): the same thread shows it once the last is gone.
TEST_F(NoticeWorkerTest, ANewAlarmWhileTheLastNoticeIsTakenAwayIsShown) {
  auto worker = make();
  worker->show("12%", "low", true);
  ASSERT_THAT(shell_->seen_once(2), ElementsAre("open", "show 12% low"));
  shell_->hold("close");
  worker->withdraw();
  ASSERT_THAT(shell_->seen_once(3), ElementsAre("open", "show 12% low", "close"));
  worker->show("90%", "high", false);
  shell_->let_go("close");
  EXPECT_THAT(shell_->seen_once(5),
              ElementsAre("open", "show 12% low", "close", "open", "show 90% high"));
  EXPECT_EQ(worker->state(), State::showing);
  EXPECT_EQ(threads_started, 1);
}

// Whatever fails, the thread lets go of what it opened and ends; the worker does not
// try again by itself, and the next word is a new try.
TEST_F(NoticeWorkerTest, AFailureEndsTheThreadAndTheNextShowTriesAgain) {
  const struct {
    const char* failing;
    std::vector<std::string> calls;
    int threads;
  } cases[] = {
      {"ready", {}, 0},  // nowhere to show a notice: no thread at all
      {"open", {"open"}, 1},
      {"show", {"open", "show 12% low", "close"}, 1},
      {"wait", {"open", "show 12% low", "close"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    shell_ = std::make_shared<Shell>();
    threads_started = 0;
    shell_->failing.insert(c.failing);
    auto worker = make();
    worker->show("12%", "low", true);
    ASSERT_TRUE(becomes(*worker, State::failed));
    EXPECT_TRUE(worker->failed());
    EXPECT_EQ(shell_->seen(), c.calls);
    EXPECT_EQ(threads_started, c.threads);

    worker->withdraw();
    EXPECT_EQ(worker->state(), State::idle);
    EXPECT_FALSE(worker->failed());
    shell_->failing.clear();
    worker->show("11%", "low", true);
    std::vector<std::string> again = c.calls;
    again.insert(again.end(), {"open", "show 11% low"});
    EXPECT_EQ(shell_->seen_once(again.size()), again);
  }
}

TEST_F(NoticeWorkerTest, AThreadThatCannotStartFailsTheNotice) {
  auto worker = make(no_thread);
  worker->show("12%", "low", true);
  EXPECT_TRUE(worker->failed());
  const auto start = std::chrono::steady_clock::now();
  worker->end();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndWait) << "waited for no thread";
  EXPECT_THAT(shell_->seen(), IsEmpty());
}

// A backend held in any call holds up only the thread: each call of the caller returns.
TEST_F(NoticeWorkerTest, NoCallOfTheCallerWaitsForAHeldBackend) {
  for (const char* held : {"open", "show", "close"}) {
    SCOPED_TRACE(held);
    shell_ = std::make_shared<Shell>();
    shell_->hold(held);
    auto worker = make();
    auto calls = std::async(std::launch::async, [&worker] {
      for (int alarm = 0; alarm < 2; ++alarm) {
        worker->show("12%", "low", true);
        std::this_thread::sleep_for(20ms);  // time for the thread to get into the backend
        worker->show("11%", "low", true);
        worker->withdraw();
        std::this_thread::sleep_for(20ms);
      }
      worker->show("10%", "low", true);
      return worker->failed();
    });
    ASSERT_EQ(calls.wait_for(kHoldBound / 2), std::future_status::ready)
        << "a call waited on the backend";
    EXPECT_FALSE(calls.get());
    shell_->let_go(held);
    // Let go, it shows the last word.
    EXPECT_TRUE(eventually([this] { return shell_->seen().back() == "show 10% low"; }))
        << testing::PrintToString(shell_->seen());
  }
}

// The end takes the notice away before it returns, and nothing is shown after it.
TEST_F(NoticeWorkerTest, TheEndTakesTheNoticeAwayForGood) {
  auto worker = make();
  worker->show("12%", "low", true);
  ASSERT_THAT(shell_->seen_once(2), ElementsAre("open", "show 12% low"));
  worker->end();
  EXPECT_THAT(shell_->seen(), ElementsAre("open", "show 12% low", "close"));
  EXPECT_EQ(worker->state(), State::ended);
  worker->show("11%", "low", true);
  worker->withdraw();
  EXPECT_EQ(worker->state(), State::ended);
  worker.reset();
  EXPECT_THAT(shell_->seen(), ElementsAre("open", "show 12% low", "close", "gone"));
  EXPECT_EQ(threads_started, 1);
}

// Without a thread at work the end waits for nothing.
TEST_F(NoticeWorkerTest, TheEndWaitsForNoIdleThread) {
  auto worker = make();
  worker->show("12%", "low", true);
  ASSERT_THAT(shell_->seen_once(2), ElementsAre("open", "show 12% low"));
  worker->withdraw();
  ASSERT_TRUE(becomes(*worker, State::idle));
  worker->end();
  EXPECT_THAT(shell_->finish_waits, IsEmpty());
}

// A thread held in its backend at the end: the end gives up after its bound, and the
// worker's end leaves the thread with its backend, which it lets go once back.
TEST_F(NoticeWorkerTest, AStuckThreadHoldsTheEndNoLongerThanItsBound) {
  auto worker = make();
  shell_->hold("show");
  worker->show("12%", "low", true);
  ASSERT_THAT(shell_->seen_once(2), ElementsAre("open", "show 12% low"));
  worker->end();
  EXPECT_THAT(shell_->finish_waits, ElementsAre(kEndWait.count()));
  worker.reset();
  EXPECT_THAT(shell_->seen(), ElementsAre("open", "show 12% low")) << "freed under the thread";
  shell_->let_go("show");
  EXPECT_THAT(shell_->seen_once(4), ElementsAre("open", "show 12% low", "close", "gone"));
}

}  // namespace
}  // namespace monitor
