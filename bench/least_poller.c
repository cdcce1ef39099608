/* The least a poller of the power supplies does once a second: each supply's uevent
 * file opened once, at the start, then read with one pread a second. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define MOST_SUPPLIES 16

int main(void) {
  int supplies[MOST_SUPPLIES];
  int count = 0;
  DIR* folder = opendir("/sys/class/power_supply");
  if (folder == NULL) {
    perror("/sys/class/power_supply");
    return 1;
  }
  for (struct dirent* entry; count < MOST_SUPPLIES && (entry = readdir(folder)) != NULL;) {
    char path[sizeof entry->d_name + sizeof "/uevent"];
    if (entry->d_name[0] == '.') {
      continue;
    }
    snprintf(path, sizeof path, "%s/uevent", entry->d_name);
    const int fd = openat(dirfd(folder), path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      supplies[count++] = fd;
    }
  }
  closedir(folder);
  puts("polling");
  fflush(stdout);
  char text[4096];
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  for (;;) {
    for (int i = 0; i < count; ++i) {
      if (pread(supplies[i], text, sizeof text, 0) < 0) {
        perror("pread");
        return 1;
      }
    }
    at.tv_sec += 1;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
  }
}
