// The power status read from the kernel's power-supply class folder: every supply
// in it counted into one record, the way the Windows call sums up a machine.

#include "power/power_status.h"

#include "power/power_policy.h"

namespace supply {

SYSTEM_POWER_STATUS read_record(Folder& supplies, bool list_again) {
  // Unreadable is no failed query: one retried at once would take a whole core.
  if (supplies.read(list_again) == Folder::Listing::unreadable) {
    return unknown_record();
  }
  return record_of(supplies.readings());
}

}  // namespace supply
