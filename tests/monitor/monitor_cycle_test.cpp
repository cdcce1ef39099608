#include "monitor/monitor_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "fakes.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr int kInfoRows = 15;  // the information text at 80 columns
const std::string kMains = "Alimentatore di rete elettrica ";
const std::string kCharge = "Percentuale di carica attuale della batteria: ";
const std::string kCeiling =
    "Percentuale di carica oltre la soglia massima programmata del 90%. Scollegare "
    "l'alimentatore.";
const std::string kFloor =
    "Percentuale di carica sotto la soglia minima programmata del 15 %. Collegare "
    "l'alimentatore.";

// A window with a power source that always answers `ac` and `charge`.
struct Monitor : fakes::Console {
  Monitor(std::uint8_t ac, std::uint8_t charge, std::uint8_t attr = 0x07)
      : fakes::Console({25, 80}, attr) {
    power.answers.push_back({true, ac, charge});
  }
  void cycle() { monitor::cycle(window, power, notice); }
  [[nodiscard]] std::vector<std::string> below_info() const {
    std::vector<std::string> rows = fakes::rows_text(window.frame());
    return {rows.begin() + std::min<std::ptrdiff_t>(kInfoRows, std::ssize(rows)), rows.end()};
  }
  fakes::FakePower power;
  fakes::FakeNotifier notifier{clock};
  monitor::AlarmNotice notice{notifier};
};

struct StateCase {
  const char* name;
  std::uint8_t ac;
  std::uint8_t charge;
  std::vector<std::string> rows;        // below the information text
  std::optional<std::uint8_t> warning;  // the warning line's colour
  long cycle_ms;                        // virtual time one cycle takes
};

class States : public testing::TestWithParam<StateCase> {};

TEST_P(States, DrawWarnAndWaitAsTheStateSays) {
  const StateCase& s = GetParam();
  Monitor m(s.ac, s.charge);
  for (int n = 1; n <= 2; ++n) {  // the alarm comes back in every cycle
    m.cycle();
    EXPECT_THAT(m.below_info(), testing::ElementsAreArray(s.rows));
    EXPECT_EQ(m.clock.now, n * s.cycle_ms);
    EXPECT_EQ(m.tone.played.size(), s.warning ? 6U * static_cast<unsigned>(n) : 0U);
  }
  EXPECT_EQ(m.clock.sleeps.back(), 1000U);
  if (s.warning) {
    EXPECT_EQ(m.window.frame().at(kInfoRows + 2, 0).attr, *s.warning);
    EXPECT_EQ(m.tone.played[0], (fakes::Tone{0, 432}));
    EXPECT_EQ(m.tone.played[5], (fakes::Tone{1700, 0}));
  }
  if (s.rows.empty()) {
    return;
  }
  // The adapter's word in its colour, the charge line white, and white at the end.
  const std::uint8_t word = s.ac == 1 ? 0x02 : 0x04;
  EXPECT_EQ(m.window.frame().at(kInfoRows, static_cast<int>(kMains.size())).attr, word);
  EXPECT_EQ(m.window.frame().at(kInfoRows + 1, 0).attr, 0x0F);
  EXPECT_EQ(m.window.TEXTATTR, 0x0F);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, States,
    testing::Values(
        StateCase{"MainsBelowCeiling", 1, 89, {kMains + "CONNESSO", kCharge + "89%"}, {}, 1000},
        StateCase{"MainsAtCeiling",
                  1,
                  90,
                  {kMains + "CONNESSO", kCharge + "90%", fakes::trimmed(kCeiling.substr(0, 80)),
                   kCeiling.substr(80)},
                  0x02,
                  2800},
        StateCase{"MainsFull",
                  1,
                  100,
                  {kMains + "CONNESSO", kCharge + "100%", fakes::trimmed(kCeiling.substr(0, 80)),
                   kCeiling.substr(80)},
                  0x02,
                  2800},
        StateCase{"BatteryAboveFloor", 0, 16, {kMains + "DISCONNESSO", kCharge + "16%"}, {}, 1000},
        StateCase{"BatteryAtFloor",
                  0,
                  15,
                  {kMains + "DISCONNESSO", kCharge + "15%", fakes::trimmed(kFloor.substr(0, 80)),
                   kFloor.substr(80)},
                  0x04,
                  2800},
        StateCase{"BatteryEmpty",
                  0,
                  0,
                  {kMains + "DISCONNESSO", kCharge + "0%", fakes::trimmed(kFloor.substr(0, 80)),
                   kFloor.substr(80)},
                  0x04,
                  2800},
        // An unknown charge is shown as the platform says it, and never warned about.
        StateCase{"MainsUnknownCharge", 1, 255, {kMains + "CONNESSO", kCharge + "255%"}, {}, 1000},
        StateCase{
            "BatteryUnknownCharge", 0, 255, {kMains + "DISCONNESSO", kCharge + "255%"}, {}, 1000},
        // An adapter state that is neither leaves only the information text.
        StateCase{"AdapterUnknown", 255, 10, {}, {}, 1000},
        StateCase{"AdapterOddValue", 2, 95, {}, {}, 1000}),
    [](const auto& p) { return p.param.name; });

TEST(Cycle, TheWindowIsClearedAndRedrawnFromTheTop) {
  Monitor m(1, 89);
  m.window.write("left over");
  m.cycle();
  EXPECT_EQ(fakes::row_text(m.window.frame(), 0).substr(0, 10), "Ciao Zelq.");
  EXPECT_EQ(m.window.frame().cursor, (console::Position{kInfoRows + 2, 0}));
}

TEST(Cycle, TheFoundColourLastsUntilTheFirstCycleThatDrawsTheAdapter) {
  Monitor m(255, 50, 0x1E);
  m.power.answers = {{true, 255, 50}, {true, 1, 50}, {true, 0, 50}};
  m.cycle();  // neither branch: the colour stays as found
  EXPECT_EQ(m.window.frame().at(0, 0).attr, 0x1E);
  EXPECT_EQ(m.window.TEXTATTR, 0x1E);
  m.cycle();
  EXPECT_EQ(m.window.frame().at(0, 0).attr, 0x1E);
  EXPECT_EQ(m.window.frame().at(kInfoRows, 0).attr, 0x1E);
  EXPECT_EQ(m.window.TEXTATTR, 0x1F);  // white, on the background found
  m.cycle();
  EXPECT_EQ(m.window.frame().at(0, 0).attr, 0x1F);
  EXPECT_EQ(m.window.frame().at(kInfoRows, 0).attr, 0x1F);
  EXPECT_EQ(m.window.frame().at(kInfoRows, static_cast<int>(kMains.size())).attr, 0x14);
}

// What the user sees while the alarm sounds: at each of its tones the terminal already
// shows the warning, in the adapter's colour, below the white charge line. The colour
// the window holds while it only sounds draws nothing, and is not asked for.
TEST(Cycle, EachToneOfTheAlarmSoundsWithItsWarningShown) {
  for (const auto& [ac, charge, warning, colour] :
       {std::tuple<std::uint8_t, std::uint8_t, const std::string*, std::uint8_t>{1, 95, &kCeiling,
                                                                                 0x02},
        {0, 5, &kFloor, 0x04}}) {
    Monitor m(ac, charge);
    std::vector<console::Frame> seen;
    m.tone.on_play = [&] { seen.push_back(m.screen.shown); };
    m.cycle();
    ASSERT_EQ(seen.size(), 6U) << "adapter " << int{ac};
    for (const console::Frame& frame : seen) {
      EXPECT_EQ(frame.cells, m.window.frame().cells) << "adapter " << int{ac};
      EXPECT_EQ(fakes::row_text(frame, kInfoRows + 2), fakes::trimmed(warning->substr(0, 80)));
      EXPECT_EQ(fakes::row_text(frame, kInfoRows + 3), warning->substr(80));
      std::vector<int> warning_attrs;
      for (int col = 0; col < 80; ++col) {
        warning_attrs.push_back(frame.at(kInfoRows + 2, col).attr);
      }
      EXPECT_THAT(warning_attrs, testing::Each(int{colour})) << "adapter " << int{ac};
      EXPECT_EQ(frame.at(kInfoRows + 1, 0).attr, 0x0F) << "adapter " << int{ac};
    }
    EXPECT_EQ(m.window.TEXTATTR, 0x0F);
  }
}

TEST(Cycle, AFailedQueryIsRetriedAtOnceWithoutDrawingOrWaiting) {
  Monitor m(1, 50);
  m.power.answers = {{false, 0, 0}, {false, 0, 0}, {true, 0, 42}};
  m.cycle();
  EXPECT_EQ(m.power.queries, 3);
  EXPECT_THAT(m.clock.sleeps, ElementsAre(1000U));
  EXPECT_EQ(m.screen.shows, 1);
  EXPECT_EQ(monitor::POWERSTATUS.BatteryLifePercent, 42);
}

TEST(Cycle, AnUnchangedStateRedrawsWithoutSendingAnything) {
  Monitor m(0, 50);
  m.cycle();
  m.cycle();  // the information text turns white
  const int shows = m.screen.shows;
  for (int n = 0; n < 5; ++n) {
    m.cycle();
  }
  EXPECT_EQ(m.screen.shows, shows);
  m.power.answers = {{true, 0, 49}};
  m.cycle();
  EXPECT_EQ(m.screen.shows, shows + 1);
  EXPECT_EQ(m.screen.shown.cells, m.window.frame().cells);
}

TEST(Cycle, AnOutputErrorEndsTheProgramWith217) {
  Monitor m(0, 50);
  m.screen.answer = platform::Shown::failed;
  try {
    m.cycle();
    FAIL() << "the cycle went on after an output error";
  } catch (const fakes::Ended& ended) {
    EXPECT_EQ(ended.status, 217);
  }
  EXPECT_THAT(m.clock.sleeps, IsEmpty());
}

using Call = fakes::FakeNotifier::Call;

Call shown(long at, const std::string& charge, const std::string& warning, bool low) {
  return {at, "show", kCharge + charge, warning, low};
}
Call withdrawn(long at) { return {at, "withdraw", {}, {}, false}; }

// The desktop's notice follows the alarm: up before its tones, changed in place only
// when its text would change, taken away in the first cycle without a warning.
TEST(Notice, FollowsTheAlarmAndChangesOnlyWithItsText) {
  Monitor m(0, 50);
  m.power.answers = {{true, 0, 50}, {true, 0, 15}, {true, 0, 15},  {true, 0, 15},
                     {false, 0, 0}, {true, 0, 14}, {true, 1, 14},  {true, 1, 95},
                     {true, 0, 95}, {true, 0, 5},  {true, 255, 5}, {true, 0, 255}};
  for (int n = 0; n < 12; ++n) {
    m.cycle();
  }
  EXPECT_THAT(m.notifier.calls,
              ElementsAre(shown(1000, "15%", kFloor, true),  // before the first tone
                          shown(9400, "14%", kFloor, true),  // the charge fell
                          withdrawn(12200),                  // plugged in
                          shown(13200, "95%", kCeiling, false),
                          withdrawn(16000),  // unplugged, and no longer too full
                          shown(17000, "5%", kFloor, true),
                          withdrawn(19800)));  // the adapter unknown
}

// A notice that could not be shown is not asked for again while that alarm lasts, even
// as the charge changes; the next alarm tries once more.
TEST(Notice, OneTryAnAlarm) {
  Monitor m(0, 15);
  m.power.answers = {{true, 0, 15}, {true, 0, 14}, {true, 0, 13}, {true, 1, 13}, {true, 0, 13}};
  m.cycle();
  m.notifier.failing = true;
  m.cycle();
  m.cycle();
  m.cycle();
  m.cycle();
  EXPECT_THAT(m.notifier.calls, ElementsAre(shown(0, "15%", kFloor, true), withdrawn(8400),
                                            shown(9400, "13%", kFloor, true)));
}

TEST(Notice, NothingIsSentWhileNoAlarmSounds) {
  Monitor m(1, 89);
  m.power.answers = {{true, 1, 89}, {true, 0, 16}, {true, 255, 3}, {true, 1, 255}};
  for (int n = 0; n < 4; ++n) {
    m.cycle();
  }
  EXPECT_THAT(m.notifier.calls, IsEmpty());
}

}  // namespace
