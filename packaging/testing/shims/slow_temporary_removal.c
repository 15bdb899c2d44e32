/* Preloaded into a program under test, this makes the removal of each temporary file (a
 * name with ".tmp." in it) wait a fifth of a second before it is done, so that a test can
 * make a second stop signal come while a first one's handler is still removing. Only what
 * a signal handler may call is called. */
#define _GNU_SOURCE
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int unlinkat(int dir_fd, const char* name, int flags) {
  if (strstr(name, ".tmp.") != NULL) {
    const struct timespec pause = {0, 200L * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return (int)syscall(SYS_unlinkat, dir_fd, name, flags);
}
