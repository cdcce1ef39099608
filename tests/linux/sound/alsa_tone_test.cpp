// The ALSA tone device, ALSA's backend on its runner as the program has it, on ALSA's
// own stand-ins: the "null" PCM takes samples like a
// card, and the "file" PCM shows when the device is open, as it holds its file open.
// A wrapped library counts the calls that matter and makes the device fail on demand.

#include "sound/alsa_tone.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/start_thread.h"
#include "console/console_window.h"
#include "eventually.h"
#include "fakes.h"
#include "open_descriptors.h"
#include "sound/alsa_library.h"
#include "thread_count.h"
#include "tone/tone_chooser.h"
#include "tone/tone_thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using scratch::idle_threads;
using scratch::thread_count;
using scratch::threads_settle_to;

using scratch::eventually;

bool libasound_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libasound.so") != std::string::npos) return true;
  }
  return false;
}

// What the wrapped library saw; plain function pointers reach it only as globals.
struct Calls {
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> writes{0};
  std::atomic<int> drops{0};
  std::atomic<int> pauses{0};  // asked to pause, and to go on from a pause
  std::atomic<int> resumes{0};
  std::atomic<long> held{-1};       // when not -1, what the device holds unplayed
  snd_pcm_uframes_t buffer = 0;     // the queue the device was set up with
  std::atomic<int> write_error{0};  // returned by every write while not 0
  std::atomic<int> looks{0};        // at the device's poll descriptors' results
  std::atomic<bool> frozen{false};  // the device holds what it is given and plays none
  int room_fd = -1;                 // with `room`: polled in place of the device's own
  unsigned queue_us = 0;            // when not 0, the queue the device is set up with
  // Every write: the frames it asked for, and when.
  struct Write {
    snd_pcm_uframes_t frames;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Write> log;
  std::vector<Write> written() {
    const std::lock_guard lock(mutex);
    return log;
  }
};
Calls calls;
AlsaFunctions real{};

int counted_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  ++calls.opens;
  return real.pcm_open(pcm, name, stream, mode);
}
int counted_close(snd_pcm_t* pcm) {
  ++calls.closes;
  return real.pcm_close(pcm);
}
snd_pcm_sframes_t counted_writei(snd_pcm_t* pcm, const void* samples, snd_pcm_uframes_t n) {
  ++calls.writes;
  {
    const std::lock_guard lock(calls.mutex);
    calls.log.push_back({n, std::chrono::steady_clock::now()});
  }
  if (const int error = calls.write_error.load(); error != 0) return error;
  return real.pcm_writei(pcm, samples, n);
}
int sized_set_params(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                     unsigned int channels, unsigned int rate, int resample, unsigned int latency) {
  return real.pcm_set_params(pcm, format, access, channels, rate, resample,
                             calls.queue_us != 0 ? calls.queue_us : latency);
}
int frozen_delay(snd_pcm_t* pcm, snd_pcm_sframes_t* held) {
  if (calls.frozen) {
    *held = 36000;
    return 0;
  }
  return real.pcm_delay(pcm, held);
}
int counted_drop(snd_pcm_t* pcm) {
  ++calls.drops;
  return real.pcm_drop(pcm);
}
int counted_pause(snd_pcm_t* pcm, int enable) {
  ++(enable != 0 ? calls.pauses : calls.resumes);
  return real.pcm_pause(pcm, enable);
}
int noted_get_params(snd_pcm_t* pcm, snd_pcm_uframes_t* buffer, snd_pcm_uframes_t* period) {
  const int got = real.pcm_get_params(pcm, buffer, period);
  calls.buffer = *buffer;
  return got;
}
snd_pcm_sframes_t held_avail(snd_pcm_t* pcm) {
  if (const long held = calls.held; held >= 0) {
    return static_cast<snd_pcm_sframes_t>(calls.buffer) - held;
  }
  return real.pcm_avail(pcm);
}
int held_delay(snd_pcm_t* pcm, snd_pcm_sframes_t* held) {
  if (calls.held >= 0) {
    *held = calls.held;
    return 0;
  }
  return frozen_delay(pcm, held);
}

// A device whose room the test gives: readable `room_fd` means room for a write.
int room_count(snd_pcm_t* /*pcm*/) { return 1; }
int room_descriptors(snd_pcm_t* /*pcm*/, pollfd* fds, unsigned int space) {
  if (space < 1) return 0;
  fds[0] = {calls.room_fd, POLLIN, 0};
  return 1;
}
int room_revents(snd_pcm_t* /*pcm*/, pollfd* fds, unsigned int /*nfds*/, unsigned short* revents) {
  ++calls.looks;
  *revents = (fds[0].revents & POLLIN) != 0 ? POLLOUT : 0;
  return 0;
}

// libasound itself, with those four calls passing through the counters; with `room`,
// the device's readiness is the test's.
class CountedAlsa final : public AlsaLibrary {
 public:
  explicit CountedAlsa(bool room = false) : room_(room) {}
  const AlsaFunctions* load() override {
    const AlsaFunctions* loaded = AlsaLibrary::load();
    if (loaded == nullptr) return nullptr;
    real = *loaded;
    wrapped_ = real;
    wrapped_.pcm_open = counted_open;
    wrapped_.pcm_close = counted_close;
    wrapped_.pcm_writei = counted_writei;
    wrapped_.pcm_drop = counted_drop;
    wrapped_.pcm_delay = held_delay;
    wrapped_.pcm_set_params = sized_set_params;
    wrapped_.pcm_get_params = noted_get_params;
    wrapped_.pcm_pause = counted_pause;
    wrapped_.pcm_avail = held_avail;
    if (room_) {
      wrapped_.pcm_poll_descriptors_count = room_count;
      wrapped_.pcm_poll_descriptors = room_descriptors;
      wrapped_.pcm_poll_descriptors_revents = room_revents;
    }
    return &wrapped_;
  }

 private:
  bool room_;
  AlsaFunctions wrapped_{};
};

class AlsaToneTest : public testing::Test {
 protected:
  void SetUp() override {
    calls.opens = calls.closes = calls.writes = calls.drops = calls.write_error = 0;
    calls.pauses = calls.resumes = 0;
    calls.held = -1;
    calls.looks = 0;
    calls.frozen = false;
    calls.queue_us = 0;
    const std::lock_guard lock(calls.mutex);
    calls.log.clear();
  }
  void TearDown() override { std::filesystem::remove(file_); }

  // How many of this process's descriptors are open on the "file" PCM's file.
  [[nodiscard]] int held() const {
    return static_cast<int>(std::ranges::count(scratch::open_descriptors(), file_.string()));
  }

  // One file per process: ctest may run two of these tests at once.
  const std::filesystem::path file_ =
      testing::TempDir() + "alsa_tone_samples_" + std::to_string(getpid()) + ".raw";
  const std::string file_pcm_ = "file:FILE=" + file_.string();

  // The device on `pcm`; with `room`, the device's readiness is the test's.
  static std::unique_ptr<tone::ToneThread> device(
      const std::string& pcm, std::chrono::milliseconds let_go = tone::kToneRules.let_go,
      bool room = false) {
    worker::Rules rules = tone::kToneRules;
    rules.let_go = let_go;
    return std::make_unique<tone::ToneThread>(
        alsa_tone(pcm.c_str(), std::make_unique<CountedAlsa>(room)), start_thread, rules);
  }
};

TEST_F(AlsaToneTest, DeviceThatCannotOpenSaysSoQuietly) {
  testing::internal::CaptureStderr();
  {
    const auto tone = device("nonexistent_pcm_xyz");
    EXPECT_FALSE(tone->open());
    EXPECT_FALSE(libasound_mapped());  // nothing held while there is no device
    EXPECT_FALSE(tone->play(432));
    EXPECT_FALSE(tone->open());
    tone->close();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(libasound_mapped());
}

// An alarm's tones and pauses (100 ms), and the pause between two alarms (about
// 1.1 s), on one opening of the device, fed by one thread.
TEST_F(AlsaToneTest, HeldOpenThroughTonesAndAnAlarmsSilences) {
  const std::size_t idle = idle_threads();
  const auto tone = device(file_pcm_);
  ASSERT_TRUE(tone->open());
  EXPECT_EQ(held(), 1);
  for (const auto silence : {100ms, 100ms, 1100ms, 100ms}) {
    ASSERT_TRUE(tone->play(432));
    ASSERT_TRUE(tone->play(880));  // a change of tone, not a second feeder
    EXPECT_EQ(thread_count(), idle + 1);
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tone->play(0));
    EXPECT_TRUE(tone->play(0));  // silence while silent
    std::this_thread::sleep_for(silence);
    EXPECT_TRUE(tone->is_open());
    EXPECT_EQ(held(), 1) << "after a silence of " << silence.count() << " ms";
  }
  EXPECT_EQ(calls.opens, 1);
  EXPECT_EQ(calls.closes, 0);
  EXPECT_EQ(thread_count(), idle + 1);
  tone->close();
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(calls.closes, 1);
  EXPECT_TRUE(threads_settle_to(idle));
  EXPECT_FALSE(tone->play(0));  // closed by the caller: nothing to silence
  EXPECT_EQ(held(), 0);
}

// After the silence the device, its feeder and the library go, neither sooner nor much
// later; the device is then closed, and the next open brings them back.
TEST_F(AlsaToneTest, LetGoAfterTheSilenceAndOpenedAgainByTheNextOpen) {
  const std::size_t idle = idle_threads();
  const auto tone = device(file_pcm_, 300ms);
  ASSERT_TRUE(tone->open());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tone->play(432));
    std::this_thread::sleep_for(400ms);  // a tone longer than the silence allowed
    EXPECT_EQ(held(), 1) << "round " << round;
    // Timed from before the call: the device may start counting before it returns.
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(tone->play(0));
    ASSERT_TRUE(eventually([&] { return held() == 0; })) << "round " << round;
    const auto let_go = std::chrono::steady_clock::now() - silent;
    EXPECT_GE(let_go, 300ms) << "round " << round;
    EXPECT_LT(let_go, 1300ms) << "round " << round;
    EXPECT_FALSE(tone->is_open());
    EXPECT_FALSE(tone->play(0)) << "a device let go is closed";
    EXPECT_TRUE(threads_settle_to(idle)) << "round " << round;
    EXPECT_FALSE(libasound_mapped()) << "round " << round;
    EXPECT_EQ(calls.closes, round + 1);
    ASSERT_TRUE(tone->open());
  }
  ASSERT_TRUE(tone->play(432));
  EXPECT_EQ(held(), 1);
  EXPECT_TRUE(libasound_mapped());
  EXPECT_EQ(calls.opens, 3);
}

// A device opened and never played is let go all the same.
TEST_F(AlsaToneTest, OpenedAndNeverPlayedIsLetGo) {
  const std::size_t idle = idle_threads();
  const auto tone = device(file_pcm_, 100ms);
  ASSERT_TRUE(tone->open());
  EXPECT_TRUE(eventually([&] { return held() == 0; }));
  EXPECT_TRUE(threads_settle_to(idle));
  EXPECT_FALSE(tone->is_open());
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  EXPECT_EQ(held(), 1);
}

// A stop drops the queue, and the feeder writes nothing more until the next tone,
// which it feeds again.
TEST_F(AlsaToneTest, StopDropsTheQueueAndFeedingEndsUntilTheNextTone) {
  // Let go after a silence longer than the spacing of the feeder's writes (half a
  // chunk, 375 ms): by the let-go, the feeder's next write would have come.
  const auto tone = device("null", 600ms);
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  // ALSA's null device always has room: the feeder tops it up every half chunk.
  ASSERT_TRUE(eventually([] { return calls.writes >= 4; }));
  const int drops = calls.drops;
  ASSERT_TRUE(tone->play(0));
  EXPECT_EQ(calls.drops, drops + 1);
  const int writes = calls.writes;
  ASSERT_TRUE(eventually([&] { return !tone->is_open(); })) << "never let go";
  EXPECT_EQ(calls.writes, writes) << "written in the silence";
  ASSERT_TRUE(tone->play(432));
  // The start writes its first chunk, the feeder the rest at once and then tops it up.
  EXPECT_GT(calls.writes, writes);
  EXPECT_TRUE(eventually([&] { return calls.writes >= writes + 4; }))
      << "the feeder did not resume";
}

struct StopCase {
  const char* when;
  bool whole;      // stopped once a tone's worth and its silence are written
  bool plays_out;  // else the stop drops what the device holds
  friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.when; }
};

class AlsaToneStopTest : public AlsaToneTest, public testing::WithParamInterface<StopCase> {
 protected:
  // The frames asked for in the writes from the `from`th on.
  static snd_pcm_uframes_t written_since(std::size_t from) {
    snd_pcm_uframes_t frames = 0;
    const auto writes = calls.written();
    for (std::size_t n = from; n < writes.size(); ++n) frames += writes[n].frames;
    return frames;
  }
};

// A tone is written an alarm's tone ahead (500 ms), then a silence of two periods. A stop
// once that is written lets the end of the tone play out and pauses the device in the
// silence, where the next tone goes on: a sound server's stream is kept, with nothing of
// the tone written past its end. A stop before drops what the device holds: it ends now.
TEST_P(AlsaToneStopTest, OnlyTheEndOfATonesWorthPlaysOut) {
  const StopCase& c = GetParam();
  const auto tone = device("null");
  ASSERT_TRUE(tone->open());
  const snd_pcm_uframes_t silence = calls.buffer / 2;
  calls.held = static_cast<long>(calls.buffer);  // full: the feeder waits for the stop
  const std::size_t before = calls.written().size();
  ASSERT_TRUE(tone->play(432));
  if (c.whole) {
    ASSERT_TRUE(eventually([&] { return written_since(before) >= 24000 + silence; }));
    EXPECT_EQ(written_since(before), 24000 + silence) << "written past the silence";
  }
  const int drops = calls.drops;
  ASSERT_TRUE(tone->play(0));
  if (!c.plays_out) {
    EXPECT_EQ(calls.drops, drops + 1);
    EXPECT_EQ(calls.pauses, 0);
    return;
  }
  EXPECT_EQ(calls.drops, drops) << "dropped though only its end was left";
  EXPECT_TRUE(eventually([] { return calls.pauses == 1; })) << "never paused in the silence";
  const std::size_t paused = calls.written().size();
  calls.held = -1;
  ASSERT_TRUE(tone->play(432));
  EXPECT_EQ(calls.resumes, 1);
  EXPECT_EQ(calls.drops, drops);
  EXPECT_GT(calls.written().size(), paused);
}

INSTANTIATE_TEST_SUITE_P(Stops, AlsaToneStopTest,
                         testing::Values(StopCase{"mid-tone", false, false},
                                         StopCase{"once a tone's worth is written", true, true}));

// The caller times a tone from play()'s return, so play() returns once the sound has
// started: the device's thread writes the first chunk alone (a quarter of the queue,
// the start threshold), and the rest at once, not after the spacing of its writes (half
// a chunk).
TEST_F(AlsaToneTest, StartWritesTheFirstChunkAndThenTheRestAtOnce) {
  using Steady = std::chrono::steady_clock;
  const auto tone = device("null");
  ASSERT_TRUE(tone->open());
  // A tone on a device just opened, and one after a stop, when nothing is written.
  for (const unsigned hz : {432U, 880U}) {
    const std::size_t before = calls.written().size();
    const auto asked = Steady::now();
    ASSERT_TRUE(tone->play(hz));
    const auto returned = Steady::now();
    ASSERT_TRUE(eventually([&] { return calls.written().size() >= before + 2; })) << hz << " Hz";
    const auto writes = calls.written();
    EXPECT_EQ(writes[before].frames, calls.buffer / 4) << hz << " Hz";
    EXPECT_LE(writes[before].at, returned) << hz << " Hz: returned before the sound started";
    EXPECT_LT(writes[before + 1].at - asked,
              std::chrono::microseconds(calls.buffer / 4 * 1'000'000 / 48000 / 2))
        << hz << " Hz";
    ASSERT_TRUE(tone->play(0));
  }
}

// The feeder writes ahead in big pieces: on a device that always has room, a few
// writes a second, not one per period of a small queue.
TEST_F(AlsaToneTest, WritesAheadInFewLargeWrites) {
  const auto tone = device("null");
  ASSERT_TRUE(tone->open());
  const std::size_t before = calls.written().size();
  ASSERT_TRUE(tone->play(432));
  // The start's two writes, then three of the feeder's.
  ASSERT_TRUE(eventually([&] { return calls.written().size() >= before + 5; }));
  ASSERT_TRUE(tone->play(0));
  const auto writes = calls.written();
  const snd_pcm_uframes_t chunk = writes[before].frames;
  for (std::size_t n = before + 2; n < before + 5; ++n) {
    // Each asks for the whole queue, and comes no sooner than half a chunk's time
    // after the last: the device plays that much between two writes.
    EXPECT_GE(writes[n].frames, chunk) << "write " << n - before;
    EXPECT_GE(writes[n].at - writes[n - 1].at,
              std::chrono::microseconds(chunk * 1'000'000 / 48000 / 2) - 1ms)
        << "write " << n - before;
  }
}

// Between writes the feeder sleeps until the device has room: on a short queue, past
// the spacing of its writes, it has not looked at the device once; room wakes it,
// and it writes at once.
TEST_F(AlsaToneTest, FeederSleepsUntilTheDeviceHasRoom) {
  int room[2];
  ASSERT_EQ(pipe2(room, O_NONBLOCK | O_CLOEXEC), 0);
  calls.room_fd = room[0];
  calls.queue_us = 100'000;  // writes spaced about 12 ms apart
  const std::set<std::string> threads = scratch::thread_ids_before_a_start();
  const auto tone = device("null", tone::kToneRules.let_go, true);
  ASSERT_TRUE(tone->open());
  const std::vector<std::string> feeder = scratch::new_threads(threads, scratch::thread_ids());
  ASSERT_EQ(feeder.size(), 1U) << "not one thread for the device";
  const int opened = calls.writes;  // the opening's own, of silence
  ASSERT_TRUE(tone->play(432));
  // The start's two writes: its first chunk, then the rest of the queue.
  ASSERT_TRUE(eventually([&] { return calls.writes >= opened + 2; }));
  const int started = calls.writes;
  // Past the spacing of its writes it waits on the room and its wake-up, for as long
  // as it takes: it does not look at the device again until there is room.
  EXPECT_TRUE(scratch::sleeps_until_woken(feeder[0], 2))
      << "the feeder does not sleep until the device has room";
  EXPECT_EQ(calls.looks, 0);
  EXPECT_EQ(calls.writes, started);
  const auto given = std::chrono::steady_clock::now();
  ASSERT_EQ(write(room[1], "x", 1), 1);
  ASSERT_TRUE(eventually([&] { return calls.writes > started; }));
  EXPECT_LT(std::chrono::steady_clock::now() - given, 250ms);
  EXPECT_EQ(calls.looks, 1);
  char drained = 0;
  ASSERT_EQ(read(room[0], &drained, 1), 1);
  ASSERT_TRUE(tone->play(0));
  tone->close();
  close(room[0]);
  close(room[1]);
}

// On a device with a short queue, a tone that starts well into a silence is fed before
// the queue runs dry, not when the feeder would next have looked.
TEST_F(AlsaToneTest, ShortQueueIsFedFromTheStartOfATone) {
  calls.queue_us = 100'000;
  const std::set<std::string> threads = scratch::thread_ids_before_a_start();
  const auto tone = device("null");
  ASSERT_TRUE(tone->open());
  const std::vector<std::string> feeder = scratch::new_threads(threads, scratch::thread_ids());
  ASSERT_EQ(feeder.size(), 1U) << "not one thread for the device";
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(tone->play(0));
  // Asleep in the silence, on its wake-up alone: past its last look at the device.
  ASSERT_TRUE(scratch::eventually([&] {
    const std::optional<scratch::InPoll> poll = scratch::in_poll(feeder[0]);
    return poll && poll->descriptors == 1;
  })) << "the device's thread never slept in the silence";
  const int before = calls.writes;
  ASSERT_TRUE(tone->play(432));  // returns once the start has written its first chunk
  // The rest follows before the thread sleeps again, not at its next look.
  ASSERT_TRUE(scratch::asleep_in_poll(feeder[0])) << "the device's thread never slept";
  EXPECT_GE(calls.writes, before + 2) << "the rest of the queue waited for a later look";
}

// A device that takes samples and plays none of them (ALSA's plugin for a sound server
// that has frozen) is no device: it does not open, so that the tones fall back to the
// beep instead of going unheard; once it plays again, it opens.
TEST_F(AlsaToneTest, ADeviceThatPlaysNothingOfWhatItTakesDoesNotOpen) {
  using Steady = std::chrono::steady_clock;
  calls.frozen = true;
  const auto tone = device(file_pcm_);
  const auto asked = Steady::now();
  EXPECT_FALSE(tone->play(432));
  EXPECT_TRUE(eventually([&] { return tone->state() == worker::State::failed; }));
  EXPECT_GE(Steady::now() - asked, 1s);
  EXPECT_EQ(calls.opens, 1);
  EXPECT_TRUE(eventually([&] { return held() == 0; }));

  calls.frozen = false;
  EXPECT_FALSE(tone->open());  // opened again in the background
  ASSERT_TRUE(eventually([&] { return tone->is_open(); }));
  EXPECT_TRUE(tone->play(432));
  EXPECT_EQ(held(), 1);
}

struct OpenFailure {
  const char* what;
  bool frozen;  // else there is no such device
  friend std::ostream& operator<<(std::ostream& os, const OpenFailure& c) { return os << c.what; }
};

class AlsaToneOpenFailureTest : public AlsaToneTest,
                                public testing::WithParamInterface<OpenFailure> {};

// The backend on its own, without the thread that closes it after a failure: a failed
// open closes what it opened and unloads libasound.
TEST_P(AlsaToneOpenFailureTest, TheBackendAloneHoldsNothingAfterAFailedOpen) {
  calls.frozen = GetParam().frozen;
  const std::string pcm = GetParam().frozen ? file_pcm_ : "nonexistent_pcm_xyz";
  const worker::Parts<unsigned> parts = alsa_tone(pcm.c_str(), std::make_unique<CountedAlsa>());
  ASSERT_TRUE(parts.wake->open());
  EXPECT_FALSE(parts.backend->open());
  EXPECT_EQ(held(), 0) << "the device left open after the failed open";
  EXPECT_FALSE(libasound_mapped()) << "libasound left loaded after the failed open";
}

INSTANTIATE_TEST_SUITE_P(Failures, AlsaToneOpenFailureTest,
                         testing::Values(OpenFailure{"no such device", false},
                                         OpenFailure{"a device that plays nothing", true}));

struct FailCase {
  const char* when;
  bool while_playing;  // else between tones, with the device open and silent
  friend std::ostream& operator<<(std::ostream& os, const FailCase& c) { return os << c.when; }
};

class AlsaToneFailureTest : public AlsaToneTest, public testing::WithParamInterface<FailCase> {};

// A device that fails while open is closed, and treated as not yet opened: no tone
// plays until the caller opens it again, which opens it anew.
TEST_P(AlsaToneFailureTest, DeviceThatFailsWhileOpenIsClosed) {
  const std::size_t idle = idle_threads();
  const auto tone = device(file_pcm_);
  ASSERT_TRUE(tone->open());
  const int opened = calls.writes;  // the opening's own, of silence
  ASSERT_TRUE(tone->play(432));
  // The start's two writes: the failure comes after them.
  ASSERT_TRUE(eventually([&] { return calls.writes >= opened + 2; }));
  if (!GetParam().while_playing) {
    ASSERT_TRUE(tone->play(0));
  }
  calls.write_error = -EIO;
  if (GetParam().while_playing) {
    // The feeder meets the failure at its next write; the caller learns at its next call.
    ASSERT_TRUE(eventually([&] { return !tone->is_open(); }));
    EXPECT_FALSE(tone->play(0));
  } else {
    EXPECT_FALSE(tone->play(432));
  }
  // The caller is told before the device's thread has closed it.
  EXPECT_TRUE(eventually([&] { return held() == 0; }));
  EXPECT_TRUE(eventually([] { return calls.closes == 1; }));
  EXPECT_TRUE(threads_settle_to(idle));
  EXPECT_FALSE(libasound_mapped());
  EXPECT_FALSE(tone->play(0));  // closed: nothing to silence
  EXPECT_EQ(calls.opens, 1);

  // Opened again in the background; it plays from the next tone.
  calls.write_error = 0;
  EXPECT_FALSE(tone->play(432));
  ASSERT_TRUE(eventually([&] { return tone->is_open(); }));
  EXPECT_TRUE(tone->play(432));
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(calls.opens, 2);
}

INSTANTIATE_TEST_SUITE_P(Failures, AlsaToneFailureTest,
                         testing::Values(FailCase{"while playing", true},
                                         FailCase{"between tones", false}));

// In the window: the tone the device failed on is the fixed-length beep instead, and so
// is the next while the device opens again in the background; the tone after plays.
TEST_F(AlsaToneTest, ToneOnAFailedDeviceFallsBackToTheBeep) {
  fakes::VirtualClock clock;
  fakes::FakeScreen screen;
  fakes::FakeBeeper beeper(clock);
  fakes::FakeEnding ending;
  auto handed_tone = device(file_pcm_);
  const tone::ToneThread* tone = handed_tone.get();  // the speaker's
  tone::ToneChooser speaker(fakes::devices(std::move(handed_tone)), beeper, clock);
  console::Window window({screen, speaker, clock, ending});
  window.SOUND(432);
  window.SOUND(0);
  EXPECT_EQ(held(), 1);
  calls.write_error = -EIO;
  window.SOUND(432);
  EXPECT_THAT(beeper.beeps, testing::ElementsAre(fakes::Beep{0, 432, 1000}));
  EXPECT_TRUE(eventually([&] { return held() == 0; }));
  calls.write_error = 0;
  window.SOUND(0);  // no device is open: the silence is the beep's, which is silent
  window.SOUND(432);
  EXPECT_THAT(beeper.beeps,
              testing::ElementsAre(fakes::Beep{0, 432, 1000}, fakes::Beep{1000, 0, 1000},
                                   fakes::Beep{1000, 432, 1000}));
  ASSERT_TRUE(eventually([&] { return tone->is_open(); }));
  window.SOUND(0);
  window.SOUND(432);
  EXPECT_EQ(beeper.beeps.size(), 4U);  // the last, the silence of a tone no device played
  EXPECT_EQ(beeper.beeps.back(), (fakes::Beep{2000, 0, 1000}));
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(calls.opens, 2);
}

}  // namespace
}  // namespace platform
