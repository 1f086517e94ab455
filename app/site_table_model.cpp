/*
 * Holds the site's rows, each a device with its lamp and last result, and presents them as a
 * table. A cell edit runs from setData through apply_edit, which checks and stores it, and ends in
 * rowEdited with the row as it was, from which an undo step can be made. Results come in through
 * set_record and set_kept_record, and a result stays with its row only while tested_as says that
 * it fits the device. The functions that insert, take out or replace rows announce devicesEdited;
 * those that only change results or lamps do not.
 */
#include "site_table_model.h"

#include "engine/commissioning_report.h"

#include <QDateTime>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <optional>

#include "checks.h"
#include "common/serial_line.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "engine/report_files.h"
#include "main_window.h"

namespace st::app {

QColor lamp_colour(Lamp lamp) {
    switch (lamp) {
        case Lamp::NotRun: return QColor(190, 190, 190);
        case Lamp::Running: return QColor(255, 255, 0);
        case Lamp::Passed: return QColor(0, 255, 0);
        case Lamp::PassedWithWarnings: return QColor(255, 176, 0);  // amber
        case Lamp::Failed: return QColor(255, 0, 0);
        case Lamp::Cancelled: return QColor(90, 90, 90);
    }
    // Reached only by a value outside the enumerators; the colour is then an invalid one.
    return {};
}

QString lamp_text(Lamp lamp) {
    switch (lamp) {
        case Lamp::NotRun: return QStringLiteral("not run");
        case Lamp::Running: return QStringLiteral("running");
        case Lamp::Passed: return QStringLiteral("passed");
        case Lamp::PassedWithWarnings: return QStringLiteral("passed with warnings");
        case Lamp::Failed: return QStringLiteral("failed");
        case Lamp::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

Lamp lamp_of(st::Verdict verdict) {
    switch (verdict) {
        case st::Verdict::Pass: return Lamp::Passed;
        case st::Verdict::PassWithWarnings: return Lamp::PassedWithWarnings;
        case st::Verdict::Fail: return Lamp::Failed;
        case st::Verdict::Cancelled: return Lamp::Cancelled;
        case st::Verdict::NotRun: return Lamp::NotRun;
    }
    // A value outside the enumerators counts as failed, so that it can never show as passed.
    return Lamp::Failed;
}

QIcon lamp_icon(Lamp lamp) {
    QPixmap pixmap(14, 14);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(lamp_colour(lamp));
    // The inset of 1.5 on a 14 pixel square leaves room for the outline, which is drawn half
    // outside the circle's edge.
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return QIcon(pixmap);
}

namespace {

// "10:09:10" today, else "2026-05-16 10:09:10", in the machine's zone.
QString start_text(const CheckRecord& record) {
    const QDateTime start =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(record.start.time_since_epoch()).count())
            .toLocalTime();
    // Both dates are local ones, so "today" changes at the machine's midnight, not at that of UTC.
    const bool today = start.date() == QDate::currentDate();
    return start.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "light sensor at 127.0.0.1:9000, standard"
QString tested_device(const CheckRecord& record) {
    return QString::fromStdString(
        visible_text(record.selector_entry + " at " + endpoint_text(record) + ", " + edition_text(record.extended)));
}

}  // namespace

// Where and when the row's result was had, "127.0.0.1:80 · 10:09:10": the
// endpoint its check contacted and its start; marked when it is from an earlier run, or no
// longer the row's.
QString SiteTableModel::tested_text(const SiteRow& r) {
    // An outdated result goes before a record, as it does in tested_tooltip, so the cell and its
    // tip speak of the same check.
    if (r.outdated) {
        return QStringLiteral("invalid: tested as %1 at %2; the row has changed since")
            .arg(tested_device(*r.outdated), start_text(*r.outdated));
    }
    // A check that never started has no start time to show.
    if (!r.record || !r.record->started) return {};
    const QString at = QString::fromStdString(visible_text(endpoint_text(*r.record))) + QStringLiteral(" \u00b7 ") +
                       start_text(*r.record);
    return r.earlier ? at + QStringLiteral(" (earlier run)") : at;
}

QString SiteTableModel::tested_tooltip(const SiteRow& r) {
    const CheckRecord* record = r.outdated ? &*r.outdated : r.record ? &*r.record : nullptr;
    if (record == nullptr || !record->started) return {};
    // The tip gives the start in UTC, the cell in local time.
    QString text =
        tested_device(*record) + QStringLiteral(", started ") + QString::fromStdString(iso8601_utc(record->start));
    if (r.outdated) text += QStringLiteral("; the row has changed since, so the result does not count");
    if (r.earlier) text += QStringLiteral("; kept in the site's results file");
    return text;
}

SiteTableModel::SiteTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int SiteTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows; columnCount follows the
    // same rule.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SiteTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant SiteTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order has to follow the column enumeration, since a section number indexes this array
    // directly.
    static const char* const kHeaders[ColumnCount] = {"Name",    "Sensor", "Address",    "Port",
                                                      "Edition", "Lamp",   "Serial no.", "Duration",
                                                      "Tries",   "Reason", "Notes",      "Tested"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

Qt::ItemFlags SiteTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // A locked table stays readable and selectable but offers no editor; setData checks the lock
    // again for callers that do not ask for the flags.
    if (!index.isValid() || locked_) return f;
    switch (index.column()) {
        case Name:
        case Sensor:
        case Address:
        case Port:
        case Edition:
        case Notes: return f | Qt::ItemIsEditable;
        default: return f;
    }
}

QVariant SiteTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const SiteRow& r = row(index.row());
    const SiteDevice& d = r.device;
    const CheckRecord* record = r.record ? &*r.record : nullptr;
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // device texts are shown visibly: a control character from a device
    // or a file becomes a symbol, never a missing glyph
    const auto shown = [](const std::string& s) { return QString::fromStdString(visible_text(s, Tabs::Show)); };
    const int column = index.column();

    // Three roles share the cell values: display gives readable text, edit the raw value, and sort
    // a number where the text would order wrongly, as "10" before "9".
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == SortRole) {
        switch (column) {
            case Name: return role == Qt::DisplayRole ? shown(d.name) : text(d.name);
            case Sensor:
                // the list's item index, where the kind meets the editor's combo box
                if (role == Qt::EditRole) return index_of(d.kind);
                return QString(routine_info(d.kind).selector_entry);
            case Address: return text(d.ip);
            case Port: return text(d.port);
            case Edition: return QString::fromUtf8(edition_text(d.extended));
            // Sorting follows the order of the Lamp enumerators, not the alphabet.
            case Result: return role == SortRole ? QVariant(static_cast<int>(r.lamp)) : QVariant(lamp_text(r.lamp));
            case Serial: return record ? shown(record->serial_number) : QString();
            case Duration:
                // A row without a started check sorts as -1, below even a duration of 0. It is a
                // long long like the real durations, so the sort compares equal types.
                if (!record || !record->started) return role == SortRole ? QVariant(-1LL) : QVariant(QString());
                if (role == SortRole) return static_cast<qlonglong>(record->duration.count());
                return QString::fromStdString(duration_words(record->duration));
            case Tries:
                if (!record || !record->started) return role == SortRole ? QVariant(-1) : QVariant(QString());
                return role == SortRole ? QVariant(record->tries) : QVariant(QString::number(record->tries));
            case Reason:
                if (!record) return QString();
                // a cancelled device as its report says, a failure in a
                // technician's words, a pass with warnings by its warnings
                if (record->verdict == st::Verdict::PassWithWarnings) return shown(warning_words(*record));
                return shown(record->verdict == st::Verdict::Cancelled ? record->failure_line : record->reason);
            case Notes: return role == Qt::DisplayRole ? shown(d.notes) : text(d.notes);
            case Tested: return tested_text(r);
            default: return {};
        }
    }
    if (column == Result) {
        if (role == Qt::DecorationRole) return lamp_icon(r.lamp);
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) return lamp_text(r.lamp);
    }
    if (role == Qt::BackgroundRole) {
        // the address and port cells coloured as the main window's entries
        // a serial port with its settings stands in the address, and takes no port
        std::string error;
        // For a serial endpoint the rule for the port turns round: an empty port is valid and a
        // filled one is coloured invalid.
        const bool serial = is_serial_endpoint(d.ip);
        if (column == Address) {
            const bool valid = serial ? parse_serial_endpoint(d.ip, error).has_value() : is_valid_ip(d.ip);
            return valid ? colour_valid : colour_invalid;
        }
        if (column == Port) return (serial ? d.port.empty() : is_valid_port(d.port)) ? colour_valid : colour_invalid;
    }
    // The backgrounds are fixed colours, so the text colour is fixed too; the palette's own might
    // be light.
    if (role == Qt::ForegroundRole && (column == Address || column == Port)) return QColor(Qt::black);
    // The cell gives the reason in a technician's words, the tip the failure line of the report.
    if (role == Qt::ToolTipRole && column == Reason && record) return shown(record->failure_line);
    if (role == Qt::ToolTipRole && column == Tested) return tested_tooltip(r);
    if (role == Qt::ForegroundRole && column == Tested && (r.earlier || r.outdated)) return QColor(110, 110, 110);
    return {};
}

bool SiteTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || locked_ || index.row() >= rowCount()) return false;
    // A copy of the whole row, taken before the edit, because apply_edit may also clear the result
    // and undo has to bring that back.
    const SiteRow before = row(index.row());
    if (!apply_edit(index, value)) return false;
    // Comes after apply_edit's own dataChanged and devicesEdited, and only when the edit was
    // taken.
    emit rowEdited(index.row(), before);
    return true;
}

// Returns false, with the row untouched, when the edit is refused or a name or sensor is the one
// already there. The early returns skip the signals at the end, so no undo step comes of them.
bool SiteTableModel::apply_edit(const QModelIndex& index, const QVariant& value) {
    SiteDevice& d = rows_[static_cast<size_t>(index.row())].device;
    const std::string typed = value.toString().toStdString();
    switch (index.column()) {
        case Name: {
            const std::string name = typed;
            if (name == d.name) return false;
            if (name.empty()) {
                emit editRefused(QStringLiteral("A device needs a name."));
                return false;
            }
            if (const auto hidden = first_hidden_character(name)) {
                emit editRefused(QStringLiteral("The name holds %1, a control or invisible character.")
                                     .arg(QString::fromStdString(code_point_text(*hidden))));
                return false;
            }
            // The row itself is left out, so that a name which same_name counts as equal to the
            // row's old one can still be typed.
            if (name_used(name, index.row())) {
                emit editRefused(QStringLiteral("The name '%1' is already used.").arg(QString::fromStdString(name)));
                return false;
            }
            d.name = name;
            break;
        }
        case Sensor: {
            // The editor hands over the item index that data() gave for the edit role; an index
            // without a kind changes nothing.
            const std::optional<Kind> kind = kind_at(value.toInt());
            if (!kind || *kind == d.kind) return false;
            d.kind = *kind;
            // as in the main window, picking a kind fills in its port
            d.port = default_port_for(*kind);
            break;
        }
        case Address: {
            // normalised as the main window's entry normalises it; a text
            // that is no address stays as typed, coloured invalid
            const std::string normalised = normalize_ip(typed);
            d.ip = normalised != "0" ? normalised : typed;
            break;
        }
        case Port:
            d.port = typed;
            d.port_left_empty = false;  // typed: written as typed
            break;
        // Only the exact text "extended" selects that edition; any other text means standard.
        case Edition: d.extended = typed == "extended"; break;
        case Notes: d.notes = typed; break;
        default: return false;
    }
    const SiteRow& changed = row(index.row());
    // Checked after the change, against the new device: an edit that makes the record's check a
    // different one drops the result, while one that tested_as does not mind keeps it. A row with
    // only an outdated result keeps that.
    if (changed.record && !tested_as(*changed.record, d)) clear_result(index.row());
    row_changed(index.row());
    emit devicesEdited();
    return true;
}

std::vector<SiteDevice> SiteTableModel::devices() const {
    std::vector<SiteDevice> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) out.push_back(r.device);
    return out;
}

// Replaces all rows within one model reset, and every result goes with them. No devicesEdited is
// emitted, so filling the table this way does not announce an edit.
void SiteTableModel::set_devices(std::vector<SiteDevice> devices) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(devices.size());
    for (auto& d : devices) rows_.push_back(SiteRow{std::move(d), Lamp::NotRun, std::nullopt, false, std::nullopt});
    endResetModel();
}

// Counts up from 2 until a name is free: with "Roof" and "Roof 2" taken, "Roof" becomes "Roof 3".
std::string SiteTableModel::unused_name(const std::string& base) const {
    if (!name_used(base)) return base;
    for (int n = 2;; ++n) {
        const std::string candidate = base + " " + std::to_string(n);
        if (!name_used(candidate)) return candidate;
    }
}

// Compares through same_name, so what counts as the same name is decided there; `except` is a row
// index to pass over.
bool SiteTableModel::name_used(const std::string& name, int except) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (static_cast<int>(i) != except && same_name(rows_[i].device.name, name)) return true;
    }
    return false;
}

// Goes by position, so the lines must be in row order; rows beyond the end of a shorter list keep
// theirs.
void SiteTableModel::set_lines(const std::vector<int>& lines) {
    for (size_t i = 0; i < rows_.size() && i < lines.size(); ++i) rows_[i].device.line = lines[i];
}

// Adds a device as a new row without a result. The position is clamped, so a too large one
// appends, and the position really used is returned. The name may come out changed by unused_name.
int SiteTableModel::insert_device(int at, SiteDevice device) {
    at = std::clamp(at, 0, rowCount());
    device.name = unused_name(device.name);
    device.line = 0;
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, SiteRow{std::move(device), Lamp::NotRun, std::nullopt, false, std::nullopt});
    endInsertRows();
    emit devicesEdited();
    return at;
}

void SiteTableModel::remove_rows(std::vector<int> rows) {
    // From the bottom up, so that an erased row does not shift those still to go: with 1 and 3,
    // row 3 goes first and 1 is still row 1.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // A position given twice would otherwise also remove the row that moved up into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    bool removed = false;
    for (const int r : rows) {
        if (r < 0 || r >= rowCount()) continue;
        beginRemoveRows({}, r, r);
        rows_.erase(rows_.begin() + r);
        endRemoveRows();
        removed = true;
    }
    // One signal for the whole set, and none when no position was in range.
    if (removed) emit devicesEdited();
}

// Unlike insert_device this takes the row as it is, with its name, line and result, so that undo
// and redo restore exactly what was taken out.
void SiteTableModel::insert_row(int at, SiteRow row) {
    at = std::clamp(at, 0, rowCount());
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
    emit devicesEdited();
}

// The position must be that of an existing row; unlike in insert_row it is not clamped. The row is
// moved out before the erase, so the caller gets its result as well.
SiteRow SiteTableModel::take_row(int at) {
    beginRemoveRows({}, at, at);
    SiteRow taken = std::move(rows_[static_cast<size_t>(at)]);
    rows_.erase(rows_.begin() + at);
    endRemoveRows();
    emit devicesEdited();
    return taken;
}

void SiteTableModel::replace_row(int at, SiteRow row) {
    if (at < 0 || at >= rowCount()) return;
    rows_[static_cast<size_t>(at)] = std::move(row);
    row_changed(at);
    emit devicesEdited();
}

// Compares exactly, not through same_name as name_used does; -1 means that no row has the name.
int SiteTableModel::row_named(const std::string& name) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].device.name == name) return static_cast<int>(i);
    }
    return -1;
}

// Changes the lamp alone. The record stays, so show_last_result can bring back the lamp that
// belongs to it.
void SiteTableModel::set_lamp(int row, Lamp lamp) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<size_t>(row)].lamp = lamp;
    row_changed(row);
}

// A new result replaces everything known before: the mark of an earlier run and an outdated result
// both go, and the lamp follows the verdict.
void SiteTableModel::set_record(int row, const CheckRecord& record) {
    if (row < 0 || row >= rowCount()) return;
    SiteRow& r = rows_[static_cast<size_t>(row)];
    r.record = record;
    r.earlier = false;
    r.outdated.reset();
    r.lamp = lamp_of(record.verdict);
    row_changed(row);
}

void SiteTableModel::set_kept_record(int row, const CheckRecord& record) {
    if (row < 0 || row >= rowCount()) return;
    SiteRow& r = rows_[static_cast<size_t>(row)];
    // A kept result counts only if it was had with the device as the row has it now. Otherwise it
    // is stored as outdated, for the Tested column to mention, and neither the lamp nor the record
    // changes.
    if (tested_as(record, r.device)) {
        r.record = record;
        r.earlier = true;
        r.lamp = lamp_of(record.verdict);
    } else {
        r.outdated = record;
    }
    row_changed(row);
}

void SiteTableModel::show_last_result(int row) {
    if (row < 0 || row >= rowCount()) return;
    SiteRow& r = rows_[static_cast<size_t>(row)];
    // Sets the lamp back from a passing state such as running to what the record says, or to not
    // run without one.
    r.lamp = r.record ? lamp_of(r.record->verdict) : Lamp::NotRun;
    row_changed(row);
}

// Emits nothing and does not check the row; the caller passes an existing one and announces the
// change, as apply_edit does through row_changed.
void SiteTableModel::clear_result(int row) {
    SiteRow& r = rows_[static_cast<size_t>(row)];
    r.record.reset();
    r.outdated.reset();
    r.earlier = false;
    r.lamp = Lamp::NotRun;
}

// Reports the whole row, because one change can reach many columns: a new address may empty the
// lamp, duration and reason cells too.
void SiteTableModel::row_changed(int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); }

}  // namespace st::app
