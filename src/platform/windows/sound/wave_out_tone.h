#pragma once

#include <memory>

#include "common/doorbell.h"
#include "sound/wave_out.h"
#include "tone/tone_table.h"
#include "tone/tone_thread.h"

namespace platform {

// Continuous tones on a waveOut device, the backend of a tone::ToneThread: one short
// buffer holding a whole number of periods, which the device loops by itself until
// told to stop, so that serving it is only waiting.
//
// A device that will not stop (waveOutReset fails) may still be reading the buffer
// and writing its header: both stay where they are, and the handle stays open, until
// a later reset succeeds. Until then it will not open.
class WaveOutTone final : public tone::ToneBackend {
 public:
  WaveOutTone(WaveOut& wave_out, Doorbell& bell);
  ~WaveOutTone() override;
  WaveOutTone(const WaveOutTone&) = delete;
  WaveOutTone& operator=(const WaveOutTone&) = delete;
  WaveOutTone(WaveOutTone&&) = delete;
  WaveOutTone& operator=(WaveOutTone&&) = delete;

  bool open() override;
  bool start(unsigned hz) override;
  bool stop() override;
  void close() override;
  bool serve(worker::Time until) override;

 private:
  // What the device is handed: on the heap, so that it can outlive this object if the
  // device never gives it back.
  struct Loop {
    WAVEHDR header{};
    tone::ToneTable table{tone::kSampleRate};
  };

  WaveOut& wave_out_;
  Doorbell& bell_;
  HWAVEOUT device_ = nullptr;
  bool queued_ = false;  // the header is prepared and may be with the device
  std::unique_ptr<Loop> loop_ = std::make_unique<Loop>();
};

// The waveOut device's backend and bells, for a tone::ToneThread.
worker::Parts<unsigned> wave_out_tone(WaveOut& wave_out);

}  // namespace platform
