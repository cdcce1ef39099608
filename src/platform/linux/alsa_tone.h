#pragma once

#include <memory>

#include "platform/services.h"

namespace platform {

// Continuous tones on an ALSA PCM that is open, and fed by a thread, only while a tone
// sounds.
class AlsaTone final : public ToneDevice {
 public:
  explicit AlsaTone(const char* pcm_name);
  ~AlsaTone() override;
  AlsaTone(const AlsaTone&) = delete;
  AlsaTone& operator=(const AlsaTone&) = delete;

  bool open() override;
  bool play(unsigned hz) override;
  void close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
