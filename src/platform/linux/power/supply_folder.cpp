#include "power/supply_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace supply {
namespace {

// Every attribute read is one short line: a file that fills this is no value.
constexpr std::size_t kValueSize = 32;
// The kernel shows an attribute, uevent included, in at most one page.
constexpr std::size_t kPageSize = 4096;
// A count with more digits than this is nonsense.
constexpr std::size_t kMaxDigits = 12;

// The attributes read each second: each has a file of its own, and a line in the
// uevent file under its key. The two words, status and scope, are no count.
struct Attribute {
  const char* file;
  std::string_view key;  // after POWER_SUPPLY_, before '='
  std::optional<std::uint64_t> Reading::*count;
};

constexpr Attribute kAttributes[] = {
    {"online", "ONLINE", &Reading::online},
    {"present", "PRESENT", &Reading::present},
    {"status", "STATUS", nullptr},
    {"capacity", "CAPACITY", &Reading::capacity},
    {"energy_now", "ENERGY_NOW", &Reading::energy_now},
    {"energy_full", "ENERGY_FULL", &Reading::energy_full},
    {"charge_now", "CHARGE_NOW", &Reading::charge_now},
    {"charge_full", "CHARGE_FULL", &Reading::charge_full},
    {"voltage_min_design", "VOLTAGE_MIN_DESIGN", &Reading::voltage_min_design},
    {"voltage_now", "VOLTAGE_NOW", &Reading::voltage_now},
    {"scope", "SCOPE", nullptr},
};

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// The text of the file `path` under `dir`, read into `buffer`: empty when there is no
// such file, none when it could not be read (which may pass).
std::optional<std::string_view> read_file(int dir, const std::string& path,
                                          std::span<char> buffer) {
  // Non-blocking: a named pipe where a value should be has no writer to wait for.
  const int fd = openat(dir, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? std::optional(std::string_view()) : std::nullopt;
  }
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  const int error = errno;
  close(fd);
  if (got < 0) {
    return error == EISDIR ? std::optional(std::string_view()) : std::nullopt;
  }
  return std::string_view(buffer.data(), static_cast<std::size_t>(got));
}

// The value in an attribute's text, trailing whitespace taken off: none when it is
// blank or too long to be one.
std::optional<std::string_view> value_of(std::string_view text) {
  if (text.size() >= kValueSize) {
    return std::nullopt;
  }
  // A blank, or one of \t \n \v \f \r.
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.remove_suffix(1);
  }
  return text.empty() ? std::nullopt : std::optional(text);
}

// A plain non-negative decimal count; anything else counts as missing.
std::optional<std::uint64_t> count_of(std::string_view value) {
  if (value.size() > kMaxDigits) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count;
}

Status status_of(std::string_view value) {
  if (value == "Discharging") {
    return Status::discharging;
  }
  if (value == "Charging") {
    return Status::charging;
  }
  if (value == "Full") {
    return Status::full;
  }
  return value == "Not charging" ? Status::not_charging : Status::unknown;
}

Type type_of(std::string_view value) {
  if (value == "Battery") {
    return Type::battery;
  }
  return value == "Mains" || value == "USB" ? Type::adapter : Type::other;
}

// Takes one attribute's text, as its own file holds it, into `reading`.
void take(const Attribute& attribute, std::string_view text, Reading& reading) {
  const std::optional<std::string_view> value = value_of(text);
  if (!value) {
    return;
  }
  if (attribute.count != nullptr) {
    reading.*attribute.count = count_of(*value);
  } else if (attribute.key == "STATUS") {
    reading.status = status_of(*value);
  } else if (*value == "Device") {
    reading.scope = Scope::device;
  }
}

// Takes the values of `reading` from a uevent file's text, `text`: the first line of
// each attribute counts. Type and scope stay as they are, but that a "Device" scope is
// taken too.
void take_uevent(std::string_view text, Reading& reading) {
  constexpr std::string_view kPrefix = "POWER_SUPPLY_";
  bool seen[std::size(kAttributes)] = {};
  while (!text.empty()) {
    // Blank lines in one go: a file kept at one length is padded with them.
    text.remove_prefix(std::min(text.find_first_not_of('\n'), text.size()));
    // The value as its own file shows it: with the newline after it, when there is one.
    const std::size_t newline = text.find('\n');
    const std::string_view line =
        text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
    text.remove_prefix(line.size());
    if (!line.starts_with(kPrefix)) {
      continue;
    }
    const std::string_view entry = line.substr(kPrefix.size());
    for (std::size_t i = 0; i < std::size(kAttributes); ++i) {
      const std::string_view key = kAttributes[i].key;
      // The whole key: CAPACITY_LEVEL is no CAPACITY.
      if (!seen[i] && entry.size() > key.size() && entry[key.size()] == '=' &&
          entry.starts_with(key)) {
        seen[i] = true;
        take(kAttributes[i], entry.substr(key.size() + 1), reading);
        break;
      }
    }
  }
}

// Takes the values of `reading` from the supply folder `name` under `dir`, one file
// each: for a supply without a uevent file to read.
void read_files(int dir, const std::string& name, Reading& reading) {
  for (const Attribute& attribute : kAttributes) {
    // An adapter tells only whether it is on line; the scope was read when it came.
    if ((reading.type == Type::adapter) != (attribute.key == "ONLINE") ||
        attribute.key == "SCOPE") {
      continue;
    }
    char text[kValueSize];
    if (const auto got = read_file(dir, name + '/' + attribute.file, text)) {
      take(attribute, *got, reading);
    }
  }
}

}  // namespace

Folder::Listing Folder::read(bool list_again) {
  readings_.clear();
  if (list_again || !sure_) {
    sure_ = true;
    const Listing listing = list();
    if (listing != Listing::listed) {
      sure_ = false;  // looked at again each time, until it can be listed
      return listing;
    }
  }
  for (Known& supply : known_) {
    if (supply.type != Type::other && supply.scope != Scope::device) {
      read_supply(supply);
    }
  }
  return Listing::listed;
}

// Lists the folder from its start, and drops the supplies that went.
Folder::Listing Folder::list() {
  struct stat now {};
  const bool found = stat(root_, &now) == 0;
  if (!found || !S_ISDIR(now.st_mode)) {
    // No class folder means no supplies; any other failure leaves us not knowing.
    const bool missing = found || errno == ENOENT || errno == ENOTDIR;
    forget();
    return missing ? Listing::missing : Listing::unreadable;
  }
  // Another folder in its place (a new mount, say) holds other supplies.
  if (folder_ == nullptr || now.st_dev != device_ || now.st_ino != inode_) {
    forget();
    struct stat opened {};
    folder_ = opendir(root_);
    if (folder_ == nullptr || fstat(dirfd(folder_), &opened) != 0) {
      forget();
      return Listing::unreadable;
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  rewinddir(folder_);
  for (Known& supply : known_) {
    supply.listed = false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder_);
    if (entry == nullptr) {
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      look_at(entry->d_ino, entry->d_name);
    }
  }
  if (errno != 0) {
    forget();
    return Listing::unreadable;
  }
  for (Known& supply : known_) {
    if (!supply.listed) {
      close_fd(supply.uevent);
    }
  }
  std::erase_if(known_, [](const Known& supply) { return !supply.listed; });
  return Listing::listed;
}

void Folder::look_at(ino_t inode, const char* name) {
  for (Known& supply : known_) {
    if (supply.inode == inode && supply.name == name) {
      supply.listed = true;
      return;
    }
  }
  Known supply{.inode = inode, .name = name, .listed = true};
  char text[kValueSize];
  // Not known until its type is read: a supply's folder gets its attribute files
  // just after its entry appears, and a pipe or a full descriptor table may pass.
  const std::optional<std::string_view> type =
      read_file(dirfd(folder_), supply.name + "/type", text);
  const std::optional<std::string_view> word = type ? value_of(*type) : std::nullopt;
  if (!word) {
    sure_ = false;
    return;
  }
  supply.type = type_of(*word);
  if (supply.type != Type::other) {
    // Without the attribute a supply is the machine's.
    const std::optional<std::string_view> scope =
        read_file(dirfd(folder_), supply.name + "/scope", text);
    if (!scope) {
      sure_ = false;
      return;
    }
    supply.scope = value_of(*scope) == "Device" ? Scope::device : Scope::system;
  }
  known_.push_back(std::move(supply));
}

void Folder::read_supply(Known& supply) {
  Reading reading{.type = supply.type, .scope = supply.scope};
  if (!read_uevent(supply, reading)) {
    // Files by name tell nothing of the supply that went: listed again next time.
    sure_ = false;
    read_files(dirfd(folder_), supply.name, reading);
  }
  if (reading.scope == Scope::device) {
    // Its uevent says what its scope file did not yet when it came.
    supply.scope = Scope::device;
    close_fd(supply.uevent);
    return;
  }
  readings_.push_back(reading);
}

// False when the uevent file gave nothing to go by.
bool Folder::read_uevent(Known& supply, Reading& reading) const {
  // One more byte than the kernel writes, to tell a longer file.
  char text[kPageSize + 1];
  ssize_t got = supply.uevent < 0 ? -1 : pread(supply.uevent, text, sizeof text, 0);
  if (got < 0) {
    // Opened at the first read, and again after one that failed: that may be of a
    // device that went (ENODEV).
    close_fd(supply.uevent);
    supply.uevent = openat(dirfd(folder_), (supply.name + "/uevent").c_str(),
                           O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    got = supply.uevent < 0 ? -1 : pread(supply.uevent, text, sizeof text, 0);
  }
  // A read that does not fill the buffer has the whole file, from sysfs as from a
  // plain file; a full one is longer than the kernel writes, so no uevent file.
  if (got < 0 || static_cast<std::size_t>(got) > kPageSize) {
    close_fd(supply.uevent);
    return false;
  }
  take_uevent(std::string_view(text, static_cast<std::size_t>(got)), reading);
  return true;
}

void Folder::forget() {
  for (Known& supply : known_) {
    close_fd(supply.uevent);
  }
  known_.clear();
  if (folder_ != nullptr) {
    closedir(folder_);
    folder_ = nullptr;
  }
}

}  // namespace supply
