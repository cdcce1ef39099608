#pragma once

// Scratch folders: made afresh, filled, and emptied of whatever a test or a fuzz input
// made in them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace scratch {

// The folder for scratch files: $TMPDIR, else /tmp.
inline std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A new folder in `parent`, named `name` and six characters of its own; empty, with
// errno set, when it cannot be made.
inline std::string new_folder(const std::string& parent, const std::string& name) {
  std::string path = parent + "/" + name + "_XXXXXX";
  return mkdtemp(path.data()) != nullptr ? path : std::string();
}

// Writes `text` as the whole of the file `path`, made when it is not there.
inline bool write_file(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

inline bool is_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Empties the open folder `dir` and closes it. Works by descriptor, making each
// folder searchable first, so that folders deeper than PATH_MAX and entries without
// permissions go too.
inline void empty_folder(int dir) {
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    return;
  }
  while (const dirent* entry = readdir(d)) {
    if (is_dot(entry->d_name) || unlinkat(dirfd(d), entry->d_name, 0) == 0) {
      continue;
    }
    fchmodat(dirfd(d), entry->d_name, 0700, 0);
    const int sub =
        openat(dirfd(d), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      empty_folder(sub);
      unlinkat(dirfd(d), entry->d_name, AT_REMOVEDIR);
    }
  }
  closedir(d);
}

// Removes the folder `path` and all in it; false when it is still there.
inline bool remove_folder(const std::string& path) {
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    empty_folder(dir);
  }
  return rmdir(path.c_str()) == 0;
}

}  // namespace scratch
