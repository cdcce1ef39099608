#include "sound/wave_out_tone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tone/tone_table.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A sound device that keeps to waveOut's rules: a header must be prepared before it
// is written and cannot be unprepared while the device still holds it. It records
// each call and keeps a copy of what it was given to play.
class RecordingWaveOut final : public platform::WaveOut {
 public:
  MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& wanted) override {
    calls.emplace_back("open");
    if (open_result == MMSYSERR_NOERROR) {
      *device = kDevice;
      format = wanted;
      is_open = true;
    }
    return open_result;
  }
  MMRESULT prepare(HWAVEOUT device, WAVEHDR& header) override {
    calls.emplace_back("prepare");
    if (!owns(device) || prepare_result != MMSYSERR_NOERROR) {
      return owns(device) ? prepare_result : MMSYSERR_INVALHANDLE;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT write(HWAVEOUT device, WAVEHDR& header) override {
    calls.emplace_back("write");
    if (!owns(device) || (header.dwFlags & WHDR_PREPARED) == 0) {
      return WAVERR_UNPREPARED;
    }
    if (write_result != MMSYSERR_NOERROR) {
      return write_result;
    }
    header.dwFlags |= WHDR_INQUEUE;
    held = &header;
    const auto* data = reinterpret_cast<const std::int16_t*>(header.lpData);
    played.assign(data, data + (header.dwBufferLength / sizeof(std::int16_t)));
    flags = header.dwFlags;
    loops = header.dwLoops;
    return MMSYSERR_NOERROR;
  }
  MMRESULT reset(HWAVEOUT device) override {
    calls.emplace_back("reset");
    if (!owns(device)) {
      return MMSYSERR_INVALHANDLE;
    }
    // A reset that fails leaves the buffer with the device, which may go on using it.
    if (reset_result != MMSYSERR_NOERROR) {
      return reset_result;
    }
    if (held != nullptr) {
      held->dwFlags = (held->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
      held = nullptr;
    }
    return MMSYSERR_NOERROR;
  }
  MMRESULT unprepare(HWAVEOUT device, WAVEHDR& header) override {
    calls.emplace_back("unprepare");
    if (!owns(device)) {
      return MMSYSERR_INVALHANDLE;
    }
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
      return WAVERR_STILLPLAYING;
    }
    if (unprepare_result != MMSYSERR_NOERROR) {
      return unprepare_result;
    }
    header.dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
  }
  MMRESULT close(HWAVEOUT device) override {
    calls.emplace_back("close");
    if (!owns(device)) {
      return MMSYSERR_INVALHANDLE;
    }
    if (held != nullptr) {
      return WAVERR_STILLPLAYING;
    }
    is_open = false;
    return MMSYSERR_NOERROR;
  }

  // Nothing left behind: the device closed and no buffer with it.
  [[nodiscard]] bool released() const { return !is_open && held == nullptr; }

  MMRESULT open_result = MMSYSERR_NOERROR;
  MMRESULT prepare_result = MMSYSERR_NOERROR;
  MMRESULT write_result = MMSYSERR_NOERROR;
  MMRESULT reset_result = MMSYSERR_NOERROR;
  MMRESULT unprepare_result = MMSYSERR_NOERROR;
  std::vector<std::string> calls;
  WAVEFORMATEX format{};
  std::vector<std::int16_t> played;
  DWORD flags = 0;
  DWORD loops = 0;
  WAVEHDR* held = nullptr;
  bool is_open = false;

 private:
  [[nodiscard]] bool owns(HWAVEOUT device) const { return is_open && device == kDevice; }
  inline static const HWAVEOUT kDevice = reinterpret_cast<HWAVEOUT>(0x1234);
};

// How far the buffer, played over and over, strays from a clean sine of `hz`.
double worst_error_over_two_passes(const std::vector<std::int16_t>& samples, unsigned hz) {
  double worst = 0;
  for (std::size_t i = 0; i < 2 * samples.size(); ++i) {
    const double ideal = 16384.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) /
                                            tone::kSampleRate);
    worst = std::max(worst, std::abs(samples[i % samples.size()] - ideal));
  }
  return worst;
}

TEST(WaveOutTone, PlaysOneLoopedBufferOfWholePeriodsAndReturns) {
  RecordingWaveOut device;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  ASSERT_TRUE(tone.open());
  EXPECT_EQ(device.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(device.format.nChannels, 1);
  EXPECT_EQ(device.format.nSamplesPerSec, 48000U);
  EXPECT_EQ(device.format.wBitsPerSample, 16);
  EXPECT_EQ(device.format.nBlockAlign, 2);
  EXPECT_EQ(device.format.nAvgBytesPerSec, 96000U);

  ASSERT_TRUE(tone.start(432));
  EXPECT_THAT(device.calls, ElementsAre("open", "prepare", "write"));
  EXPECT_EQ(device.flags & (WHDR_BEGINLOOP | WHDR_ENDLOOP),
            static_cast<DWORD>(WHDR_BEGINLOOP | WHDR_ENDLOOP));
  EXPECT_GE(device.loops, 100'000U);
  EXPECT_EQ(device.played.size(), 3000U);  // 27 periods
  EXPECT_EQ(device.played[0], 0);
  // The join of the loop is as clean as the rest of it.
  EXPECT_LE(worst_error_over_two_passes(device.played, 432), 2.0);
}

TEST(WaveOutTone, ANewPitchReplacesTheLoop) {
  RecordingWaveOut device;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  ASSERT_TRUE(tone.open());
  ASSERT_TRUE(tone.start(432));
  device.calls.clear();
  ASSERT_TRUE(tone.start(1000));
  EXPECT_THAT(device.calls, ElementsAre("reset", "unprepare", "prepare", "write"));
  EXPECT_LE(worst_error_over_two_passes(device.played, 1000), 2.0);
}

TEST(WaveOutTone, SilenceResetsTheDeviceAndKeepsItOpen) {
  RecordingWaveOut device;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  ASSERT_TRUE(tone.open());
  ASSERT_TRUE(tone.stop());  // already silent: nothing to do
  EXPECT_THAT(device.calls, ElementsAre("open"));
  ASSERT_TRUE(tone.start(432));
  device.calls.clear();
  ASSERT_TRUE(tone.stop());
  EXPECT_THAT(device.calls, ElementsAre("reset", "unprepare"));
  EXPECT_EQ(device.held, nullptr);
  EXPECT_TRUE(device.is_open);
  device.calls.clear();
  ASSERT_TRUE(tone.start(432));  // the same pitch again starts again
  EXPECT_THAT(device.calls, ElementsAre("prepare", "write"));
}

TEST(WaveOutTone, CloseStopsAndReleasesWhateverItIsDoing) {
  RecordingWaveOut device;
  {
    platform::Doorbell bell;
    ASSERT_TRUE(bell.open());
    platform::WaveOutTone tone(device, bell);
    tone.close();  // never opened
    EXPECT_THAT(device.calls, IsEmpty());
    ASSERT_TRUE(tone.open());
    ASSERT_TRUE(tone.start(432));
    tone.close();
    EXPECT_TRUE(device.released());
    EXPECT_FALSE(tone.start(432));  // closed until opened again
    ASSERT_TRUE(tone.open());
    ASSERT_TRUE(tone.start(432));
  }  // and so does the end of its life
  EXPECT_TRUE(device.released());
}

struct FailureCase {
  const char* name;
  MMRESULT RecordingWaveOut::*result;
  bool fails_at_stop;  // the failure shows when the tone stops, not when it starts
};

class Failures : public testing::TestWithParam<FailureCase> {};

// A device that failed is let go whole by the close its thread makes next, so the
// program's next tone opens it afresh.
TEST_P(Failures, LeaveNothingOnceClosed) {
  const FailureCase& c = GetParam();
  RecordingWaveOut device;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  ASSERT_TRUE(tone.open());
  device.*c.result = MMSYSERR_ERROR;
  if (c.fails_at_stop) {
    ASSERT_TRUE(tone.start(432));
    EXPECT_FALSE(tone.stop());
  } else {
    EXPECT_FALSE(tone.start(432));
  }
  tone.close();
  EXPECT_TRUE(device.released());
  device.*c.result = MMSYSERR_NOERROR;
  ASSERT_TRUE(tone.open());
  EXPECT_TRUE(tone.start(432));
}

INSTANTIATE_TEST_SUITE_P(
    WaveOutTone, Failures,
    testing::Values(FailureCase{"Prepare", &RecordingWaveOut::prepare_result, false},
                    FailureCase{"Write", &RecordingWaveOut::write_result, false},
                    FailureCase{"Unprepare", &RecordingWaveOut::unprepare_result, true}),
    [](const testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// A device that will not stop may still be reading the buffer and writing the header:
// neither is unprepared nor freed, nor the handle closed, until a reset succeeds.
TEST(WaveOutTone, ADeviceThatWillNotStopKeepsItsBufferUntilAResetWorks) {
  RecordingWaveOut device;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  ASSERT_TRUE(tone.open());
  ASSERT_TRUE(tone.start(432));
  const WAVEHDR* header = device.held;
  device.reset_result = MMSYSERR_ERROR;
  device.calls.clear();
  // The calls its thread makes after a failure: close, then open again later, and
  // close once that fails; the device never stops.
  EXPECT_FALSE(tone.stop());
  tone.close();
  EXPECT_FALSE(tone.open());
  tone.close();
  EXPECT_THAT(device.calls, ElementsAre("reset", "reset", "reset", "reset"));
  EXPECT_EQ(device.held, header);
  EXPECT_TRUE(device.is_open);

  device.reset_result = MMSYSERR_NOERROR;
  device.calls.clear();
  ASSERT_TRUE(tone.open());  // let go at last, and opened afresh
  EXPECT_THAT(device.calls, ElementsAre("reset", "unprepare", "close", "open"));
  EXPECT_TRUE(tone.start(432));
  tone.close();
  EXPECT_TRUE(device.released());
}

TEST(WaveOutTone, ADeviceThatWillNotStopKeepsTheBufferPastTheToneDevicesEnd) {
  RecordingWaveOut device;
  std::vector<std::int16_t> queued;
  {
    platform::Doorbell bell;
    ASSERT_TRUE(bell.open());
    platform::WaveOutTone tone(device, bell);
    ASSERT_TRUE(tone.open());
    ASSERT_TRUE(tone.start(432));
    queued = device.played;
    device.reset_result = MMSYSERR_ERROR;
    device.calls.clear();
  }
  EXPECT_THAT(device.calls, ElementsAre("reset"));
  // What the device holds is still there, as it was handed over.
  ASSERT_NE(device.held, nullptr);
  EXPECT_NE(device.held->dwFlags & WHDR_PREPARED, 0U);
  const auto* data = reinterpret_cast<const std::int16_t*>(device.held->lpData);
  EXPECT_EQ(std::vector<std::int16_t>(data, data + queued.size()), queued);
}

TEST(WaveOutTone, ADeviceThatWillNotOpenHoldsNothing) {
  RecordingWaveOut device;
  device.open_result = MMSYSERR_NODRIVER;
  platform::Doorbell bell;
  ASSERT_TRUE(bell.open());
  platform::WaveOutTone tone(device, bell);
  EXPECT_FALSE(tone.open());
  tone.close();  // as its thread does after a failed open
  EXPECT_THAT(device.calls, ElementsAre("open"));
  device.open_result = MMSYSERR_NOERROR;
  EXPECT_TRUE(tone.open());
}

}  // namespace
