#pragma once

// What the kernel's power supplies add up to, in the terms of the Windows record:
// a pure function of what was read, apart from the reading, so that every layout
// of supplies can be checked in memory.

#include <cstdint>
#include <optional>
#include <span>

#include "power_record.h"

namespace supply {

enum class Type : std::uint8_t {
  other,    // a kind that feeds nothing we count (UPS, Wireless, made-up words)
  battery,  // "Battery"
  adapter,  // "Mains" or "USB": a charger, wall or USB-C
};

// "Device" marks a peripheral's own battery or charger; no scope, "System" and
// "Unknown" all count as the machine's.
enum class Scope : std::uint8_t { system, device };

enum class Status : std::uint8_t { unknown, charging, discharging, not_charging, full };

// One supply as read: the kernel's units, µWh, µAh and µV. A value that is missing
// or is no plain count is empty.
struct Reading {
  Type type = Type::other;
  Scope scope = Scope::system;
  Status status = Status::unknown;
  std::optional<std::uint64_t> online{};
  std::optional<std::uint64_t> present{};
  std::optional<std::uint64_t> capacity{};
  std::optional<std::uint64_t> energy_now{};
  std::optional<std::uint64_t> energy_full{};
  std::optional<std::uint64_t> charge_now{};
  std::optional<std::uint64_t> charge_full{};
  std::optional<std::uint64_t> voltage_min_design{};
  std::optional<std::uint64_t> voltage_now{};
};

// The record for the machine these supplies belong to.
SYSTEM_POWER_STATUS record_of(std::span<const Reading> supplies);

// The record when the supplies cannot be read at all: neither state is known.
SYSTEM_POWER_STATUS unknown_record();

}  // namespace supply
