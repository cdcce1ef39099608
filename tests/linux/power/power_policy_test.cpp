// What the supplies of a machine add up to: one table of layouts, each a list of
// supplies as the reader gives them and the record it must make of them. Units as
// the kernel gives them: µWh, µAh, µV.

#include "power/power_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "row_name.h"

namespace {

using supply::Reading;
using supply::Scope;
using supply::Status;
using supply::Type;

// Sets the type on a copy, so a row names only the fields its battery reports and the rest keep
// their defaults. A type given in the row would be overwritten.
Reading battery(Reading reading) {
  reading.type = Type::battery;
  return reading;
}

// An empty online stands for an adapter whose state could not be read, which is not the same as 0,
// off line. Rows about another device's charger pass the scope; the others get the machine's own.
Reading adapter(std::optional<std::uint64_t> online, Scope scope = Scope::system) {
  return {.type = Type::adapter, .scope = scope, .online = online};
}

// The three fields that vary between layouts. ac is 0 off line, 1 on line, 255 unknown; percent is
// 0 to 100, or 255 when no battery gives a number; flag is 128 when no battery counts and 255 when
// one does, since charge levels are not reported through it.
struct Expect {
  int ac;
  int percent;
  int flag;
};

struct Layout {
  const char* name;
  std::vector<Reading> supplies;
  Expect want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Layout. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Holds no state: a row is the whole input, so rows can be added or reordered without touching one
// another.
class PowerPolicy : public testing::TestWithParam<Layout> {};

// Runs once for each row of the four tables below.
TEST_P(PowerPolicy, MakesTheRecord) {
  const SYSTEM_POWER_STATUS status = supply::record_of(GetParam().supplies);
  EXPECT_EQ(status.ACLineStatus, GetParam().want.ac);
  EXPECT_EQ(status.BatteryLifePercent, GetParam().want.percent);
  EXPECT_EQ(status.BatteryFlag, GetParam().want.flag);
  // From here on the values are the same for every layout: the times are reported as unknown, all
  // bits set, even where energy and status are both given.
  EXPECT_EQ(status.Reserved1, 0);
  EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
  EXPECT_EQ(status.BatteryFullLifeTime, 0xFFFFFFFFu);
}

// The record when no battery counts and no adapter can be read: such a machine must be running
// from the mains, so ac is 1 and not 255.
constexpr Expect kDesktop{1, 255, 128};
// These factors let the rows be written in whole units. A product of µAh and µV is a million times
// the µWh: 4 Ah at 14.8 V is 4,000,000 × 14,800,000, which divided by 1,000,000 gives 59,200,000
// µWh, or 59.2 Wh.
constexpr std::uint64_t kAh = 1'000'000;     // µAh
constexpr std::uint64_t kWh = 1'000'000;     // µWh
constexpr std::uint64_t kVolt = 1'000'000;   // µV
// For voltages with a fraction, which whole volts could not express in integers: 14'800 of these
// are 14.8 V.
constexpr std::uint64_t kMilliVolt = 1'000;  // µV

// A single battery gives its capacity, else energy, else charge; a full value of 0 makes a pair
// unusable. Several are summed, not averaged: in energy if each has it or can convert its charge,
// else in charge, else as a plain mean of percentages. So charges of 1 of 2 and 3 of 4 give 4 of
// 6, 67, where the mean would give 63. Halves round up: 25 of 40 is 62.5, so 63. Results stop at
// 100: 60 Wh and 33 Wh, of 50 and 22, would be 129. ac is 255 where no status is given.
INSTANTIATE_TEST_SUITE_P(
    Charge, PowerPolicy,
    testing::Values(
        Layout{"no_supplies", {}, kDesktop},
        Layout{"one_battery_capacity_before_energy_and_charge",
               {battery({.capacity = 57,
                         .energy_now = 10,
                         .energy_full = 20,
                         .charge_now = 1,
                         .charge_full = 4})},
               {255, 57, 255}},
        Layout{"one_battery_capacity_only", {battery({.capacity = 42})}, {255, 42, 255}},
        Layout{
            "one_battery_energy", {battery({.energy_now = 30, .energy_full = 40})}, {255, 75, 255}},
        Layout{
            "one_battery_charge", {battery({.charge_now = 25, .charge_full = 40})}, {255, 63, 255}},
        Layout{"one_battery_energy_before_charge",
               {battery({.energy_now = 1, .energy_full = 4, .charge_now = 3, .charge_full = 4})},
               {255, 25, 255}},
        Layout{"one_battery_zero_energy_full_falls_to_charge",
               {battery({.energy_now = 10, .energy_full = 0, .charge_now = 1, .charge_full = 4})},
               {255, 25, 255}},
        // The capacity_level attribute alone gives no number.
        Layout{
            "one_battery_without_any_number", {battery({.status = Status::full})}, {1, 255, 255}},
        // 65 of 150 Wh; the capacities alone would give 55.
        Layout{"two_batteries_in_energy",
               {battery({.capacity = 90, .energy_now = 45 * kWh, .energy_full = 50 * kWh}),
                battery({.capacity = 20, .energy_now = 20 * kWh, .energy_full = 100 * kWh})},
               {255, 43, 255}},
        // Full at 4 Ah and 14.8 V (59.2 Wh), empty at 4 Ah and 7.4 V (29.6 Wh): the
        // charges alone would say 50.
        Layout{"two_batteries_in_charge_at_different_voltages",
               {battery({.charge_now = 4 * kAh,
                         .charge_full = 4 * kAh,
                         .voltage_min_design = 14'800 * kMilliVolt}),
                battery({.charge_now = 0,
                         .charge_full = 4 * kAh,
                         .voltage_min_design = 7'400 * kMilliVolt})},
               {255, 67, 255}},
        // 72 Wh full, and 2 Ah at 11.4 V (22.8 Wh) empty: 72 of 94.8 Wh.
        Layout{"one_battery_in_energy_one_in_charge",
               {battery({.energy_now = 72 * kWh, .energy_full = 72 * kWh}),
                battery({.charge_now = 0,
                         .charge_full = 2 * kAh,
                         .voltage_min_design = 11'400 * kMilliVolt})},
               {255, 76, 255}},
        // The design voltage, not the one of the moment: at 7.4 V the two would be alike.
        Layout{"charge_at_the_design_voltage_before_the_voltage_now",
               {battery({.charge_now = 4 * kAh,
                         .charge_full = 4 * kAh,
                         .voltage_min_design = 14'800 * kMilliVolt,
                         .voltage_now = 7'400 * kMilliVolt}),
                battery({.charge_now = 0,
                         .charge_full = 4 * kAh,
                         .voltage_min_design = 7'400 * kMilliVolt,
                         .voltage_now = 7'400 * kMilliVolt})},
               {255, 67, 255}},
        Layout{"charge_at_the_voltage_now_without_a_design_voltage",
               {battery({.energy_now = 72 * kWh, .energy_full = 72 * kWh}),
                battery({.charge_now = 0,
                         .charge_full = 2 * kAh,
                         .voltage_min_design = 0,
                         .voltage_now = 11'400 * kMilliVolt})},
               {255, 76, 255}},
        // BAT1's charge has no voltage to make it energy: by charge, 5 of 15 Ah, not 45
        // from the capacities.
        Layout{"two_batteries_by_charge_without_voltage",
               {battery({.capacity = 80,
                         .energy_now = 40 * kWh,
                         .energy_full = 50 * kWh,
                         .charge_now = 4 * kAh,
                         .charge_full = 5 * kAh}),
                battery({.capacity = 10, .charge_now = 1 * kAh, .charge_full = 10 * kAh})},
               {255, 33, 255}},
        Layout{"two_batteries_zero_energy_falls_to_charge",
               {battery({.energy_now = 0, .energy_full = 0, .charge_now = 1, .charge_full = 2}),
                battery({.energy_now = 0, .energy_full = 0, .charge_now = 3, .charge_full = 4})},
               {255, 67, 255}},
        // One battery tells nothing but its capacity: each counts alike, (80 + 31) / 2.
        Layout{"plain_mean_when_a_battery_has_only_capacity",
               {battery({.capacity = 80, .energy_now = 80, .energy_full = 100}),
                battery({.capacity = 31})},
               {255, 56, 255}},
        Layout{"plain_mean_takes_energy_of_a_battery_without_capacity",
               {battery({.capacity = 40}), battery({.energy_now = 3, .energy_full = 5})},
               {255, 50, 255}},
        Layout{"battery_without_a_number_left_out_of_the_mean",
               {battery({.capacity = 70}), battery({.status = Status::discharging})},
               {0, 70, 255}},
        Layout{
            "rounds_two_thirds_up", {battery({.energy_now = 2, .energy_full = 3})}, {255, 67, 255}},
        Layout{"rounds_one_third_down",
               {battery({.energy_now = 1, .energy_full = 3})},
               {255, 33, 255}},
        Layout{"rounds_half_up", {battery({.energy_now = 1, .energy_full = 200})}, {255, 1, 255}},
        Layout{"energy_over_full",
               {battery({.energy_now = 120, .energy_full = 100})},
               {255, 100, 255}},
        Layout{"capacity_over_100", {battery({.capacity = 150})}, {255, 100, 255}},
        Layout{
            "two_batteries_over_full",
            {battery({.energy_now = 60 * kWh, .energy_full = 50 * kWh}),
             battery({.charge_now = 3 * kAh, .charge_full = 2 * kAh, .voltage_now = 11 * kVolt})},
            {255, 100, 255}},
        Layout{"largest_counts",
               {battery({.energy_now = 999'999'999'999, .energy_full = 999'999'999'999})},
               {255, 100, 255}}),
    table::row_name<Layout>);

// A supply that is left out loses both its charge and its status. Were the mouse counted beside
// the battery at 40, the percentage would be (40 + 90) / 2 = 65 and its discharging would turn ac
// from 255 to 0. A battery is dropped only when present is 0; a missing value means it is there.
// Once nothing that counts remains, the record is the same as for an empty list, with flag 128.
INSTANTIATE_TEST_SUITE_P(
    WhoCounts, PowerPolicy,
    testing::Values(
        Layout{"mouse_battery_left_out",
               {battery({.capacity = 40}),
                battery({.scope = Scope::device, .status = Status::discharging, .capacity = 90})},
               {255, 40, 255}},
        Layout{"only_a_mouse_battery",
               {battery({.scope = Scope::device, .status = Status::discharging, .capacity = 90})},
               kDesktop},
        // A phone's charger on line says nothing about this machine's adapter.
        Layout{
            "device_adapter_left_out",
            {adapter(1, Scope::device), battery({.status = Status::discharging, .capacity = 50})},
            {0, 50, 255}},
        Layout{"absent_battery_left_out",
               {battery({.present = 1, .capacity = 40}),
                battery({.status = Status::discharging, .present = 0, .capacity = 90})},
               {255, 40, 255}},
        Layout{"only_an_absent_battery", {battery({.present = 0, .capacity = 50})}, kDesktop},
        Layout{"battery_without_present_is_there", {battery({.capacity = 50})}, {255, 50, 255}},
        Layout{"other_kinds_left_out",
               {Reading{.type = Type::other, .online = 1},
                Reading{.type = Type::other, .status = Status::discharging, .capacity = 5}},
               kDesktop}),
    table::row_name<Layout>);

// Adapters are asked before batteries. One at 1 or 2 is enough for ac 1; otherwise one readable 0
// gives ac 0, whatever the battery says. Only when no adapter gives a usable value does the
// battery status decide, and 3 is treated like an unreadable one: beside a charging battery it
// gives 1. Without a battery the two cases part: a readable 0 stays 0 with flag 128, while an
// unreadable adapter leaves the desktop record, with ac 1.
INSTANTIATE_TEST_SUITE_P(
    Adapter, PowerPolicy,
    testing::Values(
        Layout{"online",
               {adapter(1), battery({.status = Status::discharging, .capacity = 50})},
               {1, 50, 255}},
        Layout{"online_programmable",
               {adapter(2), battery({.status = Status::discharging, .capacity = 50})},
               {1, 50, 255}},
        // With an adapter to ask, a battery that says it charges does not count.
        Layout{"two_offline",
               {adapter(0), adapter(0), battery({.status = Status::charging, .capacity = 50})},
               {0, 50, 255}},
        Layout{"one_of_two_online",
               {adapter(0), adapter(1), battery({.status = Status::discharging, .capacity = 50})},
               {1, 50, 255}},
        Layout{"adapter_without_battery", {adapter(0)}, {0, 255, 128}},
        // An adapter that cannot be read is as good as none: the battery decides.
        Layout{"unreadable_with_battery_charging",
               {adapter(std::nullopt), battery({.status = Status::charging, .capacity = 80})},
               {1, 80, 255}},
        Layout{"unreadable_with_battery_full",
               {adapter(std::nullopt), battery({.status = Status::full, .capacity = 95})},
               {1, 95, 255}},
        Layout{"unreadable_with_battery_discharging",
               {adapter(std::nullopt), battery({.status = Status::discharging, .capacity = 10})},
               {0, 10, 255}},
        Layout{"value_the_kernel_does_not_give",
               {adapter(3), battery({.status = Status::charging, .capacity = 50})},
               {1, 50, 255}},
        Layout{"unreadable_beside_offline",
               {adapter(std::nullopt), adapter(0),
                battery({.status = Status::charging, .capacity = 50})},
               {0, 50, 255}},
        Layout{"unreadable_without_battery", {adapter(std::nullopt)}, kDesktop}),
    table::row_name<Layout>);

// These batteries give no number, so percent stays 255, yet flag is 255 and not 128 because a
// battery is there. Without an adapter the statuses are ranked: any discharging gives 0, then any
// charging, full or not charging gives 1, and 255 remains when all are unknown. Full beside
// discharging is therefore 0, and unknown beside charging is 1. A readable adapter still goes
// first: not charging with the adapter at 0 gives 0.
INSTANTIATE_TEST_SUITE_P(
    BatteryStatus, PowerPolicy,
    testing::Values(
        Layout{"discharging", {battery({.status = Status::discharging})}, {0, 255, 255}},
        Layout{"charging", {battery({.status = Status::charging})}, {1, 255, 255}},
        Layout{"full", {battery({.status = Status::full})}, {1, 255, 255}},
        // Held by its charger below a threshold: the adapter is in.
        Layout{"not_charging", {battery({.status = Status::not_charging})}, {1, 255, 255}},
        Layout{"unknown", {battery({.status = Status::unknown})}, {255, 255, 255}},
        Layout{"not_charging_but_adapter_offline",
               {adapter(0), battery({.status = Status::not_charging})},
               {0, 255, 255}},
        Layout{"any_discharging_wins",
               {battery({.status = Status::full}), battery({.status = Status::discharging})},
               {0, 255, 255}},
        Layout{"any_fed_beats_unknown",
               {battery({.status = Status::unknown}), battery({.status = Status::charging})},
               {1, 255, 255}}),
    table::row_name<Layout>);

// Must stay distinct from the record of an empty list: that one says mains and no battery, 1 and
// 128, while this one claims neither and has 255 in both fields.
TEST(PowerPolicyUnknown, KnowsNothing) {
  const SYSTEM_POWER_STATUS status = supply::unknown_record();
  EXPECT_EQ(status.ACLineStatus, 255);
  EXPECT_EQ(status.BatteryLifePercent, 255);
  EXPECT_EQ(status.BatteryFlag, 255);
  EXPECT_EQ(status.Reserved1, 0);
  EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
}

}  // namespace
