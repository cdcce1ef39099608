#pragma once

// Stand-ins for the platform services: a virtual clock, and devices that record
// what they were asked to do and when.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_window.h"
#include "seam/beep_range.h"
#include "seam/services.h"
#include "tone/tone_chooser.h"

namespace fakes {

class VirtualClock final : public platform::Clock {
 public:
  void sleep(unsigned ms) override {
    sleeps.push_back(ms);
    now += static_cast<long>(ms);
  }
  [[nodiscard]] std::uint64_t now_ms() const override { return static_cast<std::uint64_t>(now); }
  long now = 0;
  std::vector<unsigned> sleeps;
};

// What a terminal would show: the runs it is sent are applied to its own copy, so
// a wrong diff shows up as a wrong picture.
class FakeScreen final : public platform::Screen {
 public:
  explicit FakeScreen(console::Size size = {25, 80}, std::uint8_t attr = 0x07)
      : size_(size), attr_(attr) {}

  console::Size measure() override { return size_; }
  [[nodiscard]] std::uint8_t found_attr() const override { return attr_; }
  bool resized() override { return std::exchange(resized_, false); }
  platform::Shown show(const console::Frame& frame, std::span<const console::Stretch> changed,
                       bool repaint) override {
    ++shows;
    repaints += repaint ? 1 : 0;
    if (repaint || shown.size != frame.size) {
      shown = console::Frame{
          frame.size, std::vector<console::Cell>(frame.cells.size(), {'\0', 0xFF}), {}};
    }
    for (const console::Stretch& run : changed) {
      cells_sent += run.len;
      for (int col = run.col; col < run.col + run.len; ++col) {
        shown.at(run.row, col) = frame.at(run.row, col);
      }
    }
    shown.cursor = frame.cursor;
    return answer;
  }

  // The terminal is resized to `size`; the window learns of it at its next clear.
  void resize(console::Size size) {
    size_ = size;
    resized_ = true;
  }

  console::Frame shown;
  int shows = 0;
  int repaints = 0;
  long cells_sent = 0;
  platform::Shown answer = platform::Shown::ok;

 private:
  console::Size size_;
  std::uint8_t attr_;
  bool resized_ = false;
};

struct Tone {
  long at;
  unsigned hz;
  friend bool operator==(const Tone&, const Tone&) = default;
  // For failure messages: "432 Hz at 538 ms", not the bytes.
  friend void PrintTo(const Tone& tone, std::ostream* out) {
    *out << tone.hz << " Hz at " << tone.at << " ms";
  }
};

class FakeTone final : public tone::ToneDevice {
 public:
  explicit FakeTone(VirtualClock& clock) : clock_(clock) {}
  bool open() override {
    ++opens;
    clock_.now += open_ms;
    open_ = opens_left-- > 0;
    return open_;
  }
  [[nodiscard]] bool is_open() const override { return open_; }
  // Opens a closed device for a tone, as every tone device does.
  bool play(unsigned hz) override {
    if (!open_ && (hz == 0 || !open())) {
      return false;
    }
    played.push_back({clock_.now, hz});
    if (on_play) {
      on_play();
    }
    open_ = plays_left-- > 0;
    return open_;
  }
  void close() override {
    ++closes;
    open_ = false;
  }
  // The device closes itself, as one does after a silence.
  void let_go() { open_ = false; }

  int opens_left = 1 << 30;
  int plays_left = 1 << 30;
  long open_ms = 0;  // how long each open takes, as a sound server's plugin may
  int opens = 0;
  int closes = 0;
  std::vector<Tone> played;
  std::function<void()> on_play;

 private:
  VirtualClock& clock_;
  bool open_ = false;
};

// A chooser's devices in the order they are tried, handed over as the program hands
// its own; a test looks at them through references it took before.
template <typename... Devices>
std::vector<std::unique_ptr<tone::ToneDevice>> devices(std::unique_ptr<Devices>... each) {
  std::vector<std::unique_ptr<tone::ToneDevice>> all;
  (all.push_back(std::move(each)), ...);
  return all;
}

struct Beep {
  long at;
  unsigned hz;
  unsigned ms;
  friend bool operator==(const Beep&, const Beep&) = default;
  friend void PrintTo(const Beep& beep, std::ostream* out) {
    *out << beep.hz << " Hz for " << beep.ms << " ms at " << beep.at << " ms";
  }
};

// Keeps the fixed-length beep's contract: the length passes unless the tone is unplayable.
class FakeBeeper final : public platform::Beeper {
 public:
  explicit FakeBeeper(VirtualClock& clock) : clock_(clock) {}
  void beep(unsigned hz, unsigned ms) override {
    beeps.push_back({clock_.now, hz, ms});
    if (platform::can_beep(hz)) {
      clock_.now += static_cast<long>(ms);
    }
  }
  std::vector<Beep> beeps;

 private:
  VirtualClock& clock_;
};

struct Ended {
  int status;
};

class FakeEnding final : public platform::Ending {
 public:
  [[noreturn]] void exit(int status, const char* /*why*/) override { throw Ended{status}; }
};

// Answers queries from a script; the last answer repeats.
class FakePower final : public platform::PowerStatus {
 public:
  struct Answer {
    bool ok;
    std::uint8_t ac;
    std::uint8_t charge;
  };
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    ++queries;
    const Answer answer = answers.front();
    if (answers.size() > 1) {
      answers.pop_front();
    }
    if (answer.ok) {
      *status = SYSTEM_POWER_STATUS{};
      status->ACLineStatus = answer.ac;
      status->BatteryLifePercent = answer.charge;
    }
    return answer.ok;
  }
  std::deque<Answer> answers;
  int queries = 0;
};

// Records what the desktop was asked to show, and when on the virtual clock.
class FakeNotifier final : public platform::Notifier {
 public:
  struct Call {
    long at;
    std::string what;  // "show" or "withdraw"
    std::string title;
    std::string body;
    bool low;
    friend bool operator==(const Call&, const Call&) = default;
  };
  explicit FakeNotifier(const VirtualClock& clock) : clock_(clock) {}
  void show(std::string_view title, std::string_view body, bool low) override {
    calls.push_back({clock_.now, "show", std::string(title), std::string(body), low});
  }
  void withdraw() override {
    calls.push_back({clock_.now, "withdraw", {}, {}, false});
    failing = false;
  }
  [[nodiscard]] bool failed() const override { return failing; }
  std::vector<Call> calls;
  bool failing = false;  // as a notice that could not be shown, until the next withdraw

 private:
  const VirtualClock& clock_;
};

// Everything a window needs, wired together: its sound is one tone device, then the beep.
struct Console {
  explicit Console(console::Size size = {25, 80}, std::uint8_t attr = 0x07)
      : screen(size, attr),
        beeper(clock),
        speaker(devices(std::move(handed_tone)), beeper, clock),
        window({screen, speaker, clock, ending}) {}
  VirtualClock clock;
  FakeScreen screen;
  std::unique_ptr<FakeTone> handed_tone = std::make_unique<FakeTone>(clock);
  FakeTone& tone = *handed_tone;  // the speaker's
  FakeBeeper beeper;
  tone::ToneChooser speaker;
  FakeEnding ending;
  console::Window window;
};

// `text` without its trailing blanks, as rows_text gives a row.
inline std::string trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The text of one row, trailing blanks removed.
inline std::string row_text(const console::Frame& frame, int row) {
  std::string text;
  for (int col = 0; col < frame.size.cols; ++col) {
    text += frame.at(row, col).ch;
  }
  return trimmed(text);
}

// All rows down to the last one that holds text.
inline std::vector<std::string> rows_text(const console::Frame& frame) {
  std::vector<std::string> rows;
  for (int row = 0; row < frame.size.rows; ++row) {
    rows.push_back(row_text(frame, row));
  }
  while (!rows.empty() && rows.back().empty()) {
    rows.pop_back();
  }
  return rows;
}

}  // namespace fakes
