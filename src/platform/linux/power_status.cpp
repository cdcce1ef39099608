// The power status read from the kernel's power-supply class folder: every supply
// in it counted into one record, the way the Windows call sums up a machine.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "power_record.h"
#include "supply_attributes.h"

namespace {

using supply::Line;
using supply::Supply;

constexpr BYTE kUnknown = 255;

std::optional<double> percent(std::uint64_t now, std::uint64_t full) {
  if (full == 0) {
    return std::nullopt;
  }
  return 100.0 * static_cast<double>(now) / static_cast<double>(full);
}

// Running totals of one kind of reading (energy or charge) over the batteries.
struct Sum {
  std::uint64_t now = 0;
  std::uint64_t full = 0;
  bool every_battery = true;

  // Adds one battery's pair and returns that battery's own percentage.
  std::optional<double> add(std::optional<std::uint64_t> battery_now,
                            std::optional<std::uint64_t> battery_full) {
    if (!battery_now || !battery_full) {
      every_battery = false;
      return std::nullopt;
    }
    now += *battery_now;
    full += *battery_full;
    return percent(*battery_now, *battery_full);
  }
};

// What the supplies seen so far add up to.
struct Tally {
  bool adapter_seen = false;
  bool adapter_online = false;
  bool discharging = false;
  bool powered = false;  // a battery charging, full or held by its charger
  int batteries = 0;
  Sum energy;
  Sum charge;
  double own_sum = 0;  // each battery's own percentage, for the plain mean
  int own_count = 0;
};

void add_battery(Supply& supply, Tally& tally) {
  ++tally.batteries;
  Line status;
  if (supply.line(supply::kStatus, status)) {
    if (status.is("Discharging")) {
      tally.discharging = true;
    } else if (status.is("Charging") || status.is("Full") || status.is("Not charging")) {
      tally.powered = true;
    }
  }
  const auto capacity = supply.number(supply::kCapacity);
  const auto energy =
      tally.energy.add(supply.number(supply::kEnergyNow), supply.number(supply::kEnergyFull));
  const auto charge =
      tally.charge.add(supply.number(supply::kChargeNow), supply.number(supply::kChargeFull));
  const auto own =
      capacity ? std::optional<double>(static_cast<double>(*capacity)) : (energy ? energy : charge);
  if (own) {
    tally.own_sum += *own;
    ++tally.own_count;
  }
}

// Counts one entry of the class folder by its type.
void add_supply(int root, const char* name, Tally& tally) {
  Supply supply(root, name);
  Line line;
  if (!supply.ok() || !supply.line(supply::kType, line)) {
    return;  // not a supply, or gone while we looked
  }
  if (line.is("Mains") || line.is("USB")) {
    tally.adapter_seen = true;
    const auto online = supply.number(supply::kOnline);
    if (online && *online != 0) {
      tally.adapter_online = true;
    }
    return;
  }
  if (!line.is("Battery")) {
    return;
  }
  // Mice and keyboards report their own batteries; they do not power the machine.
  if (supply.line(supply::kScope, line) && line.is("Device")) {
    return;
  }
  const auto present = supply.number(supply::kPresent);
  if (!present || *present != 0) {
    add_battery(supply, tally);
  }
}

// False when the folder cannot be listed to the end. Lists it with getdents64 into
// a buffer of its own: readdir's stream costs an allocation and three calls more.
bool read_supplies(int root, Tally& tally) {
  alignas(dirent64) char entries[2048];
  for (;;) {
    const ssize_t got = getdents64(root, entries, sizeof entries);
    if (got <= 0) {
      return got == 0;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 entry;
      // The name is as long as its record, not as the structure says: copy the head only.
      std::memcpy(&entry, entries + at, offsetof(dirent64, d_name));
      const char* name = entries + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        add_supply(root, name, tally);
      }
    }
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
    // Weighting by size keeps a small, full battery from hiding an empty large one.
    if (tally.energy.every_battery) {
      value = percent(tally.energy.now, tally.energy.full);
    }
    if (!value && tally.charge.every_battery) {
      value = percent(tally.charge.now, tally.charge.full);
    }
  }
  if (!value && tally.own_count > 0) {
    value = tally.own_sum / tally.own_count;
  }
  if (!value) {
    return kUnknown;
  }
  return static_cast<BYTE>(std::clamp(std::round(*value), 0.0, 100.0));
}

}  // namespace

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status, const char* root) {
  Tally tally;
  const int root_fd = supply::open_at(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
  if (root_fd < 0) {
    // No class folder means no supplies; any other failure leaves us not knowing.
    if (errno != ENOENT && errno != ENOTDIR) {
      return 0;
    }
  } else {
    const bool listed = read_supplies(root_fd, tally);
    close(root_fd);
    if (!listed) {
      return 0;
    }
  }
  status->ACLineStatus = adapter_state(tally);
  status->BatteryFlag = tally.batteries == 0 ? 128 : kUnknown;
  status->BatteryLifePercent = charge_percent(tally);
  status->Reserved1 = 0;
  status->BatteryLifeTime = 0xFFFFFFFF;
  status->BatteryFullLifeTime = 0xFFFFFFFF;
  return 1;
}
