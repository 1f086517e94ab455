#include "sensors/light/ls_com.h"

#include <chrono>
#include <climits>
#include <fstream>

#include "common/numbers.h"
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


// Receives one frame: keeps only bytes 32 to 126 and stops after "}", so any
// bytes behind it stay in the client for the next reception of the same
// exchange. Returns false when `timeout` passed first. A frame that runs past
// the collecting buffer ends the reception at once; its length then fails the
// acknowledgement's or the answer's length rule.
bool receive_frame(TcpClient& tcp, uint32_t timeout, std::string& kept) {
    kept.clear();
    const auto start = Clock::now();
    tcp.ReadTimeout = clamp_ms(timeout);
    std::string byte;
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed > static_cast<long long>(timeout)) return false;  // equal is still within
        byte.clear();
        try {
            tcp.ReadBytes(byte, 1, true);
        } catch (const std::exception&) {
            // A read that timed out simply tries again. Once the sensor has
            // closed the connection no byte can come any more, so the
            // reception ends now instead of polling until the time is up.
            bool open = false;
            try {
                open = tcp.Connected();
            } catch (const std::exception&) {
            }
            if (!open) return false;
            continue;
        }
        if (byte.size() != 1) continue;
        const unsigned char c = static_cast<unsigned char>(byte[0]);
        if (c < 32 || c > 126) continue;
        if (kept.size() >= ls_receive_buffer_chars) return true;
        kept.push_back(static_cast<char>(c));
        if (c == '}') return true;
    }
}

void disconnect_quietly(TcpClient& tcp) {
    try {
        tcp.Disconnect();
    } catch (const std::exception&) {
    }
}

void append_trace_file(const std::string& log_file, const std::vector<std::string>& trace) {
    std::ofstream file(log_file, std::ios::binary | std::ios::app);
    if (!file) return;  // a trace that cannot be kept never fails the exchange
    for (const auto& line : trace) file << utf8_to_latin1(line) << "\r\n";
}

}  // namespace

uint32_t ls_com_checksum(std::string_view id, std::string_view inhalt) {
    uint32_t sum = 0;
    for (unsigned char c : id) sum += c;
    for (unsigned char c : inhalt) sum += c;
    return sum + static_cast<unsigned char>('#');
}

std::string ls_com_frame(const ls_com_message& message) {
    std::string frame(1, '\0');
    frame += message.zeiladresse;
    frame += message.absenderadresse;
    frame += message.ID;
    frame += message.inhalt;
    frame += '#';
    frame += std::to_string(ls_com_checksum(message.ID, message.inhalt));
    frame += "{$}";
    return frame;
}

std::string ls_com_ack_frame(char sensor_address, char own_address) {
    std::string frame(1, '\0');
    frame += sensor_address;
    frame += own_address;
    frame += "!!{$}";
    return frame;
}

ls_com_message ls_com_exchange(TcpClient& tcp, const ls_com_message& message, bool ethernet, uint32_t timeout,
                               const std::string& log_file, std::vector<std::string>* trace_out) {
    std::vector<std::string> trace;
    auto add = [&trace](std::string line) { trace.push_back(std::move(line)); };

    add("");
    add(std::string(63, '+'));
    add("START " + timestamp_text());
    add("");

    ls_com_message result;
    result.zeiladresse = '?';
    result.absenderadresse = '?';
    result.ID = "??";
    result.inhalt.clear();
    result.antwort = false;
    result.ok = false;
    result.fehlercode = 0;

    add("Ausgehende Nachricht");
    add("Zieladresse: " + wire_char(message.zeiladresse));
    add("Absenderadresse: " + wire_char(message.absenderadresse));
    add("ID: " + wire_text(message.ID));
    add("Inhalt: " + wire_text(message.inhalt));
    add(message.ok ? "OK: JA" : "OK: NEIN");

    const bool broadcast = message.zeiladresse == ls_broadcast_address;

    // Steps up to the evaluation; returning means going straight to the
    // common end of the exchange.
    auto run = [&] {
        if (message.ID.size() != 2) {
            add("FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: ID falsch!");
            result.fehlercode = ls_code_bad_id;
            return;
        }
        if (!message.ok) {
            add("FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht als nicht OK markiert!");
            result.fehlercode = ls_code_not_ok;
            return;
        }

        const std::string frame = ls_com_frame(message);
        add("Checksumme: " + std::to_string(ls_com_checksum(message.ID, message.inhalt)));
        add("Zu sendene Bytes: " + byte_list(frame));
        add("Zu sendener String: " + wire_text(frame));
        add("");
        if (frame.size() > ls_max_frame_bytes) {
            add("FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht länger als 255 Byte!");
            result.fehlercode = ls_code_too_long;
            return;
        }

        std::string kept;  // characters of the answer
        if (ethernet) {
            add("Ethernet Kommunikation Ziel " + tcp.Host + " Port: " + std::to_string(tcp.Port));
            add("Senden");
            tcp.ConnectTimeout = clamp_ms(timeout);
            try {
                tcp.Connect();
            } catch (const std::exception&) {
                add("Connect FEHLER");
                result.fehlercode = ls_code_connect;
                return;
            }
            add("Connect OK");
            tcp.WriteBufferClear();
            tcp.InputBufferClear();
            add("Daten Senden");

            // A negative acknowledgement earns the frame one more write.
            for (int pass = 0;;) {
                add("Daten Senden durchlauf: " + std::to_string(pass));
                if (pass > 1) {
                    add("Senden FEHLER: Nachricht wird von Sensor nicht verstanden");
                    result.fehlercode = ls_code_nak_twice;
                    disconnect_quietly(tcp);
                    return;
                }
                try {
                    tcp.WriteDirect(frame);
                } catch (const std::exception&) {
                    add("Senden FEHLER");
                    result.fehlercode = ls_code_send;
                    disconnect_quietly(tcp);
                    return;
                }
                add("Senden OK");
                ++pass;
                if (broadcast) {
                    add("Emfang Bestätigung übersprungen da an Alle gesendet wird");
                    break;
                }
                add("Empfang Bestätigung");
                std::string ack;
                if (!receive_frame(tcp, timeout, ack)) {
                    add("Empfang Bestätigung Fehler timeout");
                    result.fehlercode = ls_code_ack_timeout;
                    add("Bisher empfangenen Bytes: " + byte_list(ack));
                    disconnect_quietly(tcp);
                    return;
                }
                add("Empfang Bestätigung ok");
                if (ack.size() != 7) {
                    add("Empfang Bestätigung FEHLER: Falsche Länge");
                    result.fehlercode = ls_code_ack_length;
                    disconnect_quietly(tcp);
                    return;
                }
                result.zeiladresse = ack[0];
                result.absenderadresse = ack[1];
                add("Bestätigung an Adresse: " + wire_char(ack[0]));
                add("Bestätigung von Adresse: " + wire_char(ack[1]));
                if (ack[3] == '!') {
                    add("Empfang Bestätigung positiv");
                    break;
                }
                add("Empfang Bestätigung negativ");
            }

            if (message.antwort) {
                add("Empfang es wird eine Antwort erwartet");
                add("Empfang Inhalt");
                if (!receive_frame(tcp, timeout, kept)) {
                    add("Empfang Inhalt Fehler timeout");
                    result.fehlercode = ls_code_answer_timeout;
                    add("Bisher empfangenen Bytes: " + byte_list(kept));
                    disconnect_quietly(tcp);
                    return;
                }
                add("Empfang Inhalt ok");
                wait_exact_ms(5);
                if (broadcast) {
                    add("Keine Bestätignung senden, da an Alle gesendet wurde");
                } else {
                    try {
                        tcp.WriteDirect(ls_com_ack_frame(message.zeiladresse, message.absenderadresse));
                        // the converter needs the time of the acknowledgement's bytes plus one
                        wait_exact_ms(9);
                        add("Senden Bestätigung OK");
                    } catch (const std::exception&) {
                        add("Senden Bestätigung FEHLER");
                    }
                }
            }

            add("Ethernet Trennen");
            try {
                tcp.Disconnect();
            } catch (const std::exception&) {
                add("Ethernet Trennen Fehler");
            }
            add("Ende Ethernet");
        } else {
            add("Seriell Kommunikation");
        }

        if (message.antwort) {
            add("Alle empfangenen Bytes: " + byte_list(kept));
            add("Empfangener String: " + wire_text(kept));
            add("Antwort auswerten");
            if (kept.size() > ls_max_answer_chars) {
                result.fehlercode = ls_code_answer_too_long;
                return;
            }
            // The last "#" separates content and checksum; the content may hold "#" itself.
            const size_t n = kept.rfind('#');
            if (n == std::string::npos || n == 0) {
                add("Kein Endzeichen gefunden");
                result.fehlercode = ls_code_no_separator;
                return;
            }
            // Checksum digits run from behind the "#" to before the end marker "{$}".
            std::string checksum_text;
            if (n + 5 <= kept.size()) checksum_text = kept.substr(n + 1, kept.size() - 4 - n);
            const auto read_sum = try_str_to_int(checksum_text);
            if (!read_sum) {
                add("Checksumme konnte nicht ausgelsen werden");
                result.fehlercode = ls_code_checksum_unreadable;
                return;
            }
            const uint32_t read_value = static_cast<uint32_t>(*read_sum);
            add("Ausgelesenen Checksumme: " + std::to_string(read_value));
            uint32_t sum = 0;
            for (size_t i = 2; i <= n; ++i) sum += static_cast<unsigned char>(kept[i]);
            add("Berechnetet Checksumme: " + std::to_string(sum));
            if (read_value != sum) {
                add("Checksumme falsch");
                result.fehlercode = ls_code_checksum_wrong;
                return;
            }
            // n + 5 <= size and n >= 1, so positions 0 to 3 exist
            result.zeiladresse = kept[0];
            result.absenderadresse = kept[1];
            result.ID = kept.substr(2, 2);
            result.inhalt = n > 4 ? kept.substr(4, n - 4) : std::string();
            result.antwort = true;
            add("Antwort Zieladresse: " + wire_char(result.zeiladresse));
            add("Antwort Absenderadresse: " + wire_char(result.absenderadresse));
            add("Antwort ID: " + wire_text(result.ID));
            add("Antwort Inhalt: " + wire_text(result.inhalt));
        }

        result.ok = true;
        result.fehlercode = ls_code_ok;
    };
    run();

    // No connection outlives the exchange, whatever happened above.
    bool still_open = false;
    try {
        still_open = tcp.Connected();
    } catch (const std::exception&) {
    }
    if (still_open) {
        add("Netzwerkschnittstelle unerwartet offen geblieben.");
        try {
            tcp.SocketClose();
        } catch (const std::exception&) {
        }
    }
    try {
        tcp.discard_io_handler();
    } catch (const std::exception&) {
    }
    add("ENDE");
    add(std::string(64, '-'));
    add("");

    if (utf8_length(log_file) > 3) append_trace_file(log_file, trace);
    if (trace_out != nullptr) *trace_out = std::move(trace);
    return result;
}

}  // namespace st
