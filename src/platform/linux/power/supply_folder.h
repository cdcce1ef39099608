#pragma once

// The kernel's power-supply class folder, read once a second for as long as the
// program runs. A supply's type and scope never change while it is there, so they
// are read once, when it appears; after that only the supplies that count (adapters
// and the machine's batteries) are read again, each from its uevent file, which
// stays open and is read again in place. The folder is listed again when the caller
// says supplies may have come or gone, and whenever the last listing or reading left
// something unsure. A peripheral's battery is never asked again: for a wireless mouse
// every question may go over the air.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "power/power_policy.h"

namespace supply {

class Folder {
 public:
  // `root` is the class folder's path (on a running system /sys/class/power_supply).
  explicit Folder(const char* root) : root_(root) {}
  ~Folder() { forget(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  enum class Listing : std::uint8_t {
    listed,      // readings() has every supply that counts
    missing,     // there is no class folder: no supplies
    unreadable,  // the folder is there but cannot be read: nothing is known
  };

  // Lists the folder first when `list_again`, or when the last read left it unsure.
  Listing read(bool list_again = true);
  // The supplies that count, as the last read() found them.
  [[nodiscard]] std::span<const Reading> readings() const { return readings_; }

 private:
  // A supply seen in the folder, known by its entry's name and inode: one that
  // goes and comes back has a new entry and is looked at afresh.
  struct Known {
    ino_t inode = 0;
    std::string name;
    Type type = Type::other;
    Scope scope = Scope::system;
    int uevent = -1;  // open while the supply counts; -1 to open again
    bool listed = false;
  };

  Listing list();
  void look_at(ino_t inode, const char* name);
  void read_supply(Known& supply);
  bool read_uevent(Known& supply, Reading& reading) const;
  void forget();

  const char* root_;
  DIR* folder_ = nullptr;
  dev_t device_ = 0;  // the folder_'s, to tell another folder put in its place
  ino_t inode_ = 0;
  std::vector<Known> known_;
  std::vector<Reading> readings_;
  bool sure_ = false;  // every entry looked at and every supply read from its uevent
};

}  // namespace supply
