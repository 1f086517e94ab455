#pragma once
// The main window: inputs, start button, status lamp and test log. One test
// runs at a time, on a worker thread (TestWorker), and reports back through
// queued signals: log lines in the order written, progress for the status
// line beside the lamp, wire traffic for the traffic window, the verdict for
// the lamp. A running test can be stopped (stop button, Esc); closing the
// window stops it too, so closing never waits for a device.
#include <QColor>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "checks.h"
#include "common/progress.h"
#include "common/tcp_client.h"
#include "engine/check_record.h"
#include "status_lamp.h"
#include "test_worker.h"
#include "version.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace st::app {

class TrafficWindow;

// Entry backgrounds.
inline const QColor colour_valid{166, 225, 155};
inline const QColor colour_invalid{245, 102, 91};
// Lamp states of set_led.
inline constexpr int kLedFailed = 0;
inline constexpr int kLedPassed = 1;
inline constexpr int kLedRunning = 2;

inline constexpr const char* kCaption = "Sensor Test \u2013 Tessavel     version " SENSORTEST_VERSION;
inline constexpr const char* kEditionSuffix = "     Halvoran";
inline constexpr const char* kConverterNote = "Don`t work if port 80 is blocked or not forwarded";

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Closing waits this long for a stopped test to end (it ends within a
    // few milliseconds, since every wait of a test watches the stop).
    static constexpr int kCloseWaitMs = 800;
    // How often the status line's clock moves while a test runs.
    static constexpr int kStatusTickMs = 250;

    // `arguments` are the command-line arguments without the program name;
    // exactly one that contains "qorvinde" selects the extended edition.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool halvoran_mode() const { return halvoran_mode_; }
    bool is_active() const { return is_active_; }
    // The last Modbus TCP transaction identifier; read while no test runs.
    uint16_t FLastTransactionID() const;
    // Whether a test is running on the worker thread.
    bool test_running() const { return is_active_ && worker_thread_.isRunning(); }
    // The verdict of the last test that ended.
    Verdict last_verdict() const { return last_verdict_; }

    void Check_ip();
    void Check_port();
    void set_led(int state);

    // Sets the window's font: Tahoma at the design size where it is there
    // and fits (unless `allow_tahoma` is false), else the first fallback by
    // which every text fits its control. Returns the font chosen.
    QFont choose_font(bool allow_tahoma = true);
    // Controls whose text does not fit with the current font (empty when
    // everything fits).
    QStringList overflowing_texts() const;

    // Writes the report: the log exactly as shown, one line per line
    // (UTF-8); to a path ending in ".json" the record of the current or last
    // test in the command-line tool's JSON form. Returns false and sets
    // `error` when the file cannot be written.
    bool save_report(const QString& path, QString* error = nullptr) const;
    // The current or last test as a record (entries exactly as logged).
    const CheckRecord& record() const { return record_; }
    // The log's context menu: the usual editing entries, then "Save report…"
    // and "Show traffic".
    std::unique_ptr<QMenu> log_menu(const QPoint& pos);
    // Opens (or raises) the traffic window of the current or last test.
    TrafficWindow* show_traffic();
    TrafficWindow* traffic_window() const { return traffic_window_; }
    // The traffic of the current or last test.
    const std::vector<TrafficEvent>& traffic() const { return traffic_; }

    // Controls, named as in the window's design.
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* cxTextEdit_IP;
    QLineEdit* cxTextEdit_port;
    QComboBox* cxComboBox_test;
    QPushButton* BitBtn_start;
    StatusLamp* VrUserLed_OK;
    QLabel* Image_logo;
    QPlainTextEdit* Memo1;
    // Added beside the lamp: the running test's status and its stop button.
    QLabel* Label_status;
    QPushButton* BitBtn_stop;
    QAction* action_save_report;
    QAction* action_show_traffic;

signals:
    void testFinished(bool passed);
    void startRequested(const st::app::RunRequest& request);

public slots:
    void BitBtn_startClick();
    void BitBtn_stopClick();
    void cxComboBox_testClick(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void colour_entry(QLineEdit* entry, const QColor& colour);
    void on_log_cleared();
    void on_log_line(const std::string& line);
    void on_progress(const Progress& progress);
    void on_traffic(const TrafficEvent& event);
    void on_traffic_dropped();
    void runner_finished(Verdict verdict);
    void update_status();
    void save_report_dialog();
    void begin_record(const RunRequest& request);
    void start_worker_thread();
    // Stops a running test and waits for the worker thread to end, at most
    // `wait_ms` (negative: as long as it takes).
    bool stop_worker(int wait_ms);

    bool is_active_ = false;
    bool halvoran_mode_ = false;
    Verdict last_verdict_ = Verdict::Fail;
    CheckRecord record_;
    std::chrono::steady_clock::time_point record_started_;
    // "Converter test" was picked while a test ran: its note follows the
    // report when the test ends.
    bool converter_note_pending_ = false;

    Progress progress_;
    QTimer* status_timer_;
    std::vector<TrafficEvent> traffic_;
    bool traffic_dropped_ = false;
    TrafficWindow* traffic_window_ = nullptr;

    // The worker lives on worker_thread_; both are stopped in that order
    // before the window's members go.
    QThread worker_thread_;
    std::mutex quit_mutex_;
    std::unique_ptr<TestWorker> worker_;
    std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace st::app
