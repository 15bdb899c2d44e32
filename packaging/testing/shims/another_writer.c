/* Preloaded into a program under test, this plays another writer at work in the same
 * directory, at the one moment where a race with it matters, so that a test can show what
 * the program does then without depending on timing. What it does is set by the
 * environment:
 *   VESK_ANOTHER_WRITER_STEP   after which step of the program it acts:
 *                              "unlink": the program removed a file; the other writer puts
 *                                its own in that place, a hard link to
 *                                VESK_ANOTHER_WRITER_FILE;
 *                              "create": the program created a file exclusively; the other
 *                                writer clears it out of the way;
 *                              "mkdir": the program made a directory; the other writer
 *                                removes it;
 *                              "swap": the program created a file exclusively; the other
 *                                writer moves the directory VESK_ANOTHER_WRITER_DIR aside
 *                                (its path with ".moved" added) and puts a symbolic link
 *                                to VESK_ANOTHER_WRITER_FILE in its place, as
 *                                `mv D D.moved; ln -s OTHER D` would.
 *   VESK_ANOTHER_WRITER_NAME   the last component of the name it contends for; one that
 *                              ends in "*" stands for every name it begins;
 *   VESK_ANOTHER_WRITER_TIMES  how many times it acts (once when unset).
 * Every other call goes to the system unchanged. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int times_acted = 0;

/* Whether the other writer acts after `step` on `name`; counts the time it does. */
static int acts_after(const char* step, const char* name) {
  const char* wanted_step = getenv("VESK_ANOTHER_WRITER_STEP");
  const char* wanted_name = getenv("VESK_ANOTHER_WRITER_NAME");
  if (wanted_step == NULL || wanted_name == NULL || strcmp(step, wanted_step) != 0) return 0;
  const char* last = strrchr(name, '/');
  const char* leaf = last != NULL ? last + 1 : name;
  const size_t wanted = strlen(wanted_name);
  const int prefix = wanted > 0 && wanted_name[wanted - 1] == '*';
  if (prefix ? strncmp(leaf, wanted_name, wanted - 1) != 0 : strcmp(leaf, wanted_name) != 0) {
    return 0;
  }
  const char* times = getenv("VESK_ANOTHER_WRITER_TIMES");
  if (times_acted >= (times != NULL ? atoi(times) : 1)) return 0;
  ++times_acted;
  return 1;
}

int unlinkat(int dir_fd, const char* name, int flags) {
  const int removed = (int)syscall(SYS_unlinkat, dir_fd, name, flags);
  if (removed == 0 && (flags & AT_REMOVEDIR) == 0 && acts_after("unlink", name)) {
    const char* file = getenv("VESK_ANOTHER_WRITER_FILE");
    if (file != NULL) syscall(SYS_linkat, AT_FDCWD, file, dir_fd, name, 0);
  }
  return removed;
}

/* mv D D.moved; ln -s OTHER D */
static void swap_directory(void) {
  const char* dir = getenv("VESK_ANOTHER_WRITER_DIR");
  const char* other = getenv("VESK_ANOTHER_WRITER_FILE");
  if (dir == NULL || other == NULL) return;
  char moved[4096];
  if ((size_t)snprintf(moved, sizeof moved, "%s.moved", dir) >= sizeof moved) return;
  if (syscall(SYS_renameat, AT_FDCWD, dir, AT_FDCWD, moved) == 0) {
    syscall(SYS_symlinkat, other, AT_FDCWD, dir);
  }
}

static int open_at(int dir_fd, const char* name, int flags, mode_t mode) {
  const int fd = (int)syscall(SYS_openat, dir_fd, name, flags, mode);
  const int exclusive = fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (exclusive && acts_after("create", name)) syscall(SYS_unlinkat, dir_fd, name, 0);
  if (exclusive && acts_after("swap", name)) swap_directory();
  return fd;
}

int openat(int dir_fd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = (mode_t)va_arg(rest, int);
    va_end(rest);
  }
  return open_at(dir_fd, name, flags, mode);
}

// The large-file name of the same call, which some callers reach instead.
int openat64(int dir_fd, const char* name, int flags, ...) __attribute__((alias("openat")));

int mkdirat(int dir_fd, const char* name, mode_t mode) {
  const int made = (int)syscall(SYS_mkdirat, dir_fd, name, mode);
  if (made == 0 && acts_after("mkdir", name)) syscall(SYS_unlinkat, dir_fd, name, AT_REMOVEDIR);
  return made;
}
