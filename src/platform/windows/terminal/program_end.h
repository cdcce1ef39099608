#pragma once

#include "seam/services.h"
#include "terminal/console_input.h"

namespace platform {

// The program's end and the console events that bring it. When `input` is the
// console, Ctrl+C becomes an ordinary keystroke that nothing reads, and QuickEdit is
// off, so that a click in the window cannot start a selection that holds every console
// write, the alarm's included. Every other console event (Ctrl+Break, closing the
// window, logging off, shutting down) puts the input mode back as found and ends the
// process the system's usual way. Also how the program itself ends, reporting why on
// `error`.
class ProgramEnd final : public Ending {
 public:
  ProgramEnd(ConsoleInput& input, HANDLE error);
  // From now on an end leaves the input and the clean-up alone.
  ~ProgramEnd() override;
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;
  ProgramEnd(ProgramEnd&&) = delete;
  ProgramEnd& operator=(ProgramEnd&&) = delete;

  // `cleanup` is called before the process ends; it must outlive this end or be taken
  // off again with nullptr.
  static void clean_up_first(EndCleanup* cleanup);

  [[noreturn]] void exit(int status, const char* why) override;

 private:
  HANDLE error_;
};

}  // namespace platform
