/*
 * Forwards console input calls to Win32, reducing each BOOL result to a bool.
 */
#include "terminal/console_input.h"

namespace platform {

bool Win32ConsoleInput::mode(DWORD& mode) { return GetConsoleMode(handle_, &mode) != FALSE; }

bool Win32ConsoleInput::set_mode(DWORD mode) { return SetConsoleMode(handle_, mode) != FALSE; }

// The null handler sets an ignore flag that child processes inherit.
bool Win32ConsoleInput::ignore_ctrl_c() { return SetConsoleCtrlHandler(nullptr, TRUE) != FALSE; }

bool Win32ConsoleInput::add_handler(PHANDLER_ROUTINE handler) {
  return SetConsoleCtrlHandler(handler, TRUE) != FALSE;
}

}  // namespace platform
