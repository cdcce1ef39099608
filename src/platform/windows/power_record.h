#pragma once

// The power status record is the system's own: SYSTEM_POWER_STATUS and
// GetSystemPowerStatus straight from <windows.h>.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
