#pragma once

#include "seam/services.h"
#include "terminal/console_input.h"

namespace platform {

// The console's keys and events. When `input` is the console, Ctrl+C becomes an
// ordinary keystroke that nothing reads, and QuickEdit is off, so that a click in the
// window cannot start a selection that holds every console write, the alarm's
// included. Every other console event (Ctrl+Break, closing the window, logging off,
// shutting down) puts the input mode back as found and ends the process the system's
// usual way. Also how the program itself ends, reporting why on `error`.
class ConsoleEvents final : public Ending {
 public:
  ConsoleEvents(ConsoleInput& input, HANDLE error);
  // From now on the event handler leaves the input alone.
  ~ConsoleEvents() override;
  ConsoleEvents(const ConsoleEvents&) = delete;
  ConsoleEvents& operator=(const ConsoleEvents&) = delete;

  // `cleanup` is called before the process ends; it must outlive these events or be
  // taken off again with nullptr.
  static void clean_up_first(EndCleanup* cleanup);

  [[noreturn]] void exit(int status, const char* why) override;

 private:
  HANDLE error_;
};

}  // namespace platform
