/*
 * Runs the body on a new std::thread, which the caller must join or detach.
 */
#include "common/device_thread.h"

#include <utility>

namespace platform {

std::thread start_device_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace platform
