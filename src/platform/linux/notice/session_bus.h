#pragma once

#include <string>

namespace platform {

// The session bus's address: `address` as the environment gives it
// (DBUS_SESSION_BUS_ADDRESS), else the socket `bus` in `runtime_dir` (XDG_RUNTIME_DIR)
// where there is one; empty for no bus. Either may be null. Never a bus started for
// the program, as libdbus's own look-up may do through X11.
std::string session_bus_address(const char* address, const char* runtime_dir);

}  // namespace platform
