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
void charge_line(console::Window& crt, unsigned charge) {
  std::array<char, 4> text{};
  auto* end = text.end();
  *--end = '%';
  do {
    *--end = static_cast<char>('0' + (charge % 10));
    charge /= 10;
  } while (charge != 0);
  crt.write(kCharge);
  crt.writeln(std::string_view(end, text.end()));
}

}  // namespace

void cycle(console::Window& crt, platform::PowerStatus& power) {
  while (!power.GetSystemPowerStatus(&POWERSTATUS)) {
  }
  const unsigned charge = POWERSTATUS.BatteryLifePercent;
  const bool known = charge != kUnknownCharge;

  crt.CLRSCR();
  INFORMAZIONI(crt);
  if (POWERSTATUS.ACLineStatus == 1) {
    crt.write(kMains);
    crt.TEXTCOLOR(kGreen);
    crt.writeln("CONNESSO");
    crt.TEXTCOLOR(kWhite);
    charge_line(crt, charge);
    crt.TEXTCOLOR(kGreen);
    if (known && charge >= kCeiling) {
      crt.writeln(kOverCeiling);
      BEEP1(crt);
    }
    crt.TEXTCOLOR(kWhite);
  }
  if (POWERSTATUS.ACLineStatus == 0) {
    crt.write(kMains);
    crt.TEXTCOLOR(kRed);
    crt.writeln("DISCONNESSO");
    crt.TEXTCOLOR(kWhite);
    charge_line(crt, charge);
    if (known && charge <= kFloor) {
      crt.TEXTCOLOR(kRed);
      crt.writeln(kUnderFloor);
      crt.TEXTCOLOR(kWhite);
      BEEP1(crt);
    }
  }
  crt.DELAY(kCycleWait);
}

void monitor_cycle(console::Window& crt, platform::PowerStatus& power) {
  for (;;) {
    cycle(crt, power);
  }
}

}  // namespace monitor
