#pragma once

// The attributes of one power supply, as text and as values. The kernel shows each
// attribute in a file of its own and all of them at once in the supply's uevent
// file, as KEY=value lines; the same value gives the same line either way.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "power/power_policy.h"

namespace supply {

// Every attribute we read is one short line; a longer one is not a value.
constexpr std::size_t kLineSize = 32;
// The kernel shows an attribute, uevent included, in at most one page.
constexpr std::size_t kUeventSize = 4096;

// One line of an attribute file, trailing whitespace removed.
struct Line {
  char text[kLineSize];
  std::size_t size = 0;

  [[nodiscard]] bool is(const char* word) const {
    return size == std::strlen(word) && std::memcmp(text, word, size) == 0;
  }
};

// openat with O_CLOEXEC, tried again when a signal interrupts it.
int open_at(int dir, const char* path, int flags);
// pread, tried again when a signal interrupts it.
ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset);

// What reading one attribute file gave.
enum class Got : std::uint8_t {
  value,  // a line
  none,   // no such file, or nothing in it that is a value
  error,  // a file that could not be read: it may give a value later
};

Got read_line(int dir, const std::string& path, Line& line);

Type type_of(const Line& line);
Scope scope_of(const Line& line);

// Takes the values of `reading` from a uevent file's text, `text`. Type and scope
// stay as they are, except that a "Device" scope in the text is taken too.
void take_uevent(std::string_view text, Reading& reading);

// Reads the values of `reading` from the attribute files of the supply folder
// `name` under `dir`, one file each: for a supply without a uevent file to read.
void read_files(int dir, const std::string& name, Reading& reading);

}  // namespace supply
