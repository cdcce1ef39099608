#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace platform {

// Starts a thread of the program's own (a tone device's, the notice's). Windows has no
// signals to keep from it: a console's control events come on a thread of their own.
inline std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace platform
