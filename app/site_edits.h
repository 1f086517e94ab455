#pragma once
// The site table's edits as undoable steps: a cell edited, rows put in (a
// device added, duplicates) and rows taken out (a delete). Each is done
// already when it is pushed on the window's undo stack, so its first redo
// does nothing; undo and redo move whole rows, their last results with
// them, and a result that came in since stays with its row.
#include <QString>
#include <QUndoCommand>
#include <vector>

#include "site_table_model.h"

namespace st::app {

// A row at the position it has with all rows of its step in place.
struct PlacedRow {
    int at = 0;
    SiteRow row;
};

class RowEditCommand : public QUndoCommand {
public:
    // `row` was `before` until the edit that made it what the model holds now.
    RowEditCommand(SiteTableModel* model, int row, SiteRow before);
    void undo() override;
    void redo() override;

private:
    SiteTableModel* model_;
    int row_;
    SiteRow other_;  // the state the next undo or redo puts back
    bool done_ = true;
};

class RowsCommand : public QUndoCommand {
public:
    enum class Kind { Inserted, Removed };
    // `rows` in ascending positions, as they are in the model after an
    // insertion or were before a removal.
    RowsCommand(SiteTableModel* model, Kind kind, std::vector<PlacedRow> rows, const QString& text);
    void undo() override;
    void redo() override;

private:
    void put_in();
    void take_out();
    SiteTableModel* model_;
    Kind kind_;
    std::vector<PlacedRow> rows_;
    bool done_ = true;
};

}  // namespace st::app
