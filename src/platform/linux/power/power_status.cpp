// The power status read from the kernel's power-supply class folder: every supply
// in it counted into one record, the way the Windows call sums up a machine.

#include "power/power_status.h"

#include "power/power_policy.h"
#include "power/supply_folder.h"

SYSTEM_POWER_STATUS read_power_supplies(supply::Folder& supplies) {
  // Unreadable is no failed query: one retried at once would take a whole core.
  if (supplies.read() == supply::Folder::Listing::unreadable) {
    return supply::unknown_status();
  }
  return supply::status_of(supplies.readings());
}
