#include "sensors/light/ls_com.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/cancel.h"
#include "common/text.h"
#include "common/tools.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

// "<0><122><97>": one entry per byte, nothing between them.
std::string byte_list(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 4);
    for (unsigned char c : bytes) out += "<" + std::to_string(static_cast<unsigned>(c)) + ">";
    return out;
}

// Wire characters as they appear in the trace.
std::string wire_text(std::string_view bytes) { return latin1_to_utf8(bytes); }
std::string wire_char(char c) { return latin1_to_utf8(std::string_view(&c, 1)); }

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool still_open(TcpClient& tcp) {
    try {
        return tcp.Connected();
    } catch (const std::exception&) {
        return false;
    }
}

// Receives one frame, one byte per read, and asks `judge` after every kept
// byte whether the frame is complete. Bytes behind it stay in the client for
// the next reception of the same exchange. Gives nothing when `timeout` has
// passed first (equal is still within) or the sensor has closed the
// connection; `kept` then holds the characters kept so far.
template <class Judgement>
std::optional<Judgement> receive_frame(TcpClient& tcp, uint32_t timeout, Judgement (*judge)(std::string_view),
                                       std::string& kept) {
    kept.clear();
    const auto start = Clock::now();
    tcp.ReadTimeout = clamp_ms(timeout);
    std::string byte;
    for (;;) {
        throw_if_cancelled();  // also while a sensor floods the line with dropped bytes
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed > static_cast<long long>(timeout)) return std::nullopt;
        byte.clear();
        try {
            tcp.ReadBytes(byte, 1, true);
        } catch (const std::exception&) {
            // A read that timed out simply tries again. Once the sensor has
            // closed the connection no byte can come any more, so the
            // reception ends now instead of polling until the time is up.
            if (!still_open(tcp)) return std::nullopt;
            continue;
        }
        if (byte.size() != 1 || !ls_keeps_byte(byte[0])) continue;
        kept.push_back(byte[0]);
        Judgement judgement = judge(kept);
        if (judgement.verdict != ls_verdict::incomplete) return judgement;
    }
}

void disconnect_quietly(TcpClient& tcp) {
    try {
        tcp.Disconnect();
    } catch (const std::exception&) {}
}

void append_trace_file(const std::string& log_file, const std::vector<std::string>& trace) {
    std::ofstream file(log_file, std::ios::binary | std::ios::app);
    if (!file) return;  // a trace that cannot be kept never fails the exchange
    for (const auto& line : trace) file << utf8_to_latin1(line) << "\r\n";
}

// One call of ls_com_exchange: the request, the connection, the trace and
// the result being built. Each step returns false when the exchange ends
// early; the result then holds its code.
class Exchange {
public:
    Exchange(TcpClient& tcp, const ls_com_message& message, uint32_t timeout)
        : tcp_(tcp), message_(message), timeout_(timeout), broadcast_(message.zeiladresse == ls_broadcast_address) {}

    ls_com_message run(bool ethernet, const std::string& log_file, std::vector<std::string>* trace_out);

private:
    void add(std::string line) { trace_.push_back(std::move(line)); }
    bool fail(int32_t code, std::string line) {
        add(std::move(line));
        result_.fehlercode = code;
        return false;
    }
    // As fail, after a connection was made.
    bool fail_and_disconnect(int32_t code, std::string line) {
        fail(code, std::move(line));
        disconnect_quietly(tcp_);
        return false;
    }

    void begin();
    bool transmit(bool ethernet);
    bool build_frame(std::string& frame);
    bool connect();
    bool send_until_acknowledged(const std::string& frame);
    bool receive_answer();
    void acknowledge_answer();
    void close();
    bool evaluate_answer();
    void finish(const std::string& log_file, std::vector<std::string>* trace_out);

    TcpClient& tcp_;
    const ls_com_message& message_;
    const uint32_t timeout_;
    const bool broadcast_;
    std::vector<std::string> trace_;
    ls_com_message result_;
    ls_answer_judgement answer_;
};

ls_com_message Exchange::run(bool ethernet, const std::string& log_file, std::vector<std::string>* trace_out) {
    begin();
    if (transmit(ethernet) && (!message_.antwort || evaluate_answer())) {
        result_.ok = true;
        result_.fehlercode = ls_code_ok;
    }
    finish(log_file, trace_out);
    return result_;
}

// Builds and sends the frame and receives what the sensor sends back.
bool Exchange::transmit(bool ethernet) {
    std::string frame;
    if (!build_frame(frame)) return false;
    if (!ethernet) {
        // no serial transport: nothing goes out and nothing comes back
        add("Seriell Kommunikation");
        answer_ = ls_check_answer("");
        return true;
    }
    if (!connect() || !send_until_acknowledged(frame)) return false;
    if (message_.antwort && !receive_answer()) return false;
    close();
    return true;
}

void Exchange::begin() {
    add("");
    add(std::string(63, '+'));
    add("START " + timestamp_text());
    add("");

    result_.zeiladresse = '?';
    result_.absenderadresse = '?';
    result_.ID = "??";

    add("Ausgehende Nachricht");
    add("Zieladresse: " + wire_char(message_.zeiladresse));
    add("Absenderadresse: " + wire_char(message_.absenderadresse));
    add("ID: " + wire_text(message_.ID));
    add("Inhalt: " + wire_text(message_.inhalt));
    add(message_.ok ? "OK: JA" : "OK: NEIN");
}

bool Exchange::build_frame(std::string& frame) {
    if (message_.ID.size() != 2) {
        return fail(ls_code_bad_id, "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: ID falsch!");
    }
    if (!message_.ok) {
        return fail(ls_code_not_ok,
                    "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht als nicht OK markiert!");
    }
    frame = ls_com_frame(message_);
    add("Checksumme: " + std::to_string(ls_com_checksum(message_.ID, message_.inhalt)));
    add("Zu sendene Bytes: " + byte_list(frame));
    add("Zu sendener String: " + wire_text(frame));
    add("");
    if (frame.size() > ls_max_frame_bytes) {
        return fail(ls_code_too_long,
                    "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht länger als 255 Byte!");
    }
    return true;
}

bool Exchange::connect() {
    add("Ethernet Kommunikation Ziel " + tcp_.Host + " Port: " + std::to_string(tcp_.Port));
    add("Senden");
    tcp_.ConnectTimeout = clamp_ms(timeout_);
    try {
        tcp_.Connect();
    } catch (const std::exception&) {
        return fail(ls_code_connect, "Connect FEHLER");
    }
    add("Connect OK");
    tcp_.InputBufferClear();
    add("Daten Senden");
    return true;
}

// A negative acknowledgement earns the frame one more write.
bool Exchange::send_until_acknowledged(const std::string& frame) {
    for (int pass = 0;;) {
        add("Daten Senden durchlauf: " + std::to_string(pass));
        if (pass > 1) {
            return fail_and_disconnect(ls_code_nak_twice, "Senden FEHLER: Nachricht wird von Sensor nicht verstanden");
        }
        try {
            tcp_.WriteDirect(frame);
        } catch (const std::exception&) {
            return fail_and_disconnect(ls_code_send, "Senden FEHLER");
        }
        add("Senden OK");
        ++pass;
        if (broadcast_) {
            add("Emfang Bestätigung übersprungen da an Alle gesendet wird");
            return true;
        }
        add("Empfang Bestätigung");
        std::string kept;
        const auto ack = receive_frame(tcp_, timeout_, ls_judge_ack, kept);
        if (!ack) {
            add("Empfang Bestätigung Fehler timeout");
            return fail_and_disconnect(ls_code_ack_timeout, "Bisher empfangenen Bytes: " + byte_list(kept));
        }
        add("Empfang Bestätigung ok");
        if (ack->code == ls_code_ack_length) {
            return fail_and_disconnect(ls_code_ack_length, "Empfang Bestätigung FEHLER: Falsche Länge");
        }
        result_.zeiladresse = ack->to;
        result_.absenderadresse = ack->from;
        add("Bestätigung an Adresse: " + wire_char(ack->to));
        add("Bestätigung von Adresse: " + wire_char(ack->from));
        if (ack->verdict == ls_verdict::good) {
            add("Empfang Bestätigung positiv");
            return true;
        }
        add("Empfang Bestätigung negativ");
    }
}

bool Exchange::receive_answer() {
    add("Empfang es wird eine Antwort erwartet");
    add("Empfang Inhalt");
    std::string kept;
    auto answer = receive_frame(tcp_, timeout_, ls_judge_answer, kept);
    if (!answer) {
        add("Empfang Inhalt Fehler timeout");
        return fail_and_disconnect(ls_code_answer_timeout, "Bisher empfangenen Bytes: " + byte_list(kept));
    }
    answer_ = std::move(*answer);
    add("Empfang Inhalt ok");
    acknowledge_answer();
    return true;
}

// Whatever the answer holds, a complete one is acknowledged; a failed
// acknowledgement changes no code.
void Exchange::acknowledge_answer() {
    wait_exact_ms(5);
    if (broadcast_) {
        add("Keine Bestätignung senden, da an Alle gesendet wurde");
        return;
    }
    try {
        tcp_.WriteDirect(ls_com_ack_frame(message_.zeiladresse, message_.absenderadresse));
        // the converter needs the time of the acknowledgement's bytes plus one
        wait_exact_ms(9);
        add("Senden Bestätigung OK");
    } catch (const std::exception&) {
        add("Senden Bestätigung FEHLER");
    }
}

void Exchange::close() {
    add("Ethernet Trennen");
    try {
        tcp_.Disconnect();
    } catch (const std::exception&) {
        add("Ethernet Trennen Fehler");
    }
    add("Ende Ethernet");
}

// The answer was judged when its last byte came; here the judgement goes
// into the trace and the result.
bool Exchange::evaluate_answer() {
    const ls_answer_judgement& answer = answer_;
    add("Alle empfangenen Bytes: " + byte_list(answer.frame.text));
    add("Empfangener String: " + wire_text(answer.frame.text));
    add("Antwort auswerten");
    switch (answer.code) {
        case ls_code_answer_too_long: result_.fehlercode = answer.code; return false;
        case ls_code_no_separator: return fail(answer.code, "Kein Endzeichen gefunden");
        case ls_code_checksum_unreadable: return fail(answer.code, "Checksumme konnte nicht ausgelsen werden");
        default: break;
    }
    add("Ausgelesenen Checksumme: " + std::to_string(answer.read_checksum));
    add("Berechnetet Checksumme: " + std::to_string(answer.computed_checksum));
    if (answer.verdict != ls_verdict::good) return fail(answer.code, "Checksumme falsch");

    result_.zeiladresse = answer.zeiladresse;
    result_.absenderadresse = answer.absenderadresse;
    result_.ID = answer.ID;
    result_.inhalt = answer.inhalt;
    result_.antwort = true;
    add("Antwort Zieladresse: " + wire_char(result_.zeiladresse));
    add("Antwort Absenderadresse: " + wire_char(result_.absenderadresse));
    add("Antwort ID: " + wire_text(result_.ID));
    add("Antwort Inhalt: " + wire_text(result_.inhalt));
    return true;
}

// No connection outlives the exchange, whatever happened before.
void Exchange::finish(const std::string& log_file, std::vector<std::string>* trace_out) {
    if (still_open(tcp_)) {
        add("Netzwerkschnittstelle unerwartet offen geblieben.");
        try {
            tcp_.SocketClose();
        } catch (const std::exception&) {}
    }
    try {
        tcp_.discard_io_handler();
    } catch (const std::exception&) {}
    add("ENDE");
    add(std::string(64, '-'));
    add("");

    if (utf8_length(log_file) > 3) append_trace_file(log_file, trace_);
    if (trace_out != nullptr) *trace_out = std::move(trace_);
}

}  // namespace

ls_com_message ls_com_exchange(TcpClient& tcp, const ls_com_message& message, bool ethernet, uint32_t timeout,
                               const std::string& log_file, std::vector<std::string>* trace) {
    try {
        return Exchange(tcp, message, timeout).run(ethernet, log_file, trace);
    } catch (const Cancelled&) {
        // the test was stopped: leave no connection behind, then let it pass
        tcp.disconnect_and_discard();
        throw;
    }
}

}  // namespace st
