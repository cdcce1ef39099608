/*
 * Moves the body into a new thread, which the caller must join or detach.
 */
#include "common/start_thread.h"

#include <utility>

namespace platform {

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace platform
