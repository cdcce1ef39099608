#pragma once

#include "platform/services.h"

namespace platform {

// The console's keys and events. When `input` is the console, Ctrl+C becomes an
// ordinary keystroke that nothing reads; every other console event (Ctrl+Break,
// closing the window, logging off, shutting down) ends the process the system's usual
// way. Also how the program itself ends, reporting why on `error`.
class ConsoleEvents final : public Ending {
 public:
  ConsoleEvents(HANDLE input, HANDLE error);

  [[noreturn]] void exit(int status, const char* why) override;

 private:
  HANDLE error_;
};

}  // namespace platform
