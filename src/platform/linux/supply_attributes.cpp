#include "supply_attributes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace supply {
namespace {

// A count with more digits than this is nonsense.
constexpr std::size_t kMaxDigits = 12;

// Each attribute by its file name and its key in the uevent file.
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

}  // namespace

int open_at(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = openat(dir, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Supply::Supply(int root, const char* name) : root_(root) {
  const std::size_t length = std::strlen(name);
  if (length > NAME_MAX) {
    return;
  }
  std::memcpy(path_, name, length);
  path_[length] = '/';
  file_ = path_ + length + 1;
  ok_ = read_uevent() || open_folder();
}

Supply::~Supply() {
  if (folder_ >= 0) {
    close(folder_);
  }
}

bool Supply::line(Attr attr, Line& line) {
  if (folder_ >= 0) {
    return read_line(folder_, kAttrNames[attr].file, line);
  }
  if (found_[attr]) {
    return take_line(values_[attr], line);
  }
  // Kernels before the type was in uevent still have its file.
  return attr == kType && read_line(root_, file_path("type"), line);
}

std::optional<std::uint64_t> Supply::number(Attr attr) {
  Line line;
  return this->line(attr, line) ? to_number(line) : std::nullopt;
}

const char* Supply::file_path(const char* file) {
  std::memcpy(file_, file, std::strlen(file) + 1);
  return path_;
}

bool Supply::read_uevent() {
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
        values_[attr] = std::string_view(entry.data() + key.size(), entry.size() - key.size() + 1);
        found_[attr] = true;
        break;
      }
    }
  }
  return true;
}

bool Supply::open_folder() {
  // Entries are usually symlinks to the device's folder; O_DIRECTORY follows them.
  *(file_ - 1) = '\0';
  folder_ = open_at(root_, path_, O_RDONLY | O_DIRECTORY);
  *(file_ - 1) = '/';
  return folder_ >= 0;
}

}  // namespace supply
