#include "terminal/steady_clock.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// What is left from now until `until`; false when nothing is.
bool time_left(const timespec& until, timespec& left) {
  const timespec t = now();
  left.tv_sec = until.tv_sec - t.tv_sec;
  left.tv_nsec = until.tv_nsec - t.tv_nsec;
  if (left.tv_nsec < 0) {
    left.tv_nsec += kNanosPerSecond;
    --left.tv_sec;
  }
  return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

}  // namespace

void SteadyClock::sleep(unsigned ms) {
  timespec until = now();
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  if (until.tv_nsec >= kNanosPerSecond) {
    until.tv_nsec -= kNanosPerSecond;
    ++until.tv_sec;
  }
  // Asking for no events still reports a hang-up, and nothing else: keys typed into the
  // terminal do not end the wait, which stays one wake-up.
  timespec left{};
  const auto other = [this] { return watched_ != nullptr ? watched_->descriptor() : -1; };
  while ((terminal_ >= 0 || other() >= 0) && time_left(until, left)) {
    pollfd watched[] = {{terminal_, 0, 0}, {other(), POLLIN, 0}};
    const int ready = ppoll(watched, 2, &left, nullptr);
    if (ready == 0) {
      return;
    }
    if (watched[1].revents != 0) {
      watched_->readable();
    }
    if (ready > 0 && watched[0].revents != 0) {
      // Once: a hang-up that is ignored would otherwise end every wait at once.
      terminal_ = -1;
      hung_up_();
    } else if (ready < 0 && errno != EINTR) {
      terminal_ = -1;  // cannot watch: a plain sleep from now on
      if (watched_ != nullptr) {
        watched_->readable();  // as if it had been: what it tells is looked at anyway
      }
      break;
    }
  }
  // An absolute deadline: a signal that interrupts the wait does not lengthen it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::uint64_t SteadyClock::now_ms() const {
  const timespec t = now();
  return (static_cast<std::uint64_t>(t.tv_sec) * 1000) +
         (static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000);
}

}  // namespace platform
