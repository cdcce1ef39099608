/* What any program that wakes once a second costs on this machine, whatever it does. */
#include <stdio.h>
#include <time.h>

int main(void) {
  struct timespec at;
  puts("asleep");
  fflush(stdout);
  clock_gettime(CLOCK_MONOTONIC, &at);
  for (;;) {
    at.tv_sec += 1;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
  }
}
