#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include "worker/library_thread.h"

namespace platform {

// The message the tray icon sends its window when it is clicked.
constexpr UINT kIconMessage = WM_APP + 1;

// The tray and taskbar calls the alarm's notice makes, behind an interface so that a
// test can stand in for the shell and see every call. All but `console_window` are
// made on the notice's own thread.
class Taskbar {
 public:
  virtual ~Taskbar() = default;
  // A hidden message-only window of the calling thread, for the icon's messages;
  // nullptr when none can be made.
  virtual HWND create_window() = 0;
  // DestroyWindow.
  virtual void destroy_window(HWND window) = 0;
  // Shell_NotifyIconW: false when the shell did not take it (no tray, for one).
  virtual bool notify_icon(DWORD message, NOTIFYICONDATAW& data) = 0;
  // The system's warning icon for the low alarm, its information icon for the high.
  virtual HICON icon(bool low) = 0;
  // GetConsoleWindow: nullptr when the console has no window.
  virtual HWND console_window() = 0;
  // GetAncestor(window, GA_ROOTOWNER): the window at the top of its owners, nullptr
  // when there is none.
  virtual HWND root_owner(HWND window) = 0;
  // FlashWindowEx.
  virtual void flash(const FLASHWINFO& info) = 0;
  // Returns once `bell` is set or `until` has come, handing the thread's window
  // messages to their windows meanwhile.
  virtual worker::Woken wait(HANDLE bell, worker::Time until) = 0;
};

// The window the user sees for the console, to flash and to bring back: the one that
// owns the console window. In Windows Terminal the console window is a hidden
// pseudo-window owned by the terminal's own, which is the one in the taskbar; in the
// classic console host the console window owns itself. nullptr for a console without
// a window.
HWND console_owner(Taskbar& taskbar);

// The Windows shell's own.
class Win32Taskbar final : public Taskbar {
 public:
  HWND create_window() override;
  void destroy_window(HWND window) override { DestroyWindow(window); }
  bool notify_icon(DWORD message, NOTIFYICONDATAW& data) override {
    return Shell_NotifyIconW(message, &data) != FALSE;
  }
  HICON icon(bool low) override {
    // The stock icons' names are numbers in a pointer, spelt as narrow strings in a
    // build without UNICODE: the same numbers serve the wide call.
    return LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(low ? IDI_WARNING : IDI_INFORMATION));
  }
  HWND console_window() override { return GetConsoleWindow(); }
  HWND root_owner(HWND window) override { return GetAncestor(window, GA_ROOTOWNER); }
  void flash(const FLASHWINFO& info) override {
    // It answers whether the window was active before, which nothing here needs.
    FLASHWINFO copy = info;
    static_cast<void>(FlashWindowEx(&copy));
  }
  worker::Woken wait(HANDLE bell, worker::Time until) override;
};

}  // namespace platform
