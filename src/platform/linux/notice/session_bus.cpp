/*
 * Picks the address from the environment's own value, unchanged, or else builds one from a path in
 * the runtime directory, after stat() has shown a socket there.
 */
#include "notice/session_bus.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

namespace platform {

namespace {

// D-Bus addresses escape every byte outside these as %XX.
bool plain(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("-_/.\\*").find(c) != std::string_view::npos;
}

}  // namespace

std::string session_bus_address(const char* address, const char* runtime_dir) {
  if (address != nullptr && *address != '\0') {
    return address;
  }
  if (runtime_dir == nullptr || *runtime_dir == '\0') {
    return {};
  }
  const std::string path = std::string(runtime_dir) + "/bus";
  struct stat found {};
  if (stat(path.c_str(), &found) != 0 || !S_ISSOCK(found.st_mode)) {
    return {};
  }
  std::string escaped = "unix:path=";
  for (const char c : path) {
    if (plain(c)) {
      escaped += c;
    } else {
      char hex[4];
      // `%%` prints one percent sign, so a space becomes `%20`. The cast keeps bytes above 127
      // from going negative, which would print more than two digits.
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return escaped;
}

}  // namespace platform
