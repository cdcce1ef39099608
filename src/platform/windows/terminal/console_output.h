#pragma once

#include <windows.h>

namespace platform {

// The console calls the screen makes, behind an interface so that a test can stand
// in for the console and see every call.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  // GetConsoleScreenBufferInfo: false when the handle is not a console, or no longer one.
  virtual bool info(CONSOLE_SCREEN_BUFFER_INFO& info) = 0;
  // WriteConsoleOutputW: the `size` grid of `cells` into `region` of the buffer;
  // `region` comes back as the part actually written.
  virtual bool write(const CHAR_INFO* cells, COORD size, SMALL_RECT& region) = 0;
  // SetConsoleCursorPosition, in buffer coordinates.
  virtual bool set_cursor(COORD at) = 0;
};

// The console screen buffer behind `handle`.
class Win32ConsoleOutput final : public ConsoleOutput {
 public:
  explicit Win32ConsoleOutput(HANDLE handle) : handle_(handle) {}

  bool info(CONSOLE_SCREEN_BUFFER_INFO& info) override {
    return GetConsoleScreenBufferInfo(handle_, &info) != FALSE;
  }
  bool write(const CHAR_INFO* cells, COORD size, SMALL_RECT& region) override {
    return WriteConsoleOutputW(handle_, cells, size, COORD{0, 0}, &region) != FALSE;
  }
  bool set_cursor(COORD at) override { return SetConsoleCursorPosition(handle_, at) != FALSE; }

 private:
  HANDLE handle_;
};

}  // namespace platform
