/*
 * Polls the power status and redraws the whole window from it on each pass, adding a warning line,
 * a desktop notice and tones when the charge reaches a limit. Text gathers in the window's grid
 * and reaches the screen when a call such as DELAY blocks. One AlarmNotice lives across the
 * passes, so a continuing alarm is recognised.
 */
#include "monitor/monitor_cycle.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/alarm_notice.h"
#include "monitor/alarm_signal.h"
#include "monitor/information_text.h"

namespace monitor {

SYSTEM_POWER_STATUS POWERSTATUS{};

namespace {

constexpr std::uint8_t kGreen = 2;
constexpr std::uint8_t kRed = 4;
constexpr std::uint8_t kWhite = 15;
constexpr unsigned kCeiling = 90;
constexpr unsigned kFloor = 15;
constexpr unsigned kCycleWait = 1000;
// The platform's word for a charge it cannot tell: never a reason to warn.
constexpr unsigned kUnknownCharge = 255;

constexpr std::string_view kMains = "Alimentatore di rete elettrica ";
constexpr std::string_view kCharge = "Percentuale di carica attuale della batteria: ";
constexpr std::string_view kOverCeiling =
    "Percentuale di carica oltre la soglia massima programmata del 90%. Scollegare "
    "l'alimentatore.";
constexpr std::string_view kUnderFloor =
    "Percentuale di carica sotto la soglia minima programmata del 15 %. Collegare "
    "l'alimentatore.";

// The charge line: "Percentuale di carica attuale della batteria: 87%".
std::string charge_line(unsigned charge) {
  return std::string(kCharge) + std::to_string(charge) + '%';
}

}  // namespace

void cycle(console::Window& window, platform::PowerStatus& power, AlarmNotice& notice) {
  // Retries without a pause; the window keeps its last frame until a query succeeds.
  while (!power.GetSystemPowerStatus(&POWERSTATUS)) {
  }
  const unsigned charge = POWERSTATUS.BatteryLifePercent;
  // Unchecked, 255 would pass the ceiling test on mains (255 >= 90). The charge line still prints
  // it, as 255%.
  const bool known = charge != kUnknownCharge;
  const std::string line = charge_line(charge);
  bool warned = false;

  window.CLRSCR();
  INFORMAZIONI(window);
  if (POWERSTATUS.ACLineStatus == 1) {
    window.write(kMains);
    window.TEXTCOLOR(kGreen);
    window.writeln("CONNESSO");
    window.TEXTCOLOR(kWhite);
    window.writeln(line);
    window.TEXTCOLOR(kGreen);
    if (known && charge >= kCeiling) {
      window.writeln(kOverCeiling);
      // Ahead of the tones, which hold the pass for 3 x (500 + 100) = 1800 ms.
      notice.alarm(line, kOverCeiling, false);
      warned = true;
      BEEP1(window);
    }
    // The next pass writes its heading in the colour left here.
    window.TEXTCOLOR(kWhite);
  }
  // A status other than 0 or 1 enters neither branch: no charge is drawn and any notice is
  // withdrawn.
  if (POWERSTATUS.ACLineStatus == 0) {
    window.write(kMains);
    window.TEXTCOLOR(kRed);
    window.writeln("DISCONNESSO");
    window.TEXTCOLOR(kWhite);
    window.writeln(line);
    if (known && charge <= kFloor) {
      window.TEXTCOLOR(kRed);
      window.writeln(kUnderFloor);
      window.TEXTCOLOR(kWhite);
      notice.alarm(line, kUnderFloor, true);
      warned = true;
      BEEP1(window);
    }
  }
  if (!warned) {
    notice.quiet();
  }
  window.DELAY(kCycleWait);
}

void monitor_cycle(console::Window& window, platform::PowerStatus& power,
                   platform::Notifier& notifier) {
  AlarmNotice notice(notifier);
  for (;;) {
    cycle(window, power, notice);
  }
}

}  // namespace monitor
