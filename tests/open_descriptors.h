#pragma once

// What this process has open, for tests that check a descriptor is held or let go.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace scratch {

// Where each of this process's open descriptors leads, as /proc shows it (a file's
// path, "pipe:[...]", ...); the listing's own descriptor included.
inline std::vector<std::string> open_descriptors() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    targets.push_back(std::filesystem::read_symlink(fd.path(), error).string());
  }
  return targets;
}

}  // namespace scratch
