// What the alarm's notice gives its thread: the words of the notice, no thread where
// there is nowhere to show one, and the failure kept until the notice is withdrawn.

#include "worker/notice_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "worker/virtual_time.h"

namespace worker {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The log of backend calls, shared by a test and the backend it hands over, so the test can still
// read it whatever becomes of the backend. The mutex guards it because calls are recorded while
// the test polls.
struct Shell {
  std::mutex mutex;
  std::vector<std::string> seen;
  bool failing = false;
  // Returns a copy made under the lock, so a matcher can walk it while further calls are being
  // appended.
  std::vector<std::string> all() {
    const std::lock_guard lock(mutex);
    return seen;
  }
};

class RecordedNotice final : public NoticeBackend {
 public:
  RecordedNotice(std::shared_ptr<Shell> shell, Bell& wake)
      : shell_(std::move(shell)), wake_(wake) {}
  bool open() override { return add("open"); }
  // The last word comes from the flag, not the body: title "12%", body "low" and low set give
  // "show 12% low low".
  bool show(const NoticeText& text) override {
    return add("show " + text.title + " " + text.body + (text.low ? " low" : " high"));
  }
  void close() override { add("close"); }
  // A rung bell and a passed deadline both count as success; only a broken wait returns false.
  // Nothing is recorded here, so the expected lists hold no entry for it.
  bool serve(Time until) override { return wake_.wait(until) != Woken::broken; }

 private:
  // Records the call before reporting failure, so a refused open still appears in the log.
  bool add(std::string call) {
    const std::lock_guard lock(shell_->mutex);
    shell_->seen.push_back(std::move(call));
    return !shell_->failing;
  }
  std::shared_ptr<Shell> shell_;
  Bell& wake_;
};

// Counts threads started since the last call to notice(), which resets it.
int threads = 0;
std::thread counted(std::function<void()> body) {
  ++threads;
  return std::thread(std::move(body));
}

std::unique_ptr<NoticeThread> notice(const std::shared_ptr<Shell>& shell, bool anywhere,
                                     const std::shared_ptr<VirtualTime>& time) {
  auto wake = std::make_unique<FakeBell>(time);
  // The backend keeps a reference to this bell. Moving the unique_ptr below leaves the bell at the
  // same address, so the reference stays good.
  auto backend = std::make_unique<RecordedNotice>(shell, *wake);
  threads = 0;
  return std::make_unique<NoticeThread>(
      Parts<NoticeText>{std::move(wake), std::make_unique<FakeBell>(time), std::move(backend)},
      anywhere, std::chrono::milliseconds(1200), counted, std::make_shared<VirtualClock>(time));
}

TEST(NoticeThread, ShowsTheWordsAndTakesThemAway) {
  const auto time = std::make_shared<VirtualTime>();
  const auto shell = std::make_shared<Shell>();
  auto thread = notice(shell, true, time);
  thread->show("12%", "low", true);
  // Waits for both "open" and "show", so the withdrawal cannot overtake the showing.
  ASSERT_TRUE(scratch::eventually([&] { return shell->all().size() == 2; }));
  thread->withdraw();
  ASSERT_TRUE(scratch::eventually([&] { return thread->state() == State::closed; }));
  EXPECT_THAT(shell->all(), ElementsAre("open", "show 12% low low", "close"));
  EXPECT_FALSE(thread->failed());
}

TEST(NoticeThread, NowhereToShowOneStartsNoThreadAndFails) {
  const auto time = std::make_shared<VirtualTime>();
  const auto shell = std::make_shared<Shell>();
  auto thread = notice(shell, false, time);
  thread->show("90%", "high", false);
  EXPECT_TRUE(thread->failed());
  thread->withdraw();
  thread->clean_up();
  EXPECT_EQ(threads, 0);
  EXPECT_THAT(shell->all(), IsEmpty());
}

TEST(NoticeThread, AFailureIsKeptUntilTheNoticeIsWithdrawn) {
  const auto time = std::make_shared<VirtualTime>();
  const auto shell = std::make_shared<Shell>();
  // Set before the notice is built, so no other thread can be reading it yet and no lock is
  // needed.
  shell->failing = true;
  auto thread = notice(shell, true, time);
  thread->show("12%", "low", true);
  ASSERT_TRUE(scratch::eventually([&] { return thread->failed(); }));
  // One try per alarm: a later word of the same alarm opens nothing again.
  thread->show("11%", "low", true);
  EXPECT_TRUE(thread->failed());
  EXPECT_EQ(threads, 1) << "tried again in the same alarm";
  thread->withdraw();
  EXPECT_TRUE(scratch::eventually([&] { return !thread->failed(); }));
  // The refused open is still followed by a close, and neither text reaches the backend.
  EXPECT_THAT(shell->all(), ElementsAre("open", "close"));
}

}  // namespace
}  // namespace worker
