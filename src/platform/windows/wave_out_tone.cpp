#include "wave_out_tone.h"

#include "console/oscillator.h"

namespace platform {

namespace {

// The loop's length to aim for: short, and long enough for a whole number of periods
// that ends within a small fraction of a sample.
constexpr unsigned kLoopMs = 60;

WAVEFORMATEX mono_16_bit() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = WaveOutTone::kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = sizeof(std::int16_t);
  format.nAvgBytesPerSec = WaveOutTone::kRate * sizeof(std::int16_t);
  return format;
}

}  // namespace

WaveOutTone::WaveOutTone(WaveOut& wave_out) : wave_out_(wave_out) {}

WaveOutTone::~WaveOutTone() { close(); }

bool WaveOutTone::open() {
  if (open_) {
    return true;
  }
  const WAVEFORMATEX format = mono_16_bit();
  open_ = wave_out_.open(&device_, format) == MMSYSERR_NOERROR;
  return open_;
}

bool WaveOutTone::play(unsigned hz) {
  if (!open_) {
    return false;
  }
  if (hz == hz_) {
    return true;
  }
  if (!silence()) {
    shut();
    return false;
  }
  if (hz == 0) {
    return true;
  }
  // From a zero crossing, and the loop ends where it began: no click at either end
  // nor at the join.
  samples_.resize(console::whole_period_samples(hz, kRate, kLoopMs));
  console::Oscillator oscillator(kRate);
  oscillator.set_frequency(hz);
  oscillator.fill(samples_);

  header_ = WAVEHDR{};
  header_.lpData = reinterpret_cast<LPSTR>(samples_.data());
  header_.dwBufferLength = static_cast<DWORD>(samples_.size() * sizeof(std::int16_t));
  header_.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  header_.dwLoops = kLoops;
  if (wave_out_.prepare(device_, header_) != MMSYSERR_NOERROR) {
    shut();
    return false;
  }
  queued_ = true;
  if (wave_out_.write(device_, header_) != MMSYSERR_NOERROR) {
    shut();
    return false;
  }
  hz_ = hz;
  return true;
}

// Stops the tone now and takes the buffer back; the device stays open.
bool WaveOutTone::silence() {
  hz_ = 0;
  if (!queued_) {
    return true;
  }
  queued_ = false;
  // The device must let go of the buffer before it can be unprepared.
  const bool reset = wave_out_.reset(device_) == MMSYSERR_NOERROR;
  return wave_out_.unprepare(device_, header_) == MMSYSERR_NOERROR && reset;
}

void WaveOutTone::shut() {
  silence();
  wave_out_.close(device_);
  device_ = nullptr;
  open_ = false;
}

void WaveOutTone::close() {
  if (open_) {
    shut();
  }
}

}  // namespace platform
