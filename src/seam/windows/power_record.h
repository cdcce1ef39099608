#pragma once

// The power status record is the system's own: SYSTEM_POWER_STATUS and
// GetSystemPowerStatus straight from <windows.h> (lean and without the min and max
// macros, as the build defines for every file).

#include <windows.h>
