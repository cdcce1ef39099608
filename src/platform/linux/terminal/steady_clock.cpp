#include "terminal/steady_clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>

namespace platform {

namespace {

using std::chrono::nanoseconds;

// The time on CLOCK_MONOTONIC, which a change of the wall clock leaves alone.
nanoseconds now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
}

timespec to_timespec(nanoseconds time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

}  // namespace

void SteadyClock::sleep(unsigned ms) {
  const nanoseconds until = now() + std::chrono::milliseconds(ms);
  for (nanoseconds left = until - now(); left > nanoseconds::zero(); left = until - now()) {
    // Asking for no events on a terminal still reports its hang-up, and nothing else:
    // keys typed into it do not end the wait, which stays one wake-up. A descriptor of
    // -1 is not watched.
    pollfd polled[] = {{terminals_.input, 0, 0},
                       {terminals_.output, 0, 0},
                       {terminals_.stop_asked, POLLIN, 0},
                       {watched_ != nullptr ? watched_->descriptor() : -1, POLLIN, 0}};
    auto& [input, output, stop, other] = polled;
    if (std::ranges::all_of(polled, [](const pollfd& one) { return one.fd < 0; })) {
      break;
    }
    const timespec wait = to_timespec(left);
    const int ready = ppoll(polled, std::size(polled), &wait, nullptr);
    if (ready == 0) {
      return;
    }
    if (ready < 0) {
      if (errno != EINTR) {
        // Cannot watch: a plain sleep from now on, and what the other descriptor tells
        // is looked at anyway.
        terminals_ = {};
        if (watched_ != nullptr) {
          watched_->readable();
          watched_ = nullptr;
        }
      }
      continue;
    }
    // A descriptor that is not open is not a terminal that hung up, nor watched again.
    if (input.revents != 0) {
      terminals_.input = -1;
    }
    if (output.revents != 0) {
      terminals_.output = -1;
    }
    if (((input.revents | output.revents) & (POLLHUP | POLLERR)) != 0) {
      // Once: a hang-up that is ignored would otherwise end every wait at once.
      terminals_.input = terminals_.output = -1;
      terminals_.hung_up();
    }
    if ((stop.revents & POLLIN) != 0) {
      terminals_.stop();
    } else if (stop.revents != 0) {
      terminals_.stop_asked = -1;
    }
    if (other.revents != 0) {
      watched_->readable();
    }
  }
  // An absolute deadline: a signal that interrupts the wait does not lengthen it.
  const timespec deadline = to_timespec(until);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::uint64_t SteadyClock::now_ms() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now()).count());
}

}  // namespace platform
