/* Preloaded into a program under test, this plays another program changing a file that the
 * program reads, once, at the one moment where the change matters, so that a test can show
 * what the program does then without depending on timing. What it does is set by the
 * environment:
 *   VESK_CHANGING_FILE         the file it changes;
 *   VESK_CHANGING_FILE_STEP    after which step of the program it acts:
 *                              "read": the program read the file up to past
 *                                VESK_CHANGING_FILE_OFFSET; the other program rewrites it;
 *                              "copy": the program is about to copy a range of the file
 *                                into another by copy_file_range; the other program
 *                                rewrites it first;
 *                              "list": the program listed the directory that holds the
 *                                file; the other program puts a FIFO in its place.
 *   VESK_CHANGING_FILE_SOURCE  what a rewrite writes over the file from its start, in place,
 *                              as rsync --inplace does: of the file's length. Its
 *                              modification time is put back after, as rsync -t or touch -r
 *                              leaves it, so only its change time shows the rewrite.
 * Every other call goes to the system unchanged. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int acted = 0;

static const char* wanted_step(void) {
  const char* step = getenv("VESK_CHANGING_FILE_STEP");
  return step != NULL ? step : "";
}

/* Whether the other program acts now: once only, whichever thread comes first. */
static int claim(void) {
  return __atomic_exchange_n(&acted, 1, __ATOMIC_SEQ_CST) == 0;
}

/* Whether `fd` is open on the file at `path`. */
static int is_open_on(int fd, const char* path) {
  struct stat open_one;
  struct stat named;
  return path != NULL && fstat(fd, &open_one) == 0 && stat(path, &named) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

static void rewrite_in_place(void) {
  const char* file = getenv("VESK_CHANGING_FILE");
  const char* source = getenv("VESK_CHANGING_FILE_SOURCE");
  if (file == NULL || source == NULL) return;
  const int in = (int)syscall(SYS_openat, AT_FDCWD, source, O_RDONLY | O_CLOEXEC, 0);
  const int out = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CLOEXEC, 0);
  struct stat before;
  if (in >= 0 && out >= 0 && fstat(out, &before) == 0) {
    char buffer[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0 && pwrite(out, buffer, (size_t)n, at) == n) {
      at += n;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    futimens(out, times);
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}

static void put_fifo_in_place(void) {
  const char* file = getenv("VESK_CHANGING_FILE");
  if (file == NULL) return;
  syscall(SYS_unlinkat, AT_FDCWD, file, 0);
  mknod(file, S_IFIFO | 0644, 0);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t got = (ssize_t)syscall(SYS_pread64, fd, buffer, count, offset);
  const char* past = getenv("VESK_CHANGING_FILE_OFFSET");
  if (got > 0 && strcmp(wanted_step(), "read") == 0 && past != NULL && offset + got > atoll(past) &&
      is_open_on(fd, getenv("VESK_CHANGING_FILE")) && claim()) {
    rewrite_in_place();
  }
  return got;
}

// The large-file name of the same call, which some callers reach instead.
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) __attribute__((alias("pread")));

ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t length,
                        unsigned flags) {
  if (strcmp(wanted_step(), "copy") == 0 && is_open_on(in, getenv("VESK_CHANGING_FILE")) &&
      claim()) {
    rewrite_in_place();
  }
  return (ssize_t)syscall(SYS_copy_file_range, in, in_at, out, out_at, length, flags);
}

int closedir(DIR* stream) {
  static int (*next_closedir)(DIR*) = NULL;
  if (next_closedir == NULL) next_closedir = (int (*)(DIR*))dlsym(RTLD_NEXT, "closedir");
  if (strcmp(wanted_step(), "list") == 0) {
    const char* file = getenv("VESK_CHANGING_FILE");
    char* holder = file != NULL ? strdup(file) : NULL;
    char* slash = holder != NULL ? strrchr(holder, '/') : NULL;
    if (slash != NULL) *slash = '\0';
    if (slash != NULL && is_open_on(dirfd(stream), holder) && claim()) put_fifo_in_place();
    free(holder);
  }
  return next_closedir(stream);
}
