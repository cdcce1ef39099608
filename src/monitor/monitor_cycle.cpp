#include "monitor/monitor_cycle.h"

#include <array>
#include <cstdint>
#include <string_view>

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

// The charge line: the number in decimal with "%" right behind it, built in place.
void charge_line(console::Window& window, unsigned charge) {
  std::array<char, 4> text{};
  auto* end = text.end();
  *--end = '%';
  do {
    *--end = static_cast<char>('0' + (charge % 10));
    charge /= 10;
  } while (charge != 0);
  window.write(kCharge);
  window.writeln(std::string_view(end, text.end()));
}

}  // namespace

void cycle(console::Window& window, platform::PowerStatus& power) {
  while (!power.GetSystemPowerStatus(&POWERSTATUS)) {
  }
  const unsigned charge = POWERSTATUS.BatteryLifePercent;
  const bool known = charge != kUnknownCharge;

  window.CLRSCR();
  INFORMAZIONI(window);
  if (POWERSTATUS.ACLineStatus == 1) {
    window.write(kMains);
    window.TEXTCOLOR(kGreen);
    window.writeln("CONNESSO");
    window.TEXTCOLOR(kWhite);
    charge_line(window, charge);
    window.TEXTCOLOR(kGreen);
    if (known && charge >= kCeiling) {
      window.writeln(kOverCeiling);
      BEEP1(window);
    }
    window.TEXTCOLOR(kWhite);
  }
  if (POWERSTATUS.ACLineStatus == 0) {
    window.write(kMains);
    window.TEXTCOLOR(kRed);
    window.writeln("DISCONNESSO");
    window.TEXTCOLOR(kWhite);
    charge_line(window, charge);
    if (known && charge <= kFloor) {
      window.TEXTCOLOR(kRed);
      window.writeln(kUnderFloor);
      window.TEXTCOLOR(kWhite);
      BEEP1(window);
    }
  }
  window.DELAY(kCycleWait);
}

void monitor_cycle(console::Window& window, platform::PowerStatus& power) {
  for (;;) {
    cycle(window, power);
  }
}

}  // namespace monitor
