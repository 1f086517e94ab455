#include "system_files.h"

#include <windows.h>

#include <string>

namespace {

std::wstring wide(const char* text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_NAME: return EINVAL;
        default: return EIO;
    }
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

int fcntl(int fd, int command, struct flock* lock) {
    HANDLE file = handle_of(fd);
    if (file == INVALID_HANDLE_VALUE || lock == nullptr) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED whole{};
    if (command == F_SETLK && lock->l_type == F_UNLCK) {
        return ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : (errno = EACCES, -1);
    }
    const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (lock->l_type == F_WRLCK ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (command == F_SETLK) return ::LockFileEx(file, how, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : (errno = EACCES, -1);
    if (command == F_GETLK) {
        // free when it can be had at once (and then it is let go again)
        if (::LockFileEx(file, how, 0, MAXDWORD, MAXDWORD, &whole)) {
            ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
            lock->l_type = F_UNLCK;
        } else {
            lock->l_pid = 0;
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    HANDLE file = handle_of(fd);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD n = 0;
    if (::ReadFile(file, buffer, static_cast<DWORD>(count), &n, &at)) return static_cast<ssize_t>(n);
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
}

namespace st::sys {

int open(const char* path, int flags, int) {
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY: access = GENERIC_WRITE; break;
        case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
        default: access = GENERIC_READ; break;
    }
    if ((flags & O_APPEND) != 0) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD create = OPEN_EXISTING;
    if ((flags & O_CREAT) != 0)
        create = (flags & O_EXCL) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    else if ((flags & O_TRUNC) != 0)
        create = TRUNCATE_EXISTING;
    HANDLE file = ::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, create, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file),
                                     (flags & (O_APPEND | O_RDONLY | O_WRONLY | O_RDWR)) | O_BINARY);
    if (fd < 0) ::CloseHandle(file);
    return fd;
}

int rename(const char* from, const char* to) {
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = errno_of(::GetLastError());
    return -1;
}

}  // namespace st::sys
