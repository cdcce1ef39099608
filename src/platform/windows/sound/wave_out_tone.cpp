#include "sound/wave_out_tone.h"

#include <utility>

#include "tone/oscillator.h"

namespace platform {

namespace {

// The loop's length to aim for: short, and long enough for a whole number of periods
// that ends within a small fraction of a sample.
constexpr unsigned kLoopMs = 60;
// Far more passes over the buffer than any tone lasts: about 17 hours of it.
constexpr DWORD kLoops = 1'000'000;

WAVEFORMATEX mono_16_bit() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = tone::kSampleRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = sizeof(std::int16_t);
  format.nAvgBytesPerSec = tone::kSampleRate * sizeof(std::int16_t);
  return format;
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
  if (!silence()) {
    return false;
  }
  // From a zero crossing, and the loop ends where it began: no click at either end
  // nor at the join.
  std::vector<std::int16_t>& samples = loop_->samples;
  samples.resize(tone::whole_period_samples(hz, tone::kSampleRate, kLoopMs));
  tone::Oscillator oscillator(tone::kSampleRate);
  oscillator.set_frequency(hz);
  oscillator.fill(samples);

  WAVEHDR& header = loop_->header;
  header = WAVEHDR{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
  header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  header.dwLoops = kLoops;
  if (wave_out_.prepare(device_, header) != MMSYSERR_NOERROR) {
    return false;
  }
  queued_ = true;
  return wave_out_.write(device_, header) == MMSYSERR_NOERROR;
}

bool WaveOutTone::stop() { return silence(); }

void WaveOutTone::close() {
  if (device_ == nullptr) {
    return;
  }
  static_cast<void>(silence());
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

// Stops the tone now and takes the buffer back; the device stays open. False when the
// device failed; if it would not stop, the buffer stays queued with it.
bool WaveOutTone::silence() {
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

worker::Parts<unsigned> wave_out_tone(WaveOut& wave_out) {
  return worker::parts_of<Doorbell, WaveOutTone>(wave_out);
}

}  // namespace platform
