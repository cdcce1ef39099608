// The Win32 layer on the real system calls. Tests that need a console, or that end
// their process, run in a child: this executable again, filtered to them, started
// with a console of its own that has no window (CREATE_NO_WINDOW). That works without
// a display and leaves alone the console, if any, the tests were started from.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/console_window.h"
#include "terminal/console_input.h"
#include "terminal/console_output.h"
#include "terminal/console_screen.h"
#include "terminal/program_end.h"

namespace {

using console::Cell;
using console::Frame;
using console::Stretch;

constexpr const wchar_t* kChildVariable = L"BM_TEST_CHILD";
constexpr DWORD kChildTimeoutMs = 120'000;  // Wine can take many seconds to start one

// Whether this process is the child started for the tests `filter` selects.
bool is_child_for(const wchar_t* filter) {
  wchar_t value[64] = {};
  const DWORD n = GetEnvironmentVariableW(kChildVariable, value, 64);
  return n > 0 && n < 64 && std::wstring(value) == filter;
}

// Runs the tests `filter` selects in a child with a console of its own; its standard
// error goes to `error`, and its report, if `report` names a file, there. The child's
// exit status, or nothing if it could not be run.
std::optional<DWORD> run_child(const wchar_t* filter, HANDLE error,
                               const std::wstring& report = {}) {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) {
    return std::nullopt;
  }
  std::wstring command = L"\"" + std::wstring(path) + L"\" --gtest_filter=" + filter;
  if (!report.empty()) {
    command += L" --gtest_output=xml:" + report;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = error;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(kChildVariable, filter);  // the child inherits it
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  if (started == FALSE) {
    return std::nullopt;
  }
  std::optional<DWORD> status;
  if (WaitForSingleObject(child.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    status = code;
  } else {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// ---------------------------------------------------------------------------------
// In a console of its own

class InOwnConsole : public testing::Test {
 protected:
  void SetUp() override {
    if (!is_child_for(L"InOwnConsole.*")) {
      GTEST_SKIP() << "runs in a child with a console of its own";
    }
    out_ = open_console(L"CONOUT$");
    in_ = open_console(L"CONIN$");
    ASSERT_NE(out_, INVALID_HANDLE_VALUE);
    ASSERT_NE(in_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    for (const HANDLE handle : {out_, in_}) {
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
      }
    }
  }

  CONSOLE_SCREEN_BUFFER_INFO info() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_NE(GetConsoleScreenBufferInfo(out_, &info), FALSE);
    return info;
  }

  // `len` cells of buffer row `row` from `col`, read back from the console.
  std::vector<CHAR_INFO> read(int row, int col, int len) const {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(len));
    SMALL_RECT region{static_cast<SHORT>(col), static_cast<SHORT>(row),
                      static_cast<SHORT>(col + len - 1), static_cast<SHORT>(row)};
    EXPECT_NE(ReadConsoleOutputW(out_, cells.data(), COORD{static_cast<SHORT>(len), 1}, COORD{0, 0},
                                 &region),
              FALSE);
    return cells;
  }

  std::string text(int row, int col, int len) const {
    std::string out;
    for (const CHAR_INFO& cell : read(row, col, len)) {
      out += static_cast<char>(cell.Char.UnicodeChar);
    }
    return out;
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE in_ = INVALID_HANDLE_VALUE;
};

TEST_F(InOwnConsole, FramesLandInTheWindowsCellsWithTheirColours) {
  ASSERT_NE(SetConsoleTextAttribute(out_, 0x1E), FALSE);
  // A window part of the way down a taller buffer, where the system allows one.
  if (SetConsoleScreenBufferSize(out_, COORD{60, 200}) != FALSE) {
    const SMALL_RECT window{0, 50, 39, 59};
    SetConsoleWindowInfo(out_, TRUE, &window);
  }
  const SMALL_RECT window = info().srWindow;
  platform::Win32ConsoleOutput output(out_);
  platform::ConsoleScreen screen(output);
  EXPECT_EQ(screen.found_attr(), 0x1E);
  const console::Size size = screen.measure();
  ASSERT_EQ(size, (console::Size{window.Bottom - window.Top + 1, window.Right - window.Left + 1}));
  ASSERT_GE(size.cols, 10);
  ASSERT_GE(size.rows, 4);

  Frame frame{size, std::vector<Cell>(static_cast<std::size_t>(size.rows * size.cols)), {}};
  frame.at(1, 2) = Cell{'O', 0x02};
  frame.at(1, 3) = Cell{'K', 0x0F};
  frame.cursor = {3, 4};
  std::vector<Stretch> all;
  console::whole(size, all);
  ASSERT_EQ(screen.show(frame, all, true), platform::Shown::ok);

  const int top = window.Top;
  const int left = window.Left;
  EXPECT_EQ(text(top + 1, left, 6), "  OK  ");
  const std::vector<CHAR_INFO> cells = read(top + 1, left + 2, 2);
  EXPECT_EQ(cells[0].Attributes & 0xFF, 0x02);
  EXPECT_EQ(cells[1].Attributes & 0xFF, 0x0F);
  const COORD cursor = info().dwCursorPosition;
  EXPECT_EQ(std::vector<int>({cursor.X, cursor.Y}), std::vector<int>({left + 4, top + 3}));

  // A change rewrites its own cells and nothing else.
  DWORD written = 0;
  ASSERT_NE(WriteConsoleOutputCharacterW(
                out_, L"#", 1, COORD{static_cast<SHORT>(left + 9), static_cast<SHORT>(top + 2)},
                &written),
            FALSE);
  frame.at(2, 2) = Cell{'!', 0x04};
  const std::vector<Stretch> changed = {{2, 2, 1}};
  ASSERT_EQ(screen.show(frame, changed, false), platform::Shown::ok);
  EXPECT_EQ(text(top + 2, left, 10), "  !      #");
  EXPECT_EQ(read(top + 2, left + 2, 1)[0].Attributes & 0xFF, 0x04);
}

TEST_F(InOwnConsole, SetUpTurnsCtrlCIntoAKeyAndQuickEditOffAndKeepsTheOtherInputModes) {
  const DWORD modes = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                      ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE;
  ASSERT_NE(SetConsoleMode(in_, modes), FALSE);
  platform::Win32ConsoleInput input(in_);
  const platform::ProgramEnd end(input, GetStdHandle(STD_ERROR_HANDLE));
  DWORD now = 0;
  ASSERT_NE(GetConsoleMode(in_, &now), FALSE);
  EXPECT_EQ(now & ~static_cast<DWORD>(ENABLE_EXTENDED_FLAGS),
            static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
}

// Raises Ctrl+C in its own console, after the program's set-up or without it, and
// says so on standard error if it is still alive well after.
void raise_ctrl_c(bool set_up) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // Whoever started the tests may have had Ctrl+C ignored, and that is inherited.
  ASSERT_NE(SetConsoleCtrlHandler(nullptr, FALSE), FALSE);
  platform::Win32ConsoleInput input(open_console(L"CONIN$"));
  std::optional<platform::ProgramEnd> end;
  if (set_up) {
    end.emplace(input, error);
  }
  ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), FALSE);
  // Nothing to wait for when an event is ignored: this is far longer than one takes.
  Sleep(3000);
  DWORD written = 0;
  WriteFile(error, "alive after Ctrl+C\n", 19, &written, nullptr);
}

TEST(CtrlChild, WithSetUp) {
  if (!is_child_for(L"CtrlChild.WithSetUp")) {
    GTEST_SKIP() << "runs in a child with a console of its own";
  }
  raise_ctrl_c(true);
}

TEST(CtrlChild, WithoutSetUp) {
  if (!is_child_for(L"CtrlChild.WithoutSetUp")) {
    GTEST_SKIP() << "runs in a child with a console of its own";
  }
  raise_ctrl_c(false);
}

// A file name of its own in the temporary folder, removed with it.
class TempName {
 public:
  TempName() {
    wchar_t dir[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, dir) != 0 && GetTempFileNameW(dir, L"bm", 0, name) != 0) {
      path_ = name;
    }
  }
  ~TempName() {
    if (!path_.empty()) {
      DeleteFileW(path_.c_str());
    }
  }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;

  [[nodiscard]] const std::wstring& path() const { return path_; }

  [[nodiscard]] std::string contents() const {
    std::string text;
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return text;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
      text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
  }

 private:
  std::wstring path_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// How many tests of `suite` this executable holds.
int tests_in(const char* suite) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& found = *unit.GetTestSuite(i);
    if (std::string(found.name()) == suite) {
      return found.total_test_count();
    }
  }
  return 0;
}

// The child's report shows each of `count` tests run through, none skipped: a child
// that skipped them, or ran none, exits 0 as well.
void expect_ran_through(const std::string& xml, int count) {
  ASSERT_GT(count, 0);
  EXPECT_EQ(occurrences(xml, "<testcase "), static_cast<std::size_t>(count)) << xml;
  EXPECT_EQ(occurrences(xml, "result=\"completed\""), static_cast<std::size_t>(count)) << xml;
  EXPECT_EQ(occurrences(xml, "result=\"skipped\""), 0U) << xml;
}

TEST(OwnConsole, RunTheConsoleTestsInAConsoleOfTheirOwn) {
  if (is_child_for(L"InOwnConsole.*")) {
    GTEST_SKIP() << "this is the child";
  }
  const TempName report;
  ASSERT_FALSE(report.path().empty());
  EXPECT_EQ(run_child(L"InOwnConsole.*", GetStdHandle(STD_ERROR_HANDLE), report.path()),
            std::optional<DWORD>(0));
  expect_ran_through(report.contents(), tests_in("InOwnConsole"));
}

// ---------------------------------------------------------------------------------
// The program's own end

TEST(EndingChild, ReportsWhyAndEnds) {
  if (!is_child_for(L"EndingChild.*")) {
    GTEST_SKIP() << "runs in a child, which it ends";
  }
  platform::Win32ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::ProgramEnd end(input, GetStdHandle(STD_ERROR_HANDLE));
  end.exit(217, "cannot write to the console");
}

// A temporary file that a child can write to.
class ErrorFile {
 public:
  ErrorFile() {
    wchar_t dir[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"bm", 0, name);
    path_ = name;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  }
  ~ErrorFile() {
    CloseHandle(handle_);
    DeleteFileW(path_.c_str());
  }
  ErrorFile(const ErrorFile&) = delete;
  ErrorFile& operator=(const ErrorFile&) = delete;

  [[nodiscard]] HANDLE handle() const { return handle_; }

  [[nodiscard]] std::string contents() const {
    std::string text(4096, '\0');
    DWORD got = 0;
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    ReadFile(handle_, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    text.resize(got);
    return text;
  }

 private:
  std::wstring path_;
  HANDLE handle_;
};

struct CtrlCase {
  const wchar_t* child;
  const char* said;
  // The child lives to return from its test, and its run passes through it; otherwise
  // the event ends it inside the test, before any report.
  bool lives;
};

class CtrlC : public testing::TestWithParam<CtrlCase> {};

// Without the set-up the same event ends the process: it does reach it. (The status it
// ends with is the system's own: Wine's is 0, as for a run that passed, so the child's
// missing report tells that it ended.)
TEST_P(CtrlC, RunEndsTheProcessOnlyWithoutTheSetUp) {
  if (is_child_for(GetParam().child)) {
    GTEST_SKIP() << "this is the child";
  }
  const ErrorFile error;
  ASSERT_NE(error.handle(), INVALID_HANDLE_VALUE);
  const TempName report;
  ASSERT_FALSE(report.path().empty());
  const std::optional<DWORD> status = run_child(GetParam().child, error.handle(), report.path());
  ASSERT_TRUE(status.has_value()) << "the child could not be run, or did not end";
  if (GetParam().lives) {
    EXPECT_EQ(*status, 0U);
    expect_ran_through(report.contents(), 1);
  } else {
    EXPECT_EQ(report.contents(), "") << "the child's run went on to its end";
  }
  EXPECT_EQ(error.contents(), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(Events, CtrlC,
                         testing::Values(CtrlCase{L"CtrlChild.WithSetUp", "alive after Ctrl+C\n",
                                                  true},
                                         CtrlCase{L"CtrlChild.WithoutSetUp", "", false}));

TEST(Ending, RunReportsWhyOnStandardErrorAndEndsWithTheStatus) {
  if (is_child_for(L"EndingChild.*")) {
    GTEST_SKIP() << "this is the child";
  }
  const ErrorFile error;
  ASSERT_NE(error.handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(run_child(L"EndingChild.*", error.handle()), std::optional<DWORD>(217));
  EXPECT_EQ(error.contents(), "battery-monitor: cannot write to the console\n");
}

}  // namespace
