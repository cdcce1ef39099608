// The tone device driven hard from the caller's thread while its own thread feeds it: tones
// started, changed, silenced, the device closed and reopened and destroyed, in quick
// and irregular succession. ALSA's "null" device takes samples like a real one. Built
// with ThreadSanitizer (BM_SANITIZE=thread) this is where a race between the two
// threads shows; in any build, a device that fails or a feeder left behind does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include "common/start_thread.h"
#include "sound/alsa_library.h"
#include "sound/alsa_tone.h"
#include "thread_count.h"
#include "tone/tone_thread.h"

namespace platform {
namespace {

using scratch::idle_threads;
using scratch::threads_settle_to;

// The device as the program has it, but for the bound on the caller's waits: this is
// about races, and a sanitizer's build may be slow to answer.
std::unique_ptr<tone::ToneThread> null_device() {
  worker::Rules rules = tone::kToneRules;
  rules.answer = std::chrono::seconds(10);
  return std::make_unique<tone::ToneThread>(alsa_tone("null", std::make_unique<AlsaLibrary>()),
                                            start_thread, rules);
}

class Steps {
 public:
  std::uint32_t draw(std::uint32_t count) { return static_cast<std::uint32_t>(rng_() % count); }
  // A short, irregular pause, so that calls land at every point of the feeder's loop.
  void pause() { std::this_thread::sleep_for(std::chrono::microseconds(draw(300))); }

 private:
  std::mt19937 rng_{4321U};
};

TEST(AlsaToneStress, RapidStartsChangesStopsAndReopensWhileTheFeederRuns) {
  const std::size_t before = idle_threads();
  const auto tone = null_device();
  ASSERT_TRUE(tone->open());
  Steps steps;
  for (int step = 0; step < 4000; ++step) {
    switch (steps.draw(10)) {
      case 0:
      case 1:
      case 2:
      case 3:  // a start, or a change of a sounding tone
        ASSERT_TRUE(tone->play(37 + steps.draw(20000))) << "step " << step;
        break;
      case 4:
      case 5:
        ASSERT_TRUE(tone->play(0)) << "step " << step;
        break;
      case 6:
        tone->close();
        ASSERT_TRUE(tone->open()) << "step " << step;
        break;
      default:
        steps.pause();
        break;
    }
  }
  tone->close();
  EXPECT_TRUE(threads_settle_to(before)) << "a feeder outlived its device";
}

TEST(AlsaToneStress, DestroyedWhileSounding) {
  const std::size_t before = idle_threads();
  Steps steps;
  for (int round = 0; round < 300; ++round) {
    const auto tone = null_device();
    ASSERT_TRUE(tone->open()) << "round " << round;
    ASSERT_TRUE(tone->play(200 + steps.draw(2000))) << "round " << round;
    if (steps.draw(2) == 0) {
      steps.pause();
    }
  }
  EXPECT_TRUE(threads_settle_to(before)) << "a feeder outlived its device";
}

}  // namespace
}  // namespace platform
