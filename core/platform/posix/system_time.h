#pragma once
// The system's names of time zones.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace st::sys {

// The zone's abbreviation at `when` ("CEST"), as the time zone database
// has it.
inline QString zone_abbreviation(const QTimeZone& zone, const QDateTime& when) { return zone.abbreviation(when); }

}  // namespace st::sys
