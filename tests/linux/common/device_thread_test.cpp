// A device's thread never takes an asynchronous signal, from its first instruction on:
// a signal meant to end the main thread's wait must not land on a thread that never
// looks for it. Faults stay deliverable there, or a crash would pass its handler by.

#include "common/device_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <string>

namespace platform {
namespace {

struct Signal {
  int number;
  const char* name;
  bool blocked;
};

TEST(DeviceThread, AsynchronousSignalsAreBlockedFromItsFirstInstructionAndFaultsAreNot) {
  sigset_t mask;
  sigemptyset(&mask);
  start_device_thread([&mask] { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).join();
  for (const Signal& s : {Signal{SIGINT, "SIGINT", true}, Signal{SIGTERM, "SIGTERM", true},
                          Signal{SIGHUP, "SIGHUP", true}, Signal{SIGQUIT, "SIGQUIT", true},
                          Signal{SIGWINCH, "SIGWINCH", true}, Signal{SIGCONT, "SIGCONT", true},
                          Signal{SIGUSR1, "SIGUSR1", true}, Signal{SIGSEGV, "SIGSEGV", false},
                          Signal{SIGBUS, "SIGBUS", false}, Signal{SIGFPE, "SIGFPE", false},
                          Signal{SIGILL, "SIGILL", false}, Signal{SIGABRT, "SIGABRT", false}}) {
    EXPECT_EQ(sigismember(&mask, s.number) == 1, s.blocked) << s.name;
  }
}

// The starting thread's own mask is as it was: only the new thread's is narrowed.
TEST(DeviceThread, TheStartingThreadKeepsItsSignals) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  start_device_thread([] {}).join();
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
  }
}

}  // namespace
}  // namespace platform
