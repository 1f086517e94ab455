#pragma once
// Saving a file the user opened, the way an editor saves it: the text goes
// where the user's file is and the file stays what it was.
//
// - A symbolic link is followed (a relative one from the link's folder):
//   its target is written, the link stays.
// - The file keeps its permission bits.
// - A file with more than one hard link, or one that belongs to someone
//   else, is written in place, so that every name of it shows the new text
//   and its owner stays; should that write fail, the old text is written
//   back. Any other file is written to a new file beside it and renamed
//   into place, so that a reader never sees half of it.
// Anything but a plain file at the end of the links (a folder, a FIFO, a
// device) is refused.
#include <string>
#include <string_view>

namespace st {

// On failure `error` is "PATH: why" (the path shown visibly) and the file
// is as it was.
bool save_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace st
