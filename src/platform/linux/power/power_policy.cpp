#include "power/power_policy.h"

#include <algorithm>
#include <cmath>

namespace supply {
namespace {

constexpr BYTE kUnknown = 255;
constexpr BYTE kNoBattery = 128;
constexpr DWORD kUnknownTime = 0xFFFFFFFF;
// µAh times µV gives 10^-12 Wh; energy is counted in µWh.
constexpr double kChargeTimesVoltsToEnergy = 1e-6;

// A battery's contents and its size, in one unit.
struct Amount {
  double now;
  double full;
};

std::optional<Amount> amount(const std::optional<std::uint64_t>& now,
                             const std::optional<std::uint64_t>& full, double scale = 1.0) {
  if (!now || !full || *full == 0) {
    return std::nullopt;
  }
  return Amount{static_cast<double>(*now) * scale, static_cast<double>(*full) * scale};
}

// Energy in either unit: charge counts at the voltage the battery is rated at when
// empty, or at the voltage it has now where the rating is missing.
std::optional<Amount> energy(const Reading& battery) {
  if (auto direct = amount(battery.energy_now, battery.energy_full)) {
    return direct;
  }
  std::optional<std::uint64_t> volts = battery.voltage_min_design;
  if (!volts || *volts == 0) {
    volts = battery.voltage_now;
  }
  if (!volts || *volts == 0) {
    return std::nullopt;
  }
  return amount(battery.charge_now, battery.charge_full,
                static_cast<double>(*volts) * kChargeTimesVoltsToEnergy);
}

// The battery's own percentage: the kernel's, else its contents by its size.
std::optional<double> own_percent(const Reading& battery) {
  if (battery.capacity) {
    return static_cast<double>(*battery.capacity);
  }
  std::optional<Amount> held = amount(battery.energy_now, battery.energy_full);
  if (!held) {
    held = amount(battery.charge_now, battery.charge_full);
  }
  if (!held) {
    return std::nullopt;
  }
  return 100.0 * held->now / held->full;
}

// Sums of one unit over the batteries, as long as every one of them has it.
struct Total {
  double now = 0;
  double full = 0;
  bool every_battery = true;

  void add(const std::optional<Amount>& battery) {
    if (!battery) {
      every_battery = false;
      return;
    }
    now += battery->now;
    full += battery->full;
  }
  [[nodiscard]] std::optional<double> percent() const {
    if (!every_battery || full <= 0) {
      return std::nullopt;
    }
    return 100.0 * now / full;
  }
};

struct Tally {
  bool adapter_seen = false;
  bool adapter_online = false;
  bool discharging = false;
  bool powered = false;  // a battery charging, full or held by its charger
  int batteries = 0;
  Total energy;
  Total charge;
  double own_sum = 0;  // each battery's own percentage, for the plain mean
  int own_count = 0;
};

void add_adapter(const Reading& adapter, Tally& tally) {
  // 1 is a fixed supply, 2 a programmable one (USB PD); any other value tells
  // nothing, and an adapter that tells nothing leaves the batteries to decide.
  if (!adapter.online || *adapter.online > 2) {
    return;
  }
  tally.adapter_seen = true;
  tally.adapter_online = tally.adapter_online || *adapter.online != 0;
}

void add_battery(const Reading& battery, Tally& tally) {
  // A battery without the attribute is there; only 0 says it is not.
  if (battery.present && *battery.present == 0) {
    return;
  }
  ++tally.batteries;
  switch (battery.status) {
    case Status::discharging:
      tally.discharging = true;
      break;
    case Status::charging:
    case Status::full:
    case Status::not_charging:
      tally.powered = true;
      break;
    case Status::unknown:
      break;
  }
  tally.energy.add(energy(battery));
  tally.charge.add(amount(battery.charge_now, battery.charge_full));
  if (const std::optional<double> own = own_percent(battery)) {
    tally.own_sum += *own;
    ++tally.own_count;
  }
}

BYTE adapter_state(const Tally& tally) {
  if (tally.adapter_seen) {
    return tally.adapter_online ? 1 : 0;
  }
  if (tally.batteries == 0) {
    return 1;  // a desktop runs on mains
  }
  // Without an adapter to ask, the batteries tell whether something feeds them.
  if (tally.discharging) {
    return 0;
  }
  return tally.powered ? 1 : kUnknown;
}

BYTE charge_percent(const Tally& tally) {
  std::optional<double> value;
  if (tally.batteries > 1) {
    // By energy, so that a small full battery does not hide a large empty one; by
    // charge where no voltage turns it into energy.
    value = tally.energy.percent();
    if (!value) {
      value = tally.charge.percent();
    }
  }
  // Else each battery's own counts alike: for one battery, its own percentage.
  if (!value && tally.own_count > 0) {
    value = tally.own_sum / tally.own_count;
  }
  if (!value) {
    return kUnknown;
  }
  return static_cast<BYTE>(std::clamp(std::round(*value), 0.0, 100.0));
}

SYSTEM_POWER_STATUS record(BYTE ac, BYTE flag, BYTE percent) {
  return {.ACLineStatus = ac,
          .BatteryFlag = flag,
          .BatteryLifePercent = percent,
          .Reserved1 = 0,
          .BatteryLifeTime = kUnknownTime,
          .BatteryFullLifeTime = kUnknownTime};
}

}  // namespace

SYSTEM_POWER_STATUS record_of(std::span<const Reading> supplies) {
  Tally tally;
  for (const Reading& supply : supplies) {
    // A mouse's battery or a phone's charger does not power this machine.
    if (supply.scope == Scope::device) {
      continue;
    }
    if (supply.type == Type::adapter) {
      add_adapter(supply, tally);
    } else if (supply.type == Type::battery) {
      add_battery(supply, tally);
    }
  }
  return record(adapter_state(tally), tally.batteries == 0 ? kNoBattery : kUnknown,
                charge_percent(tally));
}

SYSTEM_POWER_STATUS unknown_record() { return record(kUnknown, kUnknown, kUnknown); }

}  // namespace supply
