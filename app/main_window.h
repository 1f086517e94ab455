#pragma once
// The main window: inputs, start button, status lamp and test log. It runs
// the selected test routine on a worker thread and is that routine's test
// context: log lines and lamp changes come back to the UI thread in order.
#include <QColor>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "common/http_client.h"
#include "common/tcp_client.h"
#include "common/routine_context.h"
#include "status_lamp.h"
#include "version.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QThread;

namespace st::app {

// Entry backgrounds.
inline const QColor colour_valid{166, 225, 155};
inline const QColor colour_invalid{245, 102, 91};
// Lamp states of set_led.
inline constexpr int kLedFailed = 0;
inline constexpr int kLedPassed = 1;
inline constexpr int kLedRunning = 2;

inline constexpr const char* kCaption = "Sensor Test \u2013 Tessavel     version " SENSORTEST_VERSION;
inline constexpr const char* kEditionSuffix = "     Halvoran";

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments without the program name;
    // exactly one that contains "qorvinde" selects the extended edition.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool halvoran_mode() const { return halvoran_mode_; }
    bool is_active() const { return is_active_; }
    uint16_t FLastTransactionID() const { return context_->FLastTransactionID; }
    // Whether the worker thread is still running a test.
    bool test_running() const;

    void Check_ip();
    void Check_port();
    void set_led(int state);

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

    // The shared clients; used only by the running test.
    TcpClient IdTCPClient1;
    HttpClient IdHTTP1;

signals:
    void testFinished(bool passed);

public slots:
    void BitBtn_startClick();
    void cxComboBox_testClick(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class WindowLog;
    void FormCreate(const QStringList& arguments);
    void IdThreadComponent1Run(int index);
    void runner_finished(bool passed);
    void colour_entry(QLineEdit* entry, const QColor& colour);

    bool is_active_ = false;
    bool halvoran_mode_ = false;
    std::unique_ptr<WindowLog> log_;
    std::unique_ptr<TestContext> context_;
    QThread* IdThreadComponent1 = nullptr;
};

}  // namespace st::app
