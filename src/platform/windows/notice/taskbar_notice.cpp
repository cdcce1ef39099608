#include "notice/taskbar_notice.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "common/doorbell.h"
#include "common/start_thread.h"

namespace platform {

namespace {

// `text` as UTF-16 in `out`, ended by a 0. What does not fit is cut, with an ellipsis,
// and never between the two halves of a surrogate pair.
void widen(std::string_view text, std::span<wchar_t> out) {
  // UTF-16 takes no more units than UTF-8 takes bytes, so one call into a buffer that
  // long converts it all; a call that fails leaves the text empty.
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  const int made =
      size == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size);
  wide.resize(static_cast<std::size_t>(std::max(made, 0)));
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
NOTIFYICONDATAW balloon(HWND window, const worker::NoticeText& text, HICON icon) {
  NOTIFYICONDATAW data = icon_of(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon;
  widen(text.title, data.szInfoTitle);
  // The tip, the longer, holds the title as the balloon shows it.
  static_assert(sizeof data.szTip >= sizeof data.szInfoTitle);
  std::copy(std::begin(data.szInfoTitle), std::end(data.szInfoTitle), std::begin(data.szTip));
  widen(text.body, data.szInfo);
  data.dwInfoFlags = text.low ? NIIF_WARNING : NIIF_INFO;
  return data;
}

FLASHWINFO flashing(HWND window, DWORD flags) {
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.dwFlags = flags;
  return info;
}

// The taskbar as the thread's backend. The thread serves by pumping its window's
// messages until its doorbell rings.
class TaskbarBackend final : public worker::NoticeBackend {
 public:
  TaskbarBackend(Taskbar& taskbar, Doorbell& bell) : taskbar_(taskbar), bell_(bell) {}

  // Never fails: without a window for the icon's messages, there is still the flashing.
  bool open() override {
    window_ = taskbar_.create_window();
    return true;
  }

  bool show(const worker::NoticeText& text) override {
    if (window_ != nullptr) {
      // Added, or changed in place. An icon the shell would not take, or no longer
      // knows (the taskbar was restarted), is added again with the next change.
      NOTIFYICONDATAW data = balloon(window_, text, taskbar_.icon(text.low));
      added_ =
          (added_ && taskbar_.notify_icon(NIM_MODIFY, data)) || taskbar_.notify_icon(NIM_ADD, data);
    }
    if (flashed_ == nullptr) {
      flashed_ = console_owner(taskbar_);
      if (flashed_ != nullptr) {
        // Until the window comes to the front, or until the alarm ends.
        taskbar_.flash(flashing(flashed_, FLASHW_ALL | FLASHW_TIMERNOFG));
      }
    }
    return true;
  }

  void close() override {
    if (added_) {
      NOTIFYICONDATAW data = icon_of(window_);
      static_cast<void>(taskbar_.notify_icon(NIM_DELETE, data));
      added_ = false;
    }
    if (flashed_ != nullptr) {
      taskbar_.flash(flashing(flashed_, FLASHW_STOP));
      flashed_ = nullptr;
    }
    if (window_ != nullptr) {
      taskbar_.destroy_window(window_);
      window_ = nullptr;
    }
  }

  bool serve(worker::Time until) override {
    return taskbar_.wait(bell_.handle(), until) != worker::Woken::broken;
  }

 private:
  Taskbar& taskbar_;
  Doorbell& bell_;
  // The thread's own, while it is open.
  HWND window_ = nullptr;
  bool added_ = false;
  HWND flashed_ = nullptr;
};

}  // namespace

TaskbarNotice::TaskbarNotice(Taskbar& taskbar, std::chrono::milliseconds end_wait)
    : NoticeThread(worker::parts_of<Doorbell, TaskbarBackend>(taskbar), true, end_wait,
                   start_thread) {}

}  // namespace platform
