// The site window's layout: columns and rows fitted to what they show, the
// window kept on its screen, and what it remembers between runs.
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <algorithm>

#include "site_window.h"
#include "window_placement.h"

namespace st::app {

namespace {

const QString kGeometry = QStringLiteral("site window/geometry");
const QString kColumns = QStringLiteral("site window/columns");
const QString kSplitter = QStringLiteral("site window/splitter");
const QString kRecent = QStringLiteral("site window/recent sites");

}  // namespace

void SiteWindow::build_recent_menu(QMenu* file) {
    recent_menu = file->addMenu(QStringLiteral("Open &recent"));
    update_recent_menu();
}

void SiteWindow::update_recent_menu() {
    recent_menu->clear();
    const QStringList recent = window_settings()->value(kRecent).toStringList();
    for (const QString& path : recent) {
        QAction* open = recent_menu->addAction(path);
        connect(open, &QAction::triggered, this, [this, path] {
            if (!running() && settle_unsaved()) open_file(path);
        });
    }
    recent_menu->setEnabled(!recent.isEmpty());
}

void SiteWindow::remember_recent(const QString& path) {
    const auto settings = window_settings();
    QStringList recent = settings->value(kRecent).toStringList();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > kRecentSites) recent.removeLast();
    settings->setValue(kRecent, recent);
    update_recent_menu();
}

// The rows as high as their text needs and the details pane a strip below
// them, so that a laptop's 1366 × 768 shows twenty rows and more; what the
// last run left is put back over that.
void SiteWindow::restore_layout() {
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    splitter->setChildrenCollapsible(false);
    splitter->setCollapsible(1, true);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({height() - 200, 200});
    for (int c = 0; c < SiteTableModel::ColumnCount; ++c) {
        table->setColumnWidth(c, table->horizontalHeader()->sectionSizeHint(c));
    }
    const auto settings = window_settings();
    if (settings->contains(kGeometry)) restoreGeometry(settings->value(kGeometry).toByteArray());
    if (settings->contains(kSplitter)) splitter->restoreState(settings->value(kSplitter).toByteArray());
    if (settings->contains(kColumns)) {
        table->horizontalHeader()->restoreState(settings->value(kColumns).toByteArray());
        // the widths come back, the rows stay in file order
        table->sortByColumn(-1, Qt::AscendingOrder);
    }
}

void SiteWindow::save_layout() const {
    const auto settings = window_settings();
    settings->setValue(kGeometry, saveGeometry());
    settings->setValue(kSplitter, splitter->saveState());
    settings->setValue(kColumns, table->horizontalHeader()->saveState());
}

// Each column at least as wide as its header and what it shows (up to
// kMaxFittedColumn); a column the user made wider stays so.
void SiteWindow::fit_columns() {
    QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < SiteTableModel::ColumnCount; ++c) {
        if (header->isSectionHidden(c) || c == SiteTableModel::ColumnCount - 1) continue;
        const int wanted = std::min(
            std::max(static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(c), header->sectionSizeHint(c)),
            kMaxFittedColumn);
        if (header->sectionSize(c) < wanted) header->resizeSection(c, wanted);
    }
}

void SiteWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) fit_on_screen(this);
}

}  // namespace st::app
