#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <mmsystem.h>

namespace platform {

// The waveOut calls the tone device makes, behind an interface so that a test can
// stand in for the sound device and see every call.
class WaveOut {
 public:
  virtual ~WaveOut() = default;
  virtual MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& format) = 0;
  virtual MMRESULT prepare(HWAVEOUT device, WAVEHDR& header) = 0;
  virtual MMRESULT write(HWAVEOUT device, WAVEHDR& header) = 0;
  virtual MMRESULT reset(HWAVEOUT device) = 0;
  virtual MMRESULT unprepare(HWAVEOUT device, WAVEHDR& header) = 0;
  virtual MMRESULT close(HWAVEOUT device) = 0;
};

// The system's default sound output, through winmm.
class WinmmWaveOut final : public WaveOut {
 public:
  MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& format) override {
    // No callback: nothing here waits for a buffer to finish.
    return waveOutOpen(device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  }
  MMRESULT prepare(HWAVEOUT device, WAVEHDR& header) override {
    return waveOutPrepareHeader(device, &header, sizeof header);
  }
  MMRESULT write(HWAVEOUT device, WAVEHDR& header) override {
    return waveOutWrite(device, &header, sizeof header);
  }
  MMRESULT reset(HWAVEOUT device) override { return waveOutReset(device); }
  MMRESULT unprepare(HWAVEOUT device, WAVEHDR& header) override {
    return waveOutUnprepareHeader(device, &header, sizeof header);
  }
  MMRESULT close(HWAVEOUT device) override { return waveOutClose(device); }
};

}  // namespace platform
