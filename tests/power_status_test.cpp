// The power status reader over power-supply folders laid out the way the
// kernel lays them out: each supply a symlink into a device folder, one small
// file per attribute or one uevent file that holds them all. Each table runs
// in every layout and must give the same record.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "empty_folder.h"
#include "power_record.h"

namespace {

using std::string_view_literals::operator""sv;

// One attribute, written twice over by the layouts: `name` is the file name as it stands
// ("energy_now"), and upper-cased it becomes the uevent key. `text` is a view and owns nothing, so
// the rows point it at string literals, which outlive the tests.
struct Attr {
  const char* name;
  std::string_view text;  // written as is: give the newline the kernel would
};

// One entry of the class folder before it is laid out. `name` becomes the folder name, the link
// name and the POWER_SUPPLY_NAME value, so it must be unique within a tree: the second mkdir of
// the same name fails the test.
struct Supply {
  const char* name;
  const char* type;  // nullptr: no type file
  std::vector<Attr> attrs;
  bool plain = false;  // a folder in the class folder itself, not a symlink
};

// Leaves `plain` at false, so the supply is reached through a symlink. A row that needs a missing
// type or a plain folder has to spell out a Supply itself.
Supply battery(const char* name, std::vector<Attr> attrs) {
  return {.name = name, .type = "Battery\n", .attrs = std::move(attrs)};
}

// Gives the supply exactly one attribute, `online`. An empty `online` still makes an empty file or
// a key without a value; a row for an adapter with no such attribute builds the Supply directly.
Supply adapter(const char* name, const char* type, std::string_view online) {
  return {.name = name, .type = type, .attrs = {{"online", online}}};
}

// What the record should say; expect_record also checks the fields never known.
struct Expect {
  // 1 is on line power, 0 is off it, 255 is unknown.
  int ac;
  // 0 to 100, or 255 when no percentage can be worked out.
  int percent;
  // 128 means no system battery. Rows in which at least one battery counts expect 255, unknown,
  // whatever its charge.
  int flag;
};

// One table row: the supplies to lay out and the record they must give. `name` ends up in the test
// name, so it may hold letters, digits and underscores only and must be unique within its table.
struct Case {
  const char* name;
  std::vector<Supply> supplies;
  Expect want;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Names each instance after its table row.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  // googletest refuses names with other characters than letters, digits and underscores, and
  // refuses duplicates within a suite, so the row names have to keep to that.
  return info.param.name;
}

// How a supply folder holds its attributes.
enum class Form {
  files,   // one file per attribute
  uevent,  // only the uevent file: POWER_SUPPLY_<NAME>=value lines
  // A uevent file without the type, as older kernels write it, and the type file.
  uevent_and_type_file,
};

// The list the suites run over. A new Form must be added here, or no test is run with it, and in
// form_name, or its tests get an invalid name.
const Form kForms[] = {Form::files, Form::uevent, Form::uevent_and_type_file};

std::string form_name(Form form) {
  switch (form) {
    case Form::files:
      return "files";
    case Form::uevent:
      return "uevent";
    case Form::uevent_and_type_file:
      return "uevent_and_type_file";
  }
  // Reached only for a value outside the enumerators. "?" is no valid test name, so a Form left
  // out of the switch is refused when the tests are registered.
  return "?";
}

// Names each instance after its table row and the form.
template <typename Row>
std::string form_row_name(const testing::TestParamInfo<std::tuple<Row, Form>>& info) {
  // Combine yields (row, form) tuples; the form has to be part of the name because each row occurs
  // once per form. "capacity_only" with Form::uevent gives "capacity_only_uevent".
  return std::string(std::get<0>(info.param).name) + "_" + form_name(std::get<1>(info.param));
}

// The uevent line for an attribute file holding `text`; the kernel writes the
// same value without its newline.
std::string uevent_line(std::string name, std::string_view text) {
  // Takes off one newline at most. "57\n" for "capacity" becomes "POWER_SUPPLY_CAPACITY=57\n";
  // both "" and "\n" become a key with nothing after the "=".
  if (text.ends_with('\n')) text.remove_suffix(1);
  // A newline left inside would start a second uevent line and change the meaning of the file.
  // ADD_FAILURE marks the test as failed but goes on, which works in a function that returns a
  // value, where an ASSERT would not compile.
  if (text.find('\n') != std::string_view::npos) {
    ADD_FAILURE() << name << ": a value of more than one line has no uevent form";
  }
  // `name` is a copy, so the table row stays as it was. The cast to unsigned char is needed
  // because toupper is undefined for negative values other than EOF, which a plain char may hold.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "POWER_SUPPLY_" + name + "=" + std::string(text) + "\n";
}

// Creates the file or replaces what it held. Failure comes back as false rather than as a test
// failure, so the caller decides what to do with it; the lambdas of the missing-root table rely on
// that.
bool write_file(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The size comes from the view and not from a terminating NUL, so a value with a NUL inside is
  // written whole. A short write counts as failure.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the condition so that it runs even when the write failed; the other way
  // round, a failed write would leave the descriptor open.
  return close(fd) == 0 && ok;
}

// The return value and the record of one query, kept together so that a test can check `ok` before
// it looks at `status`.
struct Reading {
  BOOL ok;
  SYSTEM_POWER_STATUS status;
};

// Runs the query on `root` instead of the system's own class folder. The poison makes a skipped
// byte field read 165 and a skipped 32-bit field 0xA5A5A5A5, neither of which a test expects; a
// zeroed record would hide a skipped field whose right value is 0.
Reading read_status(const std::string& root) {
  Reading reading{};
  // Poison the record so a field left unset shows.
  std::memset(&reading.status, 0xA5, sizeof reading.status);
  reading.ok = GetSystemPowerStatus(&reading.status, root.c_str());
  return reading;
}

// Uses EXPECT throughout, so one run reports every field that differs. Callers first assert that
// the query succeeded, since the fields are compared as the record of a successful query.
void expect_record(const SYSTEM_POWER_STATUS& status, Expect want) {
  EXPECT_EQ(status.ACLineStatus, want.ac);
  EXPECT_EQ(status.BatteryLifePercent, want.percent);
  EXPECT_EQ(status.BatteryFlag, want.flag);
  EXPECT_EQ(status.Reserved1, 0);
  EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
  EXPECT_EQ(status.BatteryFullLifeTime, 0xFFFFFFFFu);
}

// A class folder in a fresh temporary folder, removed afterwards.
class PowerTree : public testing::Test {
 protected:
  // The ASSERTs here stop the set-up, and googletest then skips the test body but still calls
  // TearDown.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the pattern would start at the file
    // system root.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/power_status_XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer and `pattern` holds the
    // real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    // Set only once the folder exists, so that TearDown can take an empty `base_` as nothing to
    // remove.
    base_ = pattern;
    root_ = base_ + "/power_supply";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    // The device folders live beside the class folder, which is what makes the relative link
    // target "../devices/<name>" lead to them from inside `root_`.
    ASSERT_EQ(mkdir((base_ + "/devices").c_str(), 0755), 0);
  }

  void TearDown() override {
    if (base_.empty()) return;
    // Works from an open descriptor. One test builds a tree whose full path is longer than
    // PATH_MAX, and entries that deep cannot be named by their full path.
    scratch::empty_folder(open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // rmdir removes only an empty folder, so it has to come after the contents are gone.
    rmdir(base_.c_str());
  }

  // Lays `supply` out in form_.
  void add(const Supply& supply) {
    const std::string link = root_ + "/" + supply.name;
    // A plain supply is a real folder where the link would otherwise stand. For BAT0 the choice is
    // between power_supply/BAT0 itself and devices/BAT0 with a link to it.
    const std::string folder = supply.plain ? link : base_ + "/devices/" + supply.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    std::string uevent = std::string("POWER_SUPPLY_NAME=") + supply.name + "\n";
    if (supply.type != nullptr) {
      // Only Form::uevent carries the type as a uevent line. The other two forms write the type
      // file, so in uevent_and_type_file the uevent text has every attribute but no TYPE key.
      if (form_ == Form::uevent) {
        uevent += uevent_line("type", supply.type);
      } else {
        ASSERT_TRUE(write_file(folder + "/type", supply.type));
      }
    }
    for (const Attr& attr : supply.attrs) {
      if (form_ == Form::files) {
        ASSERT_TRUE(write_file(folder + "/" + attr.name, attr.text)) << attr.name;
      } else {
        uevent += uevent_line(attr.name, attr.text);
      }
    }
    // The uevent text is gathered over the whole function and written once here, after the last
    // attribute. Form::files writes no uevent file at all.
    if (form_ != Form::files) {
      ASSERT_TRUE(write_file(folder + "/uevent", uevent));
    }
    if (!supply.plain) {
      // A relative link target is resolved from the folder that holds the link, not from the
      // working directory of the test.
      const std::string target = std::string("../devices/") + supply.name;
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
  }

  void build(const std::vector<Supply>& supplies) {
    // A failed ASSERT inside add() returns from add() alone. The wrapper carries it on, so that
    // the loop stops instead of building on a half-made tree; callers wrap build() for the same
    // reason.
    for (const Supply& supply : supplies) ASSERT_NO_FATAL_FAILURE(add(supply));
  }

  std::string base_;
  std::string root_;
  // Read by add(), so it has to be set before the first supply is laid out. Fixtures that do not
  // set it get one file per attribute and no uevent file, which lets a test put its own `uevent`
  // in place.
  Form form_ = Form::files;
};

// A table of rows, each laid out in every form.
template <typename Row>
class FormTable : public PowerTree, public testing::WithParamInterface<std::tuple<Row, Form>> {
 protected:
  // `this->` is required because GetParam comes from a base class that depends on the template
  // parameter.
  void SetUp() override {
    PowerTree::SetUp();
    form_ = std::get<1>(this->GetParam());
  }
  const Row& row() const { return std::get<0>(this->GetParam()); }
};

using PowerTable = FormTable<Case>;

// Any row and form: lay out, query, compare. The expected record does not depend on the form, so a
// difference between forms shows as a failure of a single instance.
TEST_P(PowerTable, FillsTheRecord) {
  ASSERT_NO_FATAL_FAILURE(build(row().supplies));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, row().want);
}

// On line power, no percentage, no battery. Expected whenever no battery or adapter counts, even
// if a supply that is passed over reports "Discharging", as the mouse battery does.
constexpr Expect kDesktop{1, 255, 128};

INSTANTIATE_TEST_SUITE_P(
    Charge, PowerTable,
    testing::Combine(
        testing::Values(
            Case{"capacity_before_energy_and_charge",
                 {battery("BAT0", {{"capacity", "57\n"},
                                   {"energy_now", "10\n"},
                                   {"energy_full", "20\n"},
                                   {"charge_now", "1\n"},
                                   {"charge_full", "4\n"}})},
                 {255, 57, 255}},
            Case{"capacity_only", {battery("BAT0", {{"capacity", "42\n"}})}, {255, 42, 255}},
            Case{"energy_only",
                 {battery("BAT0", {{"energy_now", "30000000\n"}, {"energy_full", "40000000\n"}})},
                 {255, 75, 255}},
            Case{"charge_only",
                 {battery("BAT0", {{"charge_now", "2500000\n"}, {"charge_full", "4000000\n"}})},
                 {255, 63, 255}},
            Case{"energy_before_charge",
                 {battery("BAT0", {{"energy_now", "1\n"},
                                   {"energy_full", "4\n"},
                                   {"charge_now", "3\n"},
                                   {"charge_full", "4\n"}})},
                 {255, 25, 255}},
            // 65/150 by energy; the capacities alone would give 55.
            Case{"two_batteries_weighted_by_energy",
                 {battery("BAT0", {{"capacity", "90\n"},
                                   {"energy_now", "45000000\n"},
                                   {"energy_full", "50000000\n"}}),
                  battery("BAT1", {{"capacity", "20\n"},
                                   {"energy_now", "20000000\n"},
                                   {"energy_full", "100000000\n"}})},
                 {255, 43, 255}},
            // BAT1 has no energy, so charge decides: 5/15, not 45 from the capacities.
            Case{"two_batteries_weighted_by_charge",
                 {battery("BAT0", {{"capacity", "80\n"},
                                   {"energy_now", "40000000\n"},
                                   {"energy_full", "50000000\n"},
                                   {"charge_now", "4000000\n"},
                                   {"charge_full", "5000000\n"}}),
                  battery("BAT1", {{"capacity", "10\n"},
                                   {"charge_now", "1000000\n"},
                                   {"charge_full", "10000000\n"}})},
                 {255, 33, 255}},
            Case{"two_batteries_mean_of_capacities",
                 {battery("BAT0",
                          {{"capacity", "80\n"}, {"energy_now", "80\n"}, {"energy_full", "100\n"}}),
                  battery("BAT1", {{"capacity", "31\n"}})},
                 {255, 56, 255}},
            Case{"mean_takes_energy_of_battery_without_capacity",
                 {battery("BAT0", {{"capacity", "40\n"}}),
                  battery("BAT1", {{"energy_now", "3\n"}, {"energy_full", "5\n"}})},
                 {255, 50, 255}},
            Case{"battery_without_value_left_out_of_mean",
                 {battery("BAT0", {{"capacity", "70\n"}}),
                  battery("BAT1", {{"status", "Discharging\n"}})},
                 {0, 70, 255}},
            Case{"battery_without_any_value",
                 {battery("BAT0", {{"status", "Full\n"}, {"capacity", "\n"}})},
                 {1, 255, 255}},
            Case{"zero_energy_full_falls_to_charge",
                 {battery("BAT0", {{"energy_now", "10\n"},
                                   {"energy_full", "0\n"},
                                   {"charge_now", "1\n"},
                                   {"charge_full", "4\n"}})},
                 {255, 25, 255}},
            // By charge 4/6; the batteries' own values would average 62.5.
            Case{"zero_energy_total_falls_to_charge",
                 {battery("BAT0", {{"energy_now", "0\n"},
                                   {"energy_full", "0\n"},
                                   {"charge_now", "1\n"},
                                   {"charge_full", "2\n"}}),
                  battery("BAT1", {{"energy_now", "0\n"},
                                   {"energy_full", "0\n"},
                                   {"charge_now", "3\n"},
                                   {"charge_full", "4\n"}})},
                 {255, 67, 255}},
            Case{"rounds_two_thirds_up",
                 {battery("BAT0", {{"energy_now", "2\n"}, {"energy_full", "3\n"}})},
                 {255, 67, 255}},
            Case{"rounds_one_third_down",
                 {battery("BAT0", {{"energy_now", "1\n"}, {"energy_full", "3\n"}})},
                 {255, 33, 255}},
            Case{"rounds_half_up",
                 {battery("BAT0", {{"energy_now", "1\n"}, {"energy_full", "200\n"}})},
                 {255, 1, 255}},
            Case{"clamps_energy_above_full",
                 {battery("BAT0", {{"energy_now", "120\n"}, {"energy_full", "100\n"}})},
                 {255, 100, 255}},
            Case{"clamps_capacity_above_100",
                 {battery("BAT0", {{"capacity", "150\n"}})},
                 {255, 100, 255}},
            Case{"takes_twelve_digits",
                 {battery("BAT0",
                          {{"energy_now", "333333333333\n"}, {"energy_full", "999999999999\n"}})},
                 {255, 33, 255}},
            Case{"mouse_battery_ignored",
                 {battery("BAT0", {{"scope", "System\n"}, {"capacity", "40\n"}}),
                  battery("hidpp_battery_0", {{"scope", "Device\n"},
                                              {"status", "Discharging\n"},
                                              {"capacity", "90\n"}})},
                 {255, 40, 255}},
            Case{"only_a_mouse_battery",
                 {battery("hidpp_battery_0", {{"scope", "Device\n"},
                                              {"status", "Discharging\n"},
                                              {"capacity", "90\n"}})},
                 kDesktop},
            Case{"absent_battery_ignored",
                 {battery("BAT0", {{"present", "1\n"}, {"capacity", "40\n"}}),
                  battery("BAT1",
                          {{"present", "0\n"}, {"status", "Discharging\n"}, {"capacity", "90\n"}})},
                 {255, 40, 255}},
            Case{"only_an_absent_battery",
                 {battery("BAT0", {{"present", "0\n"}, {"capacity", "50\n"}})},
                 kDesktop},
            Case{"supply_without_type_ignored",
                 {Supply{.name = "BAT0",
                         .type = nullptr,
                         .attrs = {{"status", "Discharging\n"}, {"capacity", "50\n"}}}},
                 kDesktop},
            Case{"plain_folder_entry",
                 {Supply{.name = "BAT0",
                         .type = "Battery\n",
                         .attrs = {{"capacity", "64\n"}},
                         .plain = true}},
                 {255, 64, 255}}),
        testing::ValuesIn(kForms)),
    form_row_name<Case>);

// The line-power rows. If there is a Mains or USB supply, those alone decide: 1 when one of them
// has a nonzero `online`, else 0, a missing `online` included. With none, the batteries' status
// decides: one "Discharging" gives 0, else one "Charging", "Full" or "Not charging" gives 1, else
// 255. A Wireless supply is no adapter, so its `online` of 1 does not outweigh a discharging
// battery.
INSTANTIATE_TEST_SUITE_P(
    Adapter, PowerTable,
    testing::Combine(
        testing::Values(
            Case{"no_supplies", {}, kDesktop},
            Case{"usb_c_online",
                 {adapter("ucsi-source-psy-USBC000:001", "USB\n", "1\n"),
                  battery("BAT0", {{"status", "Discharging\n"}, {"capacity", "50\n"}})},
                 {1, 50, 255}},
            Case{"mains_online",
                 {adapter("AC", "Mains\n", "1\n"),
                  battery("BAT0", {{"status", "Discharging\n"}, {"capacity", "50\n"}})},
                 {1, 50, 255}},
            Case{"online_other_than_one",
                 {adapter("AC", "Mains\n", "2\n"), battery("BAT0", {{"capacity", "50\n"}})},
                 {1, 50, 255}},
            // With adapters to ask, a battery that says it charges does not count.
            Case{"mains_and_usb_offline",
                 {adapter("AC", "Mains\n", "0\n"), adapter("USBC0", "USB\n", "0\n"),
                  battery("BAT0", {{"status", "Charging\n"}, {"capacity", "50\n"}})},
                 {0, 50, 255}},
            Case{"one_adapter_of_two_online",
                 {adapter("AC", "Mains\n", "0\n"), adapter("USBC0", "USB\n", "1\n"),
                  battery("BAT0", {{"status", "Discharging\n"}, {"capacity", "50\n"}})},
                 {1, 50, 255}},
            Case{"adapter_without_online",
                 {Supply{.name = "AC", .type = "Mains\n", .attrs = {}},
                  battery("BAT0", {{"status", "Full\n"}, {"capacity", "100\n"}})},
                 {0, 100, 255}},
            Case{"wireless_is_no_adapter",
                 {adapter("wireless", "Wireless\n", "1\n"),
                  battery("BAT0", {{"status", "Discharging\n"}, {"capacity", "50\n"}})},
                 {0, 50, 255}},
            Case{"status_discharging",
                 {battery("BAT0", {{"status", "Discharging\n"}})},
                 {0, 255, 255}},
            Case{"status_charging", {battery("BAT0", {{"status", "Charging\n"}})}, {1, 255, 255}},
            Case{"status_full", {battery("BAT0", {{"status", "Full\n"}})}, {1, 255, 255}},
            Case{"status_not_charging",
                 {battery("BAT0", {{"status", "Not charging\n"}})},
                 {1, 255, 255}},
            Case{"status_unknown", {battery("BAT0", {{"status", "Unknown\n"}})}, {255, 255, 255}},
            Case{"status_missing", {battery("BAT0", {{"capacity", "50\n"}})}, {255, 50, 255}},
            Case{"status_with_trailing_blanks",
                 {battery("BAT0", {{"status", "Discharging \t\r\n"}})},
                 {0, 255, 255}},
            // A value and its newline fill all but the last byte of a line...
            Case{"status_as_long_as_a_line_takes",
                 {battery("BAT0", {{"status", "Discharging                   \n"}})},
                 {0, 255, 255}},
            // ...one byte more is no value, whichever way it is read.
            Case{"status_one_byte_too_long",
                 {battery("BAT0", {{"status", "Discharging                    \n"}})},
                 {255, 255, 255}},
            Case{"status_with_escape_sequence",
                 {battery("BAT0", {{"status", "\x1b[31mDischarging\x1b[0m\n"}})},
                 {255, 255, 255}},
            Case{"any_battery_discharging_wins",
                 {battery("BAT0", {{"status", "Full\n"}}),
                  battery("BAT1", {{"status", "Discharging\n"}})},
                 {0, 255, 255}},
            Case{"any_battery_fed_beats_unknown",
                 {battery("BAT0", {{"status", "Unknown\n"}}),
                  battery("BAT1", {{"status", "Charging\n"}})},
                 {1, 255, 255}}),
        testing::ValuesIn(kForms)),
    form_row_name<Case>);

// Values no attribute may be taken for.
struct Nonsense {
  const char* name;
  // The view carries its length, so the row written with `sv` keeps all five bytes, the NUL in the
  // middle included; as a plain literal it would end at "12".
  std::string_view text;
};

void PrintTo(const Nonsense& n, std::ostream* os) { *os << n.name; }

using NonsenseValue = FormTable<Nonsense>;

// Capacity and energy are unusable, so the charge decides.
TEST_P(NonsenseValue, NumberFallsThroughToNextSource) {
  // The bad text stands in for capacity and energy_now while energy_full is sound, so 3/4 by
  // charge gives 75. A lenient parser would show itself: "12abc" taken as 12 would give 12
  // percent.
  const std::string_view bad = row().text;
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"capacity", bad},
                                               {"energy_now", bad},
                                               {"energy_full", "100\n"},
                                               {"charge_now", "3\n"},
                                               {"charge_full", "4\n"}})));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, {255, 75, 255});
}

// Here the present amounts are sound and both full values are bad, so no ratio can be formed and
// the percentage is unknown. Without a status or an adapter, line power is unknown too.
TEST_P(NonsenseValue, DenominatorCountsAsMissing) {
  const std::string_view bad = row().text;
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"energy_now", "50\n"},
                                               {"energy_full", bad},
                                               {"charge_now", "3\n"},
                                               {"charge_full", bad}})));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, {255, 255, 255});
}

// The adapter still counts as an adapter though its value is unusable, so the battery's "Charging"
// is not asked and the answer is 0, not 1 or 255.
TEST_P(NonsenseValue, OnlineCountsAsOffline) {
  ASSERT_NO_FATAL_FAILURE(add(adapter("AC", "Mains\n", row().text)));
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"status", "Charging\n"}, {"capacity", "50\n"}})));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, {0, 50, 255});
}

// Only a clear 0 takes a battery out. With unusable text the battery stays in and its capacity of
// 40 is reported.
TEST_P(NonsenseValue, PresentCountsAsPresent) {
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"present", row().text}, {"capacity", "40\n"}})));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, {255, 40, 255});
}

// Each value meets each test above in each form. Twenty nines overflow 64 bits, whereas
// 1000000000000 would fit easily and is refused for its thirteen digits; the charge table's
// twelve-digit row holds the other side of that limit.
INSTANTIATE_TEST_SUITE_P(
    Values, NonsenseValue,
    testing::Combine(testing::Values(Nonsense{"empty", ""}, Nonsense{"blank_line", "\n"},
                                     Nonsense{"letters", "abc\n"}, Nonsense{"negative", "-5\n"},
                                     Nonsense{"plus_sign", "+5\n"},
                                     Nonsense{"trailing_junk", "12abc\n"},
                                     Nonsense{"inner_blank", "1 2\n"},
                                     Nonsense{"nul_inside", "12\0003\n"sv},
                                     Nonsense{"twenty_digits", "99999999999999999999\n"},
                                     Nonsense{"thirteen_digits", "1000000000000\n"},
                                     // A reader that stops at its buffer's end would see "5".
                                     Nonsense{"junk_past_a_line",
                                              "5                                         "
                                              "                               junk\n"},
                                     Nonsense{"escape_sequence", "\x1b[2J\n"}),
                     testing::ValuesIn(kForms)),
    form_row_name<Nonsense>);

// For tests that have no table and vary by form alone; the parameter is the Form itself, not a
// tuple.
class EveryForm : public PowerTree, public testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    PowerTree::SetUp();
    form_ = GetParam();
  }
};

TEST_P(EveryForm, SkipsEntriesThatAreNoSupplyFolders) {
  ASSERT_NO_FATAL_FAILURE(
      add(battery("BAT0", {{"status", "Discharging\n"}, {"capacity", "61\n"}})));
  // A regular file among the supplies: it has the name of an attribute file and a battery's type
  // as its text, yet must not be taken for a supply.
  ASSERT_TRUE(write_file(root_ + "/uevent", "Battery\n"));
  // A supply that went away between listing and opening leaves a dangling link.
  ASSERT_EQ(symlink("../devices/BAT9", (root_ + "/BAT9").c_str()), 0);
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  // The same record as BAT0 alone would give, so neither stray entry ends the listing or changes
  // the result.
  expect_record(reading.status, {0, 61, 255});
}

std::string named_form(const testing::TestParamInfo<Form>& form) { return form_name(form.param); }

INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, testing::ValuesIn(kForms), named_form);

// uevent files as only they can be: beside attribute files that disagree, so that
// the record tells which one was read.
struct UeventCase {
  const char* name;
  // Owns its text, unlike Attr, because some rows are computed by padded() and a view of that
  // temporary would dangle.
  std::string uevent;
  Expect want;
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
  // The last 1 is the padding line's newline. With 100 bytes of `lines` and a size of 4096, the
  // 21-byte key leaves 3974 x's. `size` must be at least the other three lengths together, as the
  // unsigned subtraction would wrap. The padding comes first, so the keys that matter sit at the
  // very end, where a read cut short would lose them.
  return key + std::string(size - lines.size() - key.size() - 1, 'x') + "\n" + lines;
}

// Leaves `form_` at files, so add() writes no uevent and the test supplies the one from its row.
class UeventTable : public PowerTree, public testing::WithParamInterface<UeventCase> {};

// The files say: charging at 20%.
TEST_P(UeventTable, ReadsTheUeventFileWhenItIsOne) {
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"status", "Charging\n"}, {"capacity", "20\n"}})));
  // Written into the device folder, which the reader reaches through the BAT0 link in the class
  // folder.
  ASSERT_TRUE(write_file(base_ + "/devices/BAT0/uevent", GetParam().uevent));
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, GetParam().want);
}

// The record the attribute files give. A row that expects it says that the uevent file was set
// aside as a whole.
constexpr Expect kFromFiles{1, 20, 255};

// The two sources are not mixed: once a uevent file names the type, a missing capacity gives 255
// and not the 20 from the files. In keys_are_whole_names a match by prefix would take 30/40 and
// give 75, where charge gives 1/4, so 25. The last two rows differ by one byte and mark the
// largest size accepted.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UeventTable,
    testing::Values(
        UeventCase{"kernel_uevent", kKernelUevent, {0, 87, 255}},
        // CAPACITY_LEVEL is no capacity and ENERGY_FULL_DESIGN no ENERGY_FULL: by charge.
        UeventCase{"keys_are_whole_names",
                   "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY_LEVEL=Full\n"
                   "POWER_SUPPLY_ENERGY_FULL_DESIGN=40\nPOWER_SUPPLY_ENERGY_NOW=30\n"
                   "POWER_SUPPLY_CHARGE_NOW=1\nPOWER_SUPPLY_CHARGE_FULL=4\n",
                   {255, 25, 255}},
        UeventCase{"keys_start_a_line",
                   "POWER_SUPPLY_TYPE=Battery\nX_POWER_SUPPLY_CAPACITY=57\n",
                   {255, 255, 255}},
        UeventCase{"last_line_without_newline",
                   "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=57",
                   {255, 57, 255}},
        UeventCase{"a_whole_page", padded(kKernelUevent, 4096), {0, 87, 255}},
        // Longer than the kernel writes: not a uevent file, so the files count.
        UeventCase{"longer_than_a_page", padded(kKernelUevent, 4097), kFromFiles}),
    row_name<UeventCase>);

// A uevent that cannot be read is as good as none.
TEST_F(PowerTree, UeventFolderLeavesTheFiles) {
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"status", "Charging\n"}, {"capacity", "20\n"}})));
  // A folder can be opened for reading, but read on it fails, so this reaches the case where the
  // open succeeds and no text comes back.
  ASSERT_EQ(mkdir((base_ + "/devices/BAT0/uevent").c_str(), 0755), 0);
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, kFromFiles);
}

// A named pipe where a value should be has no writer: reading it must not wait for one.
TEST_F(PowerTree, AnAttributeThatIsAPipeCountsAsMissing) {
  // Capacity is left out of the attributes because the pipe takes its path, and mkfifo fails if
  // something is already there.
  ASSERT_NO_FATAL_FAILURE(add(battery(
      "BAT0", {{"status", "Discharging\n"}, {"energy_now", "30\n"}, {"energy_full", "40\n"}})));
  // Opening a pipe for reading blocks until a writer appears unless O_NONBLOCK is given, so a
  // reader without it would hang here. The result must then come from energy: 30/40 gives 75.
  ASSERT_EQ(mkfifo((base_ + "/devices/BAT0/capacity").c_str(), 0644), 0);
  const Reading reading = read_status(root_);
  ASSERT_EQ(reading.ok, 1);
  EXPECT_EQ(reading.status.BatteryLifePercent, 75);
  EXPECT_EQ(reading.status.ACLineStatus, 0);
}

// A class folder that is not there means no supplies, not a failed query.
struct MissingRoot {
  const char* name;
  // Captureless lambdas convert to this plain function pointer. An empty return means the root
  // could not be prepared, and the test asserts against it before querying.
  std::string (*make)(const std::string& base);  // returns the root to read
};

void PrintTo(const MissingRoot& m, std::ostream* os) { *os << m.name; }

class MissingRootTest : public PowerTree, public testing::WithParamInterface<MissingRoot> {};

TEST_P(MissingRootTest, ReadsAsNoSupplies) {
  const std::string root = GetParam().make(base_);
  ASSERT_FALSE(root.empty());
  const Reading reading = read_status(root);
  ASSERT_EQ(reading.ok, 1);
  expect_record(reading.status, kDesktop);
}

// Two kinds of "not there": the path does not resolve (absent, dangling link), or a regular file
// stands where a folder is needed (the file itself, or a path below it). All are made inside
// `base_`, so TearDown clears them away.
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
    row_name<MissingRoot>);

// Ways to make an existing class folder unlistable. Each runs in a child
// process, since they change who the process is or what it may open.
constexpr int kCannotArrange = 77;

// `arrange` runs in the forked child and reports through its return value, because a googletest
// assertion that failed there would not reach the parent's results.
struct ListingFailure {
  const char* name;
  // Arranges the failure for `root`; 0 when arranged, else kCannotArrange.
  int (*arrange)(const std::string& base, const std::string& root);
};

void PrintTo(const ListingFailure& f, std::ostream* os) { *os << f.name; }

class ListingFailureTest : public PowerTree, public testing::WithParamInterface<ListingFailure> {};

TEST_P(ListingFailureTest, ReportsFailure) {
  ASSERT_NO_FATAL_FAILURE(add(battery("BAT0", {{"capacity", "57\n"}})));
  // The same folder reads fine as things stand.
  const Reading before = read_status(root_);
  ASSERT_EQ(before.ok, 1);
  ASSERT_EQ(before.status.BatteryLifePercent, 57);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int arranged = GetParam().arrange(base_, root_);
    // _exit rather than exit or return: the child shares the parent's unflushed output and exit
    // handlers as copies, and returning would let it carry on with the rest of the test run.
    if (arranged != 0) _exit(arranged);
    SYSTEM_POWER_STATUS status{};
    // Turned round on purpose: a query that returns 0 is the wanted outcome and exits with 0,
    // while a claimed success exits with 1. kCannotArrange must stay different from both.
    _exit(GetSystemPowerStatus(&status, root_.c_str()) == 0 ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  // The exit status means something only for a child that exited by itself; one killed by a signal
  // fails the test here.
  ASSERT_TRUE(WIFEXITED(wait_status));
  if (WEXITSTATUS(wait_status) == kCannotArrange) GTEST_SKIP() << "could not arrange the failure";
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "the query claimed success";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ListingFailureTest,
    testing::Values(
        // Root ignores permission bits, so the child gives up root first.
        ListingFailure{"permission_denied",
                       [](const std::string& base, const std::string& root) {
                         // mkdtemp makes the base folder with mode 0700, which would stop another
                         // user before the class folder is reached; 0711 lets anyone pass through
                         // it. These modes outlast the child, so TearDown finds the class folder
                         // with mode 0.
                         if (chmod(base.c_str(), 0711) != 0 || chmod(root.c_str(), 0) != 0) {
                           return kCannotArrange;
                         }
                         // The order matters: after setuid the process may no longer change its
                         // groups, so they go first. When not started as root, nothing is given
                         // up, as the mode bits already bind the owner.
                         if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                                                setuid(65534) != 0)) {
                           return kCannotArrange;
                         }
                         // The folder must still be reachable, so that only its
                         // own permissions stand in the way.
                         struct stat st {};
                         // stat needs search permission on the folders above but none on the
                         // folder itself, so success means that only the class folder's own mode
                         // is in the way. If a parent such as TMPDIR is closed to this user, the
                         // test is skipped.
                         return stat(root.c_str(), &st) == 0 ? 0 : kCannotArrange;
                       }},
        ListingFailure{"out_of_descriptors",
                       [](const std::string&, const std::string&) {
                         rlimit limit{};
                         if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kCannotArrange;
                         // Lowers the soft limit alone, and only in the child. Descriptors already
                         // open stay open; the limit bounds the numbers that new ones can get.
                         limit.rlim_cur = 16;
                         if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kCannotArrange;
                         // Takes up every free descriptor number below the limit and keeps them,
                         // so the query has none left to open the folder with. They go when the
                         // child exits.
                         while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
                         }
                         // EMFILE confirms that the loop ended at the process's own limit and not,
                         // say, because /dev/null is missing.
                         return errno == EMFILE ? 0 : kCannotArrange;
                       }}),
    row_name<ListingFailure>);

// A folder that exists but whose name is longer than the kernel accepts: the
// program cannot tell it from a folder it may not read, so it must not claim
// there are no supplies.
TEST_F(PowerTree, ReportsFailureForANameTooLong) {
  // Below the usual 255-byte limit for a single name, so each folder can be made and only the path
  // as a whole is too long.
  const std::string part(250, 'd');
  int dir = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string root = base_;
  // Goes down one level at a time from an open descriptor, since the full path could not be passed
  // to mkdir. Each level adds 251 bytes: from a 24-byte base and a PATH_MAX of 4096, 16 levels
  // give 4040 and the 17th gives 4291, which ends the loop.
  while (root.size() <= PATH_MAX) {
    ASSERT_EQ(mkdirat(dir, part.c_str(), 0755), 0);
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The parent is closed before `next` is checked, so a failed openat leaves nothing open, and
    // no more than two levels are open at a time.
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    root += "/" + part;
  }
  close(dir);
  const Reading reading = read_status(root);
  // Only the return value is checked: a failed query promises nothing about the record.
  EXPECT_EQ(reading.ok, 0);
}

}  // namespace
