#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "seam/services.h"

namespace {

struct Counted final : platform::EndCleanup {
  std::atomic<int> runs{0};
  void clean_up() noexcept override { ++runs; }
};

// However many ends come, from however many threads, the clean-up runs once; one taken
// off runs never.
TEST(CleanupOnce, RunsOnceForTheFirstEndAndNeverOnceTakenOff) {
  Counted cleanup;
  platform::CleanupOnce once;
  once.set(&cleanup);
  std::thread other([&once] { once.run(); });
  once.run();
  other.join();
  once.run();
  EXPECT_EQ(cleanup.runs, 1) << "an end after the first ran the clean-up again";

  Counted gone;
  once.set(&gone);
  once.set(nullptr);
  once.run();
  EXPECT_EQ(gone.runs, 0) << "a clean-up taken off still ran";
}

}  // namespace
