/*
 * Passes alarms on to the notifier only when the title or urgency changes.
 */
#include "monitor/alarm_notice.h"

namespace monitor {

void AlarmNotice::alarm(std::string_view title, std::string_view body, bool low) {
  // After a failure shown_ stays true, so nothing is retried until quiet() clears it.
  if (shown_ && ((low == low_ && title == title_) || notifier_.failed())) {
    return;
  }
  notifier_.show(title, body, low);
  shown_ = true;
  low_ = low;
  title_ = title;
}

void AlarmNotice::quiet() {
  if (shown_) {
    notifier_.withdraw();
    shown_ = false;
  }
}

}  // namespace monitor
