/* Stand-ins for the C library calls that change files, linked into the
 * crash test only. Unarmed they pass every call through. Armed with N, the
 * first N such calls go through and the next one ends the process at once
 * with kCrashExitCode, as a kill would at that instant: a write is cut in the
 * middle (half its bytes written), any other call is not made. Calls from the
 * hashing threads count like any other. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "crash/interpose.h"

/* Atomic because several threads may count down at once. */
static atomic_long steps_left = -1; /* -1: unarmed */

/* With 0 the very next counted call ends the process. */
void crash_arm(long steps) { atomic_store(&steps_left, steps); }

/* True when this call is the one to die at. */
static int this_call_dies(void) {
  /* Returning before the subtraction keeps an unarmed counter at its value, however many calls
     pass. */
  if (atomic_load(&steps_left) < 0) return 0;
  /* The subtraction returns the old value: armed with 2, the calls see 2, 1 and 0, and the third
     one dies. Reading and subtracting in one step means that no two threads can both see the 0. */
  return atomic_fetch_sub(&steps_left, 1) == 0;
}

/* _exit runs no exit handlers and flushes no stdio buffers, so data still held in memory is lost
   as in a real kill. */
static void die(void) { _exit(kCrashExitCode); }

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* O_RDONLY has no bits of its own, so plain reads are not counted, while a read-only open that may
   create or truncate the file is. */
static int changes_files(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  /* Decided before the real call, so at a death the file is neither created nor truncated. */
  if (changes_files(flags) && this_call_dies()) die();
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (changes_files(flags) && this_call_dies()) die();
  return REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (changes_files(flags) && this_call_dies()) die();
  return REAL(openat)(dir, path, flags, mode);
}

/* Creates or truncates by definition, so there are no flags to test. */
int creat(const char* path, mode_t mode) {
  if (this_call_dies()) die();
  return REAL(creat)(path, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (this_call_dies()) {
    /* Of 5 bytes 2 are written; with 1 or 0 nothing is. The call goes straight to the real
       function and so is not counted again. */
    if (n > 1) REAL(write)(fd, buf, n / 2);
    die();
  }
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (this_call_dies()) {
    /* The half keeps the offset, so it fills the start of the range and leaves the rest as it was. */
    if (n > 1) REAL(pwrite)(fd, buf, n / 2, at);
    die();
  }
  return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (this_call_dies()) {
    if (n > 1) REAL(pwrite64)(fd, buf, n / 2, at);
    die();
  }
  return REAL(pwrite64)(fd, buf, n, at);
}

/* Not cut in half: at a death none of the buffers is written. */
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (this_call_dies()) die();
  return REAL(writev)(fd, iov, count);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned int flags) {
  if (this_call_dies()) {
    /* Half of what was asked for, not of what the source holds: if the source has no more than n /
       2 bytes left, all of them may be copied before the death. */
    if (n > 1) REAL(copy_file_range)(in, in_at, out, out_at, n / 2, flags);
    die();
  }
  return REAL(copy_file_range)(in, in_at, out, out_at, n, flags);
}

/* Here the target comes first and the source second, the reverse of copy_file_range. */
ssize_t sendfile(int out, int in, off_t* at, size_t n) {
  if (this_call_dies()) {
    if (n > 1) REAL(sendfile)(out, in, at, n / 2);
    die();
  }
  return REAL(sendfile)(out, in, at, n);
}

ssize_t sendfile64(int out, int in, off_t* at, size_t n) {
  if (this_call_dies()) {
    if (n > 1) REAL(sendfile64)(out, in, at, n / 2);
    die();
  }
  return REAL(sendfile64)(out, in, at, n);
}

int ftruncate(int fd, off_t length) {
  if (this_call_dies()) die();
  return REAL(ftruncate)(fd, length);
}

/* A rename takes effect as a whole, so there is no halfway state to imitate; at a death both names
   stay as they were. */
int rename(const char* from, const char* to) {
  if (this_call_dies()) die();
  return REAL(rename)(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (this_call_dies()) die();
  return REAL(renameat)(from_dir, from, to_dir, to);
}

/* Counts whatever the flags say, so an exchange or a rename that must not replace is one step as
   well. */
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (this_call_dies()) die();
  return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (this_call_dies()) die();
  return REAL(link)(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (this_call_dies()) die();
  return REAL(linkat)(from_dir, from, to_dir, to, flags);
}

int symlink(const char* target, const char* path) {
  if (this_call_dies()) die();
  return REAL(symlink)(target, path);
}

/* At a death the name is still there, which leaves behind files that the operation meant to clean
   up. */
int unlink(const char* path) {
  if (this_call_dies()) die();
  return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if (this_call_dies()) die();
  return REAL(unlinkat)(dir, path, flags);
}

int rmdir(const char* path) {
  if (this_call_dies()) die();
  return REAL(rmdir)(path);
}

int remove(const char* path) {
  if (this_call_dies()) die();
  return REAL(remove)(path);
}

int mkdir(const char* path, mode_t mode) {
  if (this_call_dies()) die();
  return REAL(mkdir)(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (this_call_dies()) die();
  return REAL(mkdirat)(dir, path, mode);
}

int chmod(const char* path, mode_t mode) {
  if (this_call_dies()) die();
  return REAL(chmod)(path, mode);
}

int fchmod(int fd, mode_t mode) {
  if (this_call_dies()) die();
  return REAL(fchmod)(fd, mode);
}

/* Changes no content but is still a step, so a death can fall between writing a file and stamping
   its time. */
int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  if (this_call_dies()) die();
  return REAL(utimensat)(dir, path, times, flags);
}

int futimens(int fd, const struct timespec times[2]) {
  if (this_call_dies()) die();
  return REAL(futimens)(fd, times);
}
