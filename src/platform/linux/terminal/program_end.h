#pragma once

#include "common/doorbell.h"
#include "seam/services.h"
#include "tone/tone_chooser.h"

namespace platform {

// Has `handler` (or SIG_DFL) take `signal`, with sigaction's `flags`; the signals that
// end the program wait while it runs.
void install_handler(int signal, void (*handler)(int), int flags);

// The program's end and the signals that bring it. Takes over the terminal on
// `input_fd` (no interrupt or suspend character, no echo, no flow control) and the
// signals that end the program, so that however it ends the terminal is left as found:
// Ctrl+\, a hang-up, termination, and Ctrl+C when input is not a terminal. A stop
// signal sent to it is carried out by `stop`, called from the program's own wait. A
// signal ignored when the program started stays ignored.
class ProgramEnd final : public Ending {
 public:
  explicit ProgramEnd(int input_fd);
  // From now on an end leaves the terminal and the clean-up alone.
  ~ProgramEnd() override;
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;
  ProgramEnd(ProgramEnd&&) = delete;
  ProgramEnd& operator=(ProgramEnd&&) = delete;

  [[noreturn]] void exit(int status, const char* why) override;

  // `cleanup` is called before the process ends; it must outlive this end or be taken
  // off again with nullptr.
  static void clean_up_first(EndCleanup* cleanup);

  // The terminal the program was started from and took over (its input), or -1.
  static int terminal();

  // The terminal hung up and the program was not sent the hang-up: it ends as that
  // signal would end it, or runs on where the signal is ignored.
  static void hung_up();

  // Readable from the moment a stop signal came until `stop` takes it; -1 when a stop
  // signal stops the program at once, as by default.
  [[nodiscard]] int stop_asked() const;

  // `speaker` is silenced before the program stops, so that no tone queued on a sound
  // server plays on while it is stopped; it must outlive this end or be taken off
  // again with nullptr.
  static void silence_first(tone::ToneChooser* speaker);

  // Takes the stop request, silences the speaker, gives the terminal back as found and
  // stops; once continued, takes the terminal again and has the window drawn anew.
  static void stop();

 private:
  Doorbell stop_wake_;
};

}  // namespace platform
