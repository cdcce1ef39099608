#include "monitor/alarm_signal.h"

namespace monitor {

std::int16_t I = 0;

void BEEP1(console::Window& crt) {
  I = 0;
  do {
    ++I;
    crt.SOUND(432);
    crt.DELAY(500);
    crt.SOUND(0);
    crt.DELAY(100);
  } while (I < 3);
}

}  // namespace monitor
