#pragma once
// The POSIX file calls the core's file writers use, on the Windows C
// runtime. Files are binary (a report's bytes are the same on every
// system); a file opened here may be renamed and replaced while open, as
// on POSIX; rename() replaces its target; the classic whole-file write
// lock is LockFileEx(), whose holder Windows does not tell; there are no
// links, owners or permission bits to keep.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

inline constexpr int O_CLOEXEC = 0;
inline constexpr int O_NOFOLLOW = 0;
inline constexpr int O_NONBLOCK = 0;
inline constexpr int O_NOCTTY = 0;

#ifndef S_ISLNK
#define S_ISLNK(mode) false
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) false
#endif

inline constexpr short F_RDLCK = 0;
inline constexpr short F_WRLCK = 1;
inline constexpr short F_UNLCK = 2;
inline constexpr int F_GETLK = 5;
inline constexpr int F_SETLK = 6;

struct flock {
    short l_type = F_UNLCK;
    short l_whence = SEEK_SET;
    off_t l_start = 0;
    off_t l_len = 0;
    int l_pid = 0;
};

// F_SETLK takes the whole file's lock, or fails with EACCES while another
// handle holds it; F_GETLK tells that one does, never who.
int fcntl(int fd, int command, struct flock* lock);
inline int lstat(const char* path, struct stat* st) { return ::stat(path, st); }
inline ssize_t readlink(const char*, char*, size_t) {
    errno = EINVAL;
    return -1;
}
inline int fchmod(int, unsigned) { return 0; }
inline int fsync(int fd) { return ::_commit(fd); }
ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
// no owners to compare: every file is the user's own (st_uid is 0)
inline short geteuid() { return 0; }

namespace st::sys {

// open() in binary mode, the file shareable for reading, writing and
// renaming (FILE_SHARE_DELETE), never inherited by child processes.
int open(const char* path, int flags, int mode = 0);
// Replaces `to` by `from` (MoveFileExW, written through).
int rename(const char* from, const char* to);

}  // namespace st::sys
