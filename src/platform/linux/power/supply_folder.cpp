#include "power/supply_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "power/supply_attributes.h"

namespace supply {
namespace {

// Room for the supplies of any real machine, so that none is added while it runs.
constexpr std::size_t kUsualSupplies = 8;

bool counts(Type type, Scope scope) { return type != Type::other && scope != Scope::device; }

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

Folder::Folder(const char* root) : root_(root) {
  known_.reserve(kUsualSupplies);
  readings_.reserve(kUsualSupplies);
}

Folder::~Folder() { forget(); }

Folder::Listing Folder::read() {
  readings_.clear();
  struct stat now {};
  const bool found = stat(root_, &now) == 0;
  if (!found || !S_ISDIR(now.st_mode)) {
    // No class folder means no supplies; any other failure leaves us not knowing.
    const bool missing = found || errno == ENOENT || errno == ENOTDIR;
    forget();
    return missing ? Listing::missing : Listing::unreadable;
  }
  // Another folder in its place (a new mount, say) holds other supplies.
  if (fd_ < 0 || now.st_dev != device_ || now.st_ino != inode_) {
    forget();
    if (!open_root()) {
      return Listing::unreadable;
    }
  }
  if (!list()) {
    forget();
    return Listing::unreadable;
  }
  for (Known& supply : known_) {
    if (counts(supply.type, supply.scope)) {
      read_values(supply);
    }
  }
  return Listing::listed;
}

bool Folder::open_root() {
  fd_ = open_at(AT_FDCWD, root_, O_RDONLY | O_DIRECTORY);
  struct stat opened {};
  if (fd_ < 0 || fstat(fd_, &opened) != 0) {
    close_fd(fd_);
    return false;
  }
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  return true;
}

void Folder::forget() {
  for (Known& supply : known_) {
    close_fd(supply.uevent);
  }
  known_.clear();
  close_fd(fd_);
}

// Lists the folder from its start with getdents64 into a buffer of its own (a
// readdir stream costs an allocation), and drops the supplies that went.
bool Folder::list() {
  if (lseek(fd_, 0, SEEK_SET) != 0) {
    return false;
  }
  for (Known& supply : known_) {
    supply.listed = false;
  }
  alignas(dirent64) char entries[2048];
  for (;;) {
    const ssize_t got = getdents64(fd_, entries, sizeof entries);
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 entry;
      // The name is as long as its record, not as the structure says: copy the head only.
      std::memcpy(&entry, entries + at, offsetof(dirent64, d_name));
      const char* name = entries + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        look_at(entry.d_ino, name);
      }
    }
  }
  const auto gone = std::remove_if(known_.begin(), known_.end(), [](Known& supply) {
    if (!supply.listed) {
      close_fd(supply.uevent);
    }
    return !supply.listed;
  });
  known_.erase(gone, known_.end());
  return true;
}

void Folder::look_at(ino_t inode, const char* name) {
  for (Known& supply : known_) {
    if (supply.inode == inode && std::strcmp(supply.name, name) == 0) {
      supply.listed = true;
      return;
    }
  }
  char path[kPathSize];
  Line line;
  // Not known until its type is read: a supply's folder gets its attribute files
  // just after its entry appears, and a pipe or a full descriptor table may pass.
  if (!join(name, "type", path) || read_line(fd_, path, line) != Got::value) {
    return;
  }
  Known supply{.inode = inode, .type = type_of(line)};
  std::memcpy(supply.name, name, std::strlen(name) + 1);
  if (supply.type != Type::other) {
    // Without the attribute a supply is the machine's.
    join(name, "scope", path);
    const Got scope = read_line(fd_, path, line);
    if (scope == Got::error) {
      return;
    }
    supply.scope = scope == Got::value ? scope_of(line) : Scope::system;
  }
  supply.listed = true;
  known_.push_back(supply);
}

int Folder::open_uevent(const Known& supply) const {
  char path[kPathSize];
  join(supply.name, "uevent", path);
  return open_at(fd_, path, O_RDONLY | O_NONBLOCK);
}

// False when the uevent file gave nothing to go by.
bool Folder::read_uevent(Known& supply, Reading& reading) {
  // One more byte than the kernel writes, to tell a longer file.
  char text[kUeventSize + 1];
  ssize_t got = -1;
  // A read that fails may be of a device that went (ENODEV): once more, reopened.
  for (int attempt = 0; attempt < 2 && got < 0; ++attempt) {
    if (supply.uevent < 0 || attempt > 0) {
      close_fd(supply.uevent);
      supply.uevent = open_uevent(supply);
      if (supply.uevent < 0) {
        return false;
      }
    }
    got = read_at(supply.uevent, text, sizeof text, 0);
  }
  // A read that does not fill the buffer has the whole file, from sysfs as from a
  // plain file; a full one is longer than the kernel writes, so no uevent file.
  if (got < 0 || static_cast<std::size_t>(got) > kUeventSize) {
    close_fd(supply.uevent);
    return false;
  }
  take_uevent(std::string_view(text, static_cast<std::size_t>(got)), reading);
  return true;
}

void Folder::read_values(Known& supply) {
  Reading reading{.type = supply.type, .scope = supply.scope};
  if (!read_uevent(supply, reading)) {
    read_files(fd_, supply.name, reading);
  }
  if (reading.scope == Scope::device) {
    // Its uevent says what its scope file did not yet when it came.
    supply.scope = Scope::device;
    close_fd(supply.uevent);
    return;
  }
  readings_.push_back(reading);
}

}  // namespace supply
