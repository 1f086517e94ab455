/*
 * Undoes and redoes table edits by moving rows between the model and the command, so the command
 * holds what the model does not. An edit swaps one row; an insertion or removal puts its rows in
 * or takes them out.
 */
#include "site_edits.h"

#include <utility>

#include "common/visible_text.h"

namespace st::app {

RowEditCommand::RowEditCommand(SiteTableModel* model, int row, SiteRow before)
    : model_(model), row_(row), other_(std::move(before)) {
    setText(QStringLiteral("edit of %1")
                .arg(QString::fromStdString(visible_text(model_->row(row_).device.name, Tabs::Show))));
}

void RowEditCommand::undo() {
    SiteRow now = model_->row(row_);
    model_->replace_row(row_, std::move(other_));
    other_ = std::move(now);
}

void RowEditCommand::redo() {
    if (std::exchange(done_, false)) return;
    undo();  // the same swap the other way
}

RowsCommand::RowsCommand(SiteTableModel* model, Kind kind, std::vector<PlacedRow> rows, const QString& text)
    : model_(model), kind_(kind), rows_(std::move(rows)) {
    setText(text);
}

void RowsCommand::put_in() {
    // Ascending order makes each position right when its turn comes: with rows 2 and 5, row 5
    // counts on row 2 being back.
    for (PlacedRow& p : rows_) model_->insert_row(p.at, std::move(p.row));
}

void RowsCommand::take_out() {
    // Last row first, so the positions still to come do not shift.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) it->row = model_->take_row(it->at);
}

void RowsCommand::undo() {
    if (kind_ == Kind::Inserted) {
        take_out();
    } else {
        put_in();
    }
}

void RowsCommand::redo() {
    if (std::exchange(done_, false)) return;
    if (kind_ == Kind::Inserted) {
        put_in();
    } else {
        take_out();
    }
}

}  // namespace st::app
