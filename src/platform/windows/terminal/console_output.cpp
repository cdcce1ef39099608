/*
 * Forwards screen buffer calls to Win32, reducing each BOOL result to a bool.
 */
#include "terminal/console_output.h"

namespace platform {

bool Win32ConsoleOutput::info(CONSOLE_SCREEN_BUFFER_INFO& info) {
  return GetConsoleScreenBufferInfo(handle_, &info) != FALSE;
}

bool Win32ConsoleOutput::write(const CHAR_INFO* cells, COORD size, SMALL_RECT& region) {
  // `region` has inclusive edges: columns 2 to 5 take a `size.X` of 4.
  return WriteConsoleOutputW(handle_, cells, size, COORD{0, 0}, &region) != FALSE;
}

bool Win32ConsoleOutput::set_cursor(COORD at) {
  return SetConsoleCursorPosition(handle_, at) != FALSE;
}

}  // namespace platform
