/*
 * Turns a Fault into words for people, and link statuses and fault codes into short fixed labels.
 * fault_words() is the way in for a whole sentence: an endpoint that is a serial port goes to
 * serial_fault_words(), any other is worded as a network connection. Both paths take the wording
 * of an invalid answer from invalid_answer_words(), so that text is the same on either kind of
 * link. The functions share no state and work from their arguments alone.
 */
#include "common/fault.h"

#include <cstdio>

namespace st {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a status is added. The result is a string literal: it stays valid for the whole run and
// must not be freed.
const char* link_status_text(LinkStatus status) {
    switch (status) {
        case LinkStatus::Ok: return "ok";
        case LinkStatus::Refused: return "connection refused";
        case LinkStatus::ConnectTimedOut: return "no connection";
        case LinkStatus::ConnectFailed: return "connection failed";
        case LinkStatus::WriteFailed: return "request not sent";
        case LinkStatus::Silent: return "no answer";
        case LinkStatus::TimedOut: return "answer incomplete";
        case LinkStatus::HungUp: return "connection closed by the device";
        case LinkStatus::Broken: return "connection broken";
        case LinkStatus::Invalid: return "answer not valid";
    }
    // Reached only by a value that none of the cases lists.
    return "?";
}

// A bare label for the code. invalid_answer_words() words the same codes as part of a sentence, so
// a new code needs a case in both: without one it shows as "?" here and as the general phrase
// there.
const char* fault_code_name(FaultCode code) {
    switch (code) {
        case FaultCode::None: return "none";
        case FaultCode::Nak: return "NAK";
        case FaultCode::BadChecksum: return "bad checksum";
        case FaultCode::UnreadableChecksum: return "unreadable checksum";
        case FaultCode::BadCrc: return "bad CRC";
        case FaultCode::ForeignUnit: return "foreign unit";
        case FaultCode::WrongFunction: return "wrong function";
        case FaultCode::WrongTransaction: return "wrong transaction";
        case FaultCode::WrongProtocol: return "wrong protocol";
        case FaultCode::WrongLength: return "wrong length";
        case FaultCode::WrongByteCount: return "wrong byte count";
        case FaultCode::WrongEcho: return "wrong echo";
        case FaultCode::ModbusException: return "Modbus exception";
        case FaultCode::TooLong: return "too long";
        case FaultCode::NoEndCharacter: return "no end character";
        case FaultCode::EmptyLine: return "empty line";
        case FaultCode::NoSuchRead: return "no such read";
        case FaultCode::NotThisKind: return "not this kind";
        case FaultCode::HttpStatus: return "HTTP status";
        case FaultCode::HttpMalformed: return "malformed HTTP";
        case FaultCode::OtherModel: return "other model";
    }
    return "?";
}

// %g drops trailing zeros, and dividing by 1000.0 keeps the fraction: 3000 gives "3 s", 1500 gives
// "1.5 s", 250 gives "0.25 s".
std::string seconds_words(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

namespace {

// The Modbus exception codes a sensor may answer with.
const char* modbus_exception_name(int code) {
    // Codes without a case, such as 7 and 9, come out as "unknown exception"; the caller prints
    // the number beside the name, so it is not lost.
    switch (code) {
        case 1: return "illegal function";
        case 2: return "illegal data address";
        case 3: return "illegal data value";
        case 4: return "server device failure";
        case 5: return "acknowledge";
        case 6: return "server device busy";
        case 8: return "memory parity error";
        case 10: return "gateway path unavailable";
        case 11: return "gateway target device failed to respond";
    }
    return "unknown exception";
}

// The first bytes as plain text: printable ASCII as it is, anything else a dot.
std::string shown_bytes(std::string_view bytes) {
    std::string out;
    // Bytes from 0x80 up become dots whether char is signed (negative, so below 0x20) or unsigned
    // (not below 0x7F). One character comes out for each byte.
    for (const char c : bytes) out.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    return out;
}

// "a hygro-thermo transmitter answer", "an ISpin sensor answer"; "an
// answer of this kind" where the kind is not named.
std::string kind_answer(std::string_view kind) {
    // Must come first: front() below needs at least one character.
    if (kind.empty()) return "an answer of this kind";
    // Goes by the first letter, not by the sound.
    const bool vowel = std::string_view("AEIOUaeiou").find(kind.front()) != std::string_view::npos;
    return std::string(vowel ? "an " : "a ") + std::string(kind) + " answer";
}

// The first bytes as hex: what a wrong baud rate makes of an answer has
// no text to show.
std::string hex_bytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative, and the shift would index before
        // the table. 0xF3 gives digits[15] and digits[3], "f3".
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An answer a device on a serial line could not have meant: the line's
// settings differ from the device's more often than the device is broken.
bool garbled(const Fault& fault) {
    // With no bytes received there is nothing to show as hex.
    if (fault.first_bytes.empty()) return false;
    if (fault.status == LinkStatus::TimedOut) return true;
    // These three codes mean that the answer could be read and understood, so the line settings
    // are not in doubt.
    return fault.status == LinkStatus::Invalid && fault.code != FaultCode::Nak &&
           fault.code != FaultCode::ModbusException && fault.code != FaultCode::OtherModel;
}

std::string serial_fault_words(const Fault& fault) {
    const std::string& where = fault.endpoint;
    // Cuts the endpoint at " at ": "/dev/ttyUSB0 at 9600" gives "/dev/ttyUSB0". Without " at ",
    // find() returns npos and substr() keeps the whole text.
    const std::string port = where.substr(0, where.find(" at "));
    const std::string detail = fault.detail.empty() ? std::string() : ": " + fault.detail;
    const std::string received =
        garbled(fault) ? "; received " + hex_bytes(fault.first_bytes) + " (wrong baud rate or parity?)" : std::string();
    switch (fault.status) {
        case LinkStatus::Ok: break;
        case LinkStatus::Refused:
        case LinkStatus::ConnectTimedOut:
        case LinkStatus::ConnectFailed:
            // the transport's words name the port and say what to do
            return fault.detail.empty() ? "cannot open " + port : fault.detail;
        case LinkStatus::WriteFailed: return "request to " + where + " not sent" + detail;
        case LinkStatus::Silent:
            return where + " opened, but no byte" +
                   (fault.waited_ms > 0 ? " within " + seconds_words(fault.waited_ms) : std::string(" in time")) +
                   " (sensor off, wiring, wrong bus address, wrong baud rate?)";
        case LinkStatus::TimedOut: return where + " began to answer, but the answer did not end in time" + received;
        case LinkStatus::HungUp:
        case LinkStatus::Broken: return port + " is gone (adapter unplugged?)";
        // For NotThisKind both forms appear: the bytes as text from invalid_answer_words() and,
        // when there are any, as hex from `received`.
        case LinkStatus::Invalid: return where + " answered with " + invalid_answer_words(fault) + received;
    }
    return {};
}

}  // namespace

// Looks only at the first Fault::kFirstBytes bytes. "OK\r\n" passes with four bytes and two
// letters; "21.5" fails for want of letters, and "T=21.5" too, with only one.
bool reads_as_text(std::string_view received) {
    const std::string_view head = received.substr(0, Fault::kFirstBytes);
    if (head.size() < 4) return false;
    int letters = 0;
    for (const char c : head) {
        // Line ends and tabs are allowed and count towards the four bytes, but not as letters.
        if (c == '\r' || c == '\n' || c == '\t') continue;
        if (c < 0x20 || c > 0x7E) return false;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    }
    return letters >= 2;
}

bool is_serial_port_endpoint(std::string_view endpoint) { return !endpoint.empty() && endpoint.front() == '/'; }

// Gives a phrase that fits after "answered with ", not a whole sentence.
std::string invalid_answer_words(const Fault& fault) {
    switch (fault.code) {
        case FaultCode::None: break;
        case FaultCode::Nak: return "a NAK";
        case FaultCode::BadChecksum: return "a bad checksum";
        case FaultCode::UnreadableChecksum: return "an unreadable checksum";
        case FaultCode::BadCrc: return "a bad CRC";
        case FaultCode::ForeignUnit: return "the address of a foreign unit";
        case FaultCode::WrongFunction: return "a wrong function code";
        case FaultCode::WrongTransaction: return "a wrong transaction identifier";
        case FaultCode::WrongProtocol: return "a wrong protocol identifier";
        case FaultCode::WrongLength: return "a wrong length";
        case FaultCode::WrongByteCount: return "a wrong byte count";
        case FaultCode::WrongEcho: return "a write echoed wrongly";
        case FaultCode::ModbusException:
            // Without a positive number there is no code to name; with 2 the phrase is "Modbus
            // exception 2 (illegal data address)".
            if (fault.number <= 0) return "a Modbus exception";
            return "Modbus exception " + std::to_string(fault.number) + " (" + modbus_exception_name(fault.number) +
                   ")";
        case FaultCode::TooLong: return "an answer too long";
        case FaultCode::NoEndCharacter: return "an answer without its end character";
        case FaultCode::EmptyLine: return "an empty line";
        case FaultCode::NoSuchRead: return "an answer to a read that cannot be made";
        case FaultCode::NotThisKind:
            // Here `detail` holds the kind that was expected, not an explanation as in the closing
            // phrase below.
            return "text that is not " + kind_answer(fault.detail) + ": '" + shown_bytes(fault.first_bytes) + "'";
        case FaultCode::HttpStatus: return "HTTP status " + std::to_string(fault.number);
        case FaultCode::HttpMalformed: return "a response that is not well-formed HTTP";
        case FaultCode::OtherModel: return "the answer of another model";
    }
    // For None, and for a code without a case.
    return "an answer that is not valid" + (fault.detail.empty() ? std::string() : " (" + fault.detail + ")");
}

std::string fault_words(const Fault& fault) {
    if (is_serial_port_endpoint(fault.endpoint)) return serial_fault_words(fault);
    const std::string& where = fault.endpoint;
    // The fallback brings its own leading blank: 1500 ms gives " within 1.5 s", an unknown time
    // (0) gives " in time".
    const auto within = [&](const char* fallback) {
        return fault.waited_ms > 0 ? " within " + seconds_words(fault.waited_ms) : std::string(fallback);
    };
    const std::string detail = fault.detail.empty() ? std::string() : ": " + fault.detail;
    switch (fault.status) {
        case LinkStatus::Ok: break;
        case LinkStatus::Refused: return "connection refused by " + where;
        case LinkStatus::ConnectTimedOut:
            return "no connection to " + where + within(" in time") + " (address unreachable, wrong network?)";
        case LinkStatus::ConnectFailed: return "no connection to " + where + detail;
        case LinkStatus::WriteFailed: return "request to " + where + " not sent" + detail;
        case LinkStatus::Silent:
            return "connected to " + where + ", but no byte" + within(" in time") +
                   " (wrong port, sensor off, wrong bus address?)";
        case LinkStatus::TimedOut: return where + " began to answer, but the answer did not end in time";
        case LinkStatus::HungUp: return where + " closed the connection before the answer was complete";
        case LinkStatus::Broken: return "connection to " + where + " broken" + detail;
        // No hex bytes or baud rate hint here, unlike on a serial line.
        case LinkStatus::Invalid: return where + " answered with " + invalid_answer_words(fault);
    }
    // Ok gives an empty text, as in serial_fault_words().
    return {};
}

}  // namespace st
