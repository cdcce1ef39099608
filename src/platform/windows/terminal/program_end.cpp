#include "terminal/program_end.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {

// Read by the event handler, which the system calls on a thread of its own.
std::atomic<ConsoleInput*> changed_input{nullptr};
std::atomic<DWORD> found_mode{0};
CleanupOnce end_cleanup;

// The input mode as found, where set-up changed it. Best effort: the system may end
// the process before this runs, or the console may be gone already.
void put_back_input_mode() {
  ConsoleInput* const input = changed_input.exchange(nullptr);
  if (input != nullptr) {
    input->set_mode(found_mode.load());
  }
}

// Declines every event, so the next handler, the system's default, ends the process.
BOOL WINAPI on_event(DWORD /*event*/) {
  end_cleanup.run();
  put_back_input_mode();
  return FALSE;
}

// Best effort: at the end there is nobody left to tell that a write failed.
void say(HANDLE handle, const char* text) {
  DWORD written = 0;
  WriteFile(handle, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

ProgramEnd::ProgramEnd(ConsoleInput& input, HANDLE error) : error_(error) {
  DWORD mode = 0;
  if (input.mode(mode)) {
    // QuickEdit is one of the extended flags: they are set only together with
    // ENABLE_EXTENDED_FLAGS.
    const DWORD ours = (mode | ENABLE_EXTENDED_FLAGS) &
                       ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_QUICK_EDIT_MODE);
    found_mode.store(mode);
    if (input.set_mode(ours)) {
      changed_input.store(&input);
      // Ctrl+C is a key now. Where it still comes as an event (Wine makes one of the
      // terminal's interrupt signal), the process ignores that too.
      input.ignore_ctrl_c();
    }
  }
  input.add_handler(on_event);
}

ProgramEnd::~ProgramEnd() {
  changed_input.store(nullptr);
  end_cleanup.set(nullptr);
}

void ProgramEnd::clean_up_first(EndCleanup* cleanup) { end_cleanup.set(cleanup); }

void ProgramEnd::exit(int status, const char* why) {
  // The console keeps what it shows: a Windows console program leaves that to whoever
  // uses the console next. Its input mode goes back as found, QuickEdit included.
  end_cleanup.run();
  put_back_input_mode();
  for (const char* part : {"battery-monitor: ", why, "\n"}) {
    say(error_, part);
  }
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
