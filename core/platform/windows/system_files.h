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
#include <cstdint>
#include <cstdio>

// stat() and fstat() with a file's identity: the C runtime's have no inode
// (st_ino is 0) and fstat()'s st_dev is not stat()'s, so two names of one
// file could not be told from two files. These fill st_dev with the
// volume's serial number and st_ino with the file's index on it (as
// GetFileInformationByHandle() tells), st_nlink with its links; the type
// bits are a folder's, a plain file's, a device's (NUL, CON) or a pipe's.
struct st_win_stat {
    std::uint64_t st_dev = 0;
    std::uint64_t st_ino = 0;
    unsigned st_mode = 0;
    unsigned st_nlink = 0;
    short st_uid = 0;
    long long st_size = 0;
};
int st_win_stat(const char* path, struct st_win_stat* st);
int st_win_fstat(int fd, struct st_win_stat* st);
#define stat st_win_stat
#define fstat st_win_fstat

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

namespace st {
// the identity's types, as wide as st_win_stat's fields
using dev_t = std::uint64_t;
using ino_t = std::uint64_t;
}  // namespace st

namespace st::sys {

// open() in binary mode, the file shareable for reading, writing and
// renaming (FILE_SHARE_DELETE), never inherited by child processes.
int open(const char* path, int flags, int mode = 0);
// Replaces `to` by `from` (MoveFileExW, written through).
int rename(const char* from, const char* to);
// The file's data on the disk (FlushFileBuffers(), as fsync()).
inline int fdatasync(int fd) { return ::_commit(fd); }

}  // namespace st::sys
