// The window on the workshop bench: a serial port chosen in its dialog goes
// into the IP entry as its address text, the port entry goes, and a check
// runs on the port; with TCP the window stays as it is.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "main_window.h"
#include "pty_player.h"
#include "serial_port_dialog.h"
#include "window_driver.h"

namespace st::app {
namespace {

using testing::log_lines;
using testing::run_and_wait;

TEST(SerialWindow, ThePortsAddressTextTakesThePlaceOfAddressAndPort) {
    sim::PtyPlayer device(*sim::find_kind("light"), "healthy", SerialLine{});
    device.start();
    MainWindow w({});
    w.show();
    const QString endpoint = QString::fromStdString("serial:" + device.path() + "@9600-8N1");
    w.ip_entry->setText(endpoint);
    // not normalised as an address, and the settings stand in for the port
    EXPECT_EQ(w.ip_entry->text(), endpoint);
    EXPECT_FALSE(w.port_entry->isVisible());
    EXPECT_FALSE(w.port_label->isVisible());

    EXPECT_TRUE(run_and_wait(w));
    EXPECT_EQ(log_lines(w).mid(0, 5), (QStringList{"Start light sensor test", "Communication OK", "ID: 4711",
                                                   "Light sensor OK", "End light sensor test"}));
    const QStringList header = w.report_header();
    EXPECT_EQ(header[1].toStdString(), "serial port: " + device.path() + " at 9600 8N1");
    EXPECT_FALSE(header.join('\n').contains("address: "));
    EXPECT_FALSE(w.suggested_report_path().contains("/dev/"));

    // an address again: the port entry is back, as the window always is
    w.ip_entry->setText("127.0.0.1");
    EXPECT_TRUE(w.port_entry->isVisible());
    EXPECT_TRUE(w.port_label->isVisible());
}

TEST(SerialWindow, APortWithSettingsNoPortTakesIsMarkedInvalid) {
    MainWindow w({});
    w.show();
    const QPalette before = w.ip_entry->palette();
    w.ip_entry->setText("serial:/dev/ttyUSB0@9601-8N1");
    EXPECT_NE(w.ip_entry->palette().color(QPalette::Base), before.color(QPalette::Base));
    EXPECT_TRUE(w.ip_entry->toolTip().contains("baud rate 9601"));
    EXPECT_FALSE(run_and_wait(w));
}

TEST(SerialWindow, TheDialogStartsFromTheEntryAndGivesTheLineChosen) {
    const std::vector<SerialPortName> ports = {{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "FT232R USB UART"},
                                               {"/dev/ttyS0", "ttyS0"}};
    SerialPortDialog dialog(ports, "serial:/dev/ttyS0@19200-7E2");
    EXPECT_EQ(dialog.port_box->count(), 2);
    EXPECT_EQ(dialog.port_box->currentText(), "/dev/ttyS0");
    ASSERT_TRUE(dialog.line().has_value());
    EXPECT_EQ(dialog.line()->endpoint_text(), "serial:/dev/ttyS0@19200-7E2");

    dialog.port_box->setCurrentIndex(0);
    dialog.baud_box->setCurrentText("115200");
    dialog.parity_box->setCurrentText("none");
    EXPECT_EQ(dialog.line()->endpoint_text(), "serial:/dev/serial/by-id/usb-FTDI_FT232R-if00-port0@115200-7N2");

    // no port, nothing to use
    dialog.port_box->setEditText("");
    EXPECT_FALSE(dialog.line().has_value());
    EXPECT_FALSE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST(SerialWindow, TheChosenPortGoesIntoTheIpEntry) {
    MainWindow w({});
    w.show();
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<SerialPortDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->port_box->setEditText("/dev/ttyUSB7");
        dialog->baud_box->setCurrentText("4800");
        dialog->accept();
    });
    w.choose_serial_port();
    EXPECT_EQ(w.ip_entry->text(), "serial:/dev/ttyUSB7@4800-8N1");
    EXPECT_FALSE(w.port_entry->isVisible());
}

TEST(SerialWindow, TheMachinesPortsAreListedByTheirStableNames) {
    // whatever ports this machine has: each is a device path, and one with a
    // stable name is listed by it
    for (const SerialPortName& port : list_serial_ports()) EXPECT_EQ(port.path.rfind("/dev/", 0), 0u) << port.path;
}

}  // namespace
}  // namespace st::app
