/*
 * Sounds the alarm's tones through the window, blocking for at least 1.8 seconds.
 */
#include "monitor/alarm_signal.h"

namespace monitor {

std::int16_t I = 0;

void BEEP1(console::Window& window) {
  I = 0;
  do {
    ++I;
    window.SOUND(432);
    window.DELAY(500);
    window.SOUND(0);
    window.DELAY(100);
  } while (I < 3);
}

}  // namespace monitor
