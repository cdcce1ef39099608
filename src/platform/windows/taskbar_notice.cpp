#include "taskbar_notice.h"

#include <algorithm>
#include <span>
#include <string>

namespace platform {

namespace {

// Small: the thread only copies a few hundred bytes and calls the shell.
constexpr SIZE_T kStackSize = SIZE_T{64} * 1024;

// `text` as UTF-16 in `out`, ended by a 0. What does not fit is cut, with an ellipsis,
// and never between the two halves of a surrogate pair.
void widen(std::string_view text, std::span<wchar_t> out) {
  std::wstring wide;
  if (!text.empty()) {
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    wide.resize(static_cast<std::size_t>(std::max(needed, 0)));
    if (needed > 0 &&
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed) != needed) {
      wide.clear();
    }
  }
  const std::size_t room = out.size() - 1;
  if (wide.size() > room) {
    std::size_t kept = room - 1;
    if (kept > 0 && IS_HIGH_SURROGATE(wide[kept - 1])) {
      --kept;
    }
    wide.resize(kept);
    wide.push_back(L'\u2026');
  }
  const auto end = std::copy(wide.begin(), wide.end(), out.begin());
  std::fill(end, out.end(), L'\0');
}

NOTIFYICONDATAW icon_of(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = TaskbarNotice::kIconId;
  return data;
}

// The icon with its balloon: the charge line as the balloon's title and the icon's
// tip, the warning line as its text; a warning for the low alarm, for the high one
// information.
NOTIFYICONDATAW balloon(HWND window, const TaskbarNotice::Wanted& wanted, HICON icon) {
  NOTIFYICONDATAW data = icon_of(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon;
  static_assert(sizeof data.szTip / sizeof(wchar_t) == TaskbarNotice::kTipSize);
  static_assert(sizeof data.szInfoTitle / sizeof(wchar_t) == TaskbarNotice::kTitleSize);
  static_assert(sizeof data.szInfo / sizeof(wchar_t) == TaskbarNotice::kBodySize);
  std::copy(wanted.title.begin(), wanted.title.end(), std::begin(data.szTip));
  std::copy(wanted.title.begin(), wanted.title.end(), std::begin(data.szInfoTitle));
  std::copy(wanted.body.begin(), wanted.body.end(), std::begin(data.szInfo));
  data.dwInfoFlags = wanted.low ? NIIF_WARNING : NIIF_INFO;
  return data;
}

FLASHWINFO flashing(HWND window, DWORD flags) {
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.dwFlags = flags;
  return info;
}

}  // namespace

TaskbarNotice::Shared::Shared(Taskbar& shell)
    : taskbar(shell), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TaskbarNotice::Shared::~Shared() {
  if (wake != nullptr) {
    CloseHandle(wake);
  }
  if (thread != nullptr) {
    CloseHandle(thread);
  }
}

TaskbarNotice::TaskbarNotice(Taskbar& taskbar) : shared_(std::make_unique<Shared>(taskbar)) {}

TaskbarNotice::~TaskbarNotice() {
  HANDLE thread = stop(true);
  if (thread != nullptr && WaitForSingleObject(thread, kEndWaitMs) != WAIT_OBJECT_0) {
    // Still in the shell: what it works on is left to it rather than freed under it.
    static_cast<void>(shared_.release());
  }
}

void TaskbarNotice::show(std::string_view title, std::string_view body, bool low) {
  Shared& shared = *shared_;
  if (shared.wake == nullptr) {
    return;
  }
  Wanted next;
  next.on = true;
  next.low = low;
  widen(title, next.title);
  widen(body, next.body);

  const std::lock_guard hold(shared.lock);
  if (shared.ending) {
    return;
  }
  next.serial = shared.wanted.serial + 1;
  shared.wanted = next;
  if (shared.serving) {
    SetEvent(shared.wake);
    return;
  }
  if (shared.thread != nullptr) {
    if (WaitForSingleObject(shared.thread, 0) != WAIT_OBJECT_0) {
      // The last alarm's thread is still taking its notice away, held up by the shell:
      // this alarm goes without, rather than pile up threads behind it.
      return;
    }
    CloseHandle(shared.thread);
    shared.thread = nullptr;
  }
  shared.thread =
      CreateThread(nullptr, kStackSize, run, &shared, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  shared.serving = shared.thread != nullptr;
}

void TaskbarNotice::withdraw() { static_cast<void>(stop(false)); }

void TaskbarNotice::clean_up() {
  HANDLE thread = stop(true);
  if (thread != nullptr) {
    // Bounded: a shell that hangs must not keep the process from ending.
    WaitForSingleObject(thread, kEndWaitMs);
  }
}

HANDLE TaskbarNotice::stop(bool ending) {
  Shared& shared = *shared_;
  const std::lock_guard hold(shared.lock);
  shared.ending = shared.ending || ending;
  if (shared.wanted.on) {
    shared.wanted.on = false;
    ++shared.wanted.serial;
    SetEvent(shared.wake);
  }
  return shared.thread;
}

DWORD WINAPI TaskbarNotice::run(void* shared_state) {
  Shared& shared = *static_cast<Shared*>(shared_state);
  Taskbar& taskbar = shared.taskbar;
  HWND window = taskbar.create_window();
  bool added = false;
  HWND flashed = nullptr;
  unsigned done = 0;
  for (;;) {
    Wanted wanted;
    {
      const std::lock_guard hold(shared.lock);
      if (!shared.wanted.on) {
        shared.serving = false;
        break;
      }
      wanted = shared.wanted;
    }
    if (wanted.serial != done) {
      done = wanted.serial;
      if (window != nullptr) {
        // Added, or changed in place. An icon the shell would not take, or no longer
        // knows (the taskbar was restarted), is added again with the next change.
        NOTIFYICONDATAW data = balloon(window, wanted, taskbar.icon(wanted.low));
        added =
            (added && taskbar.notify_icon(NIM_MODIFY, data)) || taskbar.notify_icon(NIM_ADD, data);
      }
      if (flashed == nullptr) {
        flashed = taskbar.console_window();
        if (flashed != nullptr) {
          // Until the window comes to the front, or until the alarm ends.
          taskbar.flash(flashing(flashed, FLASHW_ALL | FLASHW_TIMERNOFG));
        }
      }
    }
    if (!taskbar.wait(shared.wake)) {
      const std::lock_guard hold(shared.lock);
      shared.serving = false;
      break;
    }
  }
  if (added) {
    NOTIFYICONDATAW data = icon_of(window);
    taskbar.notify_icon(NIM_DELETE, data);
  }
  if (flashed != nullptr) {
    taskbar.flash(flashing(flashed, FLASHW_STOP));
  }
  if (window != nullptr) {
    taskbar.destroy_window(window);
  }
  return 0;
}

}  // namespace platform
