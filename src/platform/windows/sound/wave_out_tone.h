#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/wave_out.h"
#include "tone/device_runner.h"

namespace platform {

// Continuous tones on a waveOut device, the backend of a tone::DeviceRunner: one short
// buffer holding a whole number of periods, which the device loops by itself until
// told to stop, so that serving it is only waiting.
//
// A device that will not stop (waveOutReset fails) may still be reading the buffer
// and writing its header: both stay where they are, and the handle stays open, until
// a later reset succeeds. Until then the device counts as closed and will not open.
class WaveOutTone final : public tone::Backend {
 public:
  explicit WaveOutTone(WaveOut& wave_out);
  ~WaveOutTone() override;
  WaveOutTone(const WaveOutTone&) = delete;
  WaveOutTone& operator=(const WaveOutTone&) = delete;

  bool open() override;
  [[nodiscard]] bool is_open() const { return open_; }
  bool start(unsigned hz) override;
  bool stop() override;
  void close() override;
  bool serve(tone::Steady::time_point until) override;
  void wake() override;

  static constexpr unsigned kRate = 48000;
  // Far more passes over the buffer than any tone lasts: about 17 hours of it.
  static constexpr DWORD kLoops = 1'000'000;

 private:
  // What the device is handed: on the heap, so that it can outlive this object if the
  // device never gives it back.
  struct Loop {
    WAVEHDR header{};
    std::vector<std::int16_t> samples;
  };

  bool silence();
  void shut();

  WaveOut& wave_out_;
  HWAVEOUT device_ = nullptr;
  bool open_ = false;
  bool queued_ = false;  // the header is prepared and may be with the device
  unsigned hz_ = 0;      // what sounds now
  std::unique_ptr<Loop> loop_ = std::make_unique<Loop>();
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace platform
