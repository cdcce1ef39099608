// The power-supply class folder reader on folders laid out the way the kernel lays
// them out: each supply a symlink into a device folder that has a file per
// attribute and a uevent file that holds them all. What the readings add up to is
// the policy's business (power_policy_test.cpp); here is what only the reader does:
// taking values from either kind of file, reading type and scope once, keeping the
// files that are read each second open, supplies that go and come, and errors.

#include "power/power_status.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes.h"
#include "folder_watch.h"
#include "monitor/alarm_notice.h"
#include "monitor/monitor_cycle.h"
#include "open_descriptors.h"
#include "power/power_policy.h"
#include "power/supply_folder.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace {

using std::string_view_literals::operator""sv;
using supply::Folder;
using supply::Reading;
using supply::Scope;
using supply::Status;
using supply::Type;
using Listing = supply::Folder::Listing;
using scratch::FolderWatch;
using scratch::write_file;

struct Attr {
  const char* name;
  std::string_view text;  // written as is: give the newline the kernel would
};

// How a supply folder holds the values read each second.
enum class Form {
  files,   // one file per attribute, and no uevent file
  uevent,  // only the uevent file (type and scope keep their files)
};

const Form kForms[] = {Form::files, Form::uevent};

std::string form_name(Form form) { return form == Form::files ? "files" : "uevent"; }

// The uevent line for an attribute file holding `text`; the kernel writes the
// same value without its newline.
std::string uevent_line(std::string name, std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) {
    ADD_FAILURE() << name << ": a value of more than one line has no uevent form";
  }
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "POWER_SUPPLY_" + name + "=" + std::string(text) + "\n";
}

// Descriptors this process has open.
int open_descriptors() { return static_cast<int>(scratch::open_descriptors().size()); }

using Events = std::vector<std::string>;

// A class folder in a fresh temporary folder, removed afterwards.
class PowerTree : public testing::Test {
 protected:
  void SetUp() override {
    base_ = scratch::new_folder(scratch::temporary_folder(), "power_status");
    ASSERT_FALSE(base_.empty()) << std::strerror(errno);
    root_ = base_ + "/power_supply";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base_ + "/devices").c_str(), 0755), 0);
  }

  void TearDown() override {
    if (!base_.empty()) scratch::remove_folder(base_);
  }

  std::string device(const std::string& name) const { return base_ + "/devices/" + name; }

  // A supply folder under devices/ in form_, and its entry in the class folder.
  // `type` and `scope` go to their own files; nullptr leaves the file out.
  void add(const std::string& name, const char* type, const std::vector<Attr>& attrs,
           const char* scope = nullptr) {
    const std::string folder = device(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    if (type != nullptr) {
      ASSERT_TRUE(write_file(folder + "/type", type));
    }
    if (scope != nullptr) {
      ASSERT_TRUE(write_file(folder + "/scope", scope));
    }
    std::string uevent = "POWER_SUPPLY_NAME=" + name + "\n";
    if (scope != nullptr) uevent += uevent_line("scope", scope);
    for (const Attr& attr : attrs) {
      if (form_ == Form::files) {
        ASSERT_TRUE(write_file(folder + "/" + attr.name, attr.text)) << attr.name;
      } else {
        uevent += uevent_line(attr.name, attr.text);
      }
    }
    if (form_ == Form::uevent) {
      ASSERT_TRUE(write_file(folder + "/uevent", uevent));
    }
    link(name);
  }

  void link(const std::string& name) {
    ASSERT_EQ(symlink(("../devices/" + name).c_str(), (root_ + "/" + name).c_str()), 0);
  }

  // Takes the supply's entry away, as the kernel does when it goes.
  void unlink_supply(const std::string& name) {
    ASSERT_EQ(unlink((root_ + "/" + name).c_str()), 0);
    ASSERT_TRUE(scratch::remove_folder(device(name))) << std::strerror(errno);
  }

  std::string base_;
  std::string root_;
  Form form_ = Form::uevent;
};

// The only reading of a folder that must have exactly one supply that counts.
Reading only_reading(Folder& folder) {
  EXPECT_EQ(folder.read(), Listing::listed);
  const auto readings = folder.readings();
  EXPECT_EQ(readings.size(), 1u);
  return readings.empty() ? Reading{} : readings[0];
}

// ---------------------------------------------------------------------------
// Values, from a file each or from the uevent file alike.

struct Value {
  const char* name;
  std::string_view text;
  std::optional<std::uint64_t> count;  // as a count (capacity, online...)
  Status status;                       // as a status
};

void PrintTo(const Value& v, std::ostream* os) { *os << v.name; }

std::string value_form_name(const testing::TestParamInfo<std::tuple<Value, Form>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + form_name(std::get<1>(info.param));
}

class ValueTable : public PowerTree, public testing::WithParamInterface<std::tuple<Value, Form>> {
 protected:
  void SetUp() override {
    PowerTree::SetUp();
    form_ = std::get<1>(GetParam());
  }
  const Value& value() const { return std::get<0>(GetParam()); }
};

TEST_P(ValueTable, BatteryValues) {
  const std::string_view text = value().text;
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n",
                              {{"status", text},
                               {"present", text},
                               {"capacity", text},
                               {"energy_now", text},
                               {"energy_full", text},
                               {"charge_now", text},
                               {"charge_full", text},
                               {"voltage_min_design", text},
                               {"voltage_now", text}}));
  Folder folder(root_.c_str());
  const Reading reading = only_reading(folder);
  EXPECT_EQ(reading.type, Type::battery);
  EXPECT_EQ(reading.status, value().status);
  EXPECT_EQ(reading.present, value().count);
  EXPECT_EQ(reading.capacity, value().count);
  EXPECT_EQ(reading.energy_now, value().count);
  EXPECT_EQ(reading.energy_full, value().count);
  EXPECT_EQ(reading.charge_now, value().count);
  EXPECT_EQ(reading.charge_full, value().count);
  EXPECT_EQ(reading.voltage_min_design, value().count);
  EXPECT_EQ(reading.voltage_now, value().count);
}

TEST_P(ValueTable, AdapterOnline) {
  ASSERT_NO_FATAL_FAILURE(add("AC", "Mains\n", {{"online", value().text}}));
  Folder folder(root_.c_str());
  const Reading reading = only_reading(folder);
  EXPECT_EQ(reading.type, Type::adapter);
  EXPECT_EQ(reading.online, value().count);
}

constexpr auto kNone = std::nullopt;
constexpr Status kUnknown = Status::unknown;

INSTANTIATE_TEST_SUITE_P(
    Texts, ValueTable,
    testing::Combine(
        testing::Values(
            Value{"count", "57\n", 57, kUnknown}, Value{"zero", "0\n", 0, kUnknown},
            Value{"without_newline", "57", 57, kUnknown},
            Value{"twelve_digits", "999999999999\n", 999999999999, kUnknown},
            Value{"discharging", "Discharging\n", kNone, Status::discharging},
            Value{"charging", "Charging\n", kNone, Status::charging},
            Value{"full", "Full\n", kNone, Status::full},
            Value{"not_charging", "Not charging\n", kNone, Status::not_charging},
            Value{"unknown", "Unknown\n", kNone, kUnknown},
            Value{"trailing_blanks", "Discharging \t\r\n", kNone, Status::discharging},
            // A value and its newline fill all but the last byte of a line...
            Value{"as_long_as_a_line_takes", "Discharging                   \n", kNone,
                  Status::discharging},
            // ...one byte more is no value, whichever way it is read.
            Value{"one_byte_too_long", "Discharging                    \n", kNone, kUnknown},
            Value{"empty", "", kNone, kUnknown}, Value{"blank_line", "\n", kNone, kUnknown},
            Value{"letters", "abc\n", kNone, kUnknown}, Value{"negative", "-5\n", kNone, kUnknown},
            Value{"plus_sign", "+5\n", kNone, kUnknown},
            Value{"trailing_junk", "12abc\n", kNone, kUnknown},
            Value{"inner_blank", "1 2\n", kNone, kUnknown},
            Value{"nul_inside", "12\0003\n"sv, kNone, kUnknown},
            Value{"thirteen_digits", "1000000000000\n", kNone, kUnknown},
            Value{"twenty_digits", "99999999999999999999\n", kNone, kUnknown},
            // A reader that stops at its buffer's end would see "5".
            Value{"junk_past_a_line",
                  "5                                                                        junk\n",
                  kNone, kUnknown},
            Value{"escape_sequence", "\x1b[31mDischarging\x1b[0m\n", kNone, kUnknown}),
        testing::ValuesIn(kForms)),
    value_form_name);

// Type and scope, read from their own files when a supply appears.
struct Kind {
  const char* name;
  const char* type;
  const char* scope;
  bool counts;
  Type want;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class KindTable : public PowerTree, public testing::WithParamInterface<Kind> {};

TEST_P(KindTable, TypeAndScopeDecideWhatCounts) {
  ASSERT_NO_FATAL_FAILURE(add("PSU", GetParam().type, {{"online", "1\n"}}, GetParam().scope));
  Folder folder(root_.c_str());
  ASSERT_EQ(folder.read(), Listing::listed);
  const auto readings = folder.readings();
  ASSERT_EQ(readings.size(), GetParam().counts ? 1u : 0u);
  if (!readings.empty()) {
    EXPECT_EQ(readings[0].type, GetParam().want);
    EXPECT_EQ(readings[0].online, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTable,
    testing::Values(Kind{"battery", "Battery\n", nullptr, true, Type::battery},
                    Kind{"mains", "Mains\n", nullptr, true, Type::adapter},
                    Kind{"usb", "USB\n", nullptr, true, Type::adapter},
                    Kind{"trailing_blank", "Mains \n", nullptr, true, Type::adapter},
                    Kind{"system_scope", "Battery\n", "System\n", true, Type::battery},
                    Kind{"unknown_scope", "Battery\n", "Unknown\n", true, Type::battery},
                    Kind{"nonsense_scope", "Mains\n", "\x1b[2J\n", true, Type::adapter},
                    Kind{"device_battery", "Battery\n", "Device\n", false, Type::other},
                    Kind{"device_adapter", "USB\n", "Device\n", false, Type::other},
                    Kind{"wireless", "Wireless\n", nullptr, false, Type::other},
                    Kind{"ups", "UPS\n", nullptr, false, Type::other},
                    Kind{"lower_case", "battery\n", nullptr, false, Type::other},
                    Kind{"two_lines", "USB\nBattery\n", nullptr, false, Type::other},
                    Kind{"no_type_file", nullptr, nullptr, false, Type::other}),
    table::row_name<Kind>);

// uevent files as only they can be: beside attribute files that disagree, so that
// the reading tells which one was read.
struct UeventCase {
  const char* name;
  std::string uevent;
  std::optional<std::uint64_t> capacity;
  Status status;
};

void PrintTo(const UeventCase& c, std::ostream* os) { *os << c.name; }

// What a kernel writes for a laptop battery: more keys than are read, some of them
// starting like the ones that are.
const std::string kKernelUevent =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Discharging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-ion\n"
    "POWER_SUPPLY_CYCLE_COUNT=0\n"
    "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=11400000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12100000\n"
    "POWER_SUPPLY_POWER_NOW=8000000\n"
    "POWER_SUPPLY_ENERGY_FULL_DESIGN=57000000\n"
    "POWER_SUPPLY_ENERGY_FULL=50000000\n"
    "POWER_SUPPLY_ENERGY_NOW=43500000\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\n"
    "POWER_SUPPLY_CAPACITY=87\n"
    "POWER_SUPPLY_MODEL_NAME=5B10W13930\n"
    "POWER_SUPPLY_MANUFACTURER=SMP\n"
    "POWER_SUPPLY_SERIAL_NUMBER=1234\n";

// `lines` padded with a line of its own to exactly `size` bytes.
std::string padded(const std::string& lines, std::size_t size) {
  const std::string key = "POWER_SUPPLY_PADDING=";
  return key + std::string(size - lines.size() - key.size() - 1, 'x') + "\n" + lines;
}

class UeventTable : public PowerTree, public testing::WithParamInterface<UeventCase> {};

// The files say: charging at 20%.
TEST_P(UeventTable, ReadsTheUeventFileWhenItIsOne) {
  form_ = Form::files;
  ASSERT_NO_FATAL_FAILURE(
      add("BAT0", "Battery\n", {{"status", "Charging\n"}, {"capacity", "20\n"}}));
  ASSERT_TRUE(write_file(device("BAT0") + "/uevent", GetParam().uevent));
  Folder folder(root_.c_str());
  const Reading reading = only_reading(folder);
  EXPECT_EQ(reading.capacity, GetParam().capacity);
  EXPECT_EQ(reading.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UeventTable,
    testing::Values(
        UeventCase{"kernel_uevent", kKernelUevent, 87, Status::discharging},
        UeventCase{"capacity_level_is_no_capacity",
                   "POWER_SUPPLY_CAPACITY_LEVEL=Full\nPOWER_SUPPLY_STATUS=Full\n", kNone,
                   Status::full},
        UeventCase{"longer_key_first",
                   "POWER_SUPPLY_CAPACITY_LEVEL=Normal\nPOWER_SUPPLY_CAPACITY=57\n", 57, kUnknown},
        UeventCase{"keys_start_a_line", "X_POWER_SUPPLY_CAPACITY=57\n", kNone, kUnknown},
        UeventCase{"first_of_two_lines_counts",
                   "POWER_SUPPLY_CAPACITY=57\nPOWER_SUPPLY_CAPACITY=58\n", 57, kUnknown},
        UeventCase{"last_line_without_newline", "POWER_SUPPLY_CAPACITY=57", 57, kUnknown},
        UeventCase{"empty", "", kNone, kUnknown},
        UeventCase{"blank_lines_around_entries",
                   "\n\nPOWER_SUPPLY_CAPACITY=57\n\n\nPOWER_SUPPLY_STATUS=Full\n\n", 57,
                   Status::full},
        UeventCase{"blank_lines_only", "\n\n\n", kNone, kUnknown},
        UeventCase{"a_whole_page", padded(kKernelUevent, 4096), 87, Status::discharging},
        // Longer than the kernel writes: not a uevent file, so the files count.
        UeventCase{"longer_than_a_page", padded(kKernelUevent, 4097), 20, Status::charging}),
    table::row_name<UeventCase>);

// A uevent that cannot be read is as good as none.
TEST_F(PowerTree, UeventThatIsAFolderLeavesTheFiles) {
  form_ = Form::files;
  ASSERT_NO_FATAL_FAILURE(
      add("BAT0", "Battery\n", {{"status", "Charging\n"}, {"capacity", "20\n"}}));
  ASSERT_EQ(mkdir((device("BAT0") + "/uevent").c_str(), 0755), 0);
  Folder folder(root_.c_str());
  for (int read = 0; read < 2; ++read) {
    const Reading reading = only_reading(folder);
    EXPECT_EQ(reading.capacity, 20u);
    EXPECT_EQ(reading.status, Status::charging);
  }
}

// A named pipe where a value should be has no writer: reading it must not wait for one.
TEST_F(PowerTree, AnAttributeThatIsAPipeCountsAsMissing) {
  form_ = Form::files;
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"energy_now", "30\n"}}));
  ASSERT_EQ(mkfifo((device("BAT0") + "/capacity").c_str(), 0644), 0);
  Folder folder(root_.c_str());
  const Reading reading = only_reading(folder);
  EXPECT_EQ(reading.capacity, kNone);
  EXPECT_EQ(reading.energy_now, 30u);
}

// ---------------------------------------------------------------------------
// What is read each second, and what is kept.

TEST_F(PowerTree, KeepsTheFolderAndTheCountedUeventFilesOpen) {
  ASSERT_NO_FATAL_FAILURE(add("AC", "Mains\n", {{"online", "0\n"}}));
  ASSERT_NO_FATAL_FAILURE(
      add("BAT0", "Battery\n", {{"status", "Discharging\n"}, {"capacity", "87\n"}}));
  FolderWatch classes(root_);
  FolderWatch battery(device("BAT0"));
  const int before = open_descriptors();
  Folder folder(root_.c_str());
  ASSERT_EQ(folder.read(), Listing::listed);
  EXPECT_EQ(open_descriptors(), before + 3) << "the folder and two uevent files";
  classes.events();
  // A value that changes is written in place, as the kernel shows it.
  ASSERT_TRUE(write_file(device("BAT0") + "/uevent",
                         "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CAPACITY=86\n"));
  battery.events();
  const Reading reading = [&] {
    EXPECT_EQ(folder.read(), Listing::listed);
    for (const Reading& r : folder.readings()) {
      if (r.type == Type::battery) return r;
    }
    return Reading{};
  }();
  EXPECT_EQ(reading.capacity, 86u);
  EXPECT_EQ(classes.events(), (Events{"read "})) << "listed again without opening it";
  EXPECT_EQ(battery.events(), (Events{"read uevent"})) << "read again without opening it";
  EXPECT_EQ(open_descriptors(), before + 3);
}

TEST_F(PowerTree, LooksAtAPeripheralOnceAndNeverAgain) {
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"capacity", "50\n"}}));
  const std::string mouse = "hidpp_battery_0";
  const std::string phone = "ucsi-source-psy-phone";
  for (const std::string& name : {mouse, phone}) {
    ASSERT_EQ(mkdir(device(name).c_str(), 0755), 0);
    ASSERT_TRUE(write_file(device(name) + "/type", name == mouse ? "Battery\n" : "USB\n"));
    ASSERT_TRUE(write_file(device(name) + "/scope", "Device\n"));
    ASSERT_TRUE(write_file(device(name) + "/uevent", "POWER_SUPPLY_SCOPE=Device\n"));
  }
  FolderWatch mouse_files(device(mouse));
  FolderWatch phone_files(device(phone));
  ASSERT_NO_FATAL_FAILURE(link(mouse));
  ASSERT_NO_FATAL_FAILURE(link(phone));
  const int before = open_descriptors();
  Folder folder(root_.c_str());
  ASSERT_EQ(folder.read(), Listing::listed);
  EXPECT_EQ(folder.readings().size(), 1u);
  const Events first{"open type", "read type", "open scope", "read scope"};
  EXPECT_EQ(mouse_files.events(), first);
  EXPECT_EQ(phone_files.events(), first);
  for (int again = 0; again < 3; ++again) {
    ASSERT_EQ(folder.read(), Listing::listed);
    EXPECT_EQ(folder.readings().size(), 1u);
  }
  EXPECT_EQ(mouse_files.events(), Events{});
  EXPECT_EQ(phone_files.events(), Events{});
  EXPECT_EQ(open_descriptors(), before + 2) << "the folder and the battery's uevent only";
}

// The kernel writes a supply's attribute files just after its entry appears; the
// uevent file is there first, and tells a peripheral whose scope file is not yet.
TEST_F(PowerTree, ScopeInTheUeventFileTellsAPeripheral) {
  ASSERT_NO_FATAL_FAILURE(add("hid", "Battery\n", {{"scope", "Device\n"}, {"capacity", "5\n"}}));
  const int before = open_descriptors();
  Folder folder(root_.c_str());
  ASSERT_EQ(folder.read(), Listing::listed);
  EXPECT_EQ(folder.readings().size(), 0u);
  EXPECT_EQ(open_descriptors(), before + 1) << "its uevent file closed again";
  FolderWatch files(device("hid"));
  ASSERT_EQ(folder.read(), Listing::listed);
  EXPECT_EQ(folder.readings().size(), 0u);
  EXPECT_EQ(files.events(), Events{});
}

// Until its type can be read, a supply is not known and is looked at again.
TEST_F(PowerTree, ASupplyWhoseTypeComesLaterCounts) {
  ASSERT_NO_FATAL_FAILURE(add("BAT0", nullptr, {{"capacity", "40\n"}}));
  Folder folder(root_.c_str());
  ASSERT_EQ(folder.read(), Listing::listed);
  EXPECT_EQ(folder.readings().size(), 0u);
  ASSERT_TRUE(write_file(device("BAT0") + "/type", "Battery\n"));
  EXPECT_EQ(only_reading(folder).capacity, 40u);
}

// A supply's type is fixed for its life: it is not read again while its entry stays;
// one that goes and comes back under the same name is looked at afresh.
TEST_F(PowerTree, TypeIsReadOnceForEachEntry) {
  ASSERT_NO_FATAL_FAILURE(add("PSU", "Battery\n", {{"online", "1\n"}, {"capacity", "40\n"}}));
  Folder folder(root_.c_str());
  EXPECT_EQ(only_reading(folder).type, Type::battery);
  ASSERT_TRUE(write_file(device("PSU") + "/type", "Mains\n"));
  EXPECT_EQ(only_reading(folder).type, Type::battery);

  // Sysfs numbers a new entry afresh; a scratch filesystem may give the new entry the
  // inode just freed. Held, the old entry's inode is not free to be given.
  const int gone = open((root_ + "/PSU").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(gone, 0);
  ASSERT_NO_FATAL_FAILURE(unlink_supply("PSU"));
  ASSERT_NO_FATAL_FAILURE(add("PSU", "Mains\n", {{"online", "1\n"}}));
  const Reading again = only_reading(folder);
  EXPECT_EQ(again.type, Type::adapter);
  EXPECT_EQ(again.online, 1u);
  close(gone);
}

TEST_F(PowerTree, ASupplyThatGoesLeavesNoDescriptor) {
  ASSERT_NO_FATAL_FAILURE(add("AC", "Mains\n", {{"online", "1\n"}}));
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"capacity", "40\n"}}));
  const int before = open_descriptors();
  {
    Folder folder(root_.c_str());
    ASSERT_EQ(folder.read(), Listing::listed);
    EXPECT_EQ(folder.readings().size(), 2u);
    EXPECT_EQ(open_descriptors(), before + 3);

    ASSERT_NO_FATAL_FAILURE(unlink_supply("BAT0"));
    ASSERT_EQ(folder.read(), Listing::listed);
    EXPECT_EQ(folder.readings().size(), 1u);
    EXPECT_EQ(open_descriptors(), before + 2);

    ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"capacity", "39\n"}}));
    ASSERT_EQ(folder.read(), Listing::listed);
    EXPECT_EQ(folder.readings().size(), 2u);
    EXPECT_EQ(open_descriptors(), before + 3);

    // The class folder itself goes: nothing is held.
    ASSERT_EQ(rename(root_.c_str(), (base_ + "/gone").c_str()), 0);
    EXPECT_EQ(folder.read(), Listing::missing);
    EXPECT_EQ(folder.readings().size(), 0u);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_EQ(rename((base_ + "/gone").c_str(), root_.c_str()), 0);
    ASSERT_EQ(folder.read(), Listing::listed);
    EXPECT_EQ(folder.readings().size(), 2u);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Another folder put in the class folder's place (a mount over it, say) is read
// as itself, not through the descriptor of the one before.
TEST_F(PowerTree, AFolderInTheClassFoldersPlaceIsReadAfresh) {
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"capacity", "40\n"}}));
  Folder folder(root_.c_str());
  EXPECT_EQ(only_reading(folder).capacity, 40u);
  const std::string first = base_ + "/first";
  ASSERT_EQ(rename(root_.c_str(), first.c_str()), 0);
  ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(add("BAT1", "Battery\n", {{"capacity", "41\n"}}));
  EXPECT_EQ(only_reading(folder).capacity, 41u);
}

TEST_F(PowerTree, SkipsEntriesThatAreNoSupplyFolders) {
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n", {{"capacity", "61\n"}}));
  ASSERT_TRUE(write_file(root_ + "/uevent", "Battery\n"));
  // A supply that went away between listing and opening leaves a dangling link.
  ASSERT_EQ(symlink("../devices/BAT9", (root_ + "/BAT9").c_str()), 0);
  ASSERT_EQ(symlink(".", (root_ + "/loop").c_str()), 0);
  Folder folder(root_.c_str());
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(only_reading(folder).capacity, 61u);
  }
}

// ---------------------------------------------------------------------------
// The class folder: missing, or there but not to be read.

struct MissingRoot {
  const char* name;
  std::string (*make)(const std::string& base);  // returns the root to read
};

void PrintTo(const MissingRoot& m, std::ostream* os) { *os << m.name; }

class MissingRootTest : public PowerTree, public testing::WithParamInterface<MissingRoot> {};

// No class folder means no supplies: a desktop on mains.
TEST_P(MissingRootTest, ReadsAsNoSupplies) {
  const std::string root = GetParam().make(base_);
  ASSERT_FALSE(root.empty());
  Folder folder(root.c_str());
  EXPECT_EQ(folder.read(), Listing::missing);
  const SYSTEM_POWER_STATUS status = supply::read_record(folder);
  EXPECT_EQ(status.ACLineStatus, 1);
  EXPECT_EQ(status.BatteryLifePercent, 255);
  EXPECT_EQ(status.BatteryFlag, 128);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, MissingRootTest,
    testing::Values(MissingRoot{"absent", [](const std::string& base) { return base + "/absent"; }},
                    MissingRoot{"regular_file",
                                [](const std::string& base) {
                                  const std::string path = base + "/file";
                                  return write_file(path, "") ? path : std::string();
                                }},
                    MissingRoot{"below_a_file",
                                [](const std::string& base) {
                                  return write_file(base + "/file", "")
                                             ? base + "/file/power_supply"
                                             : std::string();
                                }},
                    MissingRoot{"dangling_symlink",
                                [](const std::string& base) {
                                  const std::string path = base + "/link";
                                  return symlink("nowhere", path.c_str()) == 0 ? path
                                                                               : std::string();
                                }}),
    table::row_name<MissingRoot>);

// Ways to make an existing class folder unreadable. Each runs in a child process,
// since they change who the process is or what it may open.
constexpr int kCannotArrange = 77;

// Far longer than a child here takes: one still running then is stuck.
constexpr auto kChildBound = std::chrono::seconds(20);

// `child`'s wait status; nothing when it was still running after `kChildBound`, and
// was killed.
std::optional<int> wait_child(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kChildBound;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return status;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The class folder's own permissions stand in the way of a user other than root:
// the process gives up root first, as root ignores them.
int lose_permission(const std::string& base, const std::string& root) {
  if (chmod(base.c_str(), 0711) != 0 || chmod(root.c_str(), 0) != 0) {
    return kCannotArrange;
  }
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    return kCannotArrange;
  }
  // The folder must still be reachable, so that only its own permissions stand in
  // the way; and it must not be readable.
  struct stat st {};
  if (stat(root.c_str(), &st) != 0) return kCannotArrange;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return kCannotArrange;
  }
  return errno == EACCES ? 0 : kCannotArrange;
}

struct ReadingFailure {
  const char* name;
  // Arranges the failure for `root`; 0 when arranged, else kCannotArrange.
  int (*arrange)(const std::string& base, const std::string& root);
};

void PrintTo(const ReadingFailure& f, std::ostream* os) { *os << f.name; }

class ReadingFailureTest : public PowerTree, public testing::WithParamInterface<ReadingFailure> {};

// Not a failed query, which would be asked again at once and forever, but a status
// in which nothing is known; and once the folder can be read again, it is.
TEST_P(ReadingFailureTest, GivesAnUnknownStatus) {
  ASSERT_NO_FATAL_FAILURE(
      add("BAT0", "Battery\n", {{"status", "Discharging\n"}, {"capacity", "57\n"}}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Folder folder(root_.c_str());
    // The same folder reads fine as things stand...
    const SYSTEM_POWER_STATUS before = supply::read_record(folder);
    if (before.BatteryLifePercent != 57) _exit(2);
    const int arranged = GetParam().arrange(base_, root_);
    if (arranged != 0) _exit(arranged);
    // ...and from scratch it cannot be read.
    Folder fresh(root_.c_str());
    const SYSTEM_POWER_STATUS status = supply::read_record(fresh);
    const bool unknown = fresh.read() == Listing::unreadable && status.ACLineStatus == 255 &&
                         status.BatteryLifePercent == 255 && status.BatteryFlag == 255;
    _exit(unknown ? 0 : 1);
  }
  const std::optional<int> wait_status = wait_child(child);
  ASSERT_TRUE(wait_status.has_value()) << "the reading hung: the child was killed";
  ASSERT_TRUE(WIFEXITED(*wait_status)) << "the child ended by signal " << WTERMSIG(*wait_status);
  ASSERT_NE(WEXITSTATUS(*wait_status), kCannotArrange) << "could not arrange the failure";
  EXPECT_EQ(WEXITSTATUS(*wait_status), 0) << "not an unknown status";
}

INSTANTIATE_TEST_SUITE_P(Causes, ReadingFailureTest,
                         testing::Values(ReadingFailure{"permission_denied", lose_permission},
                                         ReadingFailure{"out_of_descriptors",
                                                        [](const std::string&, const std::string&) {
                                                          rlimit limit{};
                                                          if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
                                                            return kCannotArrange;
                                                          limit.rlim_cur = 16;
                                                          if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                                                            return kCannotArrange;
                                                          while (open("/dev/null",
                                                                      O_RDONLY | O_CLOEXEC) >= 0) {
                                                          }
                                                          return errno == EMFILE ? 0
                                                                                 : kCannotArrange;
                                                        }}),
                         table::row_name<ReadingFailure>);

// A folder that exists but whose name is longer than the kernel accepts: it cannot
// be told from a folder that may not be read, so it must not claim no supplies.
TEST_F(PowerTree, ANameTooLongIsUnreadable) {
  const std::string part(250, 'd');
  int dir = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string root = base_;
  while (root.size() <= PATH_MAX) {
    ASSERT_EQ(mkdirat(dir, part.c_str(), 0755), 0);
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    root += "/" + part;
  }
  close(dir);
  // In a child, so that a reading that never returns is seen.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Folder folder(root.c_str());
    if (folder.read() != Listing::unreadable) _exit(1);
    _exit(supply::read_record(folder).ACLineStatus == 255 ? 0 : 2);
  }
  const std::optional<int> status = wait_child(child);
  ASSERT_TRUE(status.has_value()) << "the reading hung: the child was killed";
  ASSERT_TRUE(WIFEXITED(*status)) << "the child ended by signal " << WTERMSIG(*status);
  EXPECT_NE(WEXITSTATUS(*status), 1) << "the folder was not found unreadable";
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "not an unknown status";
}

// The query as the cycle meets it: counted, and ended at a second query before the
// cycle has waited, since a query asked again at once would be asked for ever.
class OncePerCycle final : public platform::PowerStatus {
 public:
  static constexpr int kAskedAgain = 3;
  OncePerCycle(platform::PowerStatus& power, const fakes::VirtualClock& clock)
      : power_(power), clock_(clock) {}
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    if (queries > 0 && clock_.sleeps.size() == waits_at_last_) _exit(kAskedAgain);
    waits_at_last_ = clock_.sleeps.size();
    ++queries;
    return power_.GetSystemPowerStatus(status);
  }
  int queries = 0;

 private:
  platform::PowerStatus& power_;
  const fakes::VirtualClock& clock_;
  std::size_t waits_at_last_ = 0;
};

// The program over a class folder it may not read, as a user other than root runs it:
// one query each cycle, a status in which nothing is known, and only the information
// text drawn (no adapter, no charge, no alarm).
TEST_F(PowerTree, TheCycleOverAnUnreadableFolderAsksOnceACycleAndDrawsNothingKnown) {
  ASSERT_NO_FATAL_FAILURE(
      add("BAT0", "Battery\n", {{"status", "Discharging\n"}, {"capacity", "7\n"}}));
  enum Outcome { kDrawn = 0, kNotOnce = 10, kNotUnknown, kNotDrawn, kWarned };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int arranged = lose_permission(base_, root_);
    if (arranged != 0) _exit(arranged);
    fakes::Console console;
    fakes::FakeNotifier notifier(console.clock);
    monitor::AlarmNotice notice(notifier);
    platform::SysfsPowerStatus sysfs(root_.c_str());
    OncePerCycle power(sysfs, console.clock);
    for (int n = 0; n < 3; ++n) {
      monitor::cycle(console.window, power, notice);
    }
    const SYSTEM_POWER_STATUS& status = monitor::POWERSTATUS;
    if (power.queries != 3 || console.clock.sleeps != std::vector<unsigned>{1000, 1000, 1000}) {
      _exit(kNotOnce);
    }
    if (status.ACLineStatus != 255 || status.BatteryLifePercent != 255 ||
        status.BatteryFlag != 255) {
      _exit(kNotUnknown);
    }
    const std::vector<std::string> rows = fakes::rows_text(console.screen.shown);
    if (rows.empty() || rows.front().rfind("Ciao", 0) != 0 ||
        std::ranges::any_of(rows, [](const std::string& row) {
          return row.find("Alimentatore") != std::string::npos ||
                 row.find("Percentuale") != std::string::npos;
        })) {
      _exit(kNotDrawn);
    }
    _exit(console.tone.played.empty() && notifier.calls.empty() ? kDrawn : kWarned);
  }
  const std::optional<int> status = wait_child(child);
  ASSERT_TRUE(status.has_value()) << "the cycle never returned: the child was killed";
  ASSERT_TRUE(WIFEXITED(*status)) << "the child ended by signal " << WTERMSIG(*status);
  ASSERT_NE(WEXITSTATUS(*status), kCannotArrange) << "could not make the folder unreadable";
  EXPECT_NE(WEXITSTATUS(*status), OncePerCycle::kAskedAgain)
      << "the query was asked again at once, without the cycle's wait";
  EXPECT_NE(WEXITSTATUS(*status), kNotOnce) << "not one query and one wait each cycle";
  EXPECT_NE(WEXITSTATUS(*status), kNotUnknown) << "not a status in which nothing is known";
  EXPECT_NE(WEXITSTATUS(*status), kNotDrawn) << "more than the information text drawn";
  EXPECT_NE(WEXITSTATUS(*status), kWarned) << "an alarm over a charge not known";
  EXPECT_EQ(WEXITSTATUS(*status), kDrawn);
}

// The query end to end: the reader's readings through the policy.
TEST_F(PowerTree, ReadsAMachine) {
  ASSERT_NO_FATAL_FAILURE(add("AC", "Mains\n", {{"online", "abc\n"}}));
  ASSERT_NO_FATAL_FAILURE(add("BAT0", "Battery\n",
                              {{"status", "Charging\n"},
                               {"charge_now", "4000000\n"},
                               {"charge_full", "4000000\n"},
                               {"voltage_min_design", "14800000\n"}}));
  ASSERT_NO_FATAL_FAILURE(add("BAT1", "Battery\n",
                              {{"status", "Charging\n"},
                               {"charge_now", "0\n"},
                               {"charge_full", "4000000\n"},
                               {"voltage_min_design", "7400000\n"}}));
  Folder folder(root_.c_str());
  const SYSTEM_POWER_STATUS status = supply::read_record(folder);
  EXPECT_EQ(status.ACLineStatus, 1);
  EXPECT_EQ(status.BatteryLifePercent, 67);
  EXPECT_EQ(status.BatteryFlag, 255);
}

}  // namespace
