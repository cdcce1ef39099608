#pragma once

// Emptying a scratch folder, whatever a test or a fuzz input made in it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace scratch {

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
