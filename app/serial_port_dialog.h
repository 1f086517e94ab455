#pragma once
// The window's choice of a serial port: the workshop bench, where the sensor
// hangs on a USB–RS-485/RS-232 adapter instead of a converter. A small
// dialog lists the machine's serial ports by their stable names
// (/dev/serial/by-id/..., which stay the same whichever socket the adapter
// is plugged into) with the line settings; what it gives is the port's
// address text ("serial:/dev/ttyUSB0@9600-8N1"), which the IP entry takes as
// it takes an address. The main window is left as it is until a port is
// chosen.
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "common/serial_line.h"

class QComboBox;

namespace st {

struct SerialPortName {
    std::string path;         // the stable name where there is one, else the kernel's
    std::string description;  // "FT232R USB UART", "ttyS0", ...
};

// The machine's serial ports (libserialport's enumeration), each by its
// /dev/serial/by-id/ name where one leads to it. `by_id_folder` is for tests.
std::vector<SerialPortName> list_serial_ports(const std::string& by_id_folder = "/dev/serial/by-id");

class SerialPortDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from `current` (an address text; a serial one preselects its
    // port and settings).
    SerialPortDialog(const std::vector<SerialPortName>& ports, const QString& current, QWidget* parent = nullptr);

    // The line as chosen; nothing when the port is empty or the settings
    // cannot be used.
    std::optional<SerialLine> line() const;

    QComboBox* port_box;
    QComboBox* baud_box;
    QComboBox* data_bits_box;
    QComboBox* parity_box;
    QComboBox* stop_bits_box;
};

}  // namespace st
