#pragma once

#include <memory>

#include "seam/services.h"

namespace platform {

class AlsaLibrary;

// Continuous tones on an ALSA PCM. The device is held open through a run of tones and
// the silences between them, and let go, with `library` unloaded, once it has been
// silent for `let_go_ms`: a sound server's client keeps a thread awake for as long
// as its device is open. A device let go is closed, and the next `open` opens it anew.
class AlsaTone final : public ToneDevice {
 public:
  static constexpr unsigned kLetGoMs = 2000;

  AlsaTone(const char* pcm_name, AlsaLibrary& library, unsigned let_go_ms = kLetGoMs);
  ~AlsaTone() override;
  AlsaTone(const AlsaTone&) = delete;
  AlsaTone& operator=(const AlsaTone&) = delete;

  bool open() override;
  [[nodiscard]] bool is_open() const override;
  bool play(unsigned hz) override;
  void close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
