#pragma once

// The kernel's power-supply class folder, read once a second for as long as the
// program runs. A supply's type and scope never change while it is there, so they
// are read once, when it appears; after that only the supplies that count (adapters
// and the machine's batteries) are read again, each from its uevent file, which
// stays open and is read again in place, as does the folder. A peripheral's battery
// is never asked again: for a wireless mouse every question may go over the air.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

#include "power/power_policy.h"

namespace supply {

class Folder {
 public:
  // `root` is the class folder's path (on a running system /sys/class/power_supply).
  explicit Folder(const char* root);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  enum class Listing : std::uint8_t {
    listed,      // readings() has every supply that counts
    missing,     // there is no class folder: no supplies
    unreadable,  // the folder is there but cannot be read: nothing is known
  };

  Listing read();
  // The supplies that count, as the last read() found them.
  [[nodiscard]] std::span<const Reading> readings() const { return readings_; }

 private:
  // A supply seen in the folder, known by its entry's name and inode: one that
  // goes and comes back has a new entry and is looked at afresh.
  struct Known {
    ino_t inode = 0;
    char name[256] = {};
    Type type = Type::other;
    Scope scope = Scope::system;
    int uevent = -1;  // open while the supply counts; -1 to open again
    bool listed = false;
  };

  bool open_root();
  void forget();
  bool list();
  void look_at(ino_t inode, const char* name);
  void read_values(Known& supply);
  bool read_uevent(Known& supply, Reading& reading);
  [[nodiscard]] int open_uevent(const Known& supply) const;

  const char* root_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<Known> known_;
  std::vector<Reading> readings_;
};

}  // namespace supply
