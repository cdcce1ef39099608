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
  MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& format) override;
  MMRESULT prepare(HWAVEOUT device, WAVEHDR& header) override;
  MMRESULT write(HWAVEOUT device, WAVEHDR& header) override;
  MMRESULT reset(HWAVEOUT device) override;
  MMRESULT unprepare(HWAVEOUT device, WAVEHDR& header) override;
  MMRESULT close(HWAVEOUT device) override;
};

}  // namespace platform
