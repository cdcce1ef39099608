#pragma once

#include <chrono>
#include <memory>

#include "tone/device_runner.h"

namespace platform {

class PulseLibrary;

// Continuous tones on a stream of the desktop's sound server, PulseAudio or PipeWire's
// PulseAudio server, through libpulse: the backend of a tone::DeviceRunner. One stream
// is kept through a run of tones and the silences between them, paused in each
// silence. Each tone is written ahead whole, so a tone costs no round trip to the
// server. The server is found as every libpulse client finds it, and never started.
// No wait on the server is longer than `answer`: a server that takes longer to
// connect or to answer a request, or goes away, fails the device.
std::unique_ptr<tone::Backend> pulse_backend(std::unique_ptr<PulseLibrary> library,
                                             std::chrono::milliseconds answer);

}  // namespace platform
