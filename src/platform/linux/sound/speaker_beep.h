#pragma once

#include "seam/services.h"

namespace platform {

// The fixed-length beep: the PC speaker through the kernel's input device when one
// under `input_dir` is writable, else the terminal bell on `bell_fd` (-1: none).
class SpeakerBeep final : public Beeper {
 public:
  SpeakerBeep(const char* input_dir, int bell_fd, Clock& clock);
  ~SpeakerBeep() override;
  SpeakerBeep(const SpeakerBeep&) = delete;
  SpeakerBeep& operator=(const SpeakerBeep&) = delete;

  void beep(unsigned hz, unsigned ms) override;

 private:
  const char* input_dir_;
  int bell_fd_;
  Clock& clock_;
  int speaker_fd_ = -1;  // found at the first beep
  bool searched_ = false;
};

// Ends the beep sounding on the PC speaker now, if one is: however the process ends or
// stops, the speaker is left silent. Async-signal-safe.
void silence_speaker() noexcept;

}  // namespace platform
