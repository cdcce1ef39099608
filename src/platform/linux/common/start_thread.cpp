#include "common/start_thread.h"

#include <pthread.h>

#include <csignal>
#include <initializer_list>
#include <utility>

namespace platform {

std::thread start_thread(std::function<void()> body) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, sig);
  }
  // A new thread takes its mask from the thread that starts it: blocked here for the
  // start, so no signal can reach it before it would have blocked them itself.
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &blocked, &was);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&was};
  return std::thread(std::move(body));
}

}  // namespace platform
