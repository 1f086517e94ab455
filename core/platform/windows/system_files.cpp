// the flags of FILE_RENAME_INFO's POSIX semantics are Windows 10's
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00

#include "system_files.h"

#include <windows.h>

#include <atomic>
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

// What a handle is, as the stat() family tells it.
int describe(HANDLE handle, struct st_win_stat* st) {
    *st = {};
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR: st->st_mode = S_IFCHR | 0666; return 0;
        case FILE_TYPE_PIPE: st->st_mode = _S_IFIFO | 0600; return 0;
        case FILE_TYPE_DISK: break;
        default: errno = EBADF; return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        errno = errno_of(::GetLastError());
        return -1;
    }
    st->st_dev = info.dwVolumeSerialNumber;
    st->st_ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    st->st_nlink = info.nNumberOfLinks;
    st->st_size = static_cast<long long>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const unsigned writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0 : 0200;
    st->st_mode = folder ? (S_IFDIR | 0555 | writable) : (S_IFREG | 0444 | writable);
    return 0;
}

}  // namespace

int st_win_stat(const char* path, struct st_win_stat* st) {
    // FILE_FLAG_BACKUP_SEMANTICS: a folder opens as well
    HANDLE handle =
        ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return -1;
    }
    const int rc = describe(handle, st);
    ::CloseHandle(handle);
    return rc;
}

int st_win_fstat(int fd, struct st_win_stat* st) {
    HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return describe(handle, st);
}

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
    // O_APPEND: the C runtime seeks to the end before each write; the handle
    // keeps GENERIC_WRITE, which LockFileEx() needs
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

// Where the system has no POSIX semantics (Wine, older Windows), a target
// that is open (shared for deleting, as every file opened here is) may
// still be renamed: it goes aside, the new file takes its name, and the
// old one is deleted, gone once its last holder closes it. Not atomic: for
// an instant there is no file by the name, but never a part of one.
bool rename_by_way_of_aside(const std::wstring& from, const std::wstring& to) {
    static std::atomic<unsigned> count{0};
    const std::wstring aside =
        to + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(count++) + L".old";
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(aside.c_str());
        return true;
    }
    const DWORD error = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    ::SetLastError(error);
    return false;
}

// A file still open elsewhere (shared for deleting) is replaced with POSIX
// semantics, where the system has them (Windows 10): the old file lives on
// unnamed for whoever holds it, as on POSIX.
// FileRenameInfoEx, which the headers name only for newer targets
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool rename_posix_style(const std::wstring& from, const std::wstring& to) {
    HANDLE file =
        ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    to.copy(info->FileName, to.size());
    const bool renamed =
        ::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != FALSE;
    ::CloseHandle(file);
    return renamed;
}

int rename(const char* from, const char* to) {
    const std::wstring source = wide(from), target = wide(to);
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = ::GetLastError();
    // a target that is open or locked: Windows says "access denied", Wine
    // may say more; a missing source or folder is no such case
    const bool held = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    if (held && (rename_posix_style(source, target) || rename_by_way_of_aside(source, target))) return 0;
    errno = errno_of(error);
    return -1;
}

}  // namespace st::sys
