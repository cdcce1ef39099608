#include "console_events.h"

#include <cstring>

namespace platform {

namespace {

// Declines every event, so the next handler, the system's default, ends the process.
BOOL WINAPI decline(DWORD /*event*/) { return FALSE; }

// Best effort: at the end there is nobody left to tell that a write failed.
void say(HANDLE handle, const char* text) {
  DWORD written = 0;
  WriteFile(handle, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

ConsoleEvents::ConsoleEvents(HANDLE input, HANDLE error) : error_(error) {
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) != FALSE &&
      SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT)) != FALSE) {
    // Ctrl+C is a key now. Where it still comes as an event (Wine makes one of the
    // terminal's interrupt signal), the process ignores that too.
    SetConsoleCtrlHandler(nullptr, TRUE);
  }
  SetConsoleCtrlHandler(decline, TRUE);
}

void ConsoleEvents::exit(int status, const char* why) {
  // The console keeps what it shows and its modes: a Windows console program leaves
  // them to whoever uses the console next.
  for (const char* part : {"battery-monitor: ", why, "\n"}) {
    say(error_, part);
  }
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
