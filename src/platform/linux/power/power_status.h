#pragma once

#include "power/supply_folder.h"
#include "seam/services.h"
#include "terminal/steady_clock.h"

namespace supply {

// What the supplies that the class folder reader `supplies` reads add up to, the
// folder listed first when `list_again`. It cannot fail: a folder that cannot be read
// gives a record in which nothing is known (255), and no folder at all a desktop on
// mains without a battery.
SYSTEM_POWER_STATUS read_record(Folder& supplies, bool list_again = true);

}  // namespace supply

namespace platform {

// The power status read from a power-supply class folder, listed again only when
// supplies may have come or gone, so that an idle cycle reads the supplies' uevent files
// alone. The kernel tells of a supply in a uevent; a folder mounted in the class
// folder's place shows in the mount table. Both wait behind one descriptor, which the
// cycle's sleep watches.
class SysfsPowerStatus final : public PowerStatus, public Watched {
 public:
  explicit SysfsPowerStatus(const char* root);
  ~SysfsPowerStatus() override { stop_watching(); }
  SysfsPowerStatus(const SysfsPowerStatus&) = delete;
  SysfsPowerStatus& operator=(const SysfsPowerStatus&) = delete;

  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override;
  // -1 when nothing can tell, and the folder is listed every time.
  [[nodiscard]] int descriptor() const override { return watch_; }
  void readable() override;

 private:
  void stop_watching();

  supply::Folder supplies_;
  int watch_ = -1;       // epoll over the two below
  int kernel_ = -1;      // the kernel's uevents
  int mounts_ = -1;      // this process's mount table
  bool changed_ = true;  // the folder is listed once to start with
};

}  // namespace platform
