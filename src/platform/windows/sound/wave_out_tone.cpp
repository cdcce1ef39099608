#include "sound/wave_out_tone.h"

#include <utility>

#include "tone/tone_table.h"

namespace platform {

namespace {

// The loop's length to aim for, in samples: short, and long enough to be near a whole
// number of the table's blocks.
constexpr std::size_t kLoopSamples = tone::kSampleRate * 60 / 1000;
// Far more passes over the buffer than any tone lasts: about 17 hours of it.
constexpr DWORD kLoops = 1'000'000;

WAVEFORMATEX mono_16_bit() {
  return {.wFormatTag = WAVE_FORMAT_PCM,
          .nChannels = 1,
          .nSamplesPerSec = tone::kSampleRate,
          .nAvgBytesPerSec = tone::kSampleRate * sizeof(std::int16_t),
          .nBlockAlign = sizeof(std::int16_t),
          .wBitsPerSample = 16,
          .cbSize = 0};
}

}  // namespace

WaveOutTone::WaveOutTone(WaveOut& wave_out, Doorbell& bell) : wave_out_(wave_out), bell_(bell) {}

WaveOutTone::~WaveOutTone() {
  close();
  if (queued_) {
    // The device would not stop and may still read the buffer and write the header:
    // they are left to it, as is the handle, rather than freed under it.
    static_cast<void>(loop_.release());
  }
}

bool WaveOutTone::open() {
  // A device that would not stop is asked again, and let go once it has.
  close();
  if (device_ != nullptr) {
    return false;
  }
  const WAVEFORMATEX format = mono_16_bit();
  if (wave_out_.open(&device_, format) != MMSYSERR_NOERROR) {
    device_ = nullptr;
    return false;
  }
  return true;
}

bool WaveOutTone::start(unsigned hz) {
  if (!stop()) {
    return false;
  }
  // Whole periods from a zero crossing: no click at either end nor at the join.
  loop_->table.set(hz, kLoopSamples);
  const std::span<const std::int16_t> samples = loop_->table.loop(kLoopSamples);

  WAVEHDR& header = loop_->header;
  header = WAVEHDR{};
  // The device only reads what an output header points to.
  header.lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(samples.data()));
  header.dwBufferLength = static_cast<DWORD>(samples.size_bytes());
  header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  header.dwLoops = kLoops;
  if (wave_out_.prepare(device_, header) != MMSYSERR_NOERROR) {
    return false;
  }
  queued_ = true;
  return wave_out_.write(device_, header) == MMSYSERR_NOERROR;
}

// Stops the tone now and takes the buffer back; the device stays open. False when the
// device failed; if it would not stop, the buffer stays queued with it.
bool WaveOutTone::stop() {
  if (!queued_) {
    return true;
  }
  // The device must let go of the buffer before it can be unprepared.
  if (wave_out_.reset(device_) != MMSYSERR_NOERROR) {
    return false;
  }
  queued_ = false;
  return wave_out_.unprepare(device_, loop_->header) == MMSYSERR_NOERROR;
}

void WaveOutTone::close() {
  if (device_ == nullptr) {
    return;
  }
  static_cast<void>(stop());
  // One that would not stop keeps its handle and the buffer, for `open` to try again.
  if (queued_) {
    return;
  }
  // A handle that will not close once silent leaves nothing more to try.
  static_cast<void>(wave_out_.close(device_));
  device_ = nullptr;
}

// The device loops the buffer by itself: there is nothing to do but wait.
bool WaveOutTone::serve(worker::Time until) { return bell_.wait(until) != worker::Woken::broken; }

worker::Parts<unsigned> wave_out_tone(WaveOut& wave_out) {
  return worker::parts_of<Doorbell, WaveOutTone>(wave_out);
}

}  // namespace platform
