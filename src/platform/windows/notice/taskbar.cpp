#include "notice/taskbar.h"

#include "common/doorbell.h"

namespace platform {

namespace {

constexpr const wchar_t* kClassName = L"battery-monitor notice";

// A click on the icon or its balloon brings the console's window back into view, as
// the balloon is there for a window that is minimised or hidden.
LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconMessage) {
    const auto event = static_cast<UINT>(LOWORD(lparam));
    if (event == WM_LBUTTONUP || event == NIN_BALLOONUSERCLICK) {
      Win32Taskbar shell;
      HWND shown = console_owner(shell);
      if (shown != nullptr) {
        ShowWindow(shown, SW_RESTORE);
        SetForegroundWindow(shown);
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND console_owner(Taskbar& taskbar) {
  HWND console = taskbar.console_window();
  if (console == nullptr) {
    return nullptr;
  }
  HWND owner = taskbar.root_owner(console);
  return owner != nullptr ? owner : console;
}

HWND Win32Taskbar::create_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = on_message;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  // Registered by the first alarm's thread; later ones find it there.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  return CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         window_class.hInstance, nullptr);
}

worker::Woken Win32Taskbar::wait(HANDLE bell, worker::Time until) {
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &bell, FALSE, wait_ms(until), QS_ALLINPUT);
    // One past the bell: a message came.
    if (woken != WAIT_OBJECT_0 + 1) {
      return woken_by(woken);
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace platform
