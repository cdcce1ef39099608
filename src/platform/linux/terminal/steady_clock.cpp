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
  timespec left{};
  while (time_left(until, left)) {
    // Asking for no events on a terminal still reports its hang-up, and nothing else:
    // keys typed into it do not end the wait, which stays one wake-up.
    // The terminals, the stop request, the other descriptor; `kAbsent` stands for the
    // place of one not watched.
    constexpr nfds_t kAbsent = 4;
    pollfd polled[kAbsent]{};
    nfds_t count = 0;
    for (const int terminal : {terminals_.input, terminals_.output}) {
      if (terminal >= 0) {
        polled[count++] = {terminal, 0, 0};
      }
    }
    const nfds_t terminals = count;
    nfds_t stop_at = kAbsent;
    if (terminals_.stop_asked >= 0) {
      stop_at = count;
      polled[count++] = {terminals_.stop_asked, POLLIN, 0};
    }
    nfds_t other_at = kAbsent;
    if (const int other = watched_ != nullptr ? watched_->descriptor() : -1; other >= 0) {
      other_at = count;
      polled[count++] = {other, POLLIN, 0};
    }
    if (count == 0) {
      break;
    }
    const int ready = ppoll(polled, count, &left, nullptr);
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
    bool hung_up = false;
    for (nfds_t i = 0; i < terminals; ++i) {
      // A descriptor that is not open is not a terminal that hung up.
      hung_up = hung_up || (polled[i].revents & (POLLHUP | POLLERR)) != 0;
      if (polled[i].revents != 0) {
        (polled[i].fd == terminals_.input ? terminals_.input : terminals_.output) = -1;
      }
    }
    if (hung_up) {
      // Once: a hang-up that is ignored would otherwise end every wait at once.
      terminals_.input = terminals_.output = -1;
      terminals_.hung_up();
    }
    if (stop_at != kAbsent && polled[stop_at].revents != 0) {
      if ((polled[stop_at].revents & POLLIN) != 0) {
        terminals_.stop();
      } else {
        terminals_.stop_asked = -1;
      }
    }
    if (other_at != kAbsent && polled[other_at].revents != 0) {
      watched_->readable();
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
