#pragma once

#include <windows.h>

#include <chrono>

#include "notice/taskbar.h"
#include "worker/notice_thread.h"

namespace platform {

// The alarm's warning in the taskbar, on a notice thread: a balloon from a tray icon
// of the program's own, and the console's taskbar button flashing while its window is
// not in front. Both exist only while an alarm is on.
//
// The thread owns the hidden window the icon's messages go to, and makes every
// call to the shell, so a shell that hangs cannot hold up the cycle. Every call that
// fails leaves that part out: no tray, no balloon; no window, no flashing.
class TaskbarNotice final : public worker::NoticeThread {
 public:
  // `end_wait`: how long the end waits for the shell before it lets the process go
  // regardless.
  TaskbarNotice(Taskbar& taskbar, std::chrono::milliseconds end_wait);

  // The icon's number among the window's icons.
  static constexpr UINT kIconId = 1;
};

}  // namespace platform
