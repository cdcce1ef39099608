#pragma once

#include <cstdint>
#include <vector>

#include "platform/services.h"
#include "wave_out.h"

namespace platform {

// Continuous tones on a waveOut device: one short buffer holding a whole number of
// periods, which the device loops by itself until told to stop.
class WaveOutTone final : public ToneDevice {
 public:
  explicit WaveOutTone(WaveOut& wave_out);
  ~WaveOutTone() override;
  WaveOutTone(const WaveOutTone&) = delete;
  WaveOutTone& operator=(const WaveOutTone&) = delete;

  bool open() override;
  bool play(unsigned hz) override;
  void close() override;

  static constexpr unsigned kRate = 48000;
  // Far more passes over the buffer than any tone lasts: about 17 hours of it.
  static constexpr DWORD kLoops = 1'000'000;

 private:
  bool silence();
  void shut();

  WaveOut& wave_out_;
  HWAVEOUT device_ = nullptr;
  bool open_ = false;
  bool queued_ = false;  // the header is prepared and with the device
  unsigned hz_ = 0;      // what sounds now
  WAVEHDR header_{};
  std::vector<std::int16_t> samples_;
};

}  // namespace platform
