#pragma once

#include "seam/services.h"

namespace platform {

// Takes over the terminal on `input_fd` (no interrupt character, no echo, no flow
// control) and the signals that end the program, so that however it ends the terminal
// is left as found: Ctrl+\, a hang-up, termination, and Ctrl+C when input is not a
// terminal. A signal ignored when the program started stays ignored.
class ConsoleEvents final : public Ending {
 public:
  explicit ConsoleEvents(int input_fd);

  [[noreturn]] void exit(int status, const char* why) override;

  // `cleanup` is called before the process ends; it must outlive these events or be
  // taken off again with nullptr.
  static void clean_up_first(EndCleanup* cleanup);

  // The terminal the program was started from and took over (its input), or -1.
  static int terminal();

  // The terminal hung up and the program was not sent the hang-up: it ends as that
  // signal would end it, or runs on where the signal is ignored.
  static void hung_up();
};

}  // namespace platform
