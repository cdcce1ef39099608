#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts a thread of the program's own (a tone device's, the notice's): asynchronous
// signals blocked from its first instruction, so that they go to the main thread, whose
// waits they are meant to interrupt; faults stay deliverable in it. Throws
// std::system_error when no thread can be started.
std::thread start_thread(std::function<void()> body);

}  // namespace platform
