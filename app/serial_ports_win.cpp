// The machine's COM ports, from the system's list of serial devices in
// the registry (HARDWARE\DEVICEMAP\SERIALCOMM: driver name -> "COM3").
#include <windows.h>

#include <QString>

#include "serial_port_dialog.h"

namespace st {

// Walks the values of the registry key by index until the system reports no more; when the key
// cannot be opened the list is empty. The folder argument has no use here.
std::vector<SerialPortName> list_serial_ports(const std::string&) {
    std::vector<SerialPortName> out;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return out;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t port[64];
        DWORD name_size = 256, port_size = sizeof port, type = 0;
        const LONG rc =
            ::RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(port), &port_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        // The size comes back in bytes, and the stored text may or may not end in a null. "COM3"
        // with its null is 10 bytes, so 5 characters, of which 4 are kept.
        const size_t chars = port_size / sizeof(wchar_t);
        const QString device =
            QString::fromWCharArray(port, static_cast<int>(chars > 0 && port[chars - 1] == 0 ? chars - 1 : chars));
        out.push_back({device.toStdString(), QString::fromWCharArray(name, static_cast<int>(name_size)).toStdString()});
    }
    ::RegCloseKey(key);
    return out;
}

}  // namespace st
