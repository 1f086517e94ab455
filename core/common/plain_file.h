#pragma once
// Files the tools read that someone else wrote (site files, the simulator's
// scenario files): only a plain file of bounded size is read. A FIFO would
// block the reader, a device such as /dev/zero would never end, a folder
// holds no text; each is refused with a short reason and never waited for.
#include <cstddef>
#include <string>
#include <string_view>

namespace st {

struct PlainFile {
    std::string content;
    std::string error;     // empty when read: "cannot be read", "is a FIFO, not a file", ...
    int error_number = 0;  // errno when the file could not be opened or read
    bool ok() const { return error.empty(); }
};

PlainFile read_plain_file(const std::string& path, size_t max_bytes);

// What an open descriptor (standard input: a pipe, a terminal, a file or a
// device such as /dev/zero) gives until its end, refused as "larger than
// ..." once it gives more than `max_bytes`. Not closed.
PlainFile read_bounded(int fd, size_t max_bytes);

// Writes all of `bytes` to an open descriptor: in one write() unless a
// limit (a full disk, a file-size limit) takes only a part; retried when a
// signal interrupts it. `written` counts what went in. False with errno
// set when not all went in (ENOSPC when the system took nothing more).
bool write_all(int fd, std::string_view bytes, size_t& written);
bool write_all(int fd, std::string_view bytes);

}  // namespace st
