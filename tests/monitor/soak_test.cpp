// The monitor over a long run on a virtual clock: 100 000 cycles, the power state
// changing every few of them, in the usual window, in a narrow one where the text
// scrolls, and in a large one. Every cycle must look, sound and last the way a fresh
// program's cycle does for the same state, and the run must not grow in memory: a
// program left running for days keeps what it held after its first hours.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_window.h"
#include "fakes.h"
#include "monitor/monitor_cycle.h"

// Every block allocated and freed in the process is counted, so a loop's growth shows as
// a number.
namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

void* counted_allocation(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void counted_release(void* p) {
  if (p != nullptr) {
    ++g_releases;
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { counted_release(p); }

namespace {

// A colour other than the usual, so that what carries over between cycles shows.
constexpr std::uint8_t kFoundAttr = 0x1E;
constexpr std::size_t kMaxTones = 8;

// Fakes that keep no history, so that the run's own memory is all there is to see.
class Clock final : public platform::Clock {
 public:
  void sleep(unsigned ms) override { now += static_cast<long>(ms); }
  [[nodiscard]] std::uint64_t now_ms() const override { return static_cast<std::uint64_t>(now); }
  long now = 0;
};

// Keeps the tones of the current cycle only, timed from its start.
class Tone final : public tone::ToneDevice {
 public:
  explicit Tone(const Clock& clock) : clock_(clock) {}
  bool open() override { return true; }
  [[nodiscard]] bool is_open() const override { return true; }
  bool play(unsigned hz) override {
    if (count < played.size()) {
      played[count] = {clock_.now - start, hz};
    }
    ++count;
    return true;
  }
  void close() override { ++closes; }
  void restart() {
    start = clock_.now;
    count = 0;
  }

  std::array<fakes::Tone, kMaxTones> played{};
  std::size_t count = 0;
  long start = 0;
  int closes = 0;

 private:
  const Clock& clock_;
};

class Beeper final : public platform::Beeper {
 public:
  void beep(unsigned /*hz*/, unsigned /*ms*/) override { ++beeps; }
  int beeps = 0;
};

// What the power query answers in the cycles to come.
struct PowerState {
  std::uint8_t ac;
  std::uint8_t charge;
};

// Fails `failures` times before each cycle's answer, then answers `state`.
class Power final : public platform::PowerStatus {
 public:
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    ++queries;
    if (failures > 0) {
      --failures;
      return false;
    }
    *status = SYSTEM_POWER_STATUS{};
    status->ACLineStatus = state.ac;
    status->BatteryLifePercent = state.charge;
    return true;
  }
  PowerState state{};
  int failures = 0;
  long queries = 0;
};

// Knows only whether a notice is up and how often it was sent.
class Notifier final : public platform::Notifier {
 public:
  void show(std::string_view /*title*/, std::string_view /*body*/, bool /*low*/) override {
    shown = true;
    ++shows;
  }
  void withdraw() override {
    shown = false;
    ++withdraws;
  }
  [[nodiscard]] bool failed() const override { return false; }
  bool shown = false;
  long shows = 0;
  long withdraws = 0;
};

struct Program {
  explicit Program(console::Size size)
      : screen(size, kFoundAttr), window({screen, speaker, clock, ending}) {}

  void cycle(PowerState state) {
    power.state = state;
    tone.restart();
    monitor::cycle(window, power, notice);
  }

  Clock clock;
  fakes::FakeScreen screen;
  std::unique_ptr<Tone> handed_tone = std::make_unique<Tone>(clock);
  Tone& tone = *handed_tone;  // the speaker's
  Beeper beeper;
  tone::ToneChooser speaker{fakes::devices(std::move(handed_tone)), beeper, clock};
  fakes::FakeEnding ending;
  console::Window window;
  Power power;
  Notifier notifier;
  monitor::AlarmNotice notice{notifier};
};

// What one cycle leaves: the window, its tones and how long it took.
struct Outcome {
  console::Frame frame;
  std::array<fakes::Tone, kMaxTones> tones{};
  std::size_t tone_count = 0;
  long elapsed = 0;
};

Outcome outcome_of(Program& program, PowerState state) {
  const long start = program.clock.now;
  program.cycle(state);
  return {program.window.frame(), program.tone.played, program.tone.count,
          program.clock.now - start};
}

testing::AssertionResult same_frame(const console::Frame& got, const console::Frame& want) {
  if (!(got.size == want.size)) {
    return testing::AssertionFailure() << "size " << got.size.rows << "x" << got.size.cols;
  }
  if (!(got.cursor == want.cursor)) {
    return testing::AssertionFailure() << "cursor at " << got.cursor.row << "," << got.cursor.col;
  }
  if (got.cells == want.cells) {
    return testing::AssertionSuccess();
  }
  for (int row = 0; row < got.size.rows; ++row) {
    for (int col = 0; col < got.size.cols; ++col) {
      if (!(got.at(row, col) == want.at(row, col))) {
        return testing::AssertionFailure()
               << "cell " << row << "," << col << ": '" << got.at(row, col).ch << "' attr "
               << int{got.at(row, col).attr} << ", want '" << want.at(row, col).ch << "' attr "
               << int{want.at(row, col).attr};
      }
    }
  }
  return testing::AssertionSuccess();
}

// Adapter states: battery, mains, unknown, and a value the platform should not give.
constexpr std::array<std::uint8_t, 4> kAdapters = {0, 1, 255, 7};
constexpr int kCharges = 102;  // 0..100, then 255 for unknown

int charge_index(std::uint8_t charge) { return charge == 255 ? 101 : charge; }

// The reference: each state's cycle in a fresh program. Until some cycle has drawn
// the adapter line the colour found at start-up carries over; from then on every
// cycle starts in white, so a fresh program is warmed up with one such cycle.
class References {
 public:
  explicit References(console::Size size) {
    outcomes_.reserve(kAdapters.size() * kCharges * 2);
    for (const bool warmed : {false, true}) {
      for (const std::uint8_t ac : kAdapters) {
        for (int charge = 0; charge < kCharges; ++charge) {
          Program fresh(size);
          if (warmed) {
            fresh.cycle({1, 50});
          }
          outcomes_.push_back(
              outcome_of(fresh, {ac, static_cast<std::uint8_t>(charge == 101 ? 255 : charge)}));
        }
      }
    }
  }

  [[nodiscard]] const Outcome& of(PowerState state, bool warmed) const {
    std::size_t adapter = 0;
    while (kAdapters[adapter] != state.ac) {
      ++adapter;
    }
    return outcomes_[(((warmed ? kAdapters.size() : 0) + adapter) * kCharges) +
                     static_cast<std::size_t>(charge_index(state.charge))];
  }

 private:
  std::vector<Outcome> outcomes_;
};

// Seeded, and drawn from the generator's raw output so every library gives the same run.
class Script {
 public:
  PowerState next_state() {
    const std::uint32_t kind = draw(10);
    const std::uint8_t ac = kind < 4 ? 0 : kind < 8 ? 1 : kind < 9 ? 255 : 7;
    // Half the time a charge at one of the limits or next to it.
    constexpr std::array<std::uint8_t, 11> kEdges = {0, 1, 14, 15, 16, 50, 89, 90, 91, 99, 100};
    const std::uint32_t pick = draw(20);
    const std::uint8_t charge = pick < 10   ? kEdges[draw(kEdges.size())]
                                : pick < 18 ? static_cast<std::uint8_t>(draw(101))
                                            : 255;
    return {ac, charge};
  }
  int cycles_to_hold() { return 1 + static_cast<int>(draw(4)); }
  int failures() { return draw(8) == 0 ? 1 + static_cast<int>(draw(3)) : 0; }

 private:
  std::uint32_t draw(std::size_t count) {
    return static_cast<std::uint32_t>(rng_() % static_cast<std::uint32_t>(count));
  }
  std::mt19937 rng_{20240611U};
};

struct Window {
  const char* name;
  console::Size size;
  int cycles;  // fewer in the large window, whose every cell is compared twice a cycle
};

void PrintTo(const Window& window, std::ostream* os) { *os << window.name; }

class Soak : public testing::TestWithParam<Window> {};

TEST_P(Soak, EachCycleAsAFreshProgramDrawsItWithoutGrowing) {
  const console::Size size = GetParam().size;
  const int cycles = GetParam().cycles;
  const References references(size);
  Program program(size);
  Script script;

  // The first states leave the adapter unknown, so the found colour carries over.
  PowerState state{255, 50};
  int hold = 3;
  bool warmed = false;
  bool warned = false;  // the last cycle sounded the alarm
  PowerState last = state;
  // By half way every kind of cycle has come many times: whatever the run keeps for good
  // (the buffers at their largest, the notice's title), it holds by then.
  long live_half_way = 0;
  for (int n = 0; n < cycles; ++n) {
    if (n == cycles / 2) {
      live_half_way = g_allocations.load() - g_releases.load();
    }
    if (hold-- == 0) {
      state = script.next_state();
      hold = script.cycles_to_hold() - 1;
    }
    const int failures = script.failures();
    program.power.failures = failures;
    const long queries = program.power.queries;

    const long start = program.clock.now;
    const long shows = program.notifier.shows;
    const long withdraws = program.notifier.withdraws;
    program.cycle(state);
    const Outcome& want = references.of(state, warmed);
    ASSERT_TRUE(same_frame(program.window.frame(), want.frame))
        << "cycle " << n << ", adapter " << int{state.ac} << ", charge " << int{state.charge};
    ASSERT_EQ(program.clock.now - start, want.elapsed) << "cycle " << n;
    ASSERT_EQ(program.tone.count, want.tone_count) << "cycle " << n;
    for (std::size_t i = 0; i < want.tone_count; ++i) {
      ASSERT_EQ(program.tone.played[i], want.tones[i]) << "cycle " << n << ", tone " << i;
    }
    // The screen, fed only what changed, shows the window as it is.
    ASSERT_TRUE(same_frame(program.screen.shown, program.window.frame())) << "cycle " << n;
    ASSERT_EQ(program.power.queries - queries, failures + 1) << "cycle " << n;
    // The notice is up exactly while the alarm sounds, and sent only when what it says
    // changes: the adapter or the charge.
    const bool warns = want.tone_count > 0;
    const bool news = warns && (!warned || state.ac != last.ac || state.charge != last.charge);
    ASSERT_EQ(program.notifier.shown, warns) << "cycle " << n;
    ASSERT_EQ(program.notifier.shows - shows, news ? 1 : 0) << "cycle " << n;
    ASSERT_EQ(program.notifier.withdraws - withdraws, warned && !warns ? 1 : 0) << "cycle " << n;
    warned = warns;
    last = state;
    warmed = warmed || state.ac == 0 || state.ac == 1;
  }
  const long growth = g_allocations.load() - g_releases.load() - live_half_way;

  EXPECT_EQ(program.beeper.beeps, 0);
  EXPECT_EQ(program.tone.closes, 0);
  EXPECT_EQ(program.screen.repaints, 1);  // only the first frame is drawn whole
  EXPECT_EQ(growth, 0) << "blocks held at the end that were not half way through the run";
}

INSTANTIATE_TEST_SUITE_P(Windows, Soak,
                         testing::Values(Window{"Usual80x25", {25, 80}, 100000},
                                         Window{"Scrolling10x30", {10, 30}, 100000},
                                         Window{"Large320x100", {100, 320}, 20000}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
