#pragma once

#include <chrono>
#include <string>

#include "worker/notice_thread.h"

namespace platform {

class DbusLibrary;

// The alarm's notice as a freedesktop notification, on a notice thread: the thread
// connects to the session bus when an alarm starts, shows and changes the
// notification there, and takes it away and lets the bus go when the alarm ends. No
// bus means no thread at all; a bus or a server that fails or does not answer within
// `call` fails that alarm's notice. Its end's clean-up is async-signal-safe.
class DesktopNotice final : public worker::NoticeThread {
 public:
  struct Times {
    std::chrono::milliseconds call;      // the longest wait for one answer of the bus or the server
    std::chrono::milliseconds end_wait;  // how long the end waits for the notification to go
  };

  // `address`: the session bus's, empty when there is none.
  DesktopNotice(DbusLibrary& library, const std::string& address, Times times);
};

}  // namespace platform
