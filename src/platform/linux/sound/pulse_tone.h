#pragma once

#include <chrono>
#include <memory>

#include "tone/tone_thread.h"

namespace platform {

class PulseLibrary;

// Continuous tones on a stream of the desktop's sound server, PulseAudio or PipeWire's
// PulseAudio server, through libpulse, for a tone::ToneThread: its backend and bells. One stream
// is kept through a run of tones and the silences between them. A tone is written a
// `lease` at a time, as it is to sound: an alarm's tone is one lease, so the server is
// never given more of it than plays, and a tone costs no round trip to the server. The
// server is found as every libpulse client finds it, and never started. No wait on the
// server is longer than `answer`: a server that takes longer to connect or to answer a
// request, or goes away, fails the device.
worker::Parts<unsigned> pulse_tone(std::unique_ptr<PulseLibrary> library,
                                   std::chrono::milliseconds answer,
                                   std::chrono::milliseconds lease);

}  // namespace platform
