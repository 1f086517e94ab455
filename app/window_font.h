#pragma once
// The window's font. The design uses Tahoma at 8 pt (11 px). Where Tahoma
// is not installed, Wine's metric-compatible Tahoma (Debian's fonts-wine,
// which installs outside the font path) is loaded from its file; where that
// is missing too, the window measures fallbacks until every text fits.
#include <QFont>
#include <QString>
#include <vector>

namespace st::app {

inline constexpr int kDesignPixelSize = 11;
// Smaller than this is too hard to read.
inline constexpr int kMinPixelSize = 9;
inline constexpr const char* kDesignFamily = "Tahoma";

// Whether Tahoma can be used, after trying to load Wine's copy from
// `wine_font_file` (once per process).
bool ensure_tahoma(const QString& wine_font_file = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));

// Installed sans-serif fonts to try when Tahoma is not used, the most
// legible first: each family at the design size, then one pixel smaller, and
// so on down to 9 px.
std::vector<QFont> fallback_fonts();

}  // namespace st::app
