#pragma once
// The site window: the devices of a site file in a table, checked the way
// the command line's --site checks them (SiteRun: one connection at a time
// per address and port, the endpoints in parallel), on a thread the window
// owns. Each device has a lamp (grey not run, yellow running, green passed,
// red failed, dark grey cancelled), its serial number, duration, tries and
// the reason of a failure; the selected device's report and traffic show
// below the table. The site file is opened, edited in place and saved here;
// the run's results are exported as JSON Lines, JUnit, a folder of reports
// and the commissioning report (HTML or PDF).
//
// A run can be stopped (it ends within the main window's 200 ms); closing
// the window stops it too and never waits for a device.
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/commissioning_report.h"
#include "engine/site_run.h"
#include "site_table_model.h"
#include "site_worker.h"
#include "worker_thread.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QMenu;
class QSortFilterProxyModel;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
class QUndoStack;

namespace st::app {

class MainWindow;

// "--site FILE" or "--site=FILE" among the program's arguments (without the
// program name): the file, with the option taken out of `arguments`, so
// that the rest are the main window's (the edition argument). The first one
// counts; "--site" without a file is left as it is.
std::optional<QString> take_site_argument(QStringList& arguments);

class SiteWindow : public QMainWindow {
    Q_OBJECT
public:
    // Closing waits this long for a stopped run to end (its checks end
    // within milliseconds of the stop).
    static constexpr int kCloseWaitMs = 800;
    // How often the progress line moves while a run is on.
    static constexpr int kProgressTickMs = 250;
    // Sites in File > Open recent at most.
    static constexpr int kRecentSites = 8;
    // A column fitted to its contents is at most this wide (a long reason
    // shows whole in its tooltip).
    static constexpr int kMaxFittedColumn = 420;

    enum class Export { JsonLines, JUnit, ReportFolder, Html, Pdf };

    // `main_window` is where a double-clicked device opens (may be null).
    explicit SiteWindow(MainWindow* main_window = nullptr, QWidget* parent = nullptr);
    ~SiteWindow() override;

    // Reads a site file. A file with errors loads nothing: a dialog lists
    // its "FILE:LINE: message" lines, and false is returned.
    bool open_file(const QString& path);
    // Writes the devices as a site file and makes it the window's file:
    // the comment and blank lines of the file opened stay above the devices
    // they stood above (site_file_text), and the file is saved as an editor
    // saves it (save_file: through a link, with its permission bits, a hard
    // link kept). Devices the site file reader would refuse are not
    // written: `error` lists them.
    bool save_to(const QString& path, QString* error = nullptr);
    // Writes the results of the devices as they are now.
    bool export_to(Export kind, const QString& path, QString* error = nullptr);
    // The commissioning report of the devices and their last results.
    CommissioningReport commissioning_report() const;
    // Each device with its last record; a device not run has a record with
    // the verdict not run.
    std::vector<DeviceResult> results() const;
    // Why the devices cannot be run or saved, one line each (empty: they can).
    QStringList problems() const;

    QString file_path() const { return file_path_; }
    bool modified() const { return isWindowModified(); }
    bool running() const { return run_ != nullptr; }
    // The report's title: the title field, else the site file's base name.
    QString report_title() const;

    // How runs are made (tests: the converter's web page port, pauses).
    SiteOptions run_options;
    // Asked on closing, New and Open with unsaved changes: Save, Discard or
    // Cancel. Tests replace the question.
    std::function<QMessageBox::StandardButton()> ask_to_save;
    // Asked on closing, New and Open when results have finished since the
    // last export: Save (export the commissioning report), Discard or
    // Cancel. Tests replace the question.
    std::function<QMessageBox::StandardButton()> ask_to_export;
    // Where the finished results are kept as they finish: beside the site
    // file (results_file_path()); empty for a site not saved yet.
    QString results_path() const;
    // Whether results finished since the last export.
    bool unexported() const { return unexported_; }

    SiteTableModel* model;
    QSortFilterProxyModel* proxy;
    QTableView* table;
    QLineEdit* filter_entry;
    QTabWidget* details;
    QPlainTextEdit* report_view;
    QPlainTextEdit* traffic_view;
    QLineEdit* title_entry;
    QLineEdit* technician_entry;
    QLineEdit* location_entry;
    QLineEdit* work_order_entry;
    QPlainTextEdit* notes_entry;
    QProgressBar* progress_bar;
    QLabel* progress_label;
    // The table above, the selected device's details below (collapsible).
    QSplitter* splitter;
    // File > Open recent: the sites opened or saved last, newest first.
    QMenu* recent_menu;

    QAction* action_new;
    QAction* action_open;
    QAction* action_save;
    QAction* action_save_as;
    QAction* action_close;
    QAction* action_add;
    QAction* action_duplicate;
    QAction* action_delete;
    QAction* action_run_all;
    QAction* action_run_selected;
    QAction* action_rerun_failed;
    QAction* action_stop;
    // Edits of cells, added, duplicated and deleted devices, undone and
    // redone (not during a run); opening a file or New starts afresh.
    QUndoStack* undo_stack;
    QAction* action_undo;
    QAction* action_redo;
    // Asked before more than one device is deleted: true deletes them.
    // Tests replace the question.
    std::function<bool(int count)> confirm_delete;

public slots:
    void new_site();
    void run_all();
    void run_selected();
    void rerun_failed();
    void stop();
    void add_device();
    void duplicate_selected();
    void delete_selected();

signals:
    // A run has ended (finished or stopped) and its results are in the table.
    void runFinished();
    void runRequested(const st::app::SiteJob& job);
    // A device's result is in the table and in the results file.
    void deviceDone(const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Takes what an open cell editor holds into the table.
    void commit_open_editor();
    // The steps of building the window, in the constructor's order.
    void build_table();
    void build_views();
    void build_status_bar();
    void build_menus();
    void connect_model();
    void start_worker();
    void start_run(std::vector<int> rows);
    void on_started(const std::string& name);
    void on_finished(const DeviceResult& result);
    void on_run_ended(const std::vector<DeviceResult>& results);
    void update_progress();
    void update_actions();
    void show_details();
    // Rows (of the model) selected in the table, in file order.
    std::vector<int> selected_rows() const;
    void set_file(const QString& path);
    void set_modified(bool modified);
    // Asks about unsaved changes; false when the user cancelled.
    bool settle_unsaved();
    bool save_dialog(bool ask_path);
    void open_dialog();
    // Exported (false: not, or the dialog was cancelled).
    bool export_dialog(Export kind);
    // Asks about finished results not exported; false when the user cancelled.
    bool settle_unexported();
    // The report fields and the progress line of another site start empty.
    void clear_site_state();
    // The results file: each finished result added, the last results of a
    // site read back, the file made anew with the table's results.
    void keep_result(const DeviceResult& result);
    void load_kept_results();
    void write_kept_results(const QString& path);
    void build_report_fields(QWidget* form_widget);
    void open_in_main_window(const QModelIndex& index);
    void show_error(const QString& title, const QString& text);
    bool stop_worker(int wait_ms);
    // Layout: rows and columns fitted to what they show, and what is kept
    // between runs (size and place, column widths, the splitter, recent
    // sites).
    void build_recent_menu(QMenu* file);
    void restore_layout();
    void save_layout() const;
    void fit_columns();
    void remember_recent(const QString& path);
    void update_recent_menu();
    // Editing: the Edit menu, the table's rows selected, the devices that
    // cannot run left out of a run.
    void build_edit_menu();
    void select_rows(const std::vector<int>& rows);
    // Why rows cannot run, by row; the site's own errors under -1.
    std::map<int, QString> row_problems() const;
    // `rows` without those that cannot run, which are marked "not run:
    // <why>"; empty when the site as a whole cannot run (a dialog says why).
    std::vector<int> runnable(const std::vector<int>& rows);

    QPointer<MainWindow> main_window_;
    QString file_path_;
    // What the site file holds besides its devices.
    SiteFileLayout layout_;
    QTimer* progress_timer_;

    // The run on, or none.
    std::shared_ptr<SiteRun> run_;
    std::shared_ptr<Cancellation> cancellation_;
    std::chrono::system_clock::time_point run_started_{};
    std::chrono::steady_clock::time_point run_steady_started_{};
    std::chrono::milliseconds wall_time_{0};
    bool has_run_ = false;
    // The devices the run on left out, counted with its results.
    std::vector<DeviceResult> left_out_;
    bool unexported_ = false;
    // The commissioning report's fields in the form's order, each filling
    // one text of the report.
    struct ReportField {
        std::string CommissioningReport::*member;
        QLineEdit* line = nullptr;       // a one-line field, or
        QPlainTextEdit* text = nullptr;  // one of several lines
        QString value() const;
        void clear() const;
    };
    std::vector<ReportField> report_fields_;

    // The worker lives on worker_thread_, started once with the window; the
    // thread has ended before either goes.
    WorkerThread worker_thread_;
    std::unique_ptr<SiteWorker> worker_;
    bool worker_stopped_ = false;
};

}  // namespace st::app
