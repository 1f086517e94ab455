#pragma once
// Report text for places that would act on control characters: a terminal
// (escape sequences, cursor moves, bidirectional overrides that reorder
// what is shown) and XML (which cannot hold most of them at all). Device
// text may carry any of these, so they are shown as visible characters,
// each one told apart from the others:
//   C0 controls U+0000..U+001F -> the control pictures U+2400..U+241F
//   DEL                        -> U+2421
//   C1 controls U+0080..U+009F -> \x80 .. \x9F (the device's byte)
//   bidirectional formatting, line and paragraph separators, U+FFFE and
//   U+FFFF                     -> \u202E style
//   a byte that is not UTF-8   -> \xNN
// Everything else stays as it is.
#include <string>
#include <string_view>

namespace st {

enum class Tabs { Keep, Show };

std::string visible_text(std::string_view utf8, Tabs tabs = Tabs::Keep);

}  // namespace st
