/*
 * Passes each call straight to winmm and returns its MMRESULT unjudged, so checking is left to the
 * caller. A header is prepared, written and, once the device has let go of it, unprepared.
 */
#include "sound/wave_out.h"

namespace platform {

MMRESULT WinmmWaveOut::open(HWAVEOUT* device, const WAVEFORMATEX& format) {
  // No callback: nothing here waits for a buffer to finish.
  return waveOutOpen(device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
}

MMRESULT WinmmWaveOut::prepare(HWAVEOUT device, WAVEHDR& header) {
  return waveOutPrepareHeader(device, &header, sizeof header);
}

MMRESULT WinmmWaveOut::write(HWAVEOUT device, WAVEHDR& header) {
  return waveOutWrite(device, &header, sizeof header);
}

// Stops playback and marks queued buffers done; until then unprepare and close would answer
// WAVERR_STILLPLAYING.
MMRESULT WinmmWaveOut::reset(HWAVEOUT device) { return waveOutReset(device); }

MMRESULT WinmmWaveOut::unprepare(HWAVEOUT device, WAVEHDR& header) {
  return waveOutUnprepareHeader(device, &header, sizeof header);
}

MMRESULT WinmmWaveOut::close(HWAVEOUT device) { return waveOutClose(device); }

}  // namespace platform
