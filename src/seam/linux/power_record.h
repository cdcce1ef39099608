#pragma once

// The power status record as the monitor reads it, with the field names and
// meanings of the Windows record it stands in for.

#include <cstdint>

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;        // 0 on battery, 1 on mains, 255 unknown
  BYTE BatteryFlag;         // 128 no system battery, 255 unknown
  BYTE BatteryLifePercent;  // 0..100, 255 unknown
  BYTE Reserved1;
  DWORD BatteryLifeTime;      // seconds, 0xFFFFFFFF unknown
  DWORD BatteryFullLifeTime;  // seconds, 0xFFFFFFFF unknown
};
