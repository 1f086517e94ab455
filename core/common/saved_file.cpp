#include "common/saved_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/plain_file.h"
#include "common/visible_text.h"
#include "system_files.h"

namespace st {

namespace {

namespace fs = std::filesystem;

// Links followed at most, as the system's own limit.
constexpr int kMaxLinks = 40;

std::atomic<unsigned> g_temporary_count{0};

std::string shown(const std::string& path) { return visible_text(path, Tabs::Show); }

// The file at the end of the links from `path` (`path` itself when it is
// none); errno is set when there is none.
std::optional<std::string> link_target(std::string path) {
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        target.resize(static_cast<size_t>(n));
        const fs::path next(target);
        path = next.is_absolute() ? target : (fs::path(path).parent_path() / next).string();
    }
    errno = ELOOP;
    return std::nullopt;
}

// The whole of an open file, from its start.
std::optional<std::string> read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// `bytes` from the start of the file, and nothing after them.
bool overwrite(int fd, std::string_view bytes) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, bytes) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
}

// Returns 0, or the errno of the failure. The old text is read first and
// written back should the new one not fit.
int write_in_place(const std::string& path, std::string_view bytes) {
    const int fd = sys::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    const std::optional<std::string> old = read_all(fd);
    int code = old ? 0 : errno;
    if (old && !overwrite(fd, bytes)) {
        code = errno;
        overwrite(fd, *old);
    }
    if (::close(fd) != 0 && code == 0) code = errno;
    return code;
}

// Returns 0, or the errno of the failure; nothing is left behind then.
int write_and_rename(const std::string& path, std::string_view bytes, const struct stat* existing) {
    const fs::path target(path);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                             std::to_string(g_temporary_count++) + ".tmp"))
                        .string();
        // O_EXCL: never an existing file, never through a link; readable
        // by nobody else until it has the file's own bits
        fd = sys::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       existing != nullptr ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    bool ok = existing == nullptr || ::fchmod(fd, existing->st_mode & 07777) == 0;
    ok = ok && write_all(fd, bytes) && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && sys::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) ::unlink(temporary.c_str());
    return code;
}

}  // namespace

bool save_file(const std::string& path, std::string_view bytes, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = shown(path) + ": " + why;
        return false;
    };
    const std::optional<std::string> target = link_target(path);
    if (!target) return fail(std::strerror(errno));
    struct stat st {};
    const bool exists = ::lstat(target->c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail("is a folder");
    if (exists && !S_ISREG(st.st_mode)) return fail("is not a plain file");
    const bool in_place = exists && (st.st_nlink > 1 || st.st_uid != ::geteuid());
    const int code =
        in_place ? write_in_place(*target, bytes) : write_and_rename(*target, bytes, exists ? &st : nullptr);
    if (code != 0) return fail(std::strerror(code));
    return true;
}

}  // namespace st
