#pragma once

#include <string>
#include <string_view>

#include "seam/services.h"

namespace monitor {

// The alarm's warning on the desktop as well as in the window: shown when an alarm
// starts, changed in place only when its text would change, so that it does not pop up
// again with every alarm, and taken away when it ends. A notice that could not be shown
// is tried once an alarm: a desktop without a notification server would otherwise be
// asked again with every change of the charge.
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
  std::string title_;  // what the notice shown says
  bool low_ = false;
};

}  // namespace monitor
