/* Preloaded (LD_PRELOAD) into a program under test, makes every open that
 * asks for an unnamed file (O_TMPFILE) fail with EOPNOTSUPP, as on a file
 * system that has none; every other open goes to the system unchanged. The
 * program then writes its outputs through named temporaries. glibc's
 * fortified callers reach the __*_2 forms, which take no mode. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

static int open_without_tmpfile(int folder, const char* path, int flags, int mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, folder, path, flags, mode);
}

/* The mode argument is there only when the flags ask for one. */
#define MODE_OF(flags)                                            \
  int mode = 0;                                                   \
  if ((flags) & O_CREAT || ((flags) & O_TMPFILE) == O_TMPFILE) { \
    va_list arguments;                                            \
    va_start(arguments, flags);                                   \
    mode = va_arg(arguments, int);                                \
    va_end(arguments);                                            \
  }

int open(const char* path, int flags, ...) {
  MODE_OF(flags)
  return open_without_tmpfile(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_OF(flags)
  return open_without_tmpfile(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  MODE_OF(flags)
  return open_without_tmpfile(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  MODE_OF(flags)
  return open_without_tmpfile(folder, path, flags, mode);
}

int __open_2(const char* path, int flags) { return open_without_tmpfile(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_without_tmpfile(AT_FDCWD, path, flags, 0); }
int __openat_2(int folder, const char* path, int flags) { return open_without_tmpfile(folder, path, flags, 0); }
int __openat64_2(int folder, const char* path, int flags) { return open_without_tmpfile(folder, path, flags, 0); }
