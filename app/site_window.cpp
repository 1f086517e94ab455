/*
 * Lets the user edit a site's devices in a table, check them on a worker thread, and save or
 * export what was found. The model's rows are the shared state: edits, undo commands, run results,
 * the detail panes and the exports read or change them, while the table sees them through a
 * sorting and filtering proxy, so its indexes are mapped back before use. A run copies the chosen
 * devices, locks the table, takes results back by device name through queued signals, and unlocks
 * when it ends. Unsaved edits and unexported results are tracked apart, and both are put to the
 * user before New, the Open dialog and closing go on.
 */
#include "site_window.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

#include "checks.h"
#include "commissioning_pdf.h"
#include "common/saved_file.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "engine/report_files.h"
#include "engine/reports.h"
#include "engine/site_file.h"
#include "main_window.h"
#include "site_edits.h"
#include "traffic_window.h"
#include "version.h"

namespace st::app {

namespace {

// "0:07", "12:34", "1:02:03".
QString clock_text(std::chrono::milliseconds ms) {
    // Rounds to the nearest second, so 1499 ms gives 1 and 1500 ms gives 2; a negative time is
    // shown as zero.
    const long long s = std::max(0LL, static_cast<long long>((ms.count() + 500) / 1000));
    // From an hour on the minutes are taken modulo 60 and padded: 3723 s gives 1, 62 % 60 = 2 and
    // 3, shown as "1:02:03".
    if (s >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QChar('0'))
            .arg(s % 60, 2, 10, QChar('0'));
    }
    // Below an hour the minutes need no modulo and are not padded: 754 s gives "12:34".
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// The sensor kind and the edition are picked from their lists; the other
// columns are typed.
class SiteItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Both lists are plain combo boxes; setEditorData() and setModelData() recognise them by that
    // type and look at the column only to choose between a position and a text.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.column() == SiteTableModel::Sensor) {
            auto* combo = new QComboBox(parent);
            // The position in this list is the value exchanged with the model, so the entries must
            // stay in the order of kKinds; sorting them would store another kind than the one
            // picked.
            for (const Kind kind : kKinds) combo->addItem(routine_info(kind).selector_entry);
            return combo;
        }
        if (index.column() == SiteTableModel::Edition) {
            auto* combo = new QComboBox(parent);
            // Here the words themselves are exchanged with the model, so changing one changes what
            // setData() receives, not just what is shown.
            combo->addItems({QStringLiteral("standard"), QStringLiteral("extended")});
            return combo;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            if (index.column() == SiteTableModel::Sensor) {
                combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
            } else {
                // The list is not editable, so a text that matches neither entry leaves the first
                // one chosen.
                combo->setCurrentText(index.data(Qt::EditRole).toString());
            }
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The result of setData() is not looked at: a refused edit is reported through the
            // model's editRefused signal, which the window shows in its status bar.
            model->setData(index,
                           index.column() == SiteTableModel::Sensor ? QVariant(combo->currentIndex())
                                                                    : QVariant(combo->currentText()),
                           Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

// The filter box matches the name, the sensor kind, the address and the
// lamp's words, ignoring case.
class SiteFilterProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Blanks around the text do not count, so a box holding only spaces filters nothing. The
    // filter has to be invalidated by hand, as the proxy cannot know that text_ changed.
    void set_text(const QString& text) {
        text_ = text.trimmed();
        invalidateFilter();
    }

protected:
    // Compares with the displayed text of the source model, so what matches is what the user can
    // read; one matching column is enough to keep the row.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (text_.isEmpty()) return true;
        for (const int column :
             {SiteTableModel::Name, SiteTableModel::Sensor, SiteTableModel::Address, SiteTableModel::Result}) {
            const QString shown = sourceModel()->index(row, column, parent).data(Qt::DisplayRole).toString();
            if (shown.contains(text_, Qt::CaseInsensitive)) return true;
        }
        return false;
    }

private:
    QString text_;
};

// The commissioning report's fields, in the form's order: the label, the
// report's text the field fills, and whether it takes several lines.
struct ReportFieldForm {
    const char* label;
    std::string CommissioningReport::*member;
    bool several_lines;
};
// Drives the form, its clearing and the filling of the report alike, so a row added here needs no
// further code there. The last value decides whether ReportField gets its `line` or its `text`
// widget.
const ReportFieldForm kReportFields[] = {
    {"Site name:", &CommissioningReport::title, false},   {"Technician:", &CommissioningReport::technician, false},
    {"Location:", &CommissioningReport::location, false}, {"Work order:", &CommissioningReport::work_order, false},
    {"Notes:", &CommissioningReport::notes, true},
};

// Used to build the record of a device that was not run, so that it still names the kind, address,
// port and edition it stands for.
CheckRequest request_of(const SiteDevice& d) {
    CheckRequest r;
    r.kind = d.kind;
    r.ip_text = d.ip;
    r.port_text = d.port;
    r.extended = d.extended;
    return r;
}

}  // namespace

SiteWindow::SiteWindow(MainWindow* main_window, QWidget* parent) : QMainWindow(parent), main_window_(main_window) {
    // Signals to and from the worker cross threads, so Qt copies their arguments into an event
    // queue and needs these types known to its meta-type system.
    qRegisterMetaType<SiteJob>();
    qRegisterMetaType<DeviceResult>();
    qRegisterMetaType<std::vector<DeviceResult>>();
    qRegisterMetaType<std::string>();
    resize(980, 640);

    // The order matters: build_views() places the table and filter box made here, build_menus()
    // attaches actions to the table and creates the undo stack, and connect_model() needs the
    // table's selection model and the handlers' targets.
    build_table();
    build_views();
    build_status_bar();
    build_menus();
    connect_model();
    start_worker();
    restore_layout();

    // An empty path makes this the untitled site. Both calls come last because they write to the
    // title field and to the actions made above.
    set_file({});
    update_actions();
}

void SiteWindow::build_table() {
    model = new SiteTableModel(this);
    auto* filter = new SiteFilterProxy(this);
    proxy = filter;
    proxy->setSourceModel(model);
    // Sorting on the displayed text would put "10" before "9"; this role supplies values that
    // compare in their own order.
    proxy->setSortRole(SiteTableModel::SortRole);
    table = new QTableView;
    // Setting the model also creates the selection model that connect_model() listens to; setting
    // another model later would leave those connections on the old one.
    table->setModel(proxy);
    table->setItemDelegate(new SiteItemDelegate(table));
    table->setSortingEnabled(true);
    // unsorted, in file order, until a header is clicked
    table->sortByColumn(-1, Qt::AscendingOrder);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // double-click opens the device in the main window; F2, a key or a
    // click on the selected cell edits it
    table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::AnyKeyPressed);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);

    filter_entry = new QLineEdit;
    filter_entry->setPlaceholderText(QStringLiteral("Filter: name, sensor, address, verdict"));
    filter_entry->setClearButtonEnabled(true);
    connect(filter_entry, &QLineEdit::textChanged, this, [filter](const QString& text) { filter->set_text(text); });
}

// The filter box and the table above, the selected device's report, traffic
// and the commissioning report's fields below.
void SiteWindow::build_views() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    report_view = new QPlainTextEdit;
    traffic_view = new QPlainTextEdit;
    for (QPlainTextEdit* view : {report_view, traffic_view}) {
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    traffic_view->setFont(fixed);

    auto* report_fields = new QWidget;
    build_report_fields(report_fields);

    details = new QTabWidget;
    details->addTab(report_view, QStringLiteral("Report"));
    details->addTab(traffic_view, QStringLiteral("Traffic"));
    details->addTab(report_fields, QStringLiteral("Commissioning report"));

    // The filter box and table were made without a parent; the layout takes them over here, and
    // the splitter and window own the rest.
    auto* top = new QWidget;
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->addWidget(filter_entry);
    top_layout->addWidget(table);
    splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(top);
    splitter->addWidget(details);
    setCentralWidget(splitter);
}

// Exactly one of the two widgets is set, as build_report_fields() sees to; with neither, this
// would dereference null. Blanks at both ends are cut, so a field of spaces counts as empty.
QString SiteWindow::ReportField::value() const {
    return (line != nullptr ? line->text() : text->toPlainText()).trimmed();
}

void SiteWindow::ReportField::clear() const {
    if (line != nullptr) line->clear();
    if (text != nullptr) text->clear();
}

// Makes one widget per row of kReportFields and remembers it with the report member it fills, then
// looks up the few fields the window also needs by name.
void SiteWindow::build_report_fields(QWidget* form_widget) {
    auto* form = new QFormLayout(form_widget);
    for (const ReportFieldForm& form_row : kReportFields) {
        ReportField field{form_row.member};
        if (form_row.several_lines) {
            field.text = new QPlainTextEdit;
            // Tab moves on to the next field instead of being typed into the notes.
            field.text->setTabChangesFocus(true);
            form->addRow(QString::fromUtf8(form_row.label), field.text);
        } else {
            field.line = new QLineEdit;
            form->addRow(QString::fromUtf8(form_row.label), field.line);
        }
        report_fields_.push_back(field);
    }
    const auto field_of = [this](std::string CommissioningReport::*member) {
        // The result of the search is dereferenced unchecked, so each member asked for below must
        // have a row in kReportFields.
        return *std::find_if(report_fields_.begin(), report_fields_.end(),
                             [member](const ReportField& f) { return f.member == member; });
    };
    // A one-line row has only `line` set and a several-line row only `text`; turning a row's
    // several_lines round means changing the pointer taken here too, or the entry is null.
    title_entry = field_of(&CommissioningReport::title).line;
    technician_entry = field_of(&CommissioningReport::technician).line;
    location_entry = field_of(&CommissioningReport::location).line;
    work_order_entry = field_of(&CommissioningReport::work_order).line;
    notes_entry = field_of(&CommissioningReport::notes).text;
}

void SiteWindow::build_status_bar() {
    progress_bar = new QProgressBar;
    // A range of 0 to 0 would make the bar show a busy animation, so an idle bar gets a maximum of
    // 1.
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("%v/%m"));
    progress_bar->setMaximumWidth(220);
    progress_label = new QLabel;
    statusBar()->addWidget(progress_bar);
    statusBar()->addWidget(progress_label, 1);

    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(kProgressTickMs);
    connect(progress_timer_, &QTimer::timeout, this, &SiteWindow::update_progress);
}

void SiteWindow::connect_model() {
    connect(model, &SiteTableModel::devicesEdited, this, [this] { set_modified(true); });
    // By the time the signal arrives the model already holds the new value, and push() calls the
    // command's redo() at once. The row as it was before goes along for undo.
    connect(model, &SiteTableModel::rowEdited, this,
            [this](int row, const SiteRow& before) { undo_stack->push(new RowEditCommand(model, row, before)); });
    connect(model, &SiteTableModel::editRefused, this,
            [this](const QString& why) { statusBar()->showMessage(why, 8000); });
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        show_details();
        update_actions();
    });
    // Lamps change through this signal too, and whether Re-run failed is enabled depends on them.
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { update_actions(); });
    // A model reset drops the selection without selectionChanged being emitted, so the panes would
    // go on showing a device of the old site.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        show_details();
        update_actions();
    });
    connect(table, &QAbstractItemView::doubleClicked, this, &SiteWindow::open_in_main_window);

    // The question is a replaceable function whose answer settle_unsaved() reads: Save, Discard,
    // and anything else as "stay". Closing the box counts as Cancel.
    ask_to_save = [this] {
        return QMessageBox::question(
            this, QStringLiteral("Unsaved changes"),
            QStringLiteral("The site %1 has changes that are not saved. Save them?").arg(report_title()),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    };
    ask_to_export = [this] {
        QString text = QStringLiteral(
                           "Results of the site %1 have not been exported. Export the commissioning "
                           "report?")
                           .arg(report_title());
        // An untitled site has no results file, so the sentence about one is left out for it.
        if (!results_path().isEmpty()) {
            text += QStringLiteral("\n\nEach result is also kept in %1.").arg(QFileInfo(results_path()).fileName());
        }
        return QMessageBox::question(this, QStringLiteral("Results not exported"), text,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    };
}

// The worker is created without a parent, since Qt refuses to move an object that has one. Once it
// lives in the other thread, its slot runs there and its signals are queued back to this one, so
// the handlers may touch widgets and the model.
void SiteWindow::start_worker() {
    worker_ = std::make_unique<SiteWorker>();
    worker_->moveToThread(worker_thread_.thread());
    connect(this, &SiteWindow::runRequested, worker_.get(), &SiteWorker::run);
    connect(worker_.get(), &SiteWorker::deviceStarted, this, &SiteWindow::on_started);
    connect(worker_.get(), &SiteWorker::deviceFinished, this, &SiteWindow::on_finished);
    connect(worker_.get(), &SiteWorker::runEnded, this, &SiteWindow::on_run_ended);
    worker_thread_.start("site run");
}

// After a normal close the worker was already told to stop and had a limited wait; when the window
// is deleted without closing, this is the first stop. Either way the thread has to end before the
// members it works with are destroyed.
SiteWindow::~SiteWindow() {
    // the stack's last signals come when the window is half gone
    undo_stack->disconnect(this);
    // unbounded on purpose: a stopped run ends within milliseconds
    stop_worker(-1);
}

void SiteWindow::build_menus() {
    // For slots without parameters: the checked flag that triggered() carries is dropped. Saving
    // needs an argument of its own and so goes through a lambda below.
    const auto make = [this](const QString& text, const QKeySequence& keys, void (SiteWindow::*slot)()) {
        auto* action = new QAction(text, this);
        if (!keys.isEmpty()) action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    action_new = make(QStringLiteral("&New"), QKeySequence::New, &SiteWindow::new_site);
    action_open = new QAction(QStringLiteral("&Open\u2026"), this);
    action_open->setShortcut(QKeySequence::Open);
    connect(action_open, &QAction::triggered, this, &SiteWindow::open_dialog);
    action_save = new QAction(QStringLiteral("&Save"), this);
    action_save->setShortcut(QKeySequence::Save);
    connect(action_save, &QAction::triggered, this, [this] { save_dialog(false); });
    action_save_as = new QAction(QStringLiteral("Save &As\u2026"), this);
    action_save_as->setShortcut(QKeySequence::SaveAs);
    connect(action_save_as, &QAction::triggered, this, [this] { save_dialog(true); });
    action_close = new QAction(QStringLiteral("&Close"), this);
    action_close->setShortcut(QKeySequence::Close);
    // Goes through closeEvent(), so the questions about unsaved and unexported work are asked here
    // too.
    connect(action_close, &QAction::triggered, this, &QWidget::close);

    action_add = make(QStringLiteral("&Add device"), QKeySequence(Qt::CTRL | Qt::Key_Insert), &SiteWindow::add_device);
    action_duplicate =
        make(QStringLiteral("D&uplicate"), QKeySequence(Qt::CTRL | Qt::Key_D), &SiteWindow::duplicate_selected);
    action_delete = make(QStringLiteral("&Delete"), QKeySequence::Delete, &SiteWindow::delete_selected);
    // the keys belong to the table, so that Delete in a text field deletes text
    for (QAction* a : {action_add, action_duplicate, action_delete}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        table->addAction(a);
    }

    action_run_all = make(QStringLiteral("Run &all"), QKeySequence(Qt::Key_F5), &SiteWindow::run_all);
    action_run_selected =
        make(QStringLiteral("Run &selected"), QKeySequence(Qt::CTRL | Qt::Key_F5), &SiteWindow::run_selected);
    action_rerun_failed =
        make(QStringLiteral("Re-run &failed"), QKeySequence(Qt::SHIFT | Qt::Key_F5), &SiteWindow::rerun_failed);
    // update_actions() enables this only during a run, so at other times Escape is not taken by
    // it.
    action_stop = make(QStringLiteral("S&top"), QKeySequence(Qt::Key_Escape), &SiteWindow::stop);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({action_new, action_open});
    build_recent_menu(file);
    file->addActions({action_save, action_save_as});
    file->addSeparator();
    file->addAction(action_close);
    // Besides the menu this creates undo_stack, which connect_model() and update_actions() use; it
    // therefore has to run before both.
    build_edit_menu();
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Devices"));
    edit->addActions({action_add, action_duplicate, action_delete});
    QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
    run->addActions({action_run_all, action_run_selected, action_rerun_failed});
    run->addSeparator();
    run->addAction(action_stop);
    QMenu* exports = menuBar()->addMenu(QStringLiteral("E&xport"));
    const struct {
        const char* text;
        Export kind;
    } export_entries[] = {
        {"JSON Lines\u2026", Export::JsonLines},
        {"JUnit XML\u2026", Export::JUnit},
        {"Report per device (folder)\u2026", Export::ReportFolder},
        {"Commissioning report (HTML)\u2026", Export::Html},
        {"Commissioning report (PDF)\u2026", Export::Pdf},
    };
    for (const auto& e : export_entries) {
        if (e.kind == Export::Html) exports->addSeparator();
        // Copied so that the lambda, which lives as long as the action, holds a value of its own
        // and not the local table's entry.
        const Export kind = e.kind;
        connect(exports->addAction(QString::fromUtf8(e.text)), &QAction::triggered, this,
                [this, kind] { export_dialog(kind); });
    }

    QToolBar* bar = addToolBar(QStringLiteral("Site"));
    // QMainWindow recognises its toolbars by object name when it saves and restores its state.
    bar->setObjectName(QStringLiteral("site toolbar"));
    bar->setMovable(false);
    bar->addActions({action_add, action_duplicate, action_delete});
    bar->addSeparator();
    bar->addActions({action_run_all, action_run_selected, action_rerun_failed, action_stop});
}

// The flag goes first and is never taken back, so start_run() begins nothing from here on.
// Cancelling before waiting lets a run in progress end early instead of being waited out in full.
// There is no cancellation before the first run.
bool SiteWindow::stop_worker(int wait_ms) {
    worker_stopped_ = true;
    if (cancellation_ != nullptr) cancellation_->request();
    return worker_thread_.quit_and_wait(wait_ms);
}

// --- the site file ---

void SiteWindow::set_file(const QString& path) {
    file_path_ = path;
    const QString name = path.isEmpty() ? QStringLiteral("untitled") : QFileInfo(path).fileName();
    // Qt puts an asterisk in place of "[*]" while the window is marked modified and nothing
    // otherwise; without the marker set_modified() would leave the title unchanged.
    setWindowTitle(name + QStringLiteral("[*] \u2013 Site \u2013 Sensor Test"));
    // Shows in the empty field the name report_title() falls back to: "north.v2.csv" gives
    // "north.v2", only the last suffix being dropped.
    title_entry->setPlaceholderText(path.isEmpty() ? QString() : QFileInfo(path).completeBaseName());
}

void SiteWindow::set_modified(bool modified) { setWindowModified(modified); }

// What was typed wins, then the file's name without its last suffix, then "untitled"; the result
// is never empty for an untitled site, so questions and suggested export names have something to
// show.
QString SiteWindow::report_title() const {
    const QString typed = title_entry->text().trimmed();
    if (!typed.isEmpty()) return typed;
    return file_path_.isEmpty() ? QStringLiteral("untitled") : QFileInfo(file_path_).completeBaseName();
}

// True means the caller may go on and lose the current state. Choosing Save counts only when the
// file was written: a cancelled file dialog or a failed save gives false and keeps the site open.
bool SiteWindow::settle_unsaved() {
    if (!modified()) return true;
    switch (ask_to_save()) {
        case QMessageBox::Save: return save_dialog(false);
        case QMessageBox::Discard: return true;
        default: return false;
    }
}

// Works as settle_unsaved() does, with Save meaning the PDF report. Discard leaves unexported_
// set; it is clear_site_state() that drops it once another site takes over.
bool SiteWindow::settle_unexported() {
    if (!unexported_) return true;
    switch (ask_to_export()) {
        case QMessageBox::Save: return export_dialog(Export::Pdf);
        case QMessageBox::Discard: return true;
        default: return false;
    }
}

void SiteWindow::clear_site_state() {
    // the fields are those of one visit to one site: another site's report
    // starts without them (its title the site file's name)
    for (const ReportField& f : report_fields_) f.clear();
    // With this false, commissioning_report() takes its start from the results loaded for the new
    // site and not from the last site's run.
    has_run_ = false;
    unexported_ = false;
    wall_time_ = std::chrono::milliseconds(0);
    progress_label->clear();
    // no count at all, not the last site's "0/20"
    progress_bar->reset();
}

void SiteWindow::new_site() {
    // The running check comes first, so nothing is asked during a run; a cancel at the first
    // question skips the second.
    if (running() || !settle_unsaved() || !settle_unexported()) return;
    model->set_devices({});
    // The commands hold rows of the old site by their number; an undo kept across this point would
    // put them into the new one.
    undo_stack->clear();
    // The layout is handed to site_file_text() on saving, so the old file's must not reach the new
    // site's file.
    layout_ = {};
    set_file({});
    // Comes after the rows and the undo stack were replaced, so that no signal from those leaves
    // the fresh site marked as modified.
    set_modified(false);
    clear_site_state();
}

// Reads and checks the whole file before touching anything: on an error the current site stays as
// it was. It asks nothing itself, so unsaved work must be settled and no run be on when it is
// called, as open_dialog() ensures.
bool SiteWindow::open_file(const QString& path) {
    const SiteFile file = read_site_file(path.toStdString());
    if (!file.ok()) {
        QStringList lines;
        for (const auto& e : file.errors) lines << QString::fromStdString(visible_text(error_text(file, e)));
        show_error(QStringLiteral("Open site"), QStringLiteral("The site file was not loaded:\n\n") + lines.join('\n'));
        return false;
    }
    model->set_devices(file.devices);
    undo_stack->clear();
    layout_ = file.layout;
    set_file(path);
    set_modified(false);
    clear_site_state();
    // Needs the rows, which it finds by name, and the new file_path_, from which the results
    // file's path is made, so it comes after both were set.
    load_kept_results();
    remember_recent(path);
    fit_columns();
    return true;
}

void SiteWindow::open_dialog() {
    if (running() || !settle_unsaved() || !settle_unexported()) return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open site"), QFileInfo(file_path_).path(),
                                                      QStringLiteral("Site files (*.csv);;All files (*)"));
    if (!path.isEmpty()) open_file(path);
}

QStringList SiteWindow::problems() const {
    // exactly the site file reader's checks, on the file Save would write:
    // its line 1 is the header, line n + 1 the device of row n
    const std::vector<SiteDevice> devices = model->devices();
    // The layout is left out on purpose of the count: without it each device takes one line in row
    // order, which is what the arithmetic below rests on.
    const SiteFile check = parse_site_file({}, site_file_text(devices));
    QStringList out;
    for (const auto& e : check.errors) {
        const size_t row = e.line >= 2 ? static_cast<size_t>(e.line - 2) : devices.size();
        const QString where = row < devices.size() ? QStringLiteral("row %1 (%2)")
                                                         .arg(row + 1)
                                                         .arg(QString::fromStdString(visible_text(devices[row].name)))
                                                   : QStringLiteral("the site");
        out << where + QStringLiteral(": ") + QString::fromStdString(visible_text(e.message));
    }
    return out;
}

void SiteWindow::commit_open_editor() {
    // a cell still being typed in counts as typed: what is saved or run is
    // what the table shows
    const QModelIndex current = table->currentIndex();
    // indexWidget() also returns the editor open on a cell, and null when the current cell is not
    // being edited.
    QWidget* editor = current.isValid() ? table->indexWidget(current) : nullptr;
    if (editor == nullptr) return;
    QAbstractItemDelegate* delegate = table->itemDelegateForIndex(current);
    // The text must be committed before the editor closes; closing alone would throw away what was
    // typed.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor);
}

// Checks, writes, and only then changes the path, the line numbers and the modified mark, so after
// a failure the site still counts as unsaved under its old path. `error` may be null.
bool SiteWindow::save_to(const QString& path, QString* error) {
    commit_open_editor();
    const QStringList wrong = problems();
    if (!wrong.isEmpty()) {
        if (error != nullptr) *error = wrong.join('\n');
        return false;
    }
    std::string why;
    const std::string text = site_file_text(model->devices(), layout_);
    if (!save_file(path.toStdString(), text, why)) {
        if (error != nullptr) *error = QString::fromStdString(visible_text(why));
        return false;
    }
    // the devices are where the file just written has them
    const SiteFile saved = parse_site_file({}, text);
    // Reading the written text back gives each device's line in row order. Lines and layout are
    // taken from the same text, so they agree with each other at the next save.
    if (saved.ok()) {
        std::vector<int> lines;
        for (const SiteDevice& d : saved.devices) lines.push_back(d.line);
        model->set_lines(lines);
        layout_ = saved.layout;
    }
    // the results go with the site: Save As takes them to the new file's side
    const bool moved = path != file_path_;
    set_file(path);
    set_modified(false);
    remember_recent(path);
    if (moved) write_kept_results(results_path());
    return true;
}

// An untitled site is asked for a path even when ask_path is false. Returns true only after the
// file was written, which settle_unsaved() relies on; a cancelled dialog gives false without a
// message.
bool SiteWindow::save_dialog(bool ask_path) {
    QString path = file_path_;
    if (ask_path || path.isEmpty()) {
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save site"), path,
                                            QStringLiteral("Site files (*.csv);;All files (*)"));
        if (path.isEmpty()) return false;
        if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    }
    QString error;
    if (save_to(path, &error)) return true;
    show_error(QStringLiteral("Save site"), QStringLiteral("The site was not saved:\n\n") + error);
    return false;
}

void SiteWindow::show_error(const QString& title, const QString& text) {
    // not modal for the application: a run goes on behind it
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    // open() returns at once, so callers go on before the box is answered, and the box has to
    // delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

// --- rows ---

std::vector<int> SiteWindow::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
        rows.push_back(proxy->mapToSource(index).row());
    }
    // The table may be sorted by any column, so the mapped rows come in no fixed order. Callers
    // count on ascending model rows: the last one is the lowest in the file, and
    // duplicate_selected() shifts by the position in this list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SiteWindow::add_device() {
    if (running()) return;
    const std::vector<int> selected = selected_rows();
    SiteDevice d;
    d.name = "device";
    d.kind = Kind::LightSensor;
    d.ip = "127.0.0.1";
    d.port = default_port_for(d.kind);
    // The new device goes below the last selected one in file order, or at the end when nothing is
    // selected.
    const int row = model->insert_device(selected.empty() ? model->rowCount() : selected.back() + 1, d);
    // The row is read back from the model, since insert_device() may have given it another name,
    // such as "device 2"; redo has to bring back that one.
    undo_stack->push(new RowsCommand(model, RowsCommand::Kind::Inserted, {{row, model->row(row)}},
                                     QStringLiteral("adding a device")));
    const QModelIndex at = proxy->mapFromSource(model->index(row, SiteTableModel::Name));
    table->setCurrentIndex(at);
    // Opens the name for typing straight away, as "device" is only a starting point.
    table->edit(at);
}

void SiteWindow::duplicate_selected() {
    if (running()) return;
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    // each copy right below its original, the copies above it counted
    std::vector<PlacedRow> copies;
    std::vector<int> at;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each copy made so far pushes later originals down by one. With rows 1 and 3 selected,
        // the first copy goes to 2; the second original is then at 4 and its copy goes to 5.
        const int original = rows[i] + static_cast<int>(i);
        at.push_back(model->insert_device(original + 1, model->row(original).device));
        // Further copies are inserted below this one, so the position recorded here still holds
        // when the loop is done.
        copies.push_back({at.back(), model->row(at.back())});
    }
    undo_stack->push(
        new RowsCommand(model, RowsCommand::Kind::Inserted, std::move(copies), QStringLiteral("duplicating")));
    // the copies alone, so that a Delete next removes them and nothing else
    select_rows(at);
}

void SiteWindow::delete_selected() {
    if (running()) return;
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    if (rows.size() > 1 && !confirm_delete(static_cast<int>(rows.size()))) return;
    // Whole rows are copied, results included, with their positions from before the removal, so
    // that undo can put everything back.
    std::vector<PlacedRow> taken;
    for (const int r : rows) taken.push_back({r, model->row(r)});
    // The name is read while the row still exists; after remove_rows() this index would be another
    // device or none.
    const QString what =
        rows.size() == 1
            ? QStringLiteral("deleting %1")
                  .arg(QString::fromStdString(visible_text(model->row(rows.front()).device.name, Tabs::Show)))
            : QStringLiteral("deleting %1 devices").arg(rows.size());
    auto* command = new RowsCommand(model, RowsCommand::Kind::Removed, std::move(taken), what);
    model->remove_rows(rows);
    // Pushed once the rows are gone, as insertions are pushed once the rows are there: the stack
    // calls redo() on every push, and each command meets a model that already has its change.
    undo_stack->push(command);
}

void SiteWindow::build_edit_menu() {
    undo_stack = new QUndoStack(this);
    action_undo = new QAction(QStringLiteral("&Undo"), this);
    action_undo->setShortcut(QKeySequence::Undo);
    connect(action_undo, &QAction::triggered, undo_stack, &QUndoStack::undo);
    action_redo = new QAction(QStringLiteral("&Redo"), this);
    action_redo->setShortcut(QKeySequence::Redo);
    connect(action_redo, &QAction::triggered, undo_stack, &QUndoStack::redo);
    // Sent on a push, an undo, a redo and a clear, so the menu texts and the enabled state follow
    // the stack in all four cases.
    connect(undo_stack, &QUndoStack::indexChanged, this, [this] {
        // "Undo deleting Mast 2", as an editor names its steps
        const QString undo = undo_stack->undoText();
        const QString redo = undo_stack->redoText();
        action_undo->setText(undo.isEmpty() ? QStringLiteral("&Undo") : QStringLiteral("&Undo ") + undo);
        action_redo->setText(redo.isEmpty() ? QStringLiteral("&Redo") : QStringLiteral("&Redo ") + redo);
        update_actions();
    });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addActions({action_undo, action_redo});

    // No is the default button, so pressing Enter by habit deletes nothing. It is a replaceable
    // function, like the two questions in connect_model().
    confirm_delete = [this](int count) {
        return QMessageBox::question(
                   this, QStringLiteral("Delete devices"),
                   QStringLiteral("Delete the %1 selected devices? Undo brings them back.").arg(count),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
}

void SiteWindow::select_rows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (const int r : rows) {
        const QModelIndex at = proxy->mapFromSource(model->index(r, SiteTableModel::Name));
        // A row hidden by the filter has no index in the proxy and is passed over. One cell per
        // row is enough, because the Rows flag below widens it to the whole row.
        if (at.isValid()) selection.select(at, at);
    }
    QItemSelectionModel* selected = table->selectionModel();
    selected->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current cell without touching the selection just made; a plain
    // setCurrentIndex() on the table would reduce it to one row.
    if (!selection.isEmpty()) selected->setCurrentIndex(selection.indexes().front(), QItemSelectionModel::NoUpdate);
}

// Problems of the site as a whole go under the key -1, which no row can have; runnable() looks
// there first.
std::map<int, QString> SiteWindow::row_problems() const {
    // the site file reader's checks on the file Save would write: its line
    // 1 is the header, line n + 1 the device of row n
    const std::vector<SiteDevice> devices = model->devices();
    const SiteFile check = parse_site_file({}, site_file_text(devices));
    std::map<int, QString> out;
    for (const auto& e : check.errors) {
        const int row = e.line >= 2 && static_cast<size_t>(e.line - 2) < devices.size() ? e.line - 2 : -1;
        // The first access creates an empty text, so "; " is put only between two problems of the
        // same row.
        QString& why = out[row];
        if (!why.isEmpty()) why += QStringLiteral("; ");
        why += QString::fromStdString(visible_text(e.message));
    }
    return out;
}

// Splits the wanted rows into those to run, which are returned, and those with problems, which get
// a record saying why and are kept in left_out_ for the closing count. An empty result tells
// start_run() to stop there.
std::vector<int> SiteWindow::runnable(const std::vector<int>& rows) {
    left_out_.clear();
    const std::map<int, QString> wrong = row_problems();
    // A problem that belongs to no single row stops everything, so no row is marked and left_out_
    // stays empty.
    if (const auto site = wrong.find(-1); site != wrong.end()) {
        show_error(QStringLiteral("Run"), QStringLiteral("Nothing was run:\n\n") + site->second);
        return {};
    }
    std::vector<int> out;
    for (const int r : rows) {
        const auto why = wrong.find(r);
        if (why == wrong.end()) {
            out.push_back(r);
            continue;
        }
        // the row says why it was left out; the rest of the site runs
        const SiteDevice& d = model->row(r).device;
        CheckRecord record = unstarted_record(request_of(d));
        record.reason = "not run: " + why->second.toStdString();
        model->set_record(r, record);
        // on_run_ended() adds these to the run's own results, so the final count covers every
        // device that was asked for.
        left_out_.push_back({d, record});
    }
    // No run follows, so on_run_ended() will not write the summary; it is written here.
    if (out.empty()) {
        progress_label->setText(QStringLiteral("%1 devices: %2")
                                    .arg(left_out_.size())
                                    .arg(QString::fromStdString(counts_words(counts_of(left_out_)))));
    }
    return out;
}

// --- runs ---

void SiteWindow::run_all() {
    // Takes the model's rows, not the table's, so devices hidden by the filter are run as well.
    std::vector<int> rows(static_cast<size_t>(model->rowCount()));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    start_run(rows);
}

void SiteWindow::run_selected() { start_run(selected_rows()); }

void SiteWindow::rerun_failed() {
    std::vector<int> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        // Only failures: cancelled devices and those not run are left for the other two commands.
        if (model->row(r).lamp == Lamp::Failed) rows.push_back(r);
    }
    start_run(rows);
}

// Everything that can refuse the run comes before the first change to its state. After that the
// devices are copied, the table is locked, the run is made and the job is sent to the worker last,
// when all that the answering slots use is in place.
void SiteWindow::start_run(std::vector<int> rows) {
    if (running() || worker_stopped_ || rows.empty()) return;
    // Has to come before the check and the copying, or the run would use the cell's old value;
    // once the table is locked the edit could no longer be taken in.
    commit_open_editor();
    rows = runnable(rows);
    if (rows.empty()) return;
    std::vector<SiteDevice> devices;
    for (const int r : rows) {
        devices.push_back(model->row(r).device);
        // waiting for its turn; the other devices keep their results
        model->set_lamp(r, Lamp::NotRun);
    }
    // Results find their row by the device's name and belong to the devices as copied, so neither
    // may change until on_run_ended() unlocks the table.
    model->set_locked(true);
    cancellation_ = std::make_shared<Cancellation>();
    SiteOptions options = run_options;
    // The options hold a bare pointer; the job sent to the worker shares ownership of the
    // cancellation, which keeps it alive for as long as the worker has the job.
    options.cancellation = cancellation_.get();
    // the report pane shows each device's traffic
    options.record_traffic = true;
    run_ = std::make_shared<SiteRun>(std::move(devices), std::move(options));
    // Two clocks: the system clock gives the time of day for the reports, the steady one the
    // duration, which a change of the computer's time must not distort.
    run_started_ = std::chrono::system_clock::now();
    run_steady_started_ = std::chrono::steady_clock::now();
    progress_bar->setRange(0, static_cast<int>(rows.size()));
    progress_bar->setValue(0);
    progress_timer_->start();
    update_progress();
    update_actions();
    emit runRequested(SiteJob{run_, cancellation_});
}

// Only asks for the end and returns at once. The table stays locked and run_ stays set until the
// worker's runEnded signal arrives.
void SiteWindow::stop() {
    if (!running() || cancellation_ == nullptr) return;
    cancellation_->request();
    progress_label->setText(progress_label->text() + QStringLiteral(" \u00b7 stopping"));
}

void SiteWindow::on_started(const std::string& name) { model->set_lamp(model->row_named(name), Lamp::Running); }

// The result goes to the row and straight into the results file, so what has been found by now is
// kept even if the rest of the run never finishes.
void SiteWindow::on_finished(const DeviceResult& result) {
    const int row = model->row_named(result.device.name);
    model->set_record(row, result.record);
    keep_result(result);
    unexported_ = true;
    emit deviceDone(QString::fromStdString(result.device.name));
    // The panes are refilled only when they show this very device; otherwise each result would
    // reset the scroll position of a report being read.
    if (table->currentIndex().isValid() && proxy->mapToSource(table->currentIndex()).row() == row) show_details();
    update_progress();
}

void SiteWindow::on_run_ended(const std::vector<DeviceResult>& results) {
    wall_time_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run_steady_started_);
    // a device that never had its turn keeps what its last check found
    for (const DeviceResult& r : results) {
        // Looking up by name works because the lock has kept the names as they were when the
        // devices were copied.
        const int row = model->row_named(r.device.name);
        if (r.record.started) {
            model->set_record(row, r.record);
        } else {
            model->show_last_result(row);
        }
    }
    // During the run results were appended one at a time; here the file is written as a whole from
    // the rows as they now stand.
    write_kept_results(results_path());
    std::vector<DeviceResult> counted = results;
    counted.insert(counted.end(), left_out_.begin(), left_out_.end());
    progress_timer_->stop();
    // Has to come before run_ is reset, since without a run it returns at once. Its text is
    // replaced by the summary below.
    update_progress();
    run_.reset();
    has_run_ = true;
    model->set_locked(false);
    progress_label->setText(QStringLiteral("%1 devices: %2 \u00b7 %3")
                                .arg(counted.size())
                                .arg(QString::fromStdString(counts_words(counts_of(counted))))
                                .arg(clock_text(wall_time_)));
    show_details();
    // Comes after run_ was reset and the table unlocked, so that the run and edit actions are
    // enabled again.
    update_actions();
    fit_columns();
    emit runFinished();
}

// Called by the timer as well as after each result, so the elapsed time moves on even while one
// device takes long.
void SiteWindow::update_progress() {
    if (run_ == nullptr) return;
    const SiteProgress p = run_->progress();
    progress_bar->setValue(static_cast<int>(p.done));
    QString text = QStringLiteral("%1/%2 done \u00b7 %3 passed \u00b7 ").arg(p.done).arg(p.total).arg(p.passed);
    if (p.passed_with_warnings > 0)
        text += QStringLiteral("%1 passed with warnings \u00b7 ").arg(p.passed_with_warnings);
    text += QStringLiteral("%1 failed \u00b7 %2 elapsed").arg(p.failed).arg(clock_text(p.elapsed));
    // The remaining time is optional and is left out while there is no estimate.
    if (p.left) text += QStringLiteral(" \u00b7 about %1 left").arg(clock_text(*p.left));
    // The text is built anew on every tick, which would wipe out the word stop() appended, so it
    // is added again here.
    if (cancellation_ != nullptr && cancellation_->requested()) text += QStringLiteral(" \u00b7 stopping");
    progress_label->setText(text);
}

// Works everything out from the current state, so it can be called after any change to the run,
// the rows, the selection or the undo stack. Saving and exporting are not touched here and stay
// available during a run.
void SiteWindow::update_actions() {
    const bool on = running();
    bool any_failed = false;
    for (const auto& r : model->rows()) any_failed = any_failed || r.lamp == Lamp::Failed;
    const bool selected = table->selectionModel()->hasSelection();
    action_run_all->setEnabled(!on && model->rowCount() > 0);
    action_run_selected->setEnabled(!on && selected);
    action_rerun_failed->setEnabled(!on && any_failed);
    action_stop->setEnabled(on);
    for (QAction* a : {action_new, action_open, action_add}) a->setEnabled(!on);
    for (QAction* a : {action_duplicate, action_delete}) a->setEnabled(!on && selected);
    // Undo and redo add, remove and replace rows, which must not happen while results are still
    // coming back to them.
    action_undo->setEnabled(!on && undo_stack->canUndo());
    action_redo->setEnabled(!on && undo_stack->canRedo());
}

// --- the selected device ---

void SiteWindow::show_details() {
    report_view->clear();
    traffic_view->clear();
    const QModelIndex current = table->currentIndex();
    if (!current.isValid()) return;
    const SiteRow& row = model->row(proxy->mapToSource(current).row());
    if (!row.record) return;
    const CheckRecord& record = *row.record;
    // the lines exactly as the main window's log shows them
    QStringList lines;
    for (const auto& entry : record.entries) {
        for (const auto& line : entry_lines(entry)) lines << QString::fromStdString(visible_text(line));
    }
    report_view->setPlainText(lines.join('\n'));
    // the traffic as the traffic window shows it
    TrafficFormatter formatter;
    QStringList traffic;
    for (const TrafficRecord& t : record.traffic) {
        TrafficEvent event;
        event.kind = t.kind;
        // Traffic is stored as an offset from the start of the check: 1500 ms in a check begun at
        // 10:00:00 gives 10:00:01.5.
        event.when = record.start + std::chrono::milliseconds(t.offset_ms);
        // The last colon separates the port, so a host that contains colons itself stays whole.
        // Without a colon, substr() returns the entire text as the host and the port is 0.
        const size_t colon = t.endpoint.rfind(':');
        event.host = t.endpoint.substr(0, colon);
        event.port = colon == std::string::npos ? 0 : std::atoi(t.endpoint.c_str() + colon + 1);
        event.data = t.data;
        event.message = t.message;
        traffic << formatter.lines(event);
    }
    if (record.traffic_truncated) traffic << QStringLiteral("(further traffic of this test not kept)");
    traffic_view->setPlainText(traffic.join('\n'));
}

// The index comes from the table and so from the proxy. Only kind, address and port are handed
// over; a false answer is told in the status bar and changes nothing here.
void SiteWindow::open_in_main_window(const QModelIndex& index) {
    if (!index.isValid() || main_window_ == nullptr) return;
    const SiteDevice& d = model->row(proxy->mapToSource(index).row()).device;
    if (!main_window_->show_device(d.kind, QString::fromStdString(d.ip), QString::fromStdString(d.port))) {
        statusBar()->showMessage(QStringLiteral("The main window is running a check."), 5000);
    }
}

// --- results and exports ---

std::vector<DeviceResult> SiteWindow::results() const {
    // One entry per row in file order, whatever the table's sorting or filter. A device without a
    // record gets an unstarted one, so exports list it too; outdated results are not included.
    std::vector<DeviceResult> out;
    out.reserve(model->rows().size());
    for (const SiteRow& r : model->rows()) {
        out.push_back({r.device, r.record ? *r.record : unstarted_record(request_of(r.device))});
    }
    return out;
}

CommissioningReport SiteWindow::commissioning_report() const {
    CommissioningReport report;
    for (const ReportField& f : report_fields_) report.*f.member = f.value().toStdString();
    // Overwrites the title the loop has just copied, which is empty when nothing was typed, with
    // the fallback name.
    report.title = report_title().toStdString();
    report.tool_version = SENSORTEST_VERSION;
    report.time_zone = local_time_zone();
    // without a run since the site was opened, its kept results' first start
    std::optional<std::chrono::system_clock::time_point> first;
    for (const SiteRow& r : model->rows()) {
        // Finds the earliest start among the records that really started: of 9:10 and 9:05, the
        // latter is kept.
        if (r.record && r.record->started && (!first || r.record->start < *first)) first = r.record->start;
    }
    // A run of this visit decides first, then the earliest kept result, and the present time only
    // when nothing has ever been tested.
    report.started = has_run_ ? run_started_ : first.value_or(std::chrono::system_clock::now());
    report.wall_time = wall_time_;
    report.devices = results();
    return report;
}

// Writes any of the kinds and clears unexported_ after a success, so whichever export is made, the
// closing question is settled. On failure the flag stays and the reason goes to `error`, which may
// be null.
bool SiteWindow::export_to(Export kind, const QString& path, QString* error) {
    const std::string target = path.toStdString();
    std::string why;
    bool ok = false;
    switch (kind) {
        case Export::JsonLines: ok = replace_file(target, json_lines(results()).toStdString(), why); break;
        case Export::JUnit:
            ok = replace_file(
                target, junit_xml(report_title().toStdString(), results(), run_started_, wall_time_).toStdString(),
                why);
            break;
        case Export::ReportFolder: {
            std::vector<std::string> errors = write_report_dir(target, results());
            ok = errors.empty();
            // A folder export can fail for several reports at once; their messages are joined one
            // per line, and no message at all means success.
            for (const auto& e : errors) why += (why.empty() ? "" : "\n") + e;
            break;
        }
        case Export::Html: ok = write_commissioning_html(commissioning_report(), target, why); break;
        case Export::Pdf: ok = write_commissioning_pdf(commissioning_report(), target, why); break;
    }
    if (!ok && error != nullptr) *error = QString::fromStdString(visible_text(why));
    if (ok) unexported_ = false;
    return ok;
}

bool SiteWindow::export_dialog(Export kind) {
    const QString folder = file_path_.isEmpty() ? QString() : QFileInfo(file_path_).path();
    // The suggested name is the report's title beside the site file; an untitled site has no
    // folder, so the title stands alone.
    const QString base = folder.isEmpty() ? report_title() : folder + '/' + report_title();
    QString path;
    if (kind == Export::ReportFolder) {
        path = QFileDialog::getExistingDirectory(this, QStringLiteral("Export reports into"), folder);
    } else {
        const struct {
            Export kind;
            const char* suffix;
            const char* filter;
        } forms[] = {
            {Export::JsonLines, ".jsonl", "JSON Lines (*.jsonl)"},
            {Export::JUnit, ".xml", "JUnit XML (*.xml)"},
            {Export::Html, ".html", "HTML (*.html)"},
            {Export::Pdf, ".pdf", "PDF (*.pdf)"},
        };
        for (const auto& f : forms) {
            if (f.kind != kind) continue;
            path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), base + f.suffix, f.filter);
            if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += f.suffix;
        }
    }
    // A cancelled dialog returns false like a failed export, so settle_unexported() keeps the
    // window or site open in both cases.
    if (path.isEmpty()) return false;
    QString error;
    if (!export_to(kind, path, &error)) {
        show_error(QStringLiteral("Export"), QStringLiteral("The export was not written:\n\n") + error);
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Written: ") + path, 5000);
    return true;
}

// Takes the first use of the option out of the list, so the remaining arguments can be read
// without it: "--site", "a.csv", "x" returns "a.csv" and leaves "x". A "--site" at the very end
// has no value, is left in place and gives no result.
std::optional<QString> take_site_argument(QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--site") && i + 1 < arguments.size()) {
            const QString file = arguments[i + 1];
            arguments.remove(i, 2);
            return file;
        }
        if (arguments[i].startsWith(QLatin1String("--site="))) {
            // Seven is the length of "--site=". With nothing after the sign the result is an empty
            // text, which differs from nullopt, the answer when the option is absent.
            const QString file = arguments[i].mid(7);
            arguments.remove(i);
            return file;
        }
    }
    return std::nullopt;
}

// Empty for an untitled site; keeping, loading and writing results all take that as "nothing to
// do".
QString SiteWindow::results_path() const {
    return file_path_.isEmpty() ? QString() : QString::fromStdString(results_file_path(file_path_.toStdString()));
}

// Called for each result during a run. A failure is only shown in the status bar: the row already
// has the result and the run goes on.
void SiteWindow::keep_result(const DeviceResult& result) {
    const QString path = results_path();
    std::string why;
    if (path.isEmpty() || append_result(path.toStdString(), result, why)) return;
    statusBar()->showMessage(QStringLiteral("The result was not kept: ") + QString::fromStdString(why), 8000);
}

void SiteWindow::load_kept_results() {
    const QString path = results_path();
    if (path.isEmpty()) return;
    const KeptResults kept = read_results(path.toStdString());
    for (const DeviceResult& r : kept.results) model->set_kept_record(model->row_named(r.device.name), r.record);
    // Told after the rows were filled, so whatever could be read is shown even when the file had
    // an error.
    if (!kept.error.empty()) {
        statusBar()->showMessage(
            QStringLiteral("Earlier results not read: ") + QString::fromStdString(visible_text(kept.error)), 8000);
    }
}

void SiteWindow::write_kept_results(const QString& path) {
    if (path.isEmpty()) return;
    std::vector<DeviceResult> kept;
    for (const SiteRow& r : model->rows()) {
        // a result that is no longer the row's stays in the file as it was
        for (const auto* record : {&r.record, &r.outdated}) {
            // Only checks that really started are written; the records of devices left out or
            // never reached stay in the table.
            if (*record && (*record)->started) kept.push_back({r.device, **record});
        }
    }
    std::string why;
    // A site without results does not get an empty file beside it, but a file that already exists
    // is rewritten even with nothing to keep, so results no longer in any row leave it.
    if (kept.empty() && !QFileInfo::exists(path)) return;
    if (!write_results(path.toStdString(), kept, why)) {
        statusBar()->showMessage(QStringLiteral("The results were not kept: ") + QString::fromStdString(why), 8000);
    }
}

// The questions come before the worker is stopped, so a cancelled close leaves a run going
// undisturbed. Once the worker is stopped the window cannot run anything again, so nothing after
// that point may refuse the close.
void SiteWindow::closeEvent(QCloseEvent* event) {
    if (!settle_unsaved() || !settle_unexported()) {
        event->ignore();
        return;
    }
    // never waits for a device: a run is stopped first; should the worker
    // still be busy after the wait, the destructor waits for the rest
    stop_worker(kCloseWaitMs);
    save_layout();
    event->accept();
}

}  // namespace st::app
