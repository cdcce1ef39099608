#pragma once

#include <string>

#include "seam/services.h"
#include "worker/notice_thread.h"

namespace platform {

class DbusLibrary;

// The alarm's notice as a freedesktop notification, on a notice thread: the thread
// connects to the session bus when an alarm starts, shows and changes the
// notification there, and takes it away and lets the bus go when the alarm ends. No
// bus means no thread at all; a bus or a server that fails or does not answer within
// `call_ms` fails that alarm's notice.
//
// Registered as the end's clean-up, it is taken away however the program ends, the end
// waiting at most `end_wait_ms` for it; that clean-up is async-signal-safe.
class DesktopNotice final : public worker::NoticeThread, public EndCleanup {
 public:
  struct Times {
    int call_ms;      // the longest wait for one answer of the bus or the server
    int end_wait_ms;  // how long the end waits for the notification to go
  };

  // `address`: the session bus's, empty when there is none.
  DesktopNotice(DbusLibrary& library, const std::string& address, Times times);

  void clean_up() noexcept override { end(); }
};

}  // namespace platform
