#include "power/supply_events.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace supply {
namespace {

// The multicast group of the kernel's own uevents.
constexpr unsigned kKernelGroup = 1;

// Adds `fd` to the epoll set `epoll`, for `events`.
bool watch(int epoll, int fd, unsigned events) {
  epoll_event wanted{};
  wanted.events = events;
  wanted.data.fd = fd;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &wanted) == 0;
}

}  // namespace

Events::Events() {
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
    close_all();
  }
}

Events::~Events() { close_all(); }

void Events::close_all() {
  for (int* fd : {&watch_, &kernel_, &mounts_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

void Events::take() {
  // The sleep saw the descriptor readable. A change of mounts is told only that way, the
  // sleep's poll having taken it, so every wake-up counts as a change; and uevents lost
  // to a full queue (ENOBUFS) come with those still queued, which wake it too.
  changed_ = true;
  char head = 0;
  for (;;) {
    // One byte of each: the rest of the uevent goes with it.
    if (recv(kernel_, &head, 1, MSG_DONTWAIT) >= 0 || errno == EINTR || errno == ENOBUFS) {
      continue;
    }
    if (errno != EAGAIN) {
      close_all();  // nothing tells from now on: listed every time
    }
    return;
  }
}

bool Events::changed() {
  const bool was = changed_ || watch_ < 0;
  changed_ = false;
  return was;
}

}  // namespace supply
