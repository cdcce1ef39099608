#pragma once

#include <memory>

#include "tone/device_runner.h"

namespace platform {

class AlsaLibrary;

// Continuous tones on an ALSA PCM: the backend of a tone::DeviceRunner. The device is
// held open through a run of tones and the silences between them; closed, it unloads
// `library`, so that the next opening reads ALSA's configuration afresh and finds a
// sound server started since.
std::unique_ptr<tone::Backend> alsa_backend(const char* pcm_name,
                                            std::unique_ptr<AlsaLibrary> library);

}  // namespace platform
