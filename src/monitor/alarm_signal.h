#pragma once

#include <cstdint>

#include "console/console_window.h"

namespace monitor {

// Tones sounded so far in the current alarm.
extern std::int16_t I;

// Three tones of 432 Hz, 500 ms each, each followed by 100 ms of silence.
void BEEP1(console::Window& window);

}  // namespace monitor
