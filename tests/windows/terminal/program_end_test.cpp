#include "terminal/program_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// A console input that records every call made to it, and keeps the handler it is
// given so that a test can deliver an event as the system would.
class RecordingInput final : public platform::ConsoleInput {
 public:
  bool mode(DWORD& mode) override {
    calls.emplace_back("GetConsoleMode");
    mode = current;
    return is_console;
  }
  bool set_mode(DWORD mode) override {
    calls.push_back("SetConsoleMode " + hex(mode));
    if (!is_console || refuse_modes) {
      return false;
    }
    current = mode;
    return true;
  }
  bool ignore_ctrl_c() override {
    calls.emplace_back("SetConsoleCtrlHandler(nullptr)");
    return true;
  }
  bool add_handler(PHANDLER_ROUTINE added) override {
    calls.emplace_back("SetConsoleCtrlHandler(handler)");
    handler = added;
    return true;
  }

  static std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
    return text;
  }

  DWORD current = 0;
  bool is_console = true;
  bool refuse_modes = false;
  PHANDLER_ROUTINE handler = nullptr;
  std::vector<std::string> calls;
};

// Windows 10 and 11 consoles start with QuickEdit on: processed, line and echo input,
// mouse and insert mode, QuickEdit, the extended flags that carry those two, and auto
// position.
constexpr DWORD kWindowsDefault = 0x1F7;

struct SetUpCase {
  const char* what;
  DWORD found;
  bool is_console;
  bool refuse_modes;
  std::vector<std::string> calls;
};

class SetUp : public testing::TestWithParam<SetUpCase> {};

TEST_P(SetUp, MakesTheseConsoleCalls) {
  const SetUpCase& c = GetParam();
  RecordingInput input;
  input.current = c.found;
  input.is_console = c.is_console;
  input.refuse_modes = c.refuse_modes;
  const platform::ProgramEnd end(input, INVALID_HANDLE_VALUE);
  EXPECT_THAT(input.calls, ElementsAreArray(c.calls));
  EXPECT_NE(input.handler, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SetUp,
    testing::Values(
        // Ctrl+C and QuickEdit off, everything else kept.
        SetUpCase{"WindowsDefault",
                  kWindowsDefault,
                  true,
                  false,
                  {"GetConsoleMode", "SetConsoleMode 0x1B6", "SetConsoleCtrlHandler(nullptr)",
                   "SetConsoleCtrlHandler(handler)"}},
        // Found without the extended flags: QuickEdit is switched off all the same.
        SetUpCase{"NoExtendedFlags",
                  ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT,
                  true,
                  false,
                  {"GetConsoleMode", "SetConsoleMode 0x82", "SetConsoleCtrlHandler(nullptr)",
                   "SetConsoleCtrlHandler(handler)"}},
        // Input redirected: no mode to change, Ctrl+C stays an event that ends it.
        SetUpCase{
            "NotAConsole", 0, false, false, {"GetConsoleMode", "SetConsoleCtrlHandler(handler)"}},
        SetUpCase{"ModeRefused",
                  kWindowsDefault,
                  true,
                  true,
                  {"GetConsoleMode", "SetConsoleMode 0x1B6", "SetConsoleCtrlHandler(handler)"}}),
    [](const testing::TestParamInfo<SetUpCase>& param) { return std::string(param.param.what); });

class Handler : public testing::TestWithParam<DWORD> {};

// Every event puts the input mode back as found, once, and is declined so that the
// system's default ends the process.
TEST_P(Handler, PutsTheInputModeBackAndLetsTheSystemEndTheProcess) {
  RecordingInput input;
  input.current = kWindowsDefault;
  const platform::ProgramEnd end(input, INVALID_HANDLE_VALUE);
  ASSERT_NE(input.handler, nullptr);
  input.calls.clear();
  EXPECT_EQ(input.handler(GetParam()), FALSE);
  EXPECT_THAT(input.calls, ElementsAre("SetConsoleMode 0x1F7"));
  EXPECT_EQ(input.current, kWindowsDefault);
  EXPECT_EQ(input.handler(GetParam()), FALSE);
  EXPECT_EQ(input.calls.size(), 1U) << "the mode was put back twice";
}

INSTANTIATE_TEST_SUITE_P(Events, Handler,
                         testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                         CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT));

TEST(HandlerWithoutChange, LeavesAnInputItDidNotChangeAlone) {
  for (const bool is_console : {false, true}) {
    RecordingInput input;
    input.current = kWindowsDefault;
    input.is_console = is_console;
    input.refuse_modes = true;
    const platform::ProgramEnd end(input, INVALID_HANDLE_VALUE);
    input.calls.clear();
    EXPECT_EQ(input.handler(CTRL_CLOSE_EVENT), FALSE);
    EXPECT_THAT(input.calls, ElementsAre()) << "console: " << is_console;
  }
}

TEST(HandlerAfterTheEnd, LeavesTheInputAloneOnceTheEndIsGone) {
  RecordingInput input;
  input.current = kWindowsDefault;
  std::optional<platform::ProgramEnd> end;
  end.emplace(input, INVALID_HANDLE_VALUE);
  end.reset();
  input.calls.clear();
  EXPECT_EQ(input.handler(CTRL_CLOSE_EVENT), FALSE);
  EXPECT_THAT(input.calls, ElementsAre());
}

// Notes its call in the input's record, so that the order of the two shows.
class RecordingCleanup final : public platform::EndCleanup {
 public:
  explicit RecordingCleanup(RecordingInput& input) : input_(input) {}
  void clean_up() noexcept override { input_.calls.emplace_back("clean_up"); }

 private:
  RecordingInput& input_;
};

// Whatever the program leaves outside itself (the tray icon) goes first, once, before
// the input mode is put back and the process ends.
TEST(HandlerWithCleanup, CleansUpOnceBeforeTheEnd) {
  RecordingInput input;
  input.current = kWindowsDefault;
  RecordingCleanup cleanup(input);
  const platform::ProgramEnd end(input, INVALID_HANDLE_VALUE);
  platform::ProgramEnd::clean_up_first(&cleanup);
  input.calls.clear();
  EXPECT_EQ(input.handler(CTRL_CLOSE_EVENT), FALSE);
  EXPECT_EQ(input.handler(CTRL_BREAK_EVENT), FALSE);
  EXPECT_THAT(input.calls, ElementsAre("clean_up", "SetConsoleMode 0x1F7"));
}

TEST(HandlerWithCleanup, LeavesACleanupAloneOnceTakenOffOrOnceTheEndIsGone) {
  RecordingInput input;
  input.refuse_modes = true;  // so that the handler has no mode to put back
  RecordingCleanup cleanup(input);
  {
    const platform::ProgramEnd end(input, INVALID_HANDLE_VALUE);
    platform::ProgramEnd::clean_up_first(&cleanup);
    platform::ProgramEnd::clean_up_first(nullptr);
    input.calls.clear();
    input.handler(CTRL_CLOSE_EVENT);
    EXPECT_THAT(input.calls, ElementsAre());
    platform::ProgramEnd::clean_up_first(&cleanup);
  }
  input.calls.clear();
  input.handler(CTRL_CLOSE_EVENT);
  EXPECT_THAT(input.calls, ElementsAre());
}

}  // namespace
