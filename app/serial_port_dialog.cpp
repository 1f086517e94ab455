/*
 * Builds a form of combo boxes, fills it from the given ports and the current address text, and
 * reads it back as a SerialLine. The constructor parses the address text first and then picks the
 * matching entry in each box. From then on the boxes alone hold the choice: line() reads their
 * texts anew at every call and checks the result with serial_line_error. The same call decides
 * whether the accept button is enabled, so the button and the value given cannot disagree about
 * the port.
 */
#include "serial_port_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace st {

namespace {

// findText gives -1 for a text that is not in the list; the box then keeps its current entry, the
// first one on a new box.
void select_text(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    if (at >= 0) box->setCurrentIndex(at);
}

}  // namespace

SerialPortDialog::SerialPortDialog(const std::vector<SerialPortName>& ports, const QString& current, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Serial port"));
    port_box = new QComboBox(this);
    // Editable, so that a port missing from the list can be typed.
    port_box->setEditable(true);
    port_box->setMinimumContentsLength(40);
    for (const SerialPortName& port : ports) {
        port_box->addItem(QString::fromStdString(port.path), QString::fromStdString(port.description));
        port_box->setItemData(port_box->count() - 1, QString::fromStdString(port.description), Qt::ToolTipRole);
    }
    baud_box = new QComboBox(this);
    // The item texts are plain numbers because they are used twice: select_text looks them up and
    // line() turns them back with toInt.
    for (const int baud : kSerialBaudRates) baud_box->addItem(QString::number(baud));
    data_bits_box = new QComboBox(this);
    data_bits_box->addItems({QStringLiteral("8"), QStringLiteral("7")});
    parity_box = new QComboBox(this);
    parity_box->addItems({QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")});
    stop_bits_box = new QComboBox(this);
    stop_bits_box->addItems({QStringLiteral("1"), QStringLiteral("2")});

    SerialLine start;
    std::string ignored;
    // A text that is no serial endpoint, such as an IP address, leaves `start` with SerialLine's
    // own defaults.
    if (const auto line = parse_serial_endpoint(current.toStdString(), ignored)) start = *line;
    // Without a device the first listed port stays chosen; with one, its path shows even when it
    // is not among the listed ports.
    if (!start.device.empty()) port_box->setCurrentText(QString::fromStdString(start.device));
    select_text(baud_box, QString::number(start.baud));
    select_text(data_bits_box, QString::number(start.data_bits));
    select_text(parity_box, QString::fromUtf8(parity_name(start.parity)));
    select_text(stop_bits_box, QString::number(start.stop_bits));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port:"), port_box);
    form->addRow(QStringLiteral("Baud rate:"), baud_box);
    form->addRow(QStringLiteral("Data bits:"), data_bits_box);
    form->addRow(QStringLiteral("Parity:"), parity_box);
    form->addRow(QStringLiteral("Stop bits:"), stop_bits_box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Use this port"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto allow = [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(line().has_value()); };
    connect(port_box, &QComboBox::currentTextChanged, this, allow);
    // The port text was set before the connection existed, so the button's first state has to be
    // worked out here.
    allow();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    if (ports.empty())
        layout->addWidget(new QLabel(QStringLiteral("No serial port found; type the port's path."), this));
    layout->addWidget(buttons);
}

std::optional<SerialLine> SerialPortDialog::line() const {
    SerialLine line;
    line.device = port_box->currentText().trimmed().toStdString();
    line.baud = baud_box->currentText().toInt();
    line.data_bits = data_bits_box->currentText().toInt();
    // The names must be ones parity_from_name knows, since an unknown one counts as no parity.
    line.parity = parity_from_name(parity_box->currentText().toStdString()).value_or(SerialLine::Parity::None);
    line.stop_bits = stop_bits_box->currentText().toInt();
    if (!serial_line_error(line).empty()) return std::nullopt;
    return line;
}

}  // namespace st
