#include "main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include "checks.h"
#include "common/text.h"
#include "common/routine_frame.h"
#include "common/tools.h"

// The logo is compiled into the static window library; its resources must
// be registered by name.
static void init_assets() { Q_INIT_RESOURCE(assets); }

namespace st::app {

// The test's log, written from the worker thread: every call is queued to
// the window's thread, so lines arrive in the order written and the worker
// never touches a control.
class MainWindow::WindowLog : public LogSink {
public:
    explicit WindowLog(MainWindow* window) : window_(window) {}
    void clear() override {
        QMetaObject::invokeMethod(window_, [w = window_] { w->Memo1->clear(); }, Qt::QueuedConnection);
    }
    void add(const std::string& entry) override {
        for (const auto& line : entry_lines(entry)) {
            QMetaObject::invokeMethod(
                window_, [w = window_, text = QString::fromStdString(line)] { w->Memo1->appendPlainText(text); },
                Qt::QueuedConnection);
        }
    }

private:
    MainWindow* window_;
};

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    init_assets();
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(641, 476);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Label1 = new QLabel("IP address:", this);
    Label1->move(26, 8);
    cxTextEdit_IP = new QLineEdit("127.0.0.1", this);
    cxTextEdit_IP->setGeometry(26, 27, 148, 21);
    Label4 = new QLabel("port:", this);
    Label4->move(191, 8);
    cxTextEdit_port = new QLineEdit("9000", this);
    cxTextEdit_port->setGeometry(191, 27, 100, 21);
    Label2 = new QLabel("sensor type:", this);
    Label2->move(26, 60);
    cxComboBox_test = new QComboBox(this);
    cxComboBox_test->setEditable(true);
    cxComboBox_test->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 0; i < kRoutineCount; ++i) cxComboBox_test->addItem(routine_info(i)->selector_entry);
    cxComboBox_test->setCurrentIndex(0);
    cxComboBox_test->setGeometry(26, 79, 148, 21);
    BitBtn_start = new QPushButton("start", this);
    BitBtn_start->setGeometry(191, 77, 100, 25);
    Label3 = new QLabel("test status:", this);
    Label3->move(8, 134);
    VrUserLed_OK = new StatusLamp(this);
    VrUserLed_OK->setGeometry(70, 130, 40, 20);
    VrUserLed_OK->setPalette4(Qt::red, Qt::red, QColor(0, 255, 0), QColor(0, 255, 0));
    Image_logo = new QLabel(this);
    Image_logo->setGeometry(316, 22, 300, 82);
    Image_logo->setPixmap(
        QPixmap(":/logo.png").scaled(300, 82, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Image_logo->setAlignment(Qt::AlignCenter);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 156, 641, 321);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    setTabOrder(Memo1, cxTextEdit_IP);
    setTabOrder(cxTextEdit_IP, cxComboBox_test);
    setTabOrder(cxComboBox_test, BitBtn_start);
    setTabOrder(BitBtn_start, cxTextEdit_port);

    // the entries are green-grey until the window is created
    colour_entry(cxTextEdit_IP, QColor(192, 220, 192));
    colour_entry(cxTextEdit_port, QColor(192, 220, 192));

    log_ = std::make_unique<WindowLog>(this);
    context_ = std::make_unique<TestContext>(*log_, IdTCPClient1, IdHTTP1);

    connect(cxTextEdit_IP, &QLineEdit::textChanged, this, [this] { Check_ip(); });
    connect(cxTextEdit_port, &QLineEdit::textChanged, this, [this] { Check_port(); });
    connect(cxComboBox_test, qOverload<int>(&QComboBox::activated), this, &MainWindow::cxComboBox_testClick);
    connect(BitBtn_start, &QPushButton::clicked, this, &MainWindow::BitBtn_startClick);

    FormCreate(arguments);
}

MainWindow::~MainWindow() {
    if (IdThreadComponent1 != nullptr) {
        IdThreadComponent1->wait();
        delete IdThreadComponent1;
    }
}

void MainWindow::FormCreate(const QStringList& arguments) {
    // Numbers in the tests are read and written with a decimal comma; the
    // conversions of the core use that format whatever the system locale.
    colour_entry(cxTextEdit_IP, colour_valid);
    colour_entry(cxTextEdit_port, colour_valid);
    is_active_ = false;
    halvoran_mode_ = arguments.size() == 1 && arguments.front().contains("qorvinde", Qt::CaseSensitive);
    if (halvoran_mode_) setWindowTitle(windowTitle() + kEditionSuffix);
}

void MainWindow::colour_entry(QLineEdit* entry, const QColor& colour) {
    QPalette p = entry->palette();
    p.setColor(QPalette::Base, colour);
    entry->setPalette(p);
}

void MainWindow::set_led(int state) {
    QColor colour;
    switch (state) {
        case kLedFailed: colour = QColor(255, 0, 0); break;
        case kLedPassed: colour = QColor(0, 255, 0); break;
        case kLedRunning: colour = QColor(255, 255, 0); break;
        default: return;
    }
    VrUserLed_OK->setPalette4(colour, colour, colour, colour);
}

void MainWindow::Check_ip() {
    const std::string normalised = normalize_ip(cxTextEdit_IP->text().toStdString());
    if (normalised != "0") {
        colour_entry(cxTextEdit_IP, colour_valid);
        // Changing the text runs this check once more; it then finds the
        // normalised text unchanged and the chain ends.
        cxTextEdit_IP->setText(QString::fromStdString(normalised));
        cxTextEdit_IP->setCursorPosition(static_cast<int>(cxTextEdit_IP->text().size()));
    } else {
        colour_entry(cxTextEdit_IP, colour_invalid);
    }
}

void MainWindow::Check_port() {
    colour_entry(cxTextEdit_port,
                 is_valid_port(cxTextEdit_port->text().toStdString()) ? colour_valid : colour_invalid);
}

void MainWindow::cxComboBox_testClick(int index) {
    cxTextEdit_port->setText(default_port_for_index(index));
    if (index == index_of(Kind::ConverterTest)) {
        Label4->hide();
        cxTextEdit_port->hide();
        Memo1->clear();
        Memo1->appendPlainText("Don`t work if port 80 is blocked or not forwarded");
    } else {
        Label4->show();
        cxTextEdit_port->show();
    }
}

void MainWindow::BitBtn_startClick() {
    if (is_active_ || (IdThreadComponent1 != nullptr && IdThreadComponent1->isRunning())) return;
    if (IdThreadComponent1 != nullptr) {
        IdThreadComponent1->wait();
        delete IdThreadComponent1;
        IdThreadComponent1 = nullptr;
    }
    // The runner's first steps happen here, on the UI thread, so the lamp
    // is yellow before the test begins and a second press is already
    // refused.
    is_active_ = true;
    set_led(kLedRunning);
    VrUserLed_OK->repaint();

    // The test reads the inputs as they are when it starts; a selector text
    // typed by hand that matches no entry has no routine.
    const int index = cxComboBox_test->findText(cxComboBox_test->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    context_->ip_text = cxTextEdit_IP->text().toStdString();
    context_->port_text = cxTextEdit_port->text().toStdString();
    context_->halvoran_mode = halvoran_mode_;

    IdThreadComponent1 = QThread::create([this, index] { IdThreadComponent1Run(index); });
    IdThreadComponent1->start();
}

void MainWindow::IdThreadComponent1Run(int index) {
    const bool passed = run_routine(index, *context_);
    QMetaObject::invokeMethod(this, [this, passed] { runner_finished(passed); }, Qt::QueuedConnection);
}

void MainWindow::runner_finished(bool passed) {
    set_led(passed ? kLedPassed : kLedFailed);
    is_active_ = false;
    emit testFinished(passed);
}

bool MainWindow::test_running() const { return IdThreadComponent1 != nullptr && IdThreadComponent1->isRunning(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is never refused; a running test is waited for.
    if (IdThreadComponent1 != nullptr) IdThreadComponent1->wait();
    event->accept();
}

}  // namespace st::app
