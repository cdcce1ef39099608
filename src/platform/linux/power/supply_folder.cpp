#include "power/supply_folder.h"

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

Folder::Listing Folder::read(bool list_again) {
  readings_.clear();
  if (list_again || !sure_) {
    sure_ = true;
    listing_ = list_root();
  }
  if (listing_ != Listing::listed) {
    sure_ = false;  // looked at again each time, until it can be listed
    return listing_;
  }
  for (Known& supply : known_) {
    if (counts(supply.type, supply.scope)) {
      read_values(supply);
    }
  }
  return Listing::listed;
}

Folder::Listing Folder::list_root() {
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
    if (!open_root()) {
      return Listing::unreadable;
    }
  }
  if (!list()) {
    forget();
    return Listing::unreadable;
  }
  return Listing::listed;
}

bool Folder::open_root() {
  const int fd = open_at(AT_FDCWD, root_, O_RDONLY | O_DIRECTORY);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || (folder_ = fdopendir(fd)) == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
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
  if (folder_ != nullptr) {
    closedir(folder_);
    folder_ = nullptr;
  }
}

// Lists the folder from its start, and drops the supplies that went.
bool Folder::list() {
  rewinddir(folder_);
  for (Known& supply : known_) {
    supply.listed = false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder_);
    if (entry == nullptr) {
      if (errno != 0) {
        return false;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      look_at(entry->d_ino, entry->d_name);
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
    if (supply.inode == inode && supply.name == name) {
      supply.listed = true;
      return;
    }
  }
  const std::string folder(name);
  Line line;
  // Not known until its type is read: a supply's folder gets its attribute files
  // just after its entry appears, and a pipe or a full descriptor table may pass.
  if (read_line(dirfd(folder_), folder + "/type", line) != Got::value) {
    sure_ = false;
    return;
  }
  Known supply{.inode = inode, .name = folder, .type = type_of(line)};
  if (supply.type != Type::other) {
    // Without the attribute a supply is the machine's.
    const Got scope = read_line(dirfd(folder_), folder + "/scope", line);
    if (scope == Got::error) {
      sure_ = false;
      return;
    }
    supply.scope = scope == Got::value ? scope_of(line) : Scope::system;
  }
  supply.listed = true;
  known_.push_back(std::move(supply));
}

int Folder::open_uevent(const Known& supply) const {
  return open_at(dirfd(folder_), (supply.name + "/uevent").c_str(), O_RDONLY | O_NONBLOCK);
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

}  // namespace supply
