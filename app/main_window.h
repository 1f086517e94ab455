#pragma once
// The main window: inputs, start button, status lamp and test log. One check
// runs at a time, through the engine on the window's worker thread
// (CheckWorker), and reports back through queued signals: entries in the
// order logged, progress for the status line beside the lamp, wire traffic
// for the traffic window, and at the end the check's record, which sets the
// lamp and is what "Save report…" writes. A running check can be stopped
// (stop button, Esc); closing the window stops it too, so closing never
// waits for a device.
#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "check_worker.h"
#include "checks.h"
#include "common/progress.h"
#include "common/transport.h"
#include "engine/check_record.h"
#include "engine/commissioning_report.h"
#include "status_lamp.h"
#include "version.h"
#include "worker_thread.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace st::app {

class SiteWindow;
class TrafficWindow;

// Entry backgrounds.
inline const QColor colour_valid{166, 225, 155};
inline const QColor colour_invalid{245, 102, 91};
// Lamp states of set_lamp.
inline constexpr int kLampFailed = 0;
inline constexpr int kLampPassed = 1;
inline constexpr int kLampRunning = 2;

inline constexpr const char* kCaption = "Sensor Test \u2013 Tessavel     version " SENSORTEST_VERSION;
inline constexpr const char* kEditionSuffix = "     Halvoran";
inline constexpr const char* kConverterNote = "Don`t work if port 80 is blocked or not forwarded";

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Closing waits this long for a stopped check to end (it ends within a
    // few milliseconds, since every wait of a check watches the stop).
    static constexpr int kCloseWaitMs = 800;
    // How often the status line's clock moves while a check runs.
    static constexpr int kStatusTickMs = 250;
    // The log's top edge; below it the log fills the window.
    static constexpr int kLogTop = 156;
    // As designed, the log's bottom edge lies one pixel below the window's.
    static constexpr int kLogOverhang = 1;

    // `arguments` are the command-line arguments without the program name;
    // exactly one that contains "qorvinde" selects the extended edition.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool extended_edition() const { return extended_edition_; }
    bool is_active() const { return is_active_; }
    // Whether a check is running on the worker thread.
    bool test_running() const { return is_active_ && worker_thread_.isRunning(); }
    // The verdict of the last check that ended.
    Verdict last_verdict() const { return last_verdict_; }

    // Colour the entries by their text (the IP entry's text normalised).
    void check_ip_entry();
    void check_port_entry();
    void set_lamp(int state);

    // Sets the window's font: Tahoma at the design size where it is there
    // and fits (unless `allow_tahoma` is false), else the first fallback by
    // which every text fits its control. Returns the font chosen.
    QFont choose_font(bool allow_tahoma = true);
    // Controls whose text does not fit with the current font (empty when
    // everything fits).
    QStringList overflowing_texts() const;

    // Writes the report of the last check that ended: a header that says
    // which device it was and how the check came out (report_header), then
    // its entries, one line per line (UTF-8); to a path ending in ".json"
    // the check's record in the command-line tool's JSON form, which carries
    // the same facts. Returns false and sets `error` when no check has ended
    // yet or the file cannot be written.
    bool save_report(const QString& path, QString* error = nullptr) const;
    // The text report's first lines: sensor kind, address, port, edition,
    // start time with its zone, duration, tool version and outcome.
    QStringList report_header() const;
    // Whether a check has ended, so that there is a report to save.
    bool has_report() const { return has_report_; }
    // The name the save dialog suggests, in the user's documents folder:
    // "<sensor>-<address>-<date>-<time>.txt" of the last check.
    QString suggested_report_path() const;
    // The file a name typed into the save dialog is written to: a name
    // ending in ".txt" or ".json" keeps its form, any other name gets the
    // suffix of the file type chosen (`json_chosen`).
    static QString report_path_for(const QString& typed, bool json_chosen);
    // The status line after a check: "passed", "passed — 1 warning: ISpin
    // sensor not ready", "failed — connection refused by 127.0.0.1:9000",
    // "cancelled".
    static QString outcome_text(const CheckRecord& record);
    // While a check runs, the line names it: "light sensor at
    // 127.0.0.1:9000".
    static QString check_name(const CheckRecord& record);
    // The last check's record, as the engine made it. While a check runs:
    // its request, start and the entries logged so far (no traffic yet).
    const CheckRecord& record() const { return record_; }
    // The log's context menu: the usual editing entries, then "Save report…"
    // and "Show traffic".
    std::unique_ptr<QMenu> log_menu(const QPoint& pos);
    // Opens (or raises) the traffic window of the current or last check.
    TrafficWindow* show_traffic();
    TrafficWindow* traffic_window() const { return traffic_window_; }
    // The traffic of the current or last check as forwarded to the traffic
    // view (at most CheckWorker's forwarding caps).
    const std::vector<TrafficEvent>& traffic() const { return traffic_; }

    // The commissioning report of the last check that ended: one device,
    // named after the check ("light sensor at 127.0.0.1:9000").
    CommissioningReport commissioning_report() const;
    // Writes it as PDF to a path ending in ".pdf", else as HTML. Returns
    // false and sets `error` when no check has ended yet or the file cannot
    // be written.
    bool export_report(const QString& path, QString* error = nullptr) const;
    // Fills the inputs with a device (as picking its kind and typing its
    // address and port would) and raises the window. Refused (false) while
    // a check runs.
    bool show_device(Kind kind, const QString& ip, const QString& port);
    // Opens a site window (one at a time; it raises the open one), loading
    // `path` when given. The window is its own and goes when it is closed.
    SiteWindow* open_site(const QString& path = {});
    SiteWindow* site_window() const;
    // The serial port dialog ("Serial port…" in the … menu): the port
    // chosen goes into the IP entry as its address text, and the port
    // entry goes, since the settings are in the address.
    void choose_serial_port();

    // Controls.
    QLabel* ip_label;           // "IP address:"
    QLabel* sensor_type_label;  // "sensor type:"
    QLabel* test_status_label;  // "test status:"
    QLabel* port_label;         // "port:"
    QLineEdit* ip_entry;
    QLineEdit* port_entry;
    QComboBox* sensor_selector;
    QPushButton* start_button;
    StatusLamp* status_lamp;
    QLabel* logo;
    QPlainTextEdit* log_view;
    // Beside the lamp: the running check's status and its stop button.
    QLabel* status_line;
    QPushButton* stop_button;
    QAction* action_save_report;   // Ctrl+S
    QAction* action_show_traffic;  // Ctrl+T
    QAction* action_export_report;
    QAction* action_open_site;    // Ctrl+Shift+O
    QAction* action_serial_port;  // Ctrl+Shift+P
    // A small button beside the lamp row with the same actions, for those
    // who look for them rather than right-click the log, and the site window.
    QToolButton* report_button;

signals:
    void testFinished(bool passed);
    void checkRequested(const st::app::CheckJob& job);

public slots:
    void start_check();
    void stop_check();
    // The selector's item index, where the window meets the combo box.
    void sensor_item_picked(int item);
    void sensor_picked(Kind kind);
    // The port entry, but for the converter check and a serial port.
    void show_port_entry();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The steps of building the window, in the constructor's order.
    void create_controls();
    void place_controls();
    void create_actions();
    void connect_controls();
    void start_worker();
    void set_up(const QStringList& arguments);
    void colour_entry(QLineEdit* entry, const QColor& colour);
    void on_log_cleared();
    void on_entry(const std::string& entry);
    void on_progress(const Progress& progress);
    void on_traffic(const TrafficEvent& event);
    void on_traffic_dropped();
    void check_finished(const CheckRecord& record);
    void update_status();
    // Shows `text` in the status line, elided to fit; the whole text is its
    // tool tip.
    void show_status(const QString& text);
    void lock_inputs(bool locked);
    void save_report_dialog();
    void export_report_dialog();
    // Stops a running check, ends the worker thread's loop and waits for the
    // thread to end, at most `wait_ms` (negative: as long as it takes).
    bool stop_worker(int wait_ms);

    bool is_active_ = false;
    bool extended_edition_ = false;
    Verdict last_verdict_ = Verdict::Fail;
    bool has_report_ = false;
    // Where the keyboard focus was when the check started (an entry when
    // Enter started it, the start button when the mouse did): it goes back
    // there, so that Enter starts the next check.
    QPointer<QWidget> focus_before_;
    CheckRecord record_;
    // "Converter test" was picked while a check ran: its note follows the
    // report when the check ends.
    bool converter_note_pending_ = false;
    Kind picked_kind_ = Kind::LightSensor;  // the selector entry picked last

    Progress progress_;
    QTimer* status_timer_;
    std::vector<TrafficEvent> traffic_;
    bool traffic_dropped_ = false;
    TrafficWindow* traffic_window_ = nullptr;
    QPointer<SiteWindow> site_window_;

    // Set once closing has stopped the thread: no check starts after that.
    bool worker_stopped_ = false;
    // The worker lives on worker_thread_, started once with the window; the
    // thread has ended before either goes.
    WorkerThread worker_thread_;
    std::unique_ptr<CheckWorker> worker_;
    std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace st::app
