/*
 * Moves bytes between descriptors and memory, with a size limit on everything read.
 * read_plain_file opens a path, refuses it by type or size, then lets read_up_to do the reading;
 * read_bounded goes there directly with a descriptor its caller keeps. A failed read leaves a text
 * in the result's error and no content, so partial data never gets out.
 */
#include "common/plain_file.h"

#include <cerrno>

#include "system_files.h"

namespace st {

namespace {

// Picks the largest unit that divides the size exactly, so no limit is rounded: 1048576 gives "1
// MiB", 1536 gives "1536 bytes".
std::string size_text(size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Reads into `file` (its content sized as the file is expected to be)
// until the end or one byte past `max_bytes`.
void read_up_to(int fd, size_t max_bytes, PlainFile& file) {
    size_t have = 0;
    for (;;) {
        // A full buffer does not prove the end was reached, so it grows by at most 64 KiB and
        // reads on. With a limit of 100 it stops growing at 101 bytes; filling that last byte
        // shows the input is too large.
        if (have == file.content.size()) {
            if (have > max_bytes) break;
            file.content.resize(std::min(max_bytes + 1, have + 65536));
        }
        const ssize_t n = ::read(fd, file.content.data() + have, file.content.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error_number = errno;
            file.error = "cannot be read";
            break;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // Drops the unfilled tail when the input ended before the buffer was full.
    file.content.resize(have);
    if (file.ok() && have > max_bytes) file.error = "larger than " + size_text(max_bytes);
    if (!file.ok()) file.content.clear();
}

}  // namespace

PlainFile read_plain_file(const std::string& path, size_t max_bytes) {
    PlainFile file;
    // O_NONBLOCK: opening a FIFO without a writer does not wait
    const int fd = sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.error_number = errno;
        file.error = "cannot be read";
        return file;
    }
    // Asks the open descriptor, not the path, so type and size belong to the very file read below.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        file.error = "cannot be read";
    } else if (S_ISDIR(st.st_mode)) {
        file.error = "is a folder, not a file";
    } else if (S_ISFIFO(st.st_mode)) {
        file.error = "is a FIFO, not a file";
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        file.error = "is a device, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        file.error = "is not a plain file";
    } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        file.error = "larger than " + size_text(max_bytes);
    }
    if (!file.ok()) {
        ::close(fd);
        return file;
    }
    // the size may change while it is read: never more than the bound
    file.content.resize(static_cast<size_t>(st.st_size));
    read_up_to(fd, max_bytes, file);
    ::close(fd);
    return file;
}

PlainFile read_bounded(int fd, size_t max_bytes) {
    PlainFile file;
    read_up_to(fd, max_bytes, file);
    return file;
}

bool write_all(int fd, std::string_view bytes, size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write() that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    size_t written = 0;
    return write_all(fd, bytes, written);
}

}  // namespace st
