#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "common/routine_frame.h"
#include "common/tools.h"
#include "status_line.h"
#include "traffic_window.h"
#include "window_font.h"

// The logo is compiled into the static window library; its resources must
// be registered by name.
static void init_assets() { Q_INIT_RESOURCE(assets); }

namespace st::app {

namespace {

// The longest status line a test can show, for measuring.
const QString kLongestStatus = QString::fromUtf8(
    "falling back to the ASCII protocol \u00b7 try 4 of 4 \u00b7 10:59:59 \u00b7 at most 10:59:59 left");

// Room for text inside a line entry: its contents rectangle less the text
// margins and the entry's own 2 px on either side, as QLineEdit paints.
int entry_text_room(const QLineEdit* entry) {
    QStyleOptionFrame opt;
    opt.initFrom(entry);
    opt.lineWidth = entry->hasFrame() ? entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, entry) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QRect contents = entry->style()->subElementRect(QStyle::SE_LineEditContents, &opt, entry);
    const QMargins margins = entry->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

// Room for the selector's text: its edit field (the line entry inside has
// no frame, but its 2 px on either side).
int selector_text_room(const QComboBox* combo) {
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width() -
           2 * 2;
}

int button_text_room(const QPushButton* button) {
    return button->width() - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) -
           2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
}

}  // namespace

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    init_assets();
    qRegisterMetaType<RunRequest>();
    qRegisterMetaType<Progress>();
    qRegisterMetaType<TrafficEvent>();
    qRegisterMetaType<Verdict>();
    qRegisterMetaType<std::string>();
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(641, 476);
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
    // Enter on the focused button starts a test, as in a form with one action.
    BitBtn_start->setAutoDefault(true);
    Label3 = new QLabel("test status:", this);
    Label3->move(8, 134);
    VrUserLed_OK = new StatusLamp(this);
    VrUserLed_OK->setGeometry(70, 130, 40, 20);
    VrUserLed_OK->setColour(Qt::red);
    Image_logo = new QLabel(this);
    Image_logo->setGeometry(316, 22, 300, 82);
    Image_logo->setPixmap(QPixmap(":/logo.png").scaled(300, 82, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Image_logo->setAlignment(Qt::AlignCenter);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 156, 641, 321);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The free strip right of the lamp, above the log: the running test's
    // status and the button that stops it. Both are empty or hidden while
    // no test runs, so the window looks as designed then.
    Label_status = new QLabel(this);
    Label_status->setGeometry(120, 131, 430, 18);
    Label_status->setTextFormat(Qt::PlainText);
    BitBtn_stop = new QPushButton("stop", this);
    BitBtn_stop->setGeometry(558, 127, 75, 25);
    BitBtn_stop->setToolTip("Stop the running test (Esc)");
    BitBtn_stop->hide();

    setTabOrder(Memo1, cxTextEdit_IP);
    setTabOrder(cxTextEdit_IP, cxComboBox_test);
    setTabOrder(cxComboBox_test, BitBtn_start);
    setTabOrder(BitBtn_start, cxTextEdit_port);

    choose_font();

    // the entries are green-grey until the window is created
    colour_entry(cxTextEdit_IP, QColor(192, 220, 192));
    colour_entry(cxTextEdit_port, QColor(192, 220, 192));

    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    action_save_report = new QAction(QString::fromUtf8("Save report\u2026"), this);
    action_show_traffic = new QAction("Show traffic", this);
    connect(action_save_report, &QAction::triggered, this, &MainWindow::save_report_dialog);
    connect(action_show_traffic, &QAction::triggered, this, &MainWindow::show_traffic);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const std::unique_ptr<QMenu> menu = log_menu(pos);
        menu->exec(Memo1->viewport()->mapToGlobal(pos));
    });

    status_timer_ = new QTimer(this);
    status_timer_->setInterval(kStatusTickMs);
    connect(status_timer_, &QTimer::timeout, this, &MainWindow::update_status);

    connect(cxTextEdit_IP, &QLineEdit::textChanged, this, [this] { Check_ip(); });
    connect(cxTextEdit_port, &QLineEdit::textChanged, this, [this] { Check_port(); });
    connect(cxTextEdit_IP, &QLineEdit::returnPressed, this, &MainWindow::BitBtn_startClick);
    connect(cxTextEdit_port, &QLineEdit::returnPressed, this, &MainWindow::BitBtn_startClick);
    connect(cxComboBox_test, qOverload<int>(&QComboBox::activated), this, &MainWindow::cxComboBox_testClick);
    connect(BitBtn_start, &QPushButton::clicked, this, &MainWindow::BitBtn_startClick);
    connect(BitBtn_stop, &QPushButton::clicked, this, &MainWindow::BitBtn_stopClick);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MainWindow::BitBtn_stopClick);

    // The worker: one object on one thread for the window's life; it idles
    // in the thread's event loop between tests.
    worker_ = std::make_unique<TestWorker>();
    worker_->moveToThread(&worker_thread_);
    connect(this, &MainWindow::startRequested, worker_.get(), &TestWorker::run);
    connect(worker_.get(), &TestWorker::logCleared, this, &MainWindow::on_log_cleared);
    connect(worker_.get(), &TestWorker::logLine, this, &MainWindow::on_log_line);
    connect(worker_.get(), &TestWorker::progressed, this, &MainWindow::on_progress);
    connect(worker_.get(), &TestWorker::trafficSeen, this, &MainWindow::on_traffic);
    connect(worker_.get(), &TestWorker::trafficDropped, this, &MainWindow::on_traffic_dropped);
    connect(worker_.get(), &TestWorker::finished, this, &MainWindow::runner_finished);
    connect(
        &worker_thread_, &QThread::finished, worker_.get(), [this] { const std::lock_guard lock(quit_mutex_); },
        Qt::DirectConnection);
    worker_thread_.setObjectName("test worker");
    start_worker_thread();

    FormCreate(arguments);
}

MainWindow::~MainWindow() {
    // Unbounded on purpose: the objects the worker uses go with the window.
    // A stopped test ends within milliseconds, so this does not wait long.
    stop_worker(-1);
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

uint16_t MainWindow::FLastTransactionID() const { return worker_->last_transaction_id(); }

QFont MainWindow::choose_font(bool allow_tahoma) {
    std::vector<QFont> candidates;
    if (allow_tahoma && ensure_tahoma()) {
        QFont tahoma(kDesignFamily);
        tahoma.setPixelSize(kDesignPixelSize);
        candidates.push_back(tahoma);
    }
    for (const QFont& font : fallback_fonts()) candidates.push_back(font);
    for (const QFont& candidate : candidates) {
        setFont(candidate);
        for (QLabel* label : {Label1, Label2, Label3, Label4}) label->adjustSize();
        // The selector's edit field is narrower than in the design's
        // toolkit (its arrow button is wider), so its entries may take the
        // same family a pixel or two smaller rather than a wider field.
        const int room = selector_text_room(cxComboBox_test);
        for (int px = candidate.pixelSize(); px >= kMinPixelSize; --px) {
            QFont smaller = candidate;
            smaller.setPixelSize(px);
            const QFontMetrics metrics(smaller);
            bool fits = true;
            for (int i = 0; i < cxComboBox_test->count(); ++i) {
                fits = fits && metrics.horizontalAdvance(cxComboBox_test->itemText(i)) <= room;
            }
            cxComboBox_test->setFont(px == candidate.pixelSize() ? QFont() : smaller);
            if (fits) break;
        }
        // the smallest candidate stays if nothing fits
        if (overflowing_texts().isEmpty()) break;
    }
    // The drop-down is at least as wide as its longest entry.
    int widest = 0;
    const QFontMetrics metrics(cxComboBox_test->view()->font());
    for (int i = 0; i < cxComboBox_test->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(cxComboBox_test->itemText(i)));
    }
    cxComboBox_test->view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth() +
                                             style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    return font();
}

QStringList MainWindow::overflowing_texts() const {
    QStringList out;
    // Labels end before the next control on their row and above the one
    // below them.
    const struct {
        const QLabel* label;
        int right_limit;
        int bottom_limit;
    } labels[] = {
        {Label1, Label4->x(), cxTextEdit_IP->y()},
        {Label4, Image_logo->x(), cxTextEdit_port->y()},
        {Label2, BitBtn_start->x(), cxComboBox_test->y()},
        {Label3, VrUserLed_OK->x(), Memo1->y()},
    };
    for (const auto& l : labels) {
        const QSize hint = l.label->sizeHint();
        if (l.label->x() + hint.width() > l.right_limit || l.label->y() + hint.height() > l.bottom_limit) {
            out << l.label->text();
        }
    }
    const struct {
        const QLineEdit* entry;
        QString widest;  // the longest text the entry takes when valid
    } entries[] = {{cxTextEdit_IP, "255.255.255.255"}, {cxTextEdit_port, "65535"}};
    for (const auto& e : entries) {
        const QFontMetrics metrics(e.entry->font());
        if (metrics.horizontalAdvance(e.widest) > entry_text_room(e.entry) ||
            metrics.height() > e.entry->height() - 2 * 2) {
            out << e.widest;
        }
    }
    const QFontMetrics selector(cxComboBox_test->font());
    for (int i = 0; i < cxComboBox_test->count(); ++i) {
        if (selector.horizontalAdvance(cxComboBox_test->itemText(i)) > selector_text_room(cxComboBox_test)) {
            out << cxComboBox_test->itemText(i);
        }
    }
    for (const QPushButton* button : {BitBtn_start, BitBtn_stop}) {
        if (QFontMetrics(button->font()).horizontalAdvance(button->text()) > button_text_room(button)) {
            out << button->text();
        }
    }
    if (QFontMetrics(Label_status->font()).horizontalAdvance(kLongestStatus) > Label_status->width()) {
        out << QStringLiteral("status line");
    }
    return out;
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
    VrUserLed_OK->setColour(colour);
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
    colour_entry(cxTextEdit_port, is_valid_port(cxTextEdit_port->text().toStdString()) ? colour_valid : colour_invalid);
}

void MainWindow::cxComboBox_testClick(int index) {
    cxTextEdit_port->setText(default_port_for_index(index));
    if (index == index_of(Kind::ConverterTest)) {
        Label4->hide();
        cxTextEdit_port->hide();
        // The log belongs to a running test; the note waits for its end.
        if (is_active_) {
            converter_note_pending_ = true;
        } else {
            Memo1->clear();
            Memo1->appendPlainText(kConverterNote);
        }
    } else {
        converter_note_pending_ = false;
        Label4->show();
        cxTextEdit_port->show();
    }
}

void MainWindow::BitBtn_startClick() {
    if (is_active_) return;
    // The runner's first steps happen here, on the UI thread, so the lamp
    // is yellow before the test begins and a second press is already
    // refused.
    is_active_ = true;
    set_led(kLedRunning);
    VrUserLed_OK->repaint();
    BitBtn_start->setEnabled(false);
    BitBtn_stop->show();
    traffic_.clear();
    traffic_dropped_ = false;
    if (traffic_window_ != nullptr) traffic_window_->clear();
    cancellation_ = std::make_shared<Cancellation>();
    progress_ = Progress{};
    progress_.started = Progress::Clock::now();
    update_status();
    status_timer_->start();

    // The test reads the inputs as they are when it starts; a selector text
    // typed by hand that matches no entry has no routine.
    RunRequest request;
    request.index =
        cxComboBox_test->findText(cxComboBox_test->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    request.ip_text = cxTextEdit_IP->text().toStdString();
    request.port_text = cxTextEdit_port->text().toStdString();
    request.halvoran_mode = halvoran_mode_;
    request.cancellation = cancellation_;
    begin_record(request);
    if (!worker_thread_.isRunning()) start_worker_thread();
    emit startRequested(request);
}

void MainWindow::BitBtn_stopClick() {
    if (!is_active_ || cancellation_ == nullptr) return;
    cancellation_->request();
    Label_status->setText("stopping");
}

void MainWindow::begin_record(const RunRequest& request) {
    record_ = CheckRecord{};
    record_.index = request.index;
    if (const RoutineInfo* info = routine_info(request.index)) record_.selector_entry = info->selector_entry;
    record_.ip_text = request.ip_text;
    record_.port_text = request.port_text;
    record_.extended = request.halvoran_mode;
    record_.started = true;
    record_.start = std::chrono::system_clock::now();
    record_.traffic_recorded = true;
    record_started_ = std::chrono::steady_clock::now();
}

void MainWindow::on_log_cleared() {
    Memo1->clear();
    record_.entries.clear();
}

void MainWindow::on_log_line(const std::string& line) {
    record_.entries.push_back(line);
    Memo1->appendPlainText(QString::fromStdString(line));
}

void MainWindow::on_progress(const Progress& progress) {
    progress_ = progress;
    if (progress_.started == Progress::Clock::time_point{}) progress_.started = Progress::Clock::now();
    update_status();
}

void MainWindow::update_status() {
    if (!is_active_ || cancellation_ == nullptr || cancellation_->requested()) return;
    Label_status->setText(status_text(progress_, Progress::Clock::now()));
}

void MainWindow::on_traffic(const TrafficEvent& event) {
    traffic_.push_back(event);
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(event.when - record_.start).count();
    record_.traffic.push_back(TrafficRecord{std::max<long long>(offset, 0), event.kind,
                                            event.host + ":" + std::to_string(event.port), event.data, event.message});
    if (traffic_window_ != nullptr) traffic_window_->add(event);
}

void MainWindow::on_traffic_dropped() {
    traffic_dropped_ = true;
    record_.traffic_truncated = true;
    if (traffic_window_ != nullptr) traffic_window_->add_dropped_note();
}

void MainWindow::runner_finished(Verdict verdict) {
    last_verdict_ = verdict;
    record_.verdict = verdict;
    record_.end = std::chrono::system_clock::now();
    record_.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - record_started_);
    set_led(verdict == Verdict::Pass ? kLedPassed : kLedFailed);
    is_active_ = false;
    status_timer_->stop();
    Label_status->clear();
    BitBtn_stop->hide();
    BitBtn_start->setEnabled(true);
    if (converter_note_pending_) {
        converter_note_pending_ = false;
        Memo1->appendPlainText(kConverterNote);
    }
    // The verdict lines come first in every report; a long detail block
    // must not push them out of sight.
    Memo1->verticalScrollBar()->setValue(0);
    Memo1->horizontalScrollBar()->setValue(0);
    emit testFinished(verdict == Verdict::Pass);
}

void MainWindow::start_worker_thread() {
    // The thread makes its event loop's wake-up descriptor as it starts;
    // waiting here until it has (a handshake the thread tools can see)
    // orders that before every later wake-up from this thread.
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    const auto connection = connect(
        &worker_thread_, &QThread::started, worker_.get(),
        [&] {
            const std::lock_guard lock(mutex);
            started = true;
            cv.notify_one();
        },
        Qt::DirectConnection);
    worker_thread_.start();
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return started; });
    lock.unlock();
    disconnect(connection);
}

bool MainWindow::stop_worker(int wait_ms) {
    if (cancellation_ != nullptr) cancellation_->request();
    {
        // The thread closes its wake-up descriptor as it ends; the lock
        // (taken again by the thread when it finishes) orders this wake-up
        // before that for the thread tools.
        const std::lock_guard lock(quit_mutex_);
        worker_thread_.quit();
    }
    const bool ended =
        worker_thread_.wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(wait_ms));
    // and the thread's last steps before everything it used goes
    if (ended) const std::lock_guard lock(quit_mutex_);
    return ended;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is never refused and never waits for a device: a running test
    // is stopped first. Should the worker still be busy after the wait, the
    // destructor waits for the rest.
    stop_worker(kCloseWaitMs);
    if (traffic_window_ != nullptr) traffic_window_->close();
    event->accept();
}

bool MainWindow::save_report(const QString& path, QString* error) const {
    QSaveFile file(path);
    QByteArray bytes;
    if (path.endsWith(".json", Qt::CaseInsensitive)) {
        bytes = QByteArray::fromStdString(json_line(to_json(record_)));
    } else {
        QString text = Memo1->toPlainText();
        if (!text.isEmpty()) text += '\n';
        bytes = text.toUtf8();
    }
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error != nullptr) *error = file.errorString();
        return false;
    }
    return true;
}

void MainWindow::save_report_dialog() {
    static const QString kText = "Text report (*.txt)";
    static const QString kJson = "JSON report (*.json)";
    QString filter = kText;
    QString path = QFileDialog::getSaveFileName(this, "Save report", QString(), kText + ";;" + kJson, &filter);
    if (path.isEmpty()) return;
    // the chosen file type decides the form, whatever the name ends in
    const QString suffix = filter == kJson ? ".json" : ".txt";
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
    QString error;
    if (!save_report(path, &error)) {
        QMessageBox::warning(this, "Save report", QStringLiteral("The report could not be saved: %1").arg(error));
    }
}

std::unique_ptr<QMenu> MainWindow::log_menu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(action_save_report);
    menu->addAction(action_show_traffic);
    return menu;
}

TrafficWindow* MainWindow::show_traffic() {
    if (traffic_window_ == nullptr) {
        // a window of its own, owned by this one
        traffic_window_ = new TrafficWindow(this);
        for (const TrafficEvent& event : traffic_) traffic_window_->add(event);
        if (traffic_dropped_) traffic_window_->add_dropped_note();
    }
    traffic_window_->show();
    traffic_window_->raise();
    traffic_window_->activateWindow();
    return traffic_window_;
}

}  // namespace st::app
