#pragma once
// The system's names of time zones.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace st::sys {

// Windows names zones in words ("W. Europe Daylight Time"), not by
// abbreviations; such a name is none, and a report gives the offset alone.
inline QString zone_abbreviation(const QTimeZone& zone, const QDateTime& when) {
    const QString name = zone.abbreviation(when);
    return name.contains(u' ') ? QString() : name;
}

}  // namespace st::sys
