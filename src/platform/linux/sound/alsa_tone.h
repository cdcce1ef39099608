#pragma once

#include <memory>

#include "tone/tone_thread.h"

namespace platform {

class AlsaLibrary;

// Continuous tones on an ALSA PCM, for a tone::ToneThread: its backend and bells. The device is
// held open through a run of tones and the silences between them; closed, it unloads
// `library`, so that the next opening reads ALSA's configuration afresh and finds a
// sound server started since.
worker::Parts<unsigned> alsa_tone(const char* pcm_name, std::unique_ptr<AlsaLibrary> library);

}  // namespace platform
