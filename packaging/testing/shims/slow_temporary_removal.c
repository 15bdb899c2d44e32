/* Preloaded into a program under test, this makes the removal of each temporary file (a
 * name with ".tmp." in it) wait a fifth of a second before it is done, so that a test can
 * make a second stop signal come while a first one's handler is still removing. Renaming
 * one into place waits as long, so that a signal sent once the temporary is seen comes
 * while it is still there, however fast the program wrote it. Only what a signal handler
 * may call is called. */
#define _GNU_SOURCE
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void pause_for_temporary(const char* name) {
  if (strstr(name, ".tmp.") != NULL) {
    const struct timespec pause = {0, 200L * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

int unlinkat(int dir_fd, const char* name, int flags) {
  pause_for_temporary(name);
  return (int)syscall(SYS_unlinkat, dir_fd, name, flags);
}

int renameat(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name) {
  pause_for_temporary(old_name);
  return (int)syscall(SYS_renameat2, old_dir_fd, old_name, new_dir_fd, new_name, 0);
}
