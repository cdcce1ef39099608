/*
 * Forwards to the system call of the same name; the leading :: keeps the method from calling
 * itself.
 */
#include "power/power_status.h"

namespace platform {

bool SystemPowerStatus::GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  return ::GetSystemPowerStatus(status) != FALSE;
}

}  // namespace platform
