#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts a thread of the program's own (a tone device's, the notice's). Windows has no
// signals to keep from it: a console's control events come on a thread of their own.
std::thread start_thread(std::function<void()> body);

}  // namespace platform
