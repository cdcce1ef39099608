// What a tone device gives its thread: a tone is a start, a silence a stop, and a
// silence opens nothing.

#include "tone/tone_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "worker/virtual_time.h"

namespace tone {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Runs a ToneThread on virtual time over a backend that only logs its calls as text, so a test can
// compare everything the backend was asked to do with one ordered list. The fixture and the
// backend share the log, whose lock lets one thread append while another reads. Thread starts are
// tallied separately, through the function the device is given to make its threads.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(std::string call) {
    const std::lock_guard lock(mutex);
    seen.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a matcher can walk it while calls are still being
  // added.
  std::vector<std::string> all() {
    const std::lock_guard lock(mutex);
    return seen;
  }
};

class RecordedTone final : public ToneBackend {
 public:
  RecordedTone(std::shared_ptr<Calls> calls, worker::Bell& wake)
      : calls_(std::move(calls)), wake_(wake) {}
  bool open() override {
    calls_->add("open");
    return true;
  }
  bool start(unsigned hz) override {
    calls_->add("start " + std::to_string(hz));
    return true;
  }
  bool stop() override {
    calls_->add("stop");
    return true;
  }
  void close() override { calls_->add("close"); }
  // A ring and a passed deadline both count as success; only a broken bell gives false.
  bool serve(worker::Time until) override { return wake_.wait(until) != worker::Woken::broken; }

 private:
  std::shared_ptr<Calls> calls_;
  worker::Bell& wake_;
};

// Outlives each fixture, so the constructor sets it back to 0.
int threads = 0;
std::thread counted(std::function<void()> body) {
  ++threads;
  return std::thread(std::move(body));
}

class ToneThreadTest : public testing::Test {
 protected:
  ToneThreadTest() {
    auto wake = std::make_unique<worker::FakeBell>(time_);
    // Must come before `wake` is moved from: the backend keeps a reference to the bell, which
    // stays valid because the move hands over the pointer, not the bell.
    auto backend = std::make_unique<RecordedTone>(calls_, *wake);
    device_ = std::make_unique<ToneThread>(
        worker::Parts<unsigned>{std::move(wake), std::make_unique<worker::FakeBell>(time_),
                                std::move(backend)},
        counted, kToneRules, std::make_shared<worker::VirtualClock>(time_));
    threads = 0;
  }

  std::shared_ptr<worker::VirtualTime> time_ = std::make_shared<worker::VirtualTime>();
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::unique_ptr<ToneThread> device_;
};

TEST_F(ToneThreadTest, ASilenceOpensNothing) {
  EXPECT_FALSE(device_->play(0));
  EXPECT_FALSE(device_->is_open());
  EXPECT_EQ(threads, 0);
  EXPECT_THAT(calls_->all(), IsEmpty());
}

TEST_F(ToneThreadTest, AToneIsAStartAndASilenceAStopOnTheOpenDevice) {
  ASSERT_TRUE(device_->play(440));
  EXPECT_TRUE(device_->is_open());
  ASSERT_TRUE(device_->play(0));
  ASSERT_TRUE(device_->play(880));
  device_->close();
  EXPECT_FALSE(device_->is_open());
  // No "stop" comes between "start 880" and "close": closing while a tone sounds goes straight to
  // the backend's close.
  EXPECT_THAT(calls_->all(), ElementsAre("open", "start 440", "stop", "start 880", "close"));
  EXPECT_EQ(threads, 1);
}

}  // namespace
}  // namespace tone
