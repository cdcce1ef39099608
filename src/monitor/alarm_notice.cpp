/*
 * Passes an alarm's first warning on to the notifier, then only changes of its text.
 */
#include "monitor/alarm_notice.h"

#include <algorithm>

namespace monitor {

void AlarmNotice::alarm(std::string_view title, std::string_view body, bool low) {
  const std::string_view said(title_.data(), title_size_);
  // shown_ stays set after a failure, so no new try gets through until quiet clears it.
  if (shown_ && ((low == low_ && title == said) || notifier_.failed())) {
    return;
  }
  notifier_.show(title, body, low);
  shown_ = true;
  low_ = low;
  title_size_ = std::min(title.size(), title_.size());
  std::copy_n(title.begin(), title_size_, title_.begin());
}

void AlarmNotice::quiet() {
  if (shown_) {
    notifier_.withdraw();
    shown_ = false;
  }
}

}  // namespace monitor
