#pragma once
// The site window's table: one row per device of the site, in file order,
// with what the file says about it (name, sensor kind, address, port,
// edition, notes) and what its last check found (lamp, serial number,
// duration, tries, reason). The file's columns are edited in place, with
// the main window's checks: the address is normalised as typed and the
// address and port cells are coloured valid or invalid; a name already
// used is refused. While a run is on, the table is locked.
#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <optional>
#include <vector>

#include "engine/check_record.h"
#include "engine/site_file.h"

namespace st::app {

// What a device's lamp shows.
enum class Lamp { NotRun, Running, Passed, PassedWithWarnings, Failed, Cancelled };
QColor lamp_colour(Lamp lamp);
// The lamp as words: "not run", "running", "passed", "failed", "cancelled".
QString lamp_text(Lamp lamp);
Lamp lamp_of(Verdict verdict);
// A small filled circle in the lamp's colour.
QIcon lamp_icon(Lamp lamp);

struct SiteRow {
    SiteDevice device;
    Lamp lamp = Lamp::NotRun;
    // The last check's record; none before the device ran, and none once
    // its sensor, address, port or edition changed: a result is shown
    // only for the device as it was tested.
    std::optional<CheckRecord> record;
    // The record came from the results file, of a run before the site was
    // opened.
    bool earlier = false;
    // A result in the results file that is not of the device as the row
    // stands (the file was edited since): shown as invalid, never counted.
    std::optional<CheckRecord> outdated;
};

class SiteTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Name,
        Sensor,
        Address,
        Port,
        Edition,
        Result,
        Serial,
        Duration,
        Tries,
        Reason,
        Notes,
        Tested,
        ColumnCount
    };
    // What the sort proxy compares: numbers as numbers, lamps in their order.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit SiteTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const std::vector<SiteRow>& rows() const { return rows_; }
    const SiteRow& row(int r) const { return rows_[static_cast<size_t>(r)]; }
    std::vector<SiteDevice> devices() const;
    // Replaces every row (results gone).
    void set_devices(std::vector<SiteDevice> devices);
    // Inserts `device` at `at` under a name not used yet (its own, else
    // with " 2", " 3", ... added), as a device of no line of the file (its
    // line 0); returns the row.
    int insert_device(int at, SiteDevice device);
    // The line of each row's device in the file just written, row by row.
    void set_lines(const std::vector<int>& lines);
    void remove_rows(std::vector<int> rows);
    // A row as it is, put back or taken out whole (its result with it), for
    // undoing and redoing an edit.
    void insert_row(int at, SiteRow row);
    SiteRow take_row(int at);
    void replace_row(int at, SiteRow row);
    // The row of the device called `name`, or -1.
    int row_named(const std::string& name) const;
    // A name not used by any row: `base`, else "base 2", "base 3", ...
    // (names compared as the site file compares them, same_name()).
    std::string unused_name(const std::string& base) const;

    void set_lamp(int row, Lamp lamp);
    void set_record(int row, const CheckRecord& record);
    // A result kept from an earlier run (the results file): the row's own
    // when it is of the device as the row stands, else shown as outdated.
    void set_kept_record(int row, const CheckRecord& record);
    // The lamp back to what the row's record says (a device that waited
    // for its turn in a run that was stopped).
    void show_last_result(int row);
    // While locked nothing can be edited.
    void set_locked(bool locked) { locked_ = locked; }
    bool locked() const { return locked_; }

signals:
    // An edit was refused; `why` says why in a sentence.
    void editRefused(const QString& why);
    // The devices changed (an edit, an insertion, a removal).
    void devicesEdited();
    // A cell edit was taken into `row`; `before` is the row as it was.
    void rowEdited(int row, const st::app::SiteRow& before);

private:
    bool apply_edit(const QModelIndex& index, const QVariant& value);
    static QString tested_text(const SiteRow& row);
    static QString tested_tooltip(const SiteRow& row);
    void row_changed(int row);
    // The row's device was changed where it decides what is tested.
    void clear_result(int row);
    // Whether a row other than `except` has the name (same_name()).
    bool name_used(const std::string& name, int except = -1) const;
    std::vector<SiteRow> rows_;
    bool locked_ = false;
};

}  // namespace st::app
