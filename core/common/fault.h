#pragma once
// Why a step of a check failed, as a value: what the link, a frame cutter or
// a kind's judge found. Every link hands its fault back with its result; the
// runner keeps every try's faults and turns the one that ended the check
// into the technician's words (fault_words), in one place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace st {

// What one step of a link came to.
enum class LinkStatus {
    Ok,
    Refused,          // the target refused the connection
    ConnectTimedOut,  // no connection within the connect time
    ConnectFailed,    // any other connect error (no route, bad port, ...)
    WriteFailed,      // the request could not be written
    Silent,           // connected, but not one byte came in time
    TimedOut,         // the answer began, but was not complete in time
    HungUp,           // the device closed the connection before the answer was complete
    Broken,           // the connection broke while receiving
    Invalid,          // the bytes cannot be the answer asked for (FaultCode says why)
};
// "connection refused", "no answer", ...: words for a person.
const char* link_status_text(LinkStatus status);

// Why bytes cannot be the answer asked for (LinkStatus::Invalid).
enum class FaultCode {
    None,
    Nak,                 // the device acknowledged negatively
    BadChecksum,         // a text frame's checksum does not match
    UnreadableChecksum,  // a text frame's checksum is not a number
    BadCrc,              // a Modbus RTU frame's CRC does not match
    ForeignUnit,         // answered for another unit (address, unit identifier)
    WrongFunction,       // a function code other than the request's
    WrongTransaction,    // a Modbus TCP transaction identifier other than the request's
    WrongProtocol,       // a Modbus TCP protocol identifier other than 0
    WrongLength,         // a length field or a frame length the answer cannot have
    WrongByteCount,      // a byte count other than the read asked for
    WrongEcho,           // a single write not echoed as sent
    ModbusException,     // an exception answer; Fault::number is its code (0: not yet in)
    TooLong,             // more bytes than any answer of the kind has
    NoEndCharacter,      // a text answer without its end character
    EmptyLine,           // a line answer without text
    NoSuchRead,          // the request asks for a read no answer can carry
    NotThisKind,         // bytes of another protocol (a setup console, a web server)
    HttpStatus,          // a page request answered with status Fault::number
    HttpMalformed,       // not a well-formed HTTP/1.x response
    OtherModel,          // a device of another model than the kind tests
};
// "bad CRC", "Modbus exception": short names for traces and tests.
const char* fault_code_name(FaultCode code);

struct Fault {
    Fault() = default;
    Fault(LinkStatus link_status, std::string what = {}, int waited = 0)
        : status(link_status), detail(std::move(what)), waited_ms(waited) {}

    LinkStatus status = LinkStatus::Ok;
    // the system's words for a failure ("Connection refused"), or what else
    // is known (the converter page's error)
    std::string detail;
    // The wait that ran out (ConnectTimedOut: the connect time; Silent: the
    // time the first byte was waited for); 0 otherwise.
    int waited_ms = 0;
    FaultCode code = FaultCode::None;  // Invalid: why
    int number = 0;                    // ModbusException: its code; HttpStatus: the status
    std::string first_bytes;           // the first bytes received (at most kFirstBytes), as received
    std::string endpoint;              // where: "127.0.0.1:9000" (the link fills it in)

    static constexpr size_t kFirstBytes = 32;

    bool ok() const { return status == LinkStatus::Ok; }
    static Fault invalid(FaultCode code, int number = 0, std::string_view received = {}) {
        Fault f;
        f.status = LinkStatus::Invalid;
        f.code = code;
        f.number = number;
        f.first_bytes = std::string(received.substr(0, kFirstBytes));
        return f;
    }
    bool operator==(const Fault&) const = default;
};

// What a link's step gives: its value, or the fault why there is none.
template <class T>
struct Result {
    std::optional<T> value;
    Fault fault;  // status Ok when there is a value (or when nothing was tried)
    bool ok() const { return value.has_value(); }
};

// Whether bytes that cannot be the answer asked for read as plain text: a
// setup console's banner, a login prompt, a web server's page. Their first
// Fault::kFirstBytes are printable ASCII, tabs and line ends, at least four
// of them and letters among them. The sensors' own answers carry control
// characters (a start of text, binary registers) or are told apart by
// their kind's rules.
bool reads_as_text(std::string_view received);

// The fault after "<where> answered with ": "a bad CRC", "Modbus exception
// 2 (illegal data address)", "a NAK", "text that is not a light sensor
// answer: 'login:'" (FaultCode::NotThisKind names the kind by its detail,
// which the runner fills in).
std::string invalid_answer_words(const Fault& fault);
// A fault in a technician's words, naming its endpoint: "connection refused
// by 127.0.0.1:9000", "connected to 127.0.0.1:9000, but no byte within 10 s
// (wrong port, sensor off, wrong bus address?)", "127.0.0.1:9000 answered
// with a bad CRC", ... Empty for no fault. On a serial port: "cannot open
// /dev/ttyUSB0: permission denied — add the user to the group dialout",
// "/dev/ttyUSB0 is gone (adapter unplugged?)", and bytes that make no
// answer shown with the hint "wrong baud rate or parity?".
std::string fault_words(const Fault& fault);
// Whether an endpoint is a serial port (a device path, "/dev/ttyUSB0 at
// 9600 8N1") rather than address:port.
bool is_serial_port_endpoint(std::string_view endpoint);
// 10000 -> "10 s", 1500 -> "1.5 s", 250 -> "0.25 s".
std::string seconds_words(int ms);

}  // namespace st
