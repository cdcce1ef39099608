#pragma once

// One entry of the power-supply class folder and the attributes read from it. Its
// uevent file holds every attribute of the supply as KEY=value lines, so one read
// stands for a file per attribute; the same value gives the same line either way.
// A supply without one (an older kernel, a made-up folder) is read one attribute
// file at a time instead. Fixed buffers only: this runs once a second for days.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace supply {

// Every attribute we read is one short line; a longer one is not a value.
constexpr std::size_t kLineSize = 32;

// One line of an attribute file, trailing whitespace removed.
struct Line {
  char text[kLineSize];
  std::size_t size = 0;

  [[nodiscard]] bool is(const char* word) const {
    return size == std::strlen(word) && std::memcmp(text, word, size) == 0;
  }
};

// The attributes read.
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

// openat with O_CLOEXEC, tried again when a signal interrupts it.
int open_at(int dir, const char* path, int flags);

class Supply {
 public:
  // `name` is an entry of the class folder open as `root`.
  Supply(int root, const char* name);
  ~Supply();
  Supply(const Supply&) = delete;
  Supply& operator=(const Supply&) = delete;

  // False when the entry is no supply folder (or went away meanwhile).
  [[nodiscard]] bool ok() const { return ok_; }

  // False when the attribute is missing, unreadable, blank or too long to be a value.
  bool line(Attr attr, Line& line);
  // A plain non-negative decimal count; anything else counts as missing.
  std::optional<std::uint64_t> number(Attr attr);

 private:
  // The kernel shows an attribute, uevent included, in at most one page.
  static constexpr std::size_t kUeventSize = 4096;
  // A supply's name, a slash and the longest attribute name.
  static constexpr std::size_t kPathSize = NAME_MAX + 1 + 24;

  const char* file_path(const char* file);
  bool read_uevent();
  bool open_folder();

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

}  // namespace supply
