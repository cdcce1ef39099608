#pragma once

#include <memory>

#include "seam/services.h"

namespace platform {

class PulseLibrary;

// Continuous tones on a stream of the desktop's sound server, PulseAudio or PipeWire's
// PulseAudio server, through libpulse. One stream is kept through a run of tones and
// the silences between them, paused in each silence, and let go with its thread and
// connection once it has been silent for `let_go_ms`. Each tone is written ahead whole,
// so a tone costs no round trip to the server. The server is found as every libpulse
// client finds it, and never started. No wait on the server is longer than `answer_ms`:
// a server that takes longer, or goes away, fails the device.
class PulseTone final : public ToneDevice {
 public:
  static constexpr unsigned kLetGoMs = 2000;
  static constexpr unsigned kAnswerMs = 1000;

  explicit PulseTone(PulseLibrary& library, unsigned let_go_ms = kLetGoMs,
                     unsigned answer_ms = kAnswerMs);
  ~PulseTone() override;
  PulseTone(const PulseTone&) = delete;
  PulseTone& operator=(const PulseTone&) = delete;

  bool open() override;
  [[nodiscard]] bool is_open() const override;
  bool play(unsigned hz) override;
  void close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
