// Power-supply class folders of any shape, built from the input in a scratch folder
// (on a memory file system where there is one) and read by GetSystemPowerStatus.
// Whatever the folder holds, the reading must end, give only values the record
// allows, read the same twice and leave no descriptor open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "empty_folder.h"
#include "fuzz_input.h"
#include "power_record.h"

namespace {

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

// One scratch folder for the process, emptied before every input.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                               : tmp != nullptr && *tmp != '\0' ? tmp
                                                                : "/tmp";
    path_ = parent + "/bm_power_fuzz_XXXXXX";
    check(mkdtemp(path_.data()) != nullptr);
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

constexpr std::array<const char*, 9> kAttributes = {"online",     "status",      "capacity",
                                                    "energy_now", "energy_full", "charge_full",
                                                    "charge_now", "scope",       "present"};

// Counts a kernel writes, and the ones next to the edges of what is read.
constexpr std::array<std::string_view, 21> kNumbers = {"0\n",
                                                       "1\n",
                                                       "2\n",
                                                       "14\n",
                                                       "15\n",
                                                       "16\n",
                                                       "50\n",
                                                       "89\n",
                                                       "90\n",
                                                       "100\n",
                                                       "101\n",
                                                       "255\n",
                                                       "4294967296\n",
                                                       "999999999999\n",
                                                       "1000000000000\n",
                                                       "18446744073709551616\n",
                                                       "-1\n",
                                                       "+5\n",
                                                       " 7\n",
                                                       "7",
                                                       "0x10\n"};

constexpr std::array<std::string_view, 9> kWords = {
    "Discharging\n", "Charging\n", "Full\n", "Not charging\n",    "Unknown\n",
    "Device\n",      "System\n",   "\n",     "Discharging \t\r\n"};

constexpr std::array<std::string_view, 10> kTypes = {
    "Mains\n", "USB\n",   "Battery\n", "Battery\n", "Wireless\n",
    "UPS\n",   "Battery", "battery\n", "Mains \n",  "USB\nBattery\n"};

// One attribute of the supply folder `dir`: a value, or something that is not one.
void add_attribute(fuzz::Input& in, int dir, const char* name, bool is_type) {
  switch (in.pick(11)) {
    case 0:
      mkdirat(dir, name, 0755);
      break;
    case 1:
      symlinkat("no_such_attribute", dir, name);
      break;
    case 2:
      symlinkat(kAttributes[in.pick(kAttributes.size())], dir, name);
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
    case 7:
      write_at(dir, name,
               is_type ? kTypes[in.pick(kTypes.size())] : kWords[in.pick(kWords.size())]);
      break;
    default:
      write_at(dir, name,
               is_type ? kTypes[in.pick(kTypes.size())] : kNumbers[in.pick(kNumbers.size())]);
      break;
  }
}

// The keys of a supply's uevent file, and two that begin like them.
constexpr std::array<std::string_view, 12> kKeys = {
    "POWER_SUPPLY_TYPE=",        "POWER_SUPPLY_ONLINE=",         "POWER_SUPPLY_SCOPE=",
    "POWER_SUPPLY_PRESENT=",     "POWER_SUPPLY_STATUS=",         "POWER_SUPPLY_CAPACITY=",
    "POWER_SUPPLY_ENERGY_NOW=",  "POWER_SUPPLY_ENERGY_FULL=",    "POWER_SUPPLY_CHARGE_NOW=",
    "POWER_SUPPLY_CHARGE_FULL=", "POWER_SUPPLY_CAPACITY_LEVEL=", "POWER_SUPPLY_NAME="};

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
  std::string text;
  for (unsigned n = in.pick(16); n > 0; --n) {
    text += kKeys[in.pick(kKeys.size())];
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

// One entry of the class folder, usually a symlink to a folder under devices/.
void add_supply(fuzz::Input& in, int base, int root, unsigned number) {
  constexpr std::array<const char*, 6> kNames = {
      "AC", "ADP", "BAT", "USBC000:00", "hidpp_battery_", "ucsi-source-psy-"};
  std::string name = kNames[in.pick(kNames.size())] + std::to_string(number);
  if (in.pick(16) == 0) {
    name.insert(0, 250 - name.size(), 'L');  // near the longest name a folder takes
  }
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
      mkdirat(root, name.c_str(), 0755);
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
  check(mkdirat(devices, name.c_str(), 0755) == 0);
  const int dir = openat(devices, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0);
  fill_supply(in, dir);
  close(dir);
  if (in.pick(16) == 0) {
    fchmodat(devices, name.c_str(), 0, 0);  // a folder that cannot be entered
  }
  close(devices);
  symlinkat(target.c_str(), root, name.c_str());
}

// Lays out the scratch folder: power_supply/ (the class folder, or something in
// its place) and devices/ (where the supplies' folders live).
void build_tree(fuzz::Input& in, int base) {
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
  for (unsigned number = 0, count = in.pick(7); number < count; ++number) {
    add_supply(in, base, root, number);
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

struct Reading {
  BOOL ok;
  SYSTEM_POWER_STATUS status;
};

Reading read_status(const char* root) {
  Reading reading{};
  // Poisoned, so that a field left unset differs between two readings.
  std::memset(&reading.status, 0xA5, sizeof reading.status);
  reading.ok = GetSystemPowerStatus(&reading.status, root);
  return reading;
}

void check_record(const SYSTEM_POWER_STATUS& status) {
  check(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
  check(status.BatteryLifePercent <= 100 || status.BatteryLifePercent == 255);
  // The flag's bits: 1 high, 2 low, 4 critical, 8 charging, 128 no battery; or 255.
  check(status.BatteryFlag == 255 || (status.BatteryFlag & 0x70U) == 0);
  check(status.Reserved1 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  fuzz::Input in(data, size);
  const int base = scratch.fresh();
  build_tree(in, base);
  close(base);

  const Descriptors before = open_descriptors();
  const Reading first = read_status(scratch.root());
  check(open_descriptors() == before);
  check(first.ok == 0 || first.ok == 1);
  if (first.ok == 1) {
    check_record(first.status);
  }
  const Reading again = read_status(scratch.root());
  check(again.ok == first.ok);
  check(again.ok == 0 || std::memcmp(&again.status, &first.status, sizeof first.status) == 0);
  return 0;
}
