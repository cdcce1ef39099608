#include "notice/taskbar_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/doorbell.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

template <typename Handle>
Handle fake_handle(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

const HWND kWindow = fake_handle<HWND>(0x100);
const HWND kConsole = fake_handle<HWND>(0x200);
const HWND kTerminal = fake_handle<HWND>(0x250);
const HICON kWarningIcon = fake_handle<HICON>(0x300);
const HICON kInformationIcon = fake_handle<HICON>(0x400);

constexpr const char* kLowTitle = "Percentuale di carica attuale della batteria: 12%";
constexpr const char* kLowBody =
    "Percentuale di carica sotto la soglia minima programmata del 15 %. Collegare "
    "l'alimentatore.";
constexpr const char* kHighTitle = "Percentuale di carica attuale della batteria: 90%";
constexpr const char* kHighBody =
    "Percentuale di carica oltre la soglia massima programmata del 90%. Scollegare "
    "l'alimentatore.";

// How long the end waits for the shell, as the program gives it.
constexpr std::chrono::milliseconds kEndWait{2000};

// How long the stand-in holds a call at most: past it the case fails and the call is
// answered, rather than hang the run.
constexpr DWORD kHoldBoundMs = 5000;

// A shell that records each call, from whichever thread makes it, and can be told to
// hold every Shell_NotifyIconW until released, as a hung taskbar would.
class RecordingTaskbar final : public platform::Taskbar {
 public:
  HWND create_window() override {
    const std::lock_guard hold(lock_);
    thread_id = GetCurrentThreadId();
    note("create_window");
    return window;
  }
  void destroy_window(HWND destroyed) override {
    const std::lock_guard hold(lock_);
    note(destroyed == window ? "destroy_window" : "destroy_window of another");
  }
  bool notify_icon(DWORD message, NOTIFYICONDATAW& data) override {
    std::unique_lock hold(lock_);
    note(message == NIM_ADD      ? "NIM_ADD"
         : message == NIM_MODIFY ? "NIM_MODIFY"
         : message == NIM_DELETE ? "NIM_DELETE"
                                 : "NIM_?");
    icons.push_back(data);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(kHoldBoundMs),
                           [this] { return !hang_shell; })) {
      ADD_FAILURE() << "the shell was held past its bound";
    }
    return message == NIM_MODIFY ? shell_takes && shell_keeps : shell_takes;
  }
  HICON icon(bool low) override { return low ? kWarningIcon : kInformationIcon; }
  HWND console_window() override { return console; }
  HWND root_owner(HWND asked) override {
    const std::lock_guard hold(lock_);
    owned = asked;
    return owner.value_or(asked);
  }
  void flash(const FLASHWINFO& info) override {
    const std::lock_guard hold(lock_);
    note(info.dwFlags == FLASHW_STOP                       ? "flash stop"
         : info.dwFlags == (FLASHW_ALL | FLASHW_TIMERNOFG) ? "flash until in front"
                                                           : "flash ?");
    flashed.push_back(info);
  }
  worker::Woken wait(HANDLE bell, worker::Time until) override {
    const DWORD ms = platform::wait_ms(until);
    {
      const std::lock_guard hold(lock_);
      ++waits_;
      changed_.notify_all();
    }
    const DWORD bound = std::min<DWORD>(ms, kHoldBoundMs);
    if (WaitForSingleObject(bell, bound) == WAIT_OBJECT_0) {
      return worker::Woken::rung;
    }
    if (bound < ms) {
      ADD_FAILURE() << "the notice's thread was never woken";
    }
    return worker::Woken::late;
  }

  // The calls so far, once there are at least `count` (or after 10 s, whatever came).
  std::vector<std::string> calls_once(std::size_t count) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::string> calls() {
    const std::lock_guard hold(lock_);
    return calls_;
  }
  // How often the notice's thread has waited for its bell, once it has at least once
  // (or after 10 s, whatever it was).
  int waits() {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return waits_ > 0; });
    return waits_;
  }
  void hang(bool on) {
    {
      const std::lock_guard hold(lock_);
      hang_shell = on;
    }
    changed_.notify_all();
  }

  // Set before the notice starts its thread.
  HWND window = kWindow;
  HWND console = kConsole;
  // What GetAncestor(console, GA_ROOTOWNER) answers; none: the window itself, as for a
  // console window that has no owner (the classic console host).
  std::optional<HWND> owner;
  bool shell_takes = true;
  bool shell_keeps = true;  // false: the icon is lost, as when the taskbar restarts
  // Read once the calls show they were made.
  DWORD thread_id = 0;
  HWND owned = nullptr;  // the window whose owner was asked for
  std::vector<NOTIFYICONDATAW> icons;
  std::vector<FLASHWINFO> flashed;

 private:
  void note(const char* call) {
    calls_.emplace_back(call);
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  int waits_ = 0;
  bool hang_shell = false;
};

std::wstring wide(const char* text) { return {text, text + std::char_traits<char>::length(text)}; }

// The notice's thread, opened while it still runs, so that a test can see it end.
HANDLE open_thread(DWORD id) { return OpenThread(SYNCHRONIZE, FALSE, id); }

bool ends_soon(HANDLE thread) {
  const bool ended = WaitForSingleObject(thread, 10'000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

struct AlarmCase {
  const char* what;
  bool low;
  const char* title;
  const char* body;
  DWORD info_flags;
  HICON icon;
};

class Alarm : public testing::TestWithParam<AlarmCase> {};

// The whole life of one alarm's notice: the icon with its balloon and the flashing
// come within the cycle that starts it, and go, with the thread, when it ends.
TEST_P(Alarm, AddsABalloonAndFlashesThenTakesBothAwayAndItsThreadEnds) {
  const AlarmCase& c = GetParam();
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(c.title, c.body, c.low);
  ASSERT_THAT(taskbar.calls_once(3),
              ElementsAre("create_window", "NIM_ADD", "flash until in front"));
  const HANDLE thread = open_thread(taskbar.thread_id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(taskbar.thread_id, GetCurrentThreadId());

  const NOTIFYICONDATAW& added = taskbar.icons.at(0);
  EXPECT_EQ(added.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(added.hWnd, kWindow);
  EXPECT_EQ(added.uID, platform::TaskbarNotice::kIconId);
  EXPECT_EQ(added.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO));
  EXPECT_EQ(added.uCallbackMessage, platform::kIconMessage);
  EXPECT_EQ(added.hIcon, c.icon);
  EXPECT_EQ(added.dwInfoFlags, c.info_flags);
  EXPECT_EQ(std::wstring(added.szInfoTitle), wide(c.title));
  EXPECT_EQ(std::wstring(added.szInfo), wide(c.body));
  EXPECT_EQ(std::wstring(added.szTip), wide(c.title));
  const FLASHWINFO& flash = taskbar.flashed.at(0);
  EXPECT_EQ(flash.cbSize, sizeof(FLASHWINFO));
  EXPECT_EQ(flash.hwnd, kConsole);
  EXPECT_EQ(flash.uCount, 0U);
  EXPECT_EQ(flash.dwTimeout, 0U);

  notice.withdraw();
  EXPECT_THAT(taskbar.calls_once(6), ElementsAre("create_window", "NIM_ADD", "flash until in front",
                                                 "NIM_DELETE", "flash stop", "destroy_window"));
  EXPECT_TRUE(ends_soon(thread)) << "the thread outlived the alarm";
  const NOTIFYICONDATAW& deleted = taskbar.icons.at(1);
  EXPECT_EQ(deleted.hWnd, kWindow);
  EXPECT_EQ(deleted.uID, platform::TaskbarNotice::kIconId);
  EXPECT_EQ(taskbar.flashed.at(1).hwnd, kConsole);
}

INSTANTIATE_TEST_SUITE_P(Alarms, Alarm,
                         testing::Values(AlarmCase{"LowIsAWarning", true, kLowTitle, kLowBody,
                                                   NIIF_WARNING, kWarningIcon},
                                         AlarmCase{"HighIsInformation", false, kHighTitle,
                                                   kHighBody, NIIF_INFO, kInformationIcon}),
                         [](const testing::TestParamInfo<AlarmCase>& param) {
                           return std::string(param.param.what);
                         });

TEST(TaskbarNotice, ANewChargeChangesTheBalloonInPlace) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(kLowTitle, kLowBody, true);
  taskbar.calls_once(3);
  constexpr const char* kLower = "Percentuale di carica attuale della batteria: 11%";
  notice.show(kLower, kLowBody, true);
  EXPECT_THAT(taskbar.calls_once(4),
              ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_MODIFY"));
  const NOTIFYICONDATAW& changed = taskbar.icons.at(1);
  EXPECT_EQ(changed.hWnd, kWindow);
  EXPECT_EQ(changed.uID, platform::TaskbarNotice::kIconId);
  EXPECT_EQ(changed.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(std::wstring(changed.szInfoTitle), wide(kLower));
  EXPECT_EQ(std::wstring(changed.szInfo), wide(kLowBody));
  notice.withdraw();
  EXPECT_THAT(taskbar.calls_once(7),
              ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_MODIFY",
                          "NIM_DELETE", "flash stop", "destroy_window"));
}

// Idle between alarms: no thread, no window. The next alarm has its own.
TEST(TaskbarNotice, EachAlarmHasAThreadAndAWindowOfItsOwn) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  for (int alarm = 1; alarm <= 2; ++alarm) {
    const std::size_t before = taskbar.calls().size();
    notice.show(kHighTitle, kHighBody, false);
    taskbar.calls_once(before + 3);
    const HANDLE thread = open_thread(taskbar.thread_id);
    ASSERT_NE(thread, nullptr);
    notice.withdraw();
    notice.withdraw();  // a second time is nothing
    EXPECT_TRUE(ends_soon(thread)) << "alarm " << alarm;
    const std::vector<std::string> calls = taskbar.calls();
    EXPECT_THAT(std::vector(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
                ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_DELETE",
                            "flash stop", "destroy_window"))
        << "alarm " << alarm;
  }
}

// Shown, the thread waits on the bell the caller rings, and only a ring wakes it: a
// thread that woke by itself, or waited on another bell, waits again.
TEST(TaskbarNotice, ShownItSleepsUntilTheWithdrawRingsIt) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(kHighTitle, kHighBody, false);
  taskbar.calls_once(3);
  ASSERT_EQ(taskbar.waits(), 1);
  const HANDLE thread = open_thread(taskbar.thread_id);
  ASSERT_NE(thread, nullptr);
  // Time enough for a thread that was woken to wait again.
  Sleep(200);
  EXPECT_EQ(taskbar.waits(), 1) << "the thread woke with nothing to do";
  notice.withdraw();
  EXPECT_TRUE(ends_soon(thread)) << "the withdraw did not wake the thread";
  EXPECT_EQ(taskbar.waits(), 1);
}

struct FailureCase {
  const char* what;
  HWND window;
  bool shell_takes;
  bool shell_keeps;
  HWND console;
  std::vector<std::string> start;
  std::vector<std::string> update;
  std::vector<std::string> end;
};

class Failure : public testing::TestWithParam<FailureCase> {};

// Whatever fails is left out, and the rest goes on as before.
TEST_P(Failure, LeavesOutWhatFailedAndNothingElse) {
  const FailureCase& c = GetParam();
  RecordingTaskbar taskbar;
  taskbar.window = c.window;
  taskbar.shell_takes = c.shell_takes;
  taskbar.shell_keeps = c.shell_keeps;
  taskbar.console = c.console;
  std::vector<std::string> expected = c.start;
  {
    platform::TaskbarNotice notice(taskbar, kEndWait);
    notice.show(kLowTitle, kLowBody, true);
    EXPECT_THAT(taskbar.calls_once(expected.size()), ElementsAreArray(expected));
    notice.show("Percentuale di carica attuale della batteria: 11%", kLowBody, true);
    expected.insert(expected.end(), c.update.begin(), c.update.end());
    EXPECT_THAT(taskbar.calls_once(expected.size()), ElementsAreArray(expected));
    notice.withdraw();
  }  // waits for the thread
  expected.insert(expected.end(), c.end.begin(), c.end.end());
  EXPECT_THAT(taskbar.calls(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Failure,
    testing::Values(
        // No window for the icon's messages: no icon either, only the flashing.
        FailureCase{"NoWindow",
                    nullptr,
                    true,
                    true,
                    kConsole,
                    {"create_window", "flash until in front"},
                    {},
                    {"flash stop"}},
        // No tray (no taskbar running): the icon is offered again with the next change
        // and never taken away, as it was never there.
        FailureCase{"NoTray",
                    kWindow,
                    false,
                    true,
                    kConsole,
                    {"create_window", "NIM_ADD", "flash until in front"},
                    {"NIM_ADD"},
                    {"flash stop", "destroy_window"}},
        // The taskbar restarted and lost the icon: the change adds it again.
        FailureCase{"IconLost",
                    kWindow,
                    true,
                    false,
                    kConsole,
                    {"create_window", "NIM_ADD", "flash until in front"},
                    {"NIM_MODIFY", "NIM_ADD"},
                    {"NIM_DELETE", "flash stop", "destroy_window"}},
        // A console without a window: nothing to flash.
        FailureCase{"NoConsoleWindow",
                    kWindow,
                    true,
                    true,
                    nullptr,
                    {"create_window", "NIM_ADD"},
                    {"NIM_MODIFY"},
                    {"NIM_DELETE", "destroy_window"}},
        FailureCase{"NothingAtAll", nullptr, false, false, nullptr, {"create_window"}, {}, {}}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.what); });

// The cycle leaves word and goes on: a hung shell holds up only the notice's thread.
TEST(TaskbarNotice, NothingTheCallerDoesWaitsForAHungShell) {
  RecordingTaskbar taskbar;
  taskbar.hang(true);
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(kLowTitle, kLowBody, true);
  ASSERT_THAT(taskbar.calls_once(2), ElementsAre("create_window", "NIM_ADD"));
  // Each of these would hang here for good if it waited for the shell.
  notice.show("Percentuale di carica attuale della batteria: 11%", kLowBody, true);
  notice.withdraw();
  taskbar.hang(false);
  // Released, the thread finishes what it was at and takes it all away.
  EXPECT_THAT(taskbar.calls_once(6), ElementsAre("create_window", "NIM_ADD", "flash until in front",
                                                 "NIM_DELETE", "flash stop", "destroy_window"));
}

// A shell that hangs while the icon is taken away, and the process ends meanwhile: the
// next alarm's notice is not shown, and the end waits no longer than its bound.
TEST(TaskbarNotice, AStuckEndHoldsUpNeitherTheNextAlarmNorTheProcessEnd) {
  RecordingTaskbar taskbar;
  std::optional<platform::TaskbarNotice> notice(std::in_place, taskbar, kEndWait);
  notice->show(kLowTitle, kLowBody, true);
  taskbar.calls_once(3);
  taskbar.hang(true);
  notice->withdraw();
  taskbar.calls_once(4);
  notice->show(kLowTitle, kLowBody, true);
  const auto start = std::chrono::steady_clock::now();
  notice->clean_up();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kEndWait - std::chrono::milliseconds(100));
  EXPECT_LT(waited, kEndWait + std::chrono::milliseconds(500));
  EXPECT_THAT(taskbar.calls(),
              ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_DELETE"));

  taskbar.hang(false);
  notice.reset();
  EXPECT_THAT(taskbar.calls(), ElementsAre("create_window", "NIM_ADD", "flash until in front",
                                           "NIM_DELETE", "flash stop", "destroy_window"));
}

// The next alarm starts while the shell is still taking the last one's icon away: its
// balloon comes once the last is gone, from the same thread.
TEST(TaskbarNotice, ANewAlarmWhileTheLastIsTakenAwayIsShown) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(kLowTitle, kLowBody, true);
  taskbar.calls_once(3);
  taskbar.hang(true);
  notice.withdraw();
  ASSERT_THAT(taskbar.calls_once(4),
              ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_DELETE"));
  notice.show(kHighTitle, kHighBody, false);
  taskbar.hang(false);
  EXPECT_THAT(
      taskbar.calls_once(9),
      ElementsAre("create_window", "NIM_ADD", "flash until in front", "NIM_DELETE", "flash stop",
                  "destroy_window", "create_window", "NIM_ADD", "flash until in front"));
  ASSERT_EQ(taskbar.icons.size(), 3U);
  EXPECT_EQ(std::wstring(taskbar.icons.at(2).szInfoTitle), wide(kHighTitle));
  EXPECT_EQ(taskbar.icons.at(2).dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
}

struct OwnerCase {
  const char* what;
  std::optional<HWND> owner;  // GetAncestor's answer
  HWND flashed;
};

class Owner : public testing::TestWithParam<OwnerCase> {};

// The window flashed (and brought back by a click) is the one that owns the console
// window: in Windows Terminal the console window is a hidden pseudo-window, and the
// terminal's own window is the one in the taskbar.
TEST_P(Owner, FlashesTheWindowThatOwnsTheConsoleWindow) {
  const OwnerCase& c = GetParam();
  RecordingTaskbar taskbar;
  taskbar.owner = c.owner;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.show(kLowTitle, kLowBody, true);
  taskbar.calls_once(3);
  notice.withdraw();
  ASSERT_THAT(taskbar.calls_once(6), ElementsAre("create_window", "NIM_ADD", "flash until in front",
                                                 "NIM_DELETE", "flash stop", "destroy_window"));
  EXPECT_EQ(taskbar.owned, kConsole);
  EXPECT_EQ(taskbar.flashed.at(0).hwnd, c.flashed);
  EXPECT_EQ(taskbar.flashed.at(1).hwnd, c.flashed);
  EXPECT_EQ(platform::console_owner(taskbar), c.flashed);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Owner,
    testing::Values(OwnerCase{"WindowsTerminal", kTerminal, kTerminal},
                    OwnerCase{"ClassicConsole", std::nullopt, kConsole},
                    OwnerCase{"NoAnswer", static_cast<HWND>(nullptr), kConsole}),
    [](const testing::TestParamInfo<OwnerCase>& param) { return std::string(param.param.what); });

// What the console event handler calls before the process ends: the notice is gone
// when it returns, and no later cycle brings it back.
TEST(TaskbarNotice, TheEndTakesItAwayBeforeReturningAndForGood) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  notice.clean_up();  // nothing shown: nothing to do
  EXPECT_THAT(taskbar.calls(), ElementsAre());

  {
    platform::TaskbarNotice shown(taskbar, kEndWait);
    shown.show(kLowTitle, kLowBody, true);
    taskbar.calls_once(3);
    shown.clean_up();
    EXPECT_THAT(taskbar.calls(), ElementsAre("create_window", "NIM_ADD", "flash until in front",
                                             "NIM_DELETE", "flash stop", "destroy_window"));
    // The cycles after the end still sound the alarm, and may end it.
    shown.show(kLowTitle, kLowBody, true);
    EXPECT_EQ(shown.state(), worker::State::ended) << "asked to show again";
    shown.withdraw();
    EXPECT_EQ(shown.state(), worker::State::ended);
    // Its end waits, within its bound, for a thread it started to finish: had these
    // started one, its calls to the shell are in by then.
  }
  EXPECT_EQ(taskbar.calls().size(), 6U) << "shown again after the end";
}

// The shell's limits: 63 characters of title, 255 of text. Longer texts are cut with
// an ellipsis, never inside a surrogate pair.
TEST(TaskbarNotice, TextsTooLongForTheBalloonAreCut) {
  RecordingTaskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kEndWait);
  const std::string title(100, 't');
  // 253 letters, then a character outside the BMP (two UTF-16 units) across the cut.
  const std::string body = std::string(253, 'b') + "\xF0\x9F\x94\x8B" + "tail";
  notice.show(title, body, true);
  taskbar.calls_once(3);
  const NOTIFYICONDATAW& added = taskbar.icons.at(0);
  EXPECT_EQ(std::wstring(added.szInfoTitle), std::wstring(62, L't') + L"\u2026");
  EXPECT_EQ(std::wstring(added.szInfo), std::wstring(253, L'b') + L"\u2026");
  EXPECT_EQ(std::wstring(added.szTip), std::wstring(62, L't') + L"\u2026");
  notice.withdraw();
}

// The shell's own wait, on the notice's thread: the window's messages are handed on while
// it waits, and only the bell or the deadline ends it.
struct WaitCase {
  const char* what;
  bool message;  // one for the thread's window comes before the wait
  bool rung;     // the bell is set before the wait
  worker::Woken woken;
};

class ShellWait : public testing::TestWithParam<WaitCase> {};

// What one wait answered, and whether a message was left in the thread's queue after it.
struct Waited {
  worker::Woken woken = worker::Woken::broken;
  bool left = false;
};

// The case on the calling thread, whose window and queue they are; nullopt when the
// window or the bell could not be made.
std::optional<Waited> wait_once(const WaitCase& c) {
  platform::Win32Taskbar shell;
  const HWND window = shell.create_window();
  const HANDLE bell = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::optional<Waited> waited;
  // A pointer's move over the icon: nothing for the window to do.
  if (window != nullptr && bell != nullptr &&
      (!c.message || PostMessageW(window, platform::kIconMessage, 0, WM_MOUSEMOVE) != FALSE)) {
    if (c.rung) {
      SetEvent(bell);
    }
    waited = Waited{};
    waited->woken =
        shell.wait(bell, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    MSG left;
    waited->left = PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE) != FALSE;
  }
  if (bell != nullptr) {
    CloseHandle(bell);
  }
  if (window != nullptr) {
    shell.destroy_window(window);
  }
  return waited;
}

TEST_P(ShellWait, HandsOnTheWindowsMessagesUntilTheBellOrTheDeadline) {
  const WaitCase& c = GetParam();
  std::promise<std::optional<Waited>> done;
  std::future<std::optional<Waited>> waited = done.get_future();
  // On a thread of its own, so that a wait that never returns fails the case instead of
  // holding up the run; such a thread is left to the process's end.
  std::thread([&c, done = std::move(done)]() mutable { done.set_value(wait_once(c)); }).detach();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the wait did not end";
  const std::optional<Waited> got = waited.get();
  ASSERT_TRUE(got.has_value()) << "no window, no bell or no message to wait with";
  EXPECT_EQ(got->woken, c.woken);
  EXPECT_EQ(got->left, c.message && c.rung) << "what the wait left in the thread's queue";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ShellWait,
    testing::Values(WaitCase{"Nothing", false, false, worker::Woken::late},
                    WaitCase{"AMessage", true, false, worker::Woken::late},
                    WaitCase{"TheBell", false, true, worker::Woken::rung},
                    // The bell comes first: the message waits for the next wait.
                    WaitCase{"TheBellAndAMessage", true, true, worker::Woken::rung}),
    [](const testing::TestParamInfo<WaitCase>& param) { return std::string(param.param.what); });

}  // namespace
