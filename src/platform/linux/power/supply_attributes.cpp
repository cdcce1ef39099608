#include "power/supply_attributes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace supply {
namespace {

// A count with more digits than this is nonsense.
constexpr std::size_t kMaxDigits = 12;

// The attributes read each time, by their file name and their key in uevent.
enum Attr : std::uint8_t {
  kOnline,
  kPresent,
  kStatus,
  kCapacity,
  kEnergyNow,
  kEnergyFull,
  kChargeNow,
  kChargeFull,
  kVoltageMinDesign,
  kVoltageNow,
  kScope,
  kAttrCount
};

// Every key of a uevent file starts with this.
constexpr std::string_view kKeyPrefix = "POWER_SUPPLY_";

struct AttrName {
  const char* file;
  std::string_view key;                          // after the prefix
  std::optional<std::uint64_t> Reading::*count;  // where a count goes; null for words
};

constexpr AttrName kAttrNames[kAttrCount] = {
    {"online", "ONLINE=", &Reading::online},
    {"present", "PRESENT=", &Reading::present},
    {"status", "STATUS=", nullptr},
    {"capacity", "CAPACITY=", &Reading::capacity},
    {"energy_now", "ENERGY_NOW=", &Reading::energy_now},
    {"energy_full", "ENERGY_FULL=", &Reading::energy_full},
    {"charge_now", "CHARGE_NOW=", &Reading::charge_now},
    {"charge_full", "CHARGE_FULL=", &Reading::charge_full},
    {"voltage_min_design", "VOLTAGE_MIN_DESIGN=", &Reading::voltage_min_design},
    {"voltage_now", "VOLTAGE_NOW=", &Reading::voltage_now},
    {"scope", "SCOPE=", nullptr},
};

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

Status status_of(const Line& line) {
  if (line.is("Discharging")) {
    return Status::discharging;
  }
  if (line.is("Charging")) {
    return Status::charging;
  }
  if (line.is("Full")) {
    return Status::full;
  }
  if (line.is("Not charging")) {
    return Status::not_charging;
  }
  return Status::unknown;
}

// Takes one attribute's text, as its file holds it, into `reading`.
void take_value(Attr attr, std::string_view text, Reading& reading) {
  Line line;
  if (!take_line(text, line)) {
    return;
  }
  if (kAttrNames[attr].count != nullptr) {
    reading.*kAttrNames[attr].count = to_number(line);
  } else if (attr == kStatus) {
    reading.status = status_of(line);
  } else if (scope_of(line) == Scope::device) {
    reading.scope = Scope::device;
  }
}

}  // namespace

int open_at(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = openat(dir, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t got;
  do {
    got = pread(fd, buffer, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

Got read_line(int dir, const std::string& path, Line& line) {
  // Non-blocking: a named pipe where a value should be has no writer to wait for.
  const int fd = open_at(dir, path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? Got::none : Got::error;
  }
  char text[kLineSize];
  ssize_t got;
  do {
    got = read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  if (got < 0) {
    return error == EISDIR ? Got::none : Got::error;
  }
  return take_line(std::string_view(text, static_cast<std::size_t>(got)), line) ? Got::value
                                                                                : Got::none;
}

Type type_of(const Line& line) {
  if (line.is("Battery")) {
    return Type::battery;
  }
  return line.is("Mains") || line.is("USB") ? Type::adapter : Type::other;
}

Scope scope_of(const Line& line) { return line.is("Device") ? Scope::device : Scope::system; }

void take_uevent(std::string_view text, Reading& reading) {
  bool found[kAttrCount] = {};
  while (!text.empty()) {
    // Blank lines in one go: a file kept at one length is padded with them.
    text.remove_prefix(std::min(text.find_first_not_of('\n'), text.size()));
    if (text.empty()) {
      break;
    }
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view entry = text.substr(0, end);
    // The value as its own file shows it: with the newline after it, when there is one.
    const std::string_view with_newline = text.substr(0, std::min(end + 1, text.size()));
    text.remove_prefix(with_newline.size());
    if (!entry.starts_with(kKeyPrefix) || entry.size() == kKeyPrefix.size()) {
      continue;
    }
    const std::string_view name = entry.substr(kKeyPrefix.size());
    for (std::size_t attr = 0; attr < kAttrCount; ++attr) {
      const std::string_view key = kAttrNames[attr].key;
      // Most keys are told apart by their first letter.
      if (!found[attr] && key.front() == name.front() && name.starts_with(key)) {
        found[attr] = true;
        take_value(static_cast<Attr>(attr), with_newline.substr(kKeyPrefix.size() + key.size()),
                   reading);
        break;
      }
    }
  }
}

void read_files(int dir, const std::string& name, Reading& reading) {
  for (std::size_t attr = 0; attr < kAttrCount; ++attr) {
    // An adapter tells only whether it is on line; the scope was read when it came.
    if ((reading.type == Type::adapter) != (attr == kOnline) || attr == kScope) {
      continue;
    }
    Line line;
    if (read_line(dir, name + "/" + kAttrNames[attr].file, line) == Got::value) {
      // The line without its newline is the same value.
      take_value(static_cast<Attr>(attr), std::string_view(line.text, line.size), reading);
    }
  }
}

}  // namespace supply
