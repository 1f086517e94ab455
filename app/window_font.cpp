/*
 * Settles which fonts the window can use: ensure_tahoma looks for the design family, and
 * fallback_fonts lists the candidates to measure without it.
 */
#include "window_font.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>

namespace st::app {

bool ensure_tahoma(const QString& wine_font_file) {
    // The first call decides for the whole process; a later call with another path gets the same
    // answer.
    static const bool available = [&] {
        if (QFontDatabase::hasFamily(kDesignFamily)) return true;
        if (!QFileInfo::exists(wine_font_file)) return false;
        // A file can load and still not provide the family, so both are checked.
        return QFontDatabase::addApplicationFont(wine_font_file) >= 0 && QFontDatabase::hasFamily(kDesignFamily);
    }();
    return available;
}

std::vector<QFont> fallback_fonts() {
    // The system's sans-serif first (on Debian DejaVu Sans, wide), then the
    // narrow cuts that keep the design size longer.
    QStringList families;
    families << QFontInfo(QFont(QStringLiteral("Sans Serif"))).family();
    for (const char* narrow : {"DejaVu Sans Condensed", "Liberation Sans Narrow", "Liberation Sans", "Noto Sans"}) {
        if (QFontDatabase::hasFamily(narrow) && !families.contains(narrow)) families << narrow;
    }
    std::vector<QFont> fonts;
    // Size is the outer loop: every family at 11 px comes before any at 10.
    for (int px = kDesignPixelSize; px >= kMinPixelSize; --px) {
        for (const QString& family : families) {
            QFont font(family);
            font.setPixelSize(px);
            fonts.push_back(font);
        }
    }
    return fonts;
}

}  // namespace st::app
