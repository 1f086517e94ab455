#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>

#include "commissioning_pdf.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "serial_port_dialog.h"
#include "site_window.h"
#include "status_line.h"
#include "traffic_window.h"
#include "window_font.h"
#include "window_placement.h"

// The logo is compiled into the static window library; its resources must
// be registered by name.
static void init_assets() { Q_INIT_RESOURCE(assets); }

namespace st::app {

namespace {

// The status line's designed place, right of the lamp; a longer text wraps
// into the free room above and below it.
constexpr QRect kStatusLine(120, 131, 430, 18);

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
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    init_assets();
    qRegisterMetaType<CheckJob>();
    qRegisterMetaType<CheckRecord>();
    qRegisterMetaType<Progress>();
    qRegisterMetaType<TrafficEvent>();
    qRegisterMetaType<std::string>();
    setWindowTitle(QString::fromUtf8(kCaption));
    // The designed size is the smallest; a larger window gives the log the
    // room, every other control keeps its place and size.
    setMinimumSize(641, 476);
    resize(641, 476);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    create_controls();
    place_controls();

    setTabOrder(log_view, ip_entry);
    setTabOrder(ip_entry, sensor_selector);
    setTabOrder(sensor_selector, start_button);
    setTabOrder(start_button, port_entry);

    choose_font();

    // the entries are green-grey until the window is created
    colour_entry(ip_entry, QColor(192, 220, 192));
    colour_entry(port_entry, QColor(192, 220, 192));

    create_actions();
    connect_controls();
    start_worker();
    set_up(arguments);
}

void MainWindow::create_controls() {
    ip_label = new QLabel("IP address:", this);
    ip_entry = new QLineEdit("127.0.0.1", this);
    port_label = new QLabel("port:", this);
    port_entry = new QLineEdit("9000", this);
    sensor_type_label = new QLabel("sensor type:", this);
    sensor_selector = new QComboBox(this);
    sensor_selector->setEditable(true);
    sensor_selector->setInsertPolicy(QComboBox::NoInsert);
    for (const Kind kind : kKinds) sensor_selector->addItem(routine_info(kind).selector_entry);
    sensor_selector->setCurrentIndex(0);
    start_button = new QPushButton("start", this);
    // Enter on the focused button starts a test, as in a form with one action.
    start_button->setAutoDefault(true);
    test_status_label = new QLabel("test status:", this);
    status_lamp = new StatusLamp(this);
    status_lamp->setColour(Qt::red);
    logo = new QLabel(this);
    logo->setPixmap(QPixmap(":/logo.png").scaled(300, 82, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    log_view = new QPlainTextEdit(this);
    log_view->setReadOnly(true);
    log_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The free strip right of the lamp, above the log: the running test's
    // status and the button that stops it. Both are empty or hidden while
    // no test runs, so the window looks as designed then.
    status_line = new QLabel(this);
    status_line->setTextFormat(Qt::PlainText);
    stop_button = new QPushButton("stop", this);
    stop_button->setToolTip("Stop the running test (Esc)");
    stop_button->hide();
    // In the free strip between the logo and the stop button: the layout
    // of the other controls stays as designed.
    report_button = new QToolButton(this);
    report_button->setText(QString::fromUtf8("\u2026"));
    report_button->setToolTip("Save report (Ctrl+S), show traffic (Ctrl+T), export report, site (Ctrl+Shift+O)");
    report_button->setPopupMode(QToolButton::InstantPopup);
}

void MainWindow::place_controls() {
    // Where the design puts each control; a label (no size here) keeps the
    // size its text gives it.
    const struct {
        QWidget* control;
        int x, y, width, height;
    } places[] = {
        {ip_label, 26, 8, 0, 0},
        {ip_entry, 26, 27, 148, 21},
        {port_label, 191, 8, 0, 0},
        {port_entry, 191, 27, 100, 21},
        {sensor_type_label, 26, 60, 0, 0},
        {sensor_selector, 26, 79, 148, 21},
        {start_button, 191, 77, 100, 25},
        {test_status_label, 8, 134, 0, 0},
        {status_lamp, 70, 130, 40, 20},
        {logo, 316, 22, 300, 82},
        {log_view, 0, kLogTop, 641, 476 + kLogOverhang - kLogTop},
        {status_line, kStatusLine.x(), kStatusLine.y(), kStatusLine.width(), kStatusLine.height()},
        {stop_button, 558, 127, 75, 25},
        {report_button, 603, 105, 30, 20},
    };
    for (const auto& p : places) {
        if (p.width == 0) {
            p.control->move(p.x, p.y);
        } else {
            p.control->setGeometry(p.x, p.y, p.width, p.height);
        }
    }
}

void MainWindow::create_actions() {
    log_view->setContextMenuPolicy(Qt::CustomContextMenu);
    action_save_report = new QAction(QString::fromUtf8("Save report\u2026"), this);
    action_save_report->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    action_save_report->setShortcutContext(Qt::WindowShortcut);
    // nothing to save before a check has ended
    action_save_report->setEnabled(false);
    action_show_traffic = new QAction("Show traffic", this);
    action_show_traffic->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    action_show_traffic->setShortcutContext(Qt::WindowShortcut);
    action_export_report = new QAction(QString::fromUtf8("Export report (HTML, PDF)\u2026"), this);
    action_export_report->setEnabled(false);
    action_open_site = new QAction(QString::fromUtf8("Site\u2026"), this);
    action_open_site->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    action_open_site->setShortcutContext(Qt::WindowShortcut);
    action_serial_port = new QAction(QString::fromUtf8("Serial port\u2026"), this);
    action_serial_port->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    action_serial_port->setShortcutContext(Qt::WindowShortcut);
    addAction(action_save_report);
    addAction(action_show_traffic);
    addAction(action_open_site);
    addAction(action_serial_port);
    auto* report_menu = new QMenu(report_button);
    report_menu->addAction(action_save_report);
    report_menu->addAction(action_show_traffic);
    report_menu->addAction(action_export_report);
    report_menu->addSeparator();
    report_menu->addAction(action_open_site);
    report_menu->addAction(action_serial_port);
    report_button->setMenu(report_menu);
    connect(action_save_report, &QAction::triggered, this, &MainWindow::save_report_dialog);
    connect(action_export_report, &QAction::triggered, this, &MainWindow::export_report_dialog);
    connect(action_open_site, &QAction::triggered, this, [this] { open_site(); });
    connect(action_serial_port, &QAction::triggered, this, &MainWindow::choose_serial_port);
    connect(action_show_traffic, &QAction::triggered, this, &MainWindow::show_traffic);
    connect(log_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const std::unique_ptr<QMenu> menu = log_menu(pos);
        menu->exec(log_view->viewport()->mapToGlobal(pos));
    });
}

void MainWindow::connect_controls() {
    status_timer_ = new QTimer(this);
    status_timer_->setInterval(kStatusTickMs);
    connect(status_timer_, &QTimer::timeout, this, &MainWindow::update_status);

    connect(ip_entry, &QLineEdit::textChanged, this, [this] { check_ip_entry(); });
    connect(port_entry, &QLineEdit::textChanged, this, [this] { check_port_entry(); });
    connect(ip_entry, &QLineEdit::returnPressed, this, &MainWindow::start_check);
    connect(port_entry, &QLineEdit::returnPressed, this, &MainWindow::start_check);
    connect(sensor_selector, qOverload<int>(&QComboBox::activated), this, &MainWindow::sensor_item_picked);
    connect(start_button, &QPushButton::clicked, this, &MainWindow::start_check);
    connect(stop_button, &QPushButton::clicked, this, &MainWindow::stop_check);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MainWindow::stop_check);
}

void MainWindow::start_worker() {
    // The worker: one object on one thread, started here for the window's
    // life; it idles in the thread's event loop between checks.
    worker_ = std::make_unique<CheckWorker>();
    worker_->moveToThread(worker_thread_.thread());
    connect(this, &MainWindow::checkRequested, worker_.get(), &CheckWorker::run);
    connect(worker_.get(), &CheckWorker::logCleared, this, &MainWindow::on_log_cleared);
    connect(worker_.get(), &CheckWorker::entryLogged, this, &MainWindow::on_entry);
    connect(worker_.get(), &CheckWorker::progressed, this, &MainWindow::on_progress);
    connect(worker_.get(), &CheckWorker::trafficSeen, this, &MainWindow::on_traffic);
    connect(worker_.get(), &CheckWorker::trafficDropped, this, &MainWindow::on_traffic_dropped);
    connect(worker_.get(), &CheckWorker::finished, this, &MainWindow::check_finished);
    worker_thread_.start("check worker");
}

MainWindow::~MainWindow() {
    // Unbounded on purpose: the worker goes with the window. A stopped
    // check ends within milliseconds, so this does not wait long.
    stop_worker(-1);
    // a site window still there goes with the program's main window
    delete site_window_.data();
}

void MainWindow::set_up(const QStringList& arguments) {
    // Numbers in the tests are read and written with a decimal comma; the
    // conversions of the core use that format whatever the system locale.
    colour_entry(ip_entry, colour_valid);
    colour_entry(port_entry, colour_valid);
    is_active_ = false;
    extended_edition_ = arguments.size() == 1 && arguments.front().contains("qorvinde", Qt::CaseSensitive);
    if (extended_edition_) setWindowTitle(windowTitle() + kEditionSuffix);
}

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
        for (QLabel* label : {ip_label, sensor_type_label, test_status_label, port_label}) label->adjustSize();
        // The selector's edit field is narrower than in the design's
        // toolkit (its arrow button is wider), so its entries may take the
        // same family a pixel or two smaller rather than a wider field.
        const int room = selector_text_room(sensor_selector);
        for (int px = candidate.pixelSize(); px >= kMinPixelSize; --px) {
            QFont smaller = candidate;
            smaller.setPixelSize(px);
            const QFontMetrics metrics(smaller);
            bool fits = true;
            for (int i = 0; i < sensor_selector->count(); ++i) {
                fits = fits && metrics.horizontalAdvance(sensor_selector->itemText(i)) <= room;
            }
            sensor_selector->setFont(px == candidate.pixelSize() ? QFont() : smaller);
            if (fits) break;
        }
        // the smallest candidate stays if nothing fits
        if (overflowing_texts().isEmpty()) break;
    }
    // The drop-down is at least as wide as its longest entry.
    int widest = 0;
    const QFontMetrics metrics(sensor_selector->view()->font());
    for (int i = 0; i < sensor_selector->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(sensor_selector->itemText(i)));
    }
    sensor_selector->view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth() +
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
        {ip_label, port_label->x(), ip_entry->y()},
        {port_label, logo->x(), port_entry->y()},
        {sensor_type_label, start_button->x(), sensor_selector->y()},
        {test_status_label, status_lamp->x(), log_view->y()},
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
    } entries[] = {{ip_entry, "255.255.255.255"}, {port_entry, "65535"}};
    for (const auto& e : entries) {
        const QFontMetrics metrics(e.entry->font());
        if (metrics.horizontalAdvance(e.widest) > entry_text_room(e.entry) ||
            metrics.height() > e.entry->height() - 2 * 2) {
            out << e.widest;
        }
    }
    const QFontMetrics selector(sensor_selector->font());
    for (int i = 0; i < sensor_selector->count(); ++i) {
        if (selector.horizontalAdvance(sensor_selector->itemText(i)) > selector_text_room(sensor_selector)) {
            out << sensor_selector->itemText(i);
        }
    }
    for (const QPushButton* button : {start_button, stop_button}) {
        if (QFontMetrics(button->font()).horizontalAdvance(button->text()) > button_text_room(button)) {
            out << button->text();
        }
    }
    if (QFontMetrics(status_line->font()).horizontalAdvance(kLongestStatus) > status_line->width()) {
        out << QStringLiteral("status line");
    }
    return out;
}

void MainWindow::colour_entry(QLineEdit* entry, const QColor& colour) {
    QPalette p = entry->palette();
    p.setColor(QPalette::Base, colour);
    entry->setPalette(p);
}

void MainWindow::set_lamp(int state) {
    QColor colour;
    switch (state) {
        case kLampFailed: colour = QColor(255, 0, 0); break;
        case kLampPassed: colour = QColor(0, 255, 0); break;
        case kLampRunning: colour = QColor(255, 255, 0); break;
        default: return;
    }
    status_lamp->setColour(colour);
}

void MainWindow::check_ip_entry() {
    // a serial port with its settings, as the serial port dialog writes it
    if (is_serial_endpoint(ip_entry->text().toStdString())) {
        std::string error;
        const bool usable = parse_serial_endpoint(ip_entry->text().toStdString(), error).has_value();
        colour_entry(ip_entry, usable ? colour_valid : colour_invalid);
        ip_entry->setToolTip(QString::fromStdString(error));
        show_port_entry();
        return;
    }
    ip_entry->setToolTip({});
    show_port_entry();
    const std::string normalised = normalize_ip(ip_entry->text().toStdString());
    if (normalised != "0") {
        colour_entry(ip_entry, colour_valid);
        // Changing the text runs this check once more; it then finds the
        // normalised text unchanged and the chain ends.
        ip_entry->setText(QString::fromStdString(normalised));
        ip_entry->setCursorPosition(static_cast<int>(ip_entry->text().size()));
    } else {
        colour_entry(ip_entry, colour_invalid);
    }
}

void MainWindow::check_port_entry() {
    colour_entry(port_entry, is_valid_port(port_entry->text().toStdString()) ? colour_valid : colour_invalid);
}

void MainWindow::sensor_item_picked(int item) {
    if (const auto kind = kind_at(item)) sensor_picked(*kind);
}

void MainWindow::sensor_picked(Kind kind) {
    port_entry->setText(default_port_for(kind));
    picked_kind_ = kind;
    show_port_entry();
    if (kind == Kind::ConverterTest) {
        // The log belongs to a running test; the note waits for its end.
        if (is_active_) {
            converter_note_pending_ = true;
        } else {
            log_view->clear();
            log_view->appendPlainText(kConverterNote);
        }
    } else {
        converter_note_pending_ = false;
    }
}

void MainWindow::show_port_entry() {
    // the converter's page always comes from port 80, and a serial port has
    // its settings in the address
    const bool shown = picked_kind_ != Kind::ConverterTest && !is_serial_endpoint(ip_entry->text().toStdString());
    port_label->setVisible(shown);
    port_entry->setVisible(shown);
}

void MainWindow::choose_serial_port() {
    if (is_active_) return;
    SerialPortDialog dialog(list_serial_ports(), ip_entry->text(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (const auto line = dialog.line()) ip_entry->setText(QString::fromStdString(line->endpoint_text()));
}

void MainWindow::start_check() {
    if (is_active_ || worker_stopped_) return;
    // The first steps happen here, on the UI thread, so the lamp is yellow
    // before the check begins and a second press is already refused.
    is_active_ = true;
    set_lamp(kLampRunning);
    status_lamp->repaint();
    focus_before_ = focusWidget();
    start_button->setEnabled(false);
    lock_inputs(true);
    stop_button->show();
    traffic_.clear();
    traffic_dropped_ = false;
    if (traffic_window_ != nullptr) traffic_window_->clear();
    cancellation_ = std::make_shared<Cancellation>();
    progress_ = Progress{};
    progress_.started = Progress::Clock::now();
    status_timer_->start();

    // The check reads the inputs as they are when it starts; a selector text
    // typed by hand that matches no entry has no routine.
    CheckJob job;
    const auto kind =
        kind_at(sensor_selector->findText(sensor_selector->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive));
    job.has_routine = kind.has_value();
    job.request.kind = kind.value_or(Kind::LightSensor);
    job.request.ip_text = ip_entry->text().toStdString();
    job.request.port_text = port_entry->text().toStdString();
    job.request.extended = extended_edition_;
    job.request.record_traffic = true;
    job.cancellation = cancellation_;

    // Until the engine's record arrives, the record is the request's, with
    // the entries as they come.
    record_ = unstarted_record(job.request);
    record_.started = true;
    record_.verdict = Verdict::Fail;
    record_.start = record_.end = std::chrono::system_clock::now();
    update_status();

    emit checkRequested(job);
}

void MainWindow::stop_check() {
    if (!is_active_ || cancellation_ == nullptr) return;
    cancellation_->request();
    show_status(check_name(record_) + QStringLiteral(" \u00b7 stopping"));
}

void MainWindow::lock_inputs(bool locked) {
    // the inputs say which device the running check talks to
    for (QWidget* input : std::initializer_list<QWidget*>{ip_entry, port_entry, sensor_selector}) {
        input->setEnabled(!locked);
    }
}

void MainWindow::show_status(const QString& text) {
    status_line->setToolTip(text);
    // between the logo and the log, in the width the design gives it
    show_wrapped(status_line, text, kStatusLine, logo->geometry().bottom() + 1, kLogTop);
}

QString MainWindow::check_name(const CheckRecord& record) {
    QString name = QString::fromStdString(record.selector_entry.empty() ? "check" : record.selector_entry) +
                   QStringLiteral(" at ");
    if (record.serial) return name + QString::fromStdString(endpoint_text(record));
    name += QString::fromStdString(record.ip_text);
    // the converter's page is always fetched from port 80; its port entry is hidden
    if (record.kind != Kind::ConverterTest) name += ':' + QString::fromStdString(record.port_text);
    return name;
}

QString MainWindow::outcome_text(const CheckRecord& record) {
    const QString dash = QStringLiteral(" \u2014 ");
    switch (record.verdict) {
        case Verdict::Cancelled:
        case Verdict::NotRun: return QStringLiteral("cancelled");
        case Verdict::Fail:
            return record.reason.empty() ? QStringLiteral("failed")
                                         : QStringLiteral("failed") + dash + QString::fromStdString(record.reason);
        case Verdict::Pass:
        case Verdict::PassWithWarnings: break;
    }
    if (record.warnings.empty()) return QStringLiteral("passed");
    QStringList warnings;
    for (const auto& w : record.warnings) {
        QString text = QString::fromStdString(w);
        if (text.startsWith("Warning: ")) text.remove(0, 9);
        warnings << text;
    }
    return QStringLiteral("passed") + dash +
           (warnings.size() == 1 ? QStringLiteral("1 warning: ")
                                 : QStringLiteral("%1 warnings: ").arg(warnings.size())) +
           warnings.join(QStringLiteral("; "));
}

void MainWindow::on_log_cleared() {
    log_view->clear();
    record_.entries.clear();
}

void MainWindow::on_entry(const std::string& entry) {
    record_.entries.push_back(entry);
    // an entry with line breaks shows as separate lines
    // and a device's control characters as visible symbols, as the
    // command-line tool shows them on a terminal, never as missing glyphs
    for (const auto& line : entry_lines(entry)) {
        log_view->appendPlainText(QString::fromStdString(visible_text(line)));
    }
}

void MainWindow::on_progress(const Progress& progress) {
    progress_ = progress;
    if (progress_.started == Progress::Clock::time_point{}) progress_.started = Progress::Clock::now();
    update_status();
}

void MainWindow::update_status() {
    if (!is_active_ || cancellation_ == nullptr || cancellation_->requested()) return;
    show_status(check_name(record_) + QStringLiteral(" \u00b7 ") + status_text(progress_, Progress::Clock::now()));
}

void MainWindow::on_traffic(const TrafficEvent& event) {
    traffic_.push_back(event);
    if (traffic_window_ != nullptr) traffic_window_->add(event);
}

void MainWindow::on_traffic_dropped() {
    traffic_dropped_ = true;
    if (traffic_window_ != nullptr) traffic_window_->add_dropped_note();
}

void MainWindow::check_finished(const CheckRecord& record) {
    record_ = record;
    last_verdict_ = record.verdict;
    // a pass with warnings is green here; the status line names the warnings
    set_lamp(is_pass(record.verdict) ? kLampPassed : kLampFailed);
    is_active_ = false;
    has_report_ = true;
    action_save_report->setEnabled(true);
    action_export_report->setEnabled(true);
    status_timer_->stop();
    show_status(outcome_text(record));
    stop_button->hide();
    start_button->setEnabled(true);
    lock_inputs(false);
    // Back where the check was started from, without selecting an entry's
    // text (typing the next address must not overwrite the port).
    QWidget* back = focus_before_ == ip_entry || focus_before_ == port_entry ? focus_before_.data() : start_button;
    if (isActiveWindow() || focusWidget() == nullptr || !focusWidget()->isEnabled())
        back->setFocus(Qt::OtherFocusReason);
    for (QLineEdit* entry : {ip_entry, port_entry}) entry->deselect();
    if (converter_note_pending_) {
        converter_note_pending_ = false;
        log_view->appendPlainText(kConverterNote);
    }
    // The verdict lines come first in every report; a long detail block
    // must not push them out of sight.
    // The cursor goes there too, so the view and its scroll bar agree.
    log_view->moveCursor(QTextCursor::Start);
    log_view->verticalScrollBar()->setValue(0);
    log_view->horizontalScrollBar()->setValue(0);
    emit testFinished(is_pass(record.verdict));
}

bool MainWindow::stop_worker(int wait_ms) {
    worker_stopped_ = true;
    if (cancellation_ != nullptr) cancellation_->request();
    return worker_thread_.quit_and_wait(wait_ms);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // the log keeps its top and left edge and takes the rest of the window
    log_view->setGeometry(0, kLogTop, width(), height() + kLogOverhang - kLogTop);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is never refused and never waits for a device: a running
    // check is stopped first. Should the worker still be busy after the wait, the
    // destructor waits for the rest.
    stop_worker(kCloseWaitMs);
    if (traffic_window_ != nullptr) traffic_window_->close();
    event->accept();
}

namespace {

// "+01:00", "-03:30", "+00:00": the local time's offset from UTC.
QString utc_offset_text(const QDateTime& local) {
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? '-' : '+')
        .arg(minutes / 60, 2, 10, QChar('0'))
        .arg(minutes % 60, 2, 10, QChar('0'));
}

}  // namespace

QStringList MainWindow::report_header() const {
    const CheckRecord& r = record_;
    const QDateTime start =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(r.start.time_since_epoch()).count())
            .toLocalTime();
    const bool converter = r.kind == Kind::ConverterTest;
    QStringList where = {
        QStringLiteral("address: ") + QString::fromStdString(r.ip_text),
        QStringLiteral("port: ") + (converter ? QStringLiteral("80 (web page)") : QString::fromStdString(r.port_text)),
    };
    if (r.serial) where = {QStringLiteral("serial port: ") + QString::fromStdString(endpoint_text(r))};
    return QStringList{QStringLiteral("sensor: ") + QString::fromStdString(r.selector_entry)} + where +
           QStringList{
               QStringLiteral("edition: ") + edition_text(r.extended),
               QStringLiteral("start: ") + start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                   utc_offset_text(start) + QStringLiteral(" (") + start.timeZoneAbbreviation() + ')',
               QStringLiteral("duration: %1 s").arg(static_cast<double>(r.duration.count()) / 1000.0, 0, 'f', 3),
               QStringLiteral("tool version: ") + kVersion,
               QStringLiteral("outcome: ") + outcome_text(r),
           };
}

bool MainWindow::save_report(const QString& path, QString* error) const {
    if (!has_report_) {
        if (error != nullptr) *error = QStringLiteral("no check has ended yet");
        return false;
    }
    QSaveFile file(path);
    QByteArray bytes;
    if (path.endsWith(".json", Qt::CaseInsensitive)) {
        bytes = QByteArray::fromStdString(json_line(to_json(record_)));
    } else {
        // the header, a blank line, and the check's entries as the log shows them
        QStringList lines = report_header();
        lines << QString();
        for (const auto& entry : record_.entries) {
            for (const auto& line : entry_lines(entry)) lines << QString::fromStdString(line);
        }
        bytes = (lines.join('\n') + '\n').toUtf8();
    }
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error != nullptr) *error = file.errorString();
        return false;
    }
    return true;
}

QString MainWindow::suggested_report_path() const {
    const QDateTime start =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(record_.start.time_since_epoch()).count())
            .toLocalTime();
    QString sensor = QString::fromStdString(record_.selector_entry).toLower();
    sensor.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    // a serial port by its device's name: a path has no place in a file name
    const QString where = record_.serial ? QFileInfo(QString::fromStdString(record_.ip_text)).fileName()
                                         : QString::fromStdString(record_.ip_text);
    const QString name =
        sensor + '-' + where + '-' + start.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".txt");
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    return QDir(folder).filePath(name);
}

QString MainWindow::report_path_for(const QString& typed, bool json_chosen) {
    // a typed suffix says which form is wanted, whatever the file type shows
    if (typed.endsWith(".json", Qt::CaseInsensitive) || typed.endsWith(".txt", Qt::CaseInsensitive)) return typed;
    return typed + (json_chosen ? QStringLiteral(".json") : QStringLiteral(".txt"));
}

void MainWindow::save_report_dialog() {
    if (!has_report_) return;
    static const QString kText = "Text report (*.txt)";
    static const QString kJson = "JSON report (*.json)";
    QString filter = kText;
    const QString typed =
        QFileDialog::getSaveFileName(this, "Save report", suggested_report_path(), kText + ";;" + kJson, &filter);
    if (typed.isEmpty()) return;
    const QString path = report_path_for(typed, filter == kJson);
    QString error;
    if (!save_report(path, &error)) {
        QMessageBox::warning(this, "Save report", QStringLiteral("The report could not be saved: %1").arg(error));
    }
}

std::unique_ptr<QMenu> MainWindow::log_menu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(log_view->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(action_save_report);
    menu->addAction(action_show_traffic);
    menu->addAction(action_export_report);
    return menu;
}

TrafficWindow* MainWindow::show_traffic() {
    if (traffic_window_ == nullptr) {
        // a window of its own, owned by this one
        traffic_window_ = new TrafficWindow(this);
        connect(traffic_window_, &TrafficWindow::stopRequested, this, &MainWindow::stop_check);
        for (const TrafficEvent& event : traffic_) traffic_window_->add(event);
        if (traffic_dropped_) traffic_window_->add_dropped_note();
    }
    traffic_window_->show();
    traffic_window_->raise();
    traffic_window_->activateWindow();
    return traffic_window_;
}

CommissioningReport MainWindow::commissioning_report() const {
    CommissioningReport report;
    report.title = check_name(record_).toStdString();
    report.tool_version = SENSORTEST_VERSION;
    report.time_zone = local_time_zone();
    report.started = record_.start;
    report.wall_time = record_.duration;
    SiteDevice device;
    device.name = report.title;
    device.kind = record_.kind;
    device.ip = record_.ip_text;
    device.port = record_.port_text;
    device.extended = record_.extended;
    report.devices.push_back({device, record_});
    return report;
}

bool MainWindow::export_report(const QString& path, QString* error) const {
    if (!has_report_) {
        if (error != nullptr) *error = QStringLiteral("no check has ended yet");
        return false;
    }
    std::string why;
    const bool ok = path.endsWith(".pdf", Qt::CaseInsensitive)
                        ? write_commissioning_pdf(commissioning_report(), path.toStdString(), why)
                        : write_commissioning_html(commissioning_report(), path.toStdString(), why);
    if (!ok && error != nullptr) *error = QString::fromStdString(visible_text(why));
    return ok;
}

void MainWindow::export_report_dialog() {
    if (!has_report_) return;
    static const QString kHtml = "HTML report (*.html)";
    static const QString kPdf = "PDF report (*.pdf)";
    QString filter = kHtml;
    QString suggested = suggested_report_path();
    suggested.chop(4);
    QString path =
        QFileDialog::getSaveFileName(this, "Export report", suggested + ".html", kHtml + ";;" + kPdf, &filter);
    if (path.isEmpty()) return;
    // the typed suffix says which form is wanted
    if (!path.endsWith(".pdf", Qt::CaseInsensitive) && !path.endsWith(".html", Qt::CaseInsensitive)) {
        path += filter == kPdf ? ".pdf" : ".html";
    }
    QString error;
    if (!export_report(path, &error)) {
        QMessageBox::warning(this, "Export report", QStringLiteral("The report could not be written: %1").arg(error));
    }
}

bool MainWindow::show_device(Kind kind, const QString& ip, const QString& port) {
    if (is_active_) return false;
    sensor_selector->setCurrentIndex(index_of(kind));
    sensor_picked(kind);
    ip_entry->setText(ip);
    port_entry->setText(port);
    show();
    raise();
    activateWindow();
    return true;
}

SiteWindow* MainWindow::site_window() const { return site_window_.data(); }

SiteWindow* MainWindow::open_site(const QString& path) {
    if (site_window_ == nullptr) {
        // a window of its own, not a child: it asks about its unsaved
        // changes when it is closed, whatever this window does
        site_window_ = new SiteWindow(this);
        site_window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    site_window_->show();
    site_window_->raise();
    site_window_->activateWindow();
    if (!path.isEmpty() && !site_window_->running()) site_window_->open_file(path);
    return site_window_;
}

}  // namespace st::app
