// The power status read from the kernel's power-supply class folder. Runs once
// a second for as long as the program does, so it reads into fixed buffers and
// takes each supply in one read of its uevent file; a supply without one (an
// older kernel, a made-up folder) is read one attribute file at a time instead.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "power_record.h"

namespace {

// Every attribute we read is one short line; a longer one is not a value.
constexpr std::size_t kLineSize = 32;
// A count with more digits than this is nonsense.
constexpr std::size_t kMaxDigits = 12;
constexpr BYTE kUnknown = 255;
// The kernel shows an attribute, uevent included, in at most one page.
constexpr std::size_t kUeventSize = 4096;
// A supply's name, a slash and the longest attribute name.
constexpr std::size_t kPathSize = NAME_MAX + 1 + 24;

// One line of an attribute file, trailing whitespace removed.
struct Line {
  char text[kLineSize];
  std::size_t size = 0;

  [[nodiscard]] bool is(const char* word) const {
    return size == std::strlen(word) && std::memcmp(text, word, size) == 0;
  }
};

// The attributes read, by their file name and their key in the uevent file.
enum Attr : std::uint8_t {
  kType,
  kOnline,
  kScope,
  kPresent,
  kStatus,
  kCapacity,
  kEnergyNow,
  kEnergyFull,
  kChargeNow,
  kChargeFull,
  kAttrCount
};

struct AttrName {
  const char* file;
  std::string_view key;
};

constexpr AttrName kAttrNames[kAttrCount] = {
    {"type", "POWER_SUPPLY_TYPE="},
    {"online", "POWER_SUPPLY_ONLINE="},
    {"scope", "POWER_SUPPLY_SCOPE="},
    {"present", "POWER_SUPPLY_PRESENT="},
    {"status", "POWER_SUPPLY_STATUS="},
    {"capacity", "POWER_SUPPLY_CAPACITY="},
    {"energy_now", "POWER_SUPPLY_ENERGY_NOW="},
    {"energy_full", "POWER_SUPPLY_ENERGY_FULL="},
    {"charge_now", "POWER_SUPPLY_CHARGE_NOW="},
    {"charge_full", "POWER_SUPPLY_CHARGE_FULL="},
};

int open_at(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = openat(dir, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Takes `text`, an attribute file's whole contents, as a line. False when it is
// blank or too long to be a value.
bool take_line(std::string_view text, Line& line) {
  if (text.empty() || text.size() >= sizeof line.text) {
    return false;
  }
  line.size = text.size();
  std::memcpy(line.text, text.data(), text.size());
  while (line.size > 0 && is_space(line.text[line.size - 1])) {
    --line.size;
  }
  return line.size > 0;
}

// False when the file is missing, unreadable, blank or too long to be a value.
bool read_line(int dir, const char* name, Line& line) {
  const int fd = open_at(dir, name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  char text[kLineSize];
  const ssize_t got = read_some(fd, text, sizeof text);
  close(fd);
  return got > 0 && take_line(std::string_view(text, static_cast<std::size_t>(got)), line);
}

// A plain non-negative decimal count; anything else counts as missing.
std::optional<std::uint64_t> to_number(const Line& line) {
  if (line.size > kMaxDigits) {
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

// One entry of the class folder. Its uevent file holds every attribute of the
// supply as KEY=value lines, so one read stands for a file per attribute; the
// same value gives the same line either way.
class Supply {
 public:
  Supply(int root, const char* name) : root_(root) {
    const std::size_t length = std::strlen(name);
    if (length > NAME_MAX) {
      return;
    }
    std::memcpy(path_, name, length);
    path_[length] = '/';
    file_ = path_ + length + 1;
    ok_ = read_uevent() || open_folder();
  }
  ~Supply() {
    if (folder_ >= 0) {
      close(folder_);
    }
  }
  Supply(const Supply&) = delete;
  Supply& operator=(const Supply&) = delete;

  // False when the entry is no supply folder (or went away meanwhile).
  [[nodiscard]] bool ok() const { return ok_; }

  bool line(Attr attr, Line& line) {
    if (folder_ >= 0) {
      return read_line(folder_, kAttrNames[attr].file, line);
    }
    if (found_[attr]) {
      return take_line(values_[attr], line);
    }
    // Kernels before the type was in uevent still have its file.
    return attr == kType && read_line(root_, file_path("type"), line);
  }

  std::optional<std::uint64_t> number(Attr attr) {
    Line line;
    return this->line(attr, line) ? to_number(line) : std::nullopt;
  }

 private:
  const char* file_path(const char* file) {
    std::memcpy(file_, file, std::strlen(file) + 1);
    return path_;
  }

  bool read_uevent() {
    const int fd = open_at(root_, file_path("uevent"), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      return false;
    }
    // A read that does not fill the buffer has the whole file, from sysfs as from a
    // plain file; a full one is longer than the kernel writes, so no uevent file.
    const ssize_t got = read_some(fd, uevent_, kUeventSize + 1);
    close(fd);
    if (got < 0 || static_cast<std::size_t>(got) > kUeventSize) {
      return false;
    }
    const auto size = static_cast<std::size_t>(got);
    uevent_[size] = '\n';  // the last line's end, should the file not have it
    std::string_view rest(uevent_, size);
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view entry = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      for (std::size_t attr = 0; attr < kAttrCount; ++attr) {
        const std::string_view key = kAttrNames[attr].key;
        if (!found_[attr] && entry.starts_with(key)) {
          // The value as its own file shows it: with the newline after it.
          values_[attr] =
              std::string_view(entry.data() + key.size(), entry.size() - key.size() + 1);
          found_[attr] = true;
          break;
        }
      }
    }
    return true;
  }

  bool open_folder() {
    // Entries are usually symlinks to the device's folder; O_DIRECTORY follows them.
    *(file_ - 1) = '\0';
    folder_ = open_at(root_, path_, O_RDONLY | O_DIRECTORY);
    *(file_ - 1) = '/';
    return folder_ >= 0;
  }

  int root_;
  int folder_ = -1;
  bool ok_ = false;
  char path_[kPathSize];
  char* file_ = path_;
  // One more byte than the kernel writes, to tell a longer file, and one for the
  // newline after the last value.
  char uevent_[kUeventSize + 2];
  std::string_view values_[kAttrCount];
  bool found_[kAttrCount] = {};
};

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
  if (supply.line(kStatus, status)) {
    if (status.is("Discharging")) {
      tally.discharging = true;
    } else if (status.is("Charging") || status.is("Full") || status.is("Not charging")) {
      tally.powered = true;
    }
  }
  const auto capacity = supply.number(kCapacity);
  const auto energy = tally.energy.add(supply.number(kEnergyNow), supply.number(kEnergyFull));
  const auto charge = tally.charge.add(supply.number(kChargeNow), supply.number(kChargeFull));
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
  if (!supply.ok() || !supply.line(kType, line)) {
    return;  // not a supply, or gone while we looked
  }
  if (line.is("Mains") || line.is("USB")) {
    tally.adapter_seen = true;
    const auto online = supply.number(kOnline);
    if (online && *online != 0) {
      tally.adapter_online = true;
    }
    return;
  }
  if (!line.is("Battery")) {
    return;
  }
  // Mice and keyboards report their own batteries; they do not power the machine.
  if (supply.line(kScope, line) && line.is("Device")) {
    return;
  }
  const auto present = supply.number(kPresent);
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
  const int root_fd = open_at(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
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
