#pragma once

// Scratch folders: made afresh, and emptied of whatever a test or a fuzz input made
// in them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace scratch
