#pragma once

// What opened or read the files of one folder, and the folder itself, for tests that
// check what a reader touches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace scratch {

class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS | IN_ONLYDIR), 0)
        << folder << ": " << std::strerror(errno);
  }
  ~FolderWatch() { close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // "open NAME" and "read NAME" since the last call; NAME is empty for the folder's own.
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        return seen;
      }
      for (ssize_t at = 0; at < got;) {
        inotify_event head{};
        std::memcpy(&head, buffer + at, sizeof head);
        const char* name = buffer + at + sizeof head;
        seen.push_back(std::string((head.mask & IN_OPEN) != 0 ? "open " : "read ") +
                       (head.len > 0 ? name : ""));
        at += static_cast<ssize_t>(sizeof head + head.len);
      }
    }
  }

  // Whether the folder itself was opened or read, that is listed, since the last call.
  bool listed() {
    const std::vector<std::string> seen = events();
    return std::ranges::any_of(seen, [](const std::string& event) { return event.ends_with(' '); });
  }

 private:
  int fd_;
};

}  // namespace scratch
