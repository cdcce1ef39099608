/*
 * Starts from the full signal set, takes the fault signals out and blocks the rest for the calling
 * thread alone.
 */
#include "device_thread.h"

#include <pthread.h>

#include <csignal>
#include <initializer_list>

namespace platform {

void block_async_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace platform
