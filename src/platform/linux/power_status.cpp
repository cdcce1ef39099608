// The power status read from the kernel's power-supply class folder. Runs once
// a second for as long as the program does, so it reads into fixed buffers and
// opens each attribute relative to its supply's folder.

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

namespace {

// Every attribute we read is one short line; a longer one is not a value.
constexpr std::size_t kLineSize = 32;
// A count with more digits than this is nonsense.
constexpr std::size_t kMaxDigits = 12;
constexpr BYTE kUnknown = 255;

// One line of an attribute file, trailing whitespace removed.
struct Line {
  char text[kLineSize];
  std::size_t size = 0;

  [[nodiscard]] bool is(const char* word) const {
    return size == std::strlen(word) && std::memcmp(text, word, size) == 0;
  }
};

int open_at(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = openat(dir, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// False when the file is missing, unreadable, blank or too long to be a value.
bool read_line(int dir, const char* name, Line& line) {
  const int fd = open_at(dir, name, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  ssize_t got;
  do {
    got = read(fd, line.text, sizeof line.text);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0 || static_cast<std::size_t>(got) >= sizeof line.text) {
    return false;
  }
  line.size = static_cast<std::size_t>(got);
  while (line.size > 0 && is_space(line.text[line.size - 1])) {
    --line.size;
  }
  return line.size > 0;
}

// A plain non-negative decimal count; anything else counts as missing.
std::optional<std::uint64_t> read_number(int dir, const char* name) {
  Line line;
  if (!read_line(dir, name, line) || line.size > kMaxDigits) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < line.size; ++i) {
    const char c = line.text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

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

void add_battery(int supply, Tally& tally) {
  ++tally.batteries;
  Line status;
  if (read_line(supply, "status", status)) {
    if (status.is("Discharging")) {
      tally.discharging = true;
    } else if (status.is("Charging") || status.is("Full") || status.is("Not charging")) {
      tally.powered = true;
    }
  }
  const auto capacity = read_number(supply, "capacity");
  const auto energy =
      tally.energy.add(read_number(supply, "energy_now"), read_number(supply, "energy_full"));
  const auto charge =
      tally.charge.add(read_number(supply, "charge_now"), read_number(supply, "charge_full"));
  const auto own =
      capacity ? std::optional<double>(static_cast<double>(*capacity)) : (energy ? energy : charge);
  if (own) {
    tally.own_sum += *own;
    ++tally.own_count;
  }
}

// Counts one entry of the class folder by its type.
void add_supply(int supply, Tally& tally) {
  Line line;
  if (!read_line(supply, "type", line)) {
    return;  // gone while we looked
  }
  if (line.is("Mains") || line.is("USB")) {
    tally.adapter_seen = true;
    const auto online = read_number(supply, "online");
    if (online && *online != 0) {
      tally.adapter_online = true;
    }
    return;
  }
  if (!line.is("Battery")) {
    return;
  }
  // Mice and keyboards report their own batteries; they do not power the machine.
  if (read_line(supply, "scope", line) && line.is("Device")) {
    return;
  }
  const auto present = read_number(supply, "present");
  if (!present || *present != 0) {
    add_battery(supply, tally);
  }
}

// False when the folder cannot be listed to the end.
bool read_supplies(int root, Tally& tally) {
  DIR* dir = fdopendir(root);
  if (dir == nullptr) {
    close(root);
    return false;
  }
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      listed = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    // Entries are usually symlinks to the device's folder; O_DIRECTORY follows them.
    const int supply = open_at(root, entry->d_name, O_RDONLY | O_DIRECTORY);
    if (supply < 0) {
      continue;  // gone, or not a supply at all
    }
    add_supply(supply, tally);
    close(supply);
  }
  closedir(dir);
  return listed;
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
  const int root_fd = open_at(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
  if (root_fd < 0) {
    // No class folder means no supplies; any other failure leaves us not knowing.
    if (errno != ENOENT && errno != ENOTDIR) {
      return 0;
    }
  } else if (!read_supplies(root_fd, tally)) {
    return 0;
  }
  status->ACLineStatus = adapter_state(tally);
  status->BatteryFlag = tally.batteries == 0 ? 128 : kUnknown;
  status->BatteryLifePercent = charge_percent(tally);
  status->Reserved1 = 0;
  status->BatteryLifeTime = 0xFFFFFFFF;
  status->BatteryFullLifeTime = 0xFFFFFFFF;
  return 1;
}
