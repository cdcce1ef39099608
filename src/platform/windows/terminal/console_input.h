#pragma once

#include <windows.h>

namespace platform {

// The console input calls the console events make, behind an interface so that a test
// can stand in for the console and see every call.
class ConsoleInput {
 public:
  virtual ~ConsoleInput() = default;
  // GetConsoleMode: false when the handle is not a console input.
  virtual bool mode(DWORD& mode) = 0;
  // SetConsoleMode.
  virtual bool set_mode(DWORD mode) = 0;
  // SetConsoleCtrlHandler(nullptr, TRUE): the process ignores Ctrl+C events.
  virtual bool ignore_ctrl_c() = 0;
  // SetConsoleCtrlHandler(handler, TRUE): `handler` is called first for every event.
  virtual bool add_handler(PHANDLER_ROUTINE handler) = 0;
};

// The console input behind `handle`.
class Win32ConsoleInput final : public ConsoleInput {
 public:
  explicit Win32ConsoleInput(HANDLE handle) : handle_(handle) {}

  bool mode(DWORD& mode) override { return GetConsoleMode(handle_, &mode) != FALSE; }
  bool set_mode(DWORD mode) override { return SetConsoleMode(handle_, mode) != FALSE; }
  bool ignore_ctrl_c() override { return SetConsoleCtrlHandler(nullptr, TRUE) != FALSE; }
  bool add_handler(PHANDLER_ROUTINE handler) override {
    return SetConsoleCtrlHandler(handler, TRUE) != FALSE;
  }

 private:
  HANDLE handle_;
};

}  // namespace platform
