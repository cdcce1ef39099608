// Power-supply class folders of any shape, built from the input in a scratch folder
// (on a memory file system where there is one), then changed the ways a kernel
// changes them: supplies that go and come, values rewritten in place, the class
// folder gone and back or another put in its place. One reader follows every change,
// keeping what it keeps between reads; after each change it must give only values the
// record allows, the same record as a reader that looks for the first time, and hold
// no descriptor but the folder's and one for each supply that counts.

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "power/power_status.h"
#include "power/supply_folder.h"
#include "scratch_folder.h"

namespace {

void check(bool ok) {
  if (!ok) {
    // Back to the caller's file system ids, so that libFuzzer can save the input.
    setfsuid(getuid());
    setfsgid(getgid());
    __builtin_trap();
  }
}

// Root reads what permission bits forbid, so the folders are built and read as a user
// without privileges, `nobody`: only the file system's user and group are changed,
// for the input's span, so that libFuzzer still writes its corpus as its caller.
class AsNobody {
 public:
  static constexpr uid_t kNobody = 65534;
  AsNobody() : was_root_(geteuid() == 0) {
    if (was_root_) {
      setfsgid(kNobody);
      setfsuid(kNobody);
      // Each call answers with the value before it: asked again, the one now in force.
      check(static_cast<uid_t>(setfsuid(kNobody)) == kNobody);
      check(static_cast<gid_t>(setfsgid(kNobody)) == kNobody);
    }
  }
  ~AsNobody() {
    if (was_root_) {
      setfsuid(0);
      setfsgid(0);
    }
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool was_root_;
};

// One scratch folder for the process, emptied before every input.
class Scratch {
 public:
  Scratch() {
    path_ = scratch::new_folder(
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : scratch::temporary_folder(), "bm_power_fuzz");
    check(!path_.empty());
    root_ = path_ + "/power_supply";
  }
  ~Scratch() {
    empty();
    rmdir(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The scratch folder, empty, open.
  int fresh() {
    empty();
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0);
    return fd;
  }
  [[nodiscard]] const char* root() const { return root_.c_str(); }

 private:
  void empty() const {
    scratch::empty_folder(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  std::string path_;
  std::string root_;
};

void write_at(int dir, const char* name, std::string_view text) {
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;  // the name is taken already
  }
  check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  close(fd);
}

// Attributes read each second, and the two read once.
constexpr std::array<const char*, 11> kAttributes = {
    "online",     "status",  "capacity",           "energy_now",  "energy_full", "charge_full",
    "charge_now", "present", "voltage_min_design", "voltage_now", "scope"};
constexpr std::size_t kValueAttributes = kAttributes.size() - 1;  // all but the scope

// Counts a kernel writes, and the ones next to the edges of what is read.
constexpr std::array<std::string_view, 23> kNumbers = {"0\n",
                                                       "1\n",
                                                       "2\n",
                                                       "3\n",
                                                       "14\n",
                                                       "15\n",
                                                       "16\n",
                                                       "50\n",
                                                       "89\n",
                                                       "90\n",
                                                       "100\n",
                                                       "101\n",
                                                       "255\n",
                                                       "7400000\n",
                                                       "4294967296\n",
                                                       "999999999999\n",
                                                       "1000000000000\n",
                                                       "18446744073709551616\n",
                                                       "-1\n",
                                                       "+5\n",
                                                       " 7\n",
                                                       "7",
                                                       "0x10\n"};

constexpr std::array<std::string_view, 10> kWords = {
    "Discharging\n", "Charging\n", "Full\n", "Not charging\n",     "Unknown\n",
    "Device\n",      "System\n",   "\n",     "Discharging \t\r\n", "Normal\n"};

constexpr std::array<std::string_view, 10> kTypes = {
    "Mains\n", "USB\n",   "Battery\n", "Battery\n", "Wireless\n",
    "UPS\n",   "Battery", "battery\n", "Mains \n",  "USB\nBattery\n"};

std::string_view value(fuzz::Input& in, bool is_type) {
  if (is_type) {
    return kTypes[in.pick(kTypes.size())];
  }
  return in.pick(3) == 0 ? kWords[in.pick(kWords.size())] : kNumbers[in.pick(kNumbers.size())];
}

// One attribute of the supply folder `dir`: a value, or something that is not one.
void add_attribute(fuzz::Input& in, int dir, const char* name, bool is_type) {
  // The type, the scope and the uevent file stay what they are while a supply is
  // there: none of them a link to a value that changes.
  const bool fixed = is_type || std::strcmp(name, "scope") == 0 || std::strcmp(name, "uevent") == 0;
  switch (in.pick(11)) {
    case 0:
      mkdirat(dir, name, 0755);
      break;
    case 1:
      symlinkat("no_such_attribute", dir, name);
      break;
    case 2:
      symlinkat(fixed ? name : kAttributes[in.pick(kValueAttributes)], dir, name);
      break;
    case 3:
      write_at(dir, name, "");
      break;
    case 4:
      write_at(dir, name, in.bytes(40));
      break;
    case 5:
      write_at(dir, name, in.bytes(40));
      fchmodat(dir, name, 0, 0);
      break;
    case 6:
      mkfifoat(dir, name, 0644);
      break;
    default:
      write_at(dir, name, value(in, is_type));
      break;
  }
}

// The keys of a supply's uevent file, and some that begin like them.
constexpr std::array<std::string_view, 15> kKeys = {"POWER_SUPPLY_TYPE=",
                                                    "POWER_SUPPLY_ONLINE=",
                                                    "POWER_SUPPLY_SCOPE=",
                                                    "POWER_SUPPLY_PRESENT=",
                                                    "POWER_SUPPLY_STATUS=",
                                                    "POWER_SUPPLY_CAPACITY=",
                                                    "POWER_SUPPLY_ENERGY_NOW=",
                                                    "POWER_SUPPLY_ENERGY_FULL=",
                                                    "POWER_SUPPLY_CHARGE_NOW=",
                                                    "POWER_SUPPLY_CHARGE_FULL=",
                                                    "POWER_SUPPLY_CAPACITY_LEVEL=",
                                                    "POWER_SUPPLY_NAME=",
                                                    "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=",
                                                    "POWER_SUPPLY_VOLTAGE_NOW=",
                                                    "POWER_SUPPLY_ENERGY_FULL_DESIGN="};
constexpr std::string_view kScopeKey = "POWER_SUPPLY_SCOPE=";

// KEY=value lines, none of them for the scope unless `scope`.
std::string uevent_lines(fuzz::Input& in, bool scope) {
  std::string text;
  for (unsigned n = in.pick(16); n > 0; --n) {
    const std::string_view key = kKeys[in.pick(kKeys.size())];
    if (key == kScopeKey && !scope) {
      continue;
    }
    text += key;
    switch (in.pick(4)) {
      case 0:
        text += kTypes[in.pick(kTypes.size())];
        break;
      case 1:
        text += kWords[in.pick(kWords.size())];
        break;
      case 2:
        text += in.bytes(40);
        break;
      default:
        text += kNumbers[in.pick(kNumbers.size())];
        break;
    }
  }
  return text;
}

// The kernel gives a supply's attributes in one page as KEY=value lines; this
// file is that, or something else in its place.
void add_uevent(fuzz::Input& in, int dir) {
  switch (in.pick(5)) {
    case 0:
      return;
    case 1:
      write_at(dir, "uevent", in.bytes(300));
      return;
    case 2:
      add_attribute(in, dir, "uevent", false);
      return;
    default:
      break;
  }
  std::string text = uevent_lines(in, true);
  if (in.pick(8) == 0) {
    // Around the size of a page, where a reader has to tell a whole file from a cut one.
    text.resize(4094 + in.pick(5), '\n');
  }
  write_at(dir, "uevent", text);
}

// The supply's own folder: a uevent file, a type (or not) and some attributes.
void fill_supply(fuzz::Input& in, int dir) {
  add_uevent(in, dir);
  if (in.pick(8) != 0) {
    add_attribute(in, dir, "type", true);
  }
  // Batteries report their contents in pairs; two of them seldom come by chance.
  if (in.pick(2) == 0) {
    const bool energy = in.pick(2) == 0;
    write_at(dir, energy ? "energy_now" : "charge_now", kNumbers[in.pick(kNumbers.size())]);
    write_at(dir, energy ? "energy_full" : "charge_full", kNumbers[in.pick(kNumbers.size())]);
  }
  for (unsigned n = in.pick(9); n > 0; --n) {
    add_attribute(in, dir, kAttributes[in.pick(kAttributes.size())], false);
  }
}

constexpr std::array<const char*, 6> kNames = {
    "AC", "ADP", "BAT", "USBC000:00", "hidpp_battery_", "ucsi-source-psy-"};

std::string supply_name(fuzz::Input& in, unsigned number) {
  std::string name = kNames[in.pick(kNames.size())] + std::to_string(number);
  if (in.pick(16) == 0) {
    name.insert(0, 250 - name.size(), 'L');  // near the longest name a folder takes
  }
  return name;
}

// One entry of the class folder `root`, usually a symlink to a folder under devices/.
void add_supply(fuzz::Input& in, int base, int root, const std::string& name) {
  const std::string target = "../devices/" + name;
  switch (in.pick(16)) {
    case 0:
      write_at(root, name.c_str(), "Battery\n");
      return;
    case 1:
      symlinkat(target.c_str(), root, name.c_str());
      return;
    case 2:
      symlinkat(name.c_str(), root, name.c_str());  // a loop
      return;
    case 3:
      symlinkat(".", root, name.c_str());  // the class folder again
      return;
    case 4: {
      // A plain folder, as some drivers make.
      if (mkdirat(root, name.c_str(), 0755) != 0) {
        return;
      }
      const int dir = openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(dir >= 0);
      fill_supply(in, dir);
      close(dir);
      return;
    }
    default:
      break;
  }
  const int devices = openat(base, "devices", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(devices >= 0);
  if (mkdirat(devices, name.c_str(), 0755) == 0) {
    const int dir = openat(devices, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0);
    fill_supply(in, dir);
    close(dir);
    if (in.pick(16) == 0) {
      fchmodat(devices, name.c_str(), 0, 0);  // a folder that cannot be entered
    }
  }
  close(devices);
  symlinkat(target.c_str(), root, name.c_str());
}

// Takes a supply away, its entry and its folder, as the kernel does when it goes.
void remove_supply(int base, int root, const std::string& name) {
  if (unlinkat(root, name.c_str(), 0) != 0) {
    const int dir = openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
      scratch::empty_folder(dir);
    }
    unlinkat(root, name.c_str(), AT_REMOVEDIR);
  }
  const int devices = openat(base, "devices", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(devices >= 0);
  fchmodat(devices, name.c_str(), 0700, 0);
  const int dir = openat(devices, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    scratch::empty_folder(dir);
    unlinkat(devices, name.c_str(), AT_REMOVEDIR);
  }
  close(devices);
}

// Writes `text` over the file `path` under `dir` in place, as the kernel shows a
// value that changed: the same file, new contents.
void rewrite(int dir, const std::string& path, std::string_view text) {
  const int fd = openat(dir, path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;  // none there, a folder, a pipe without reader
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  }
  close(fd);
}

// New values in a supply's uevent file, the scope lines kept: a supply's scope
// stays what it was. Never longer than a page, as the kernel writes it.
void rewrite_uevent(fuzz::Input& in, int root, const std::string& name) {
  const std::string path = name + "/uevent";
  std::string text;
  const int fd = openat(root, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) {
    close(fd);
    return;
  }
  std::array<char, 4096> old{};
  const ssize_t got = read(fd, old.data(), old.size());
  close(fd);
  if (got < 0) {
    return;
  }
  std::string_view lines(old.data(), static_cast<std::size_t>(got));
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    if (lines.starts_with(kScopeKey)) {
      text += std::string(lines.substr(0, end)) + "\n";
    }
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  text += uevent_lines(in, false);
  text.resize(std::min<std::size_t>(text.size(), 4096));
  rewrite(root, path, text);
}

// Lays out the scratch folder: power_supply/ (the class folder, or something in
// its place) and devices/ (where the supplies' folders live).
void build_tree(fuzz::Input& in, int base, unsigned& supplies) {
  check(mkdirat(base, "devices", 0755) == 0);
  switch (in.pick(16)) {
    case 0:
      return;  // no class folder at all
    case 1:
      write_at(base, "power_supply", "");
      return;
    case 2:
      symlinkat("nowhere", base, "power_supply");
      return;
    case 3:
      symlinkat("power_supply", base, "power_supply");  // a loop
      return;
    case 4:
      // The class folder is a symlink to the devices, which are supplies themselves.
      symlinkat("devices", base, "power_supply");
      break;
    default:
      check(mkdirat(base, "power_supply", 0755) == 0);
      break;
  }
  const int root = openat(base, "power_supply", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(root >= 0);
  for (const unsigned count = in.pick(7); supplies < count; ++supplies) {
    add_supply(in, base, root, supply_name(in, supplies));
  }
  close(root);
}

// The name of one entry of the class folder, if it has any.
std::string some_entry(fuzz::Input& in, int root) {
  const int dir = dup(root);
  check(dir >= 0);
  DIR* listing = fdopendir(dir);
  check(listing != nullptr);
  std::string names[64];
  unsigned count = 0;
  while (const dirent* entry = readdir(listing)) {
    if (!scratch::is_dot(entry->d_name) && count < 64) {
      names[count++] = entry->d_name;
    }
  }
  closedir(listing);
  return count == 0 ? std::string() : names[in.pick(count)];
}

// One change the kernel could make between two reads.
void change(fuzz::Input& in, int base, unsigned& supplies) {
  switch (in.pick(12)) {
    case 0:
      // The class folder goes, or comes back.
      if (renameat(base, "power_supply", base, "power_supply.gone") != 0) {
        renameat(base, "power_supply.gone", base, "power_supply");
      }
      return;
    case 1: {
      // Another class folder in its place at once, as a mount over it would be.
      const std::string aside = "power_supply." + std::to_string(supplies);
      if (renameat(base, "power_supply", base, aside.c_str()) != 0 ||
          mkdirat(base, "power_supply", 0755) != 0) {
        return;
      }
      const int root = openat(base, "power_supply", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(root >= 0);
      for (unsigned count = in.pick(3); count > 0; --count) {
        add_supply(in, base, root, supply_name(in, supplies++));
      }
      close(root);
      return;
    }
    default:
      break;
  }
  const int root = openat(base, "power_supply", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return;
  }
  const std::string name = some_entry(in, root);
  switch (in.pick(5)) {
    case 0:
      if (!name.empty()) {
        remove_supply(base, root, name);
      }
      break;
    case 1:
      add_supply(in, base, root, supply_name(in, supplies++));
      break;
    case 2:
      if (!name.empty()) {
        rewrite_uevent(in, root, name);
      }
      break;
    default:
      if (!name.empty()) {
        rewrite(root, name + "/" + kAttributes[in.pick(kValueAttributes)], value(in, false));
      }
      break;
  }
  close(root);
}

using Descriptors = std::bitset<256>;

Descriptors open_descriptors() {
  Descriptors open;
  for (std::size_t fd = 0; fd < open.size(); ++fd) {
    open[fd] = fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return open;
}

void check_record(const SYSTEM_POWER_STATUS& status) {
  check(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
  check(status.BatteryLifePercent <= 100 || status.BatteryLifePercent == 255);
  check(status.BatteryFlag == 128 || status.BatteryFlag == 255);
  check(status.Reserved1 == 0);
  check(status.BatteryLifeTime == 0xFFFFFFFF && status.BatteryFullLifeTime == 0xFFFFFFFF);
}

bool same(const SYSTEM_POWER_STATUS& a, const SYSTEM_POWER_STATUS& b) {
  return a.ACLineStatus == b.ACLineStatus && a.BatteryFlag == b.BatteryFlag &&
         a.BatteryLifePercent == b.BatteryLifePercent && a.Reserved1 == b.Reserved1 &&
         a.BatteryLifeTime == b.BatteryLifeTime && a.BatteryFullLifeTime == b.BatteryFullLifeTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AsNobody as_nobody;
  // Made by the first input, as nobody, who must be able to enter it.
  static Scratch scratch;
  fuzz::Input in(data, size);
  const int base = scratch.fresh();
  unsigned supplies = 0;
  build_tree(in, base, supplies);

  const Descriptors before = open_descriptors();
  {
    supply::Folder reader(scratch.root());
    for (unsigned step = 0;; ++step) {
      const SYSTEM_POWER_STATUS kept = supply::read_record(reader);
      check_record(kept);
      const Descriptors held = open_descriptors();
      // Only new ones, and no more than the folder and the uevent files read.
      check((held & before) == before);
      check((held & ~before).count() <= 1 + reader.readings().size());
      {
        supply::Folder fresh(scratch.root());
        check(same(supply::read_record(fresh), kept));
      }
      check(open_descriptors() == held);
      if (step == 8 || in.done()) {
        break;
      }
      change(in, base, supplies);
    }
  }
  check(open_descriptors() == before);
  close(base);
  return 0;
}
