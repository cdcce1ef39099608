#include "power/power_status.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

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

namespace platform {
namespace {

// The multicast group of the kernel's own uevents.
constexpr unsigned kKernelGroup = 1;

bool watch(int epoll, int fd, unsigned events) {
  epoll_event wanted{};
  wanted.events = events;
  wanted.data.fd = fd;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &wanted) == 0;
}

}  // namespace

SysfsPowerStatus::SysfsPowerStatus(const char* root) : supplies_(root) {
  watch_ = epoll_create1(EPOLL_CLOEXEC);
  kernel_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup;
  // The mount table reports a change as an exceptional condition.
  mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (watch_ < 0 || kernel_ < 0 || mounts_ < 0 ||
      bind(kernel_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !watch(watch_, kernel_, EPOLLIN) || !watch(watch_, mounts_, EPOLLPRI)) {
    stop_watching();
  }
}

bool SysfsPowerStatus::GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  *status = supply::read_record(supplies_, changed_ || watch_ < 0);
  changed_ = false;
  return true;
}

void SysfsPowerStatus::readable() {
  // A change of mounts is told only by the sleep's poll, which has taken it, so every
  // wake-up counts as a change; and uevents lost to a full queue (ENOBUFS) come with
  // those still queued, which wake it too.
  changed_ = true;
  char head = 0;
  // One byte of each: the rest of the uevent goes with it.
  while (recv(kernel_, &head, 1, MSG_DONTWAIT) >= 0 || errno == ENOBUFS) {
  }
  if (errno != EAGAIN) {
    stop_watching();  // nothing tells from now on: listed every time
  }
}

void SysfsPowerStatus::stop_watching() {
  for (int* fd : {&watch_, &kernel_, &mounts_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

}  // namespace platform
