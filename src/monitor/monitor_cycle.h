#pragma once

#include "console/console_window.h"
#include "monitor/alarm_notice.h"
#include "seam/services.h"

namespace monitor {

// The latest power status, overwritten by every query.
extern SYSTEM_POWER_STATUS POWERSTATUS;

// One pass: query (again at once while it fails), redraw, warn, wait.
void cycle(console::Window& window, platform::PowerStatus& power, AlarmNotice& notice);

// The program's life: cycles, for ever.
[[noreturn]] void monitor_cycle(console::Window& window, platform::PowerStatus& power,
                                platform::Notifier& notifier);

}  // namespace monitor
