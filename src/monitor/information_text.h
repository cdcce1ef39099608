#pragma once

#include "console/console_window.h"

namespace monitor {

// The fixed text that heads the window: nine lines in the current colour.
void INFORMAZIONI(console::Window& window);

}  // namespace monitor
