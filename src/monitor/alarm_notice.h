#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "seam/services.h"

namespace monitor {

// The alarm's warning on the desktop as well as in the window: shown when an alarm
// starts, changed in place only when its text would change, taken away when it ends.
// A notice sent again every cycle would pop up every 2.8 seconds. A notice that could not
// be shown is tried once an alarm: a desktop without a notification server would
// otherwise be asked again with every change of the charge.
class AlarmNotice {
 public:
  explicit AlarmNotice(platform::Notifier& notifier) : notifier_(notifier) {}

  // This cycle warns: `title` is the charge line, `body` the warning line, which
  // `low` alone decides.
  void alarm(std::string_view title, std::string_view body, bool low);
  // This cycle does not warn.
  void quiet();

 private:
  platform::Notifier& notifier_;
  bool shown_ = false;
  // What the notice shown says, kept without allocating: the charge line is short.
  std::array<char, 64> title_{};
  std::size_t title_size_ = 0;
  bool low_ = false;
};

}  // namespace monitor
