/*
 * Builds the status text from one progress report and a given time, keeping no state of its own.
 * status_text appends the parts the report carries, and duration_text formats both of its times.
 */
#include "status_line.h"

namespace st::app {

QString duration_text(std::chrono::milliseconds duration) {
    const long long total = std::max<long long>(0, duration.count()) / 1000;
    const long long hours = total / 3600;
    // For 3725 s the total is 62 minutes, so 62 % 60 leaves 2 and the text is 1:02:05.
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QChar('0'));
}

QString status_text(const Progress& progress, Progress::Clock::time_point now) {
    using std::chrono::ceil;
    using std::chrono::floor;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const QString separator = QStringLiteral(" \u00b7 ");
    QString text = QString::fromUtf8(phase_text(progress.phase));
    if (progress.protocol != nullptr) text += separator + QString::fromUtf8(progress.protocol);
    if (progress.try_number > 0 && progress.tries > 0) {
        text += separator + QStringLiteral("try %1 of %2").arg(progress.try_number).arg(progress.tries);
    }
    // A default time point means that no start was reported.
    if (progress.started != Progress::Clock::time_point{}) {
        text += separator + duration_text(floor<seconds>(now - progress.started));
    }
    if (progress.latest_end != Progress::Clock::time_point{} && progress.phase != Phase::Finished) {
        // Once the bound has passed, the time left stays at zero; 1.2 s left shows as 0:02.
        const auto left = progress.latest_end > now ? ceil<seconds>(progress.latest_end - now) : seconds{0};
        text += separator + QStringLiteral("at most %1 left").arg(duration_text(milliseconds(left)));
    }
    return text;
}

}  // namespace st::app
