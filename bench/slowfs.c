// A slow share for the benchmark: passes a folder through and answers every request after a
// fixed delay, up to THREADS requests at once, the way a network share or a slow card reader
// does: a server with many threads, or one that serves only a few requests at a time.
//   slowfs [--untyped] SOURCE MOUNTPOINT DELAY_US THREADS [fuse options...]
// --untyped lists names without their types (DT_UNKNOWN), as some shares do: a reader must
// then ask for each name's type.
// Nothing is cached in the kernel between requests (no attribute or name cache, page cache
// dropped at every open), so every run pays the round trips again.
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static long delay_us = 0;
static int untyped = 0;

static void wait_round_trip(void) {
  struct timespec left = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// FUSE paths start with "/"; the source folder's own entry is ".".
static const char *relative(const char *path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static void *slow_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  cfg->use_ino = 1;
  return NULL;
}

static int slow_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  wait_round_trip();
  int r = fi ? fstat((int)fi->fh, st) : fstatat(source_fd, relative(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int slow_access(const char *path, int mask) {
  wait_round_trip();
  return faccessat(source_fd, relative(path), mask, AT_EACCESS) == 0 ? 0 : -errno;
}

static int slow_readlink(const char *path, char *buf, size_t size) {
  wait_round_trip();
  ssize_t n = readlinkat(source_fd, relative(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int slow_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  wait_round_trip();
  int fd = openat(source_fd, relative(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR *dir = fdopendir(fd);
  if (!dir) {
    int e = errno;
    close(fd);
    return -e;
  }
  // The type goes with every name, as most shares' listings give it, unless --untyped.
  struct dirent *e;
  while ((e = readdir(dir)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = untyped ? 0 : (mode_t)DTTOIF(e->d_type);
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  closedir(dir);
  return 0;
}

static int slow_open(const char *path, struct fuse_file_info *fi) {
  wait_round_trip();
  int fd = openat(source_fd, relative(path), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  wait_round_trip();
  int fd = openat(source_fd, relative(path), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_read(const char *path, char *buf, size_t size, off_t offset,
                     struct fuse_file_info *fi) {
  (void)path;
  wait_round_trip();
  ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int slow_write(const char *path, const char *buf, size_t size, off_t offset,
                      struct fuse_file_info *fi) {
  (void)path;
  wait_round_trip();
  ssize_t n = pwrite((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int slow_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  wait_round_trip();
  int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : -errno;
}

static int slow_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  wait_round_trip();
  close((int)fi->fh);
  return 0;
}

static int slow_rename(const char *from, const char *to, unsigned int flags) {
  wait_round_trip();
  int r = renameat2(source_fd, relative(from), source_fd, relative(to), flags);
  return r == 0 ? 0 : -errno;
}

static int slow_unlink(const char *path) {
  wait_round_trip();
  return unlinkat(source_fd, relative(path), 0) == 0 ? 0 : -errno;
}

static int slow_mkdir(const char *path, mode_t mode) {
  wait_round_trip();
  return mkdirat(source_fd, relative(path), mode) == 0 ? 0 : -errno;
}

static int slow_rmdir(const char *path) {
  wait_round_trip();
  return unlinkat(source_fd, relative(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int slow_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  wait_round_trip();
  int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(source_fd, relative(path), mode, 0);
  return r == 0 ? 0 : -errno;
}

static int slow_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  wait_round_trip();
  int r = fi ? fchown((int)fi->fh, uid, gid)
             : fchownat(source_fd, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int slow_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  wait_round_trip();
  int r;
  if (fi) {
    r = ftruncate((int)fi->fh, size);
  } else {
    int fd = openat(source_fd, relative(path), O_WRONLY);
    if (fd < 0) return -errno;
    r = ftruncate(fd, size);
    close(fd);
  }
  return r == 0 ? 0 : -errno;
}

static int slow_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
  wait_round_trip();
  int r = fi ? futimens((int)fi->fh, tv)
             : utimensat(source_fd, relative(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int slow_statfs(const char *path, struct statvfs *st) {
  (void)path;
  wait_round_trip();
  return fstatvfs(source_fd, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .access = slow_access,
    .readlink = slow_readlink,
    .readdir = slow_readdir,
    .open = slow_open,
    .create = slow_create,
    .read = slow_read,
    .write = slow_write,
    .fsync = slow_fsync,
    .release = slow_release,
    .rename = slow_rename,
    .unlink = slow_unlink,
    .mkdir = slow_mkdir,
    .rmdir = slow_rmdir,
    .chmod = slow_chmod,
    .chown = slow_chown,
    .truncate = slow_truncate,
    .utimens = slow_utimens,
    .statfs = slow_statfs,
};

int main(int argc, char *argv[]) {
  if (argc > 1 && strcmp(argv[1], "--untyped") == 0) {
    untyped = 1;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 5) {
    fprintf(stderr, "usage: %s [--untyped] SOURCE MOUNTPOINT DELAY_US THREADS [fuse options...]\n",
            argv[0]);
    return 2;
  }
  source_fd = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (source_fd < 0) {
    perror(argv[1]);
    return 1;
  }
  delay_us = strtol(argv[3], NULL, 10);
  long threads = strtol(argv[4], NULL, 10);
  if (threads < 1) {
    fprintf(stderr, "%s: THREADS must be at least 1\n", argv[0]);
    return 2;
  }
  // Foreground, so that whoever mounted it can stop it by its pid; each thread serves one
  // request at a time, so at most THREADS requests wait their delay at once.
  char options[128];
  snprintf(options, sizeof options,
           "max_threads=%ld,max_idle_threads=%ld,fsname=slowfs,subtype=slowfs", threads, threads);
  char *fuse_argv[64];
  int n = 0;
  fuse_argv[n++] = argv[0];
  fuse_argv[n++] = argv[2];
  fuse_argv[n++] = "-f";
  fuse_argv[n++] = "-o";
  fuse_argv[n++] = options;
  for (int i = 5; i < argc && n < 63; ++i) fuse_argv[n++] = argv[i];
  fuse_argv[n] = NULL;
  return fuse_main(n, fuse_argv, &operations, NULL);
}
