/*
 * Carries out one request to the light sensor over a Link and returns the outcome as a
 * light_message, while a German trace is collected line by line. light_exchange makes an Exchange
 * for the call, and its run takes the steps in a fixed order: check and build the frame, connect,
 * send until acknowledged, receive and acknowledge the answer, disconnect, evaluate. A step that
 * returns false skips the later ones, having left its code in result_. The steps share that
 * result, the trace and the judged answer. A broadcast request skips both acknowledgements.
 */
#include "sensors/light/light_link.h"

#include <string_view>

#include "common/text.h"
#include "common/tools.h"

namespace st {

namespace {

// "<0><122><97>": one entry per byte, nothing between them.
std::string byte_list(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 4);
    // Going through unsigned char makes a byte such as 0xE4 print as <228>, where a signed char
    // could give a negative number.
    for (unsigned char c : bytes) out += "<" + std::to_string(static_cast<unsigned>(c)) + ">";
    return out;
}

// Wire characters as they appear in the trace.
std::string wire_text(std::string_view bytes) { return latin1_to_utf8(bytes); }
std::string wire_char(char c) { return latin1_to_utf8(std::string_view(&c, 1)); }

// One call of light_exchange: the request, the connection, the trace and
// the result being built. Each step returns false when the exchange ends
// early; the result then holds its code. The connection closes with the
// call at the latest, whatever happened.
class Exchange {
public:
    // message_ stays a reference, so the request must outlive this object; light_exchange ensures
    // that by using a temporary.
    Exchange(Transport& transport, const light_message& message, const Timing& timing)
        : link_(transport),
          message_(message),
          timing_(timing),
          broadcast_(message.destination_address == light_broadcast_address) {}

    light_message run(std::vector<std::string>* trace_out);

private:
    void add(std::string line) { trace_.push_back(std::move(line)); }
    bool fail(int32_t code, std::string line) {
        add(std::move(line));
        result_.error_code = code;
        return false;
    }
    // As fail, for an answer the link took whole but the sensor's rules
    // refuse: the result's fault says why.
    bool refuse(int32_t code, std::string line, FaultCode why) {
        note(Fault::invalid(why));
        return fail(code, std::move(line));
    }
    // Why the exchange failed, for the check's reason.
    void note(Fault fault) {
        // Stamps the target on the fault, so callers pass only the cause.
        fault.endpoint = link_.transport().target().text();
        result_.fault = std::move(fault);
    }
    bool fail_and_disconnect(int32_t code, std::string line) {
        fail(code, std::move(line));
        // run closes the link again afterwards, so link_.close() has to tolerate a second call.
        link_.close();
        return false;
    }
    // The next frame on the connection: its kept characters, or nothing
    // when none came in time; `kept` then holds what came of it.
    bool receive_frame(std::string& kept);

    void begin();
    bool transmit();
    bool build_frame(std::string& frame);
    bool connect();
    bool send_until_acknowledged(const std::string& frame);
    bool receive_answer();
    void acknowledge_answer();
    void close();
    bool evaluate_answer();

    Link link_;
    const light_message& message_;
    const Timing timing_;
    const bool broadcast_;
    std::vector<std::string> trace_;
    light_message result_;
    // Both are filled by receive_answer and read by evaluate_answer once the connection is closed.
    light_answer_judgement answer_;
    std::string answer_text_;
};

light_message Exchange::run(std::vector<std::string>* trace_out) {
    begin();
    // A request that expects no answer succeeds with transmit alone: after a positive
    // acknowledgement, or for a broadcast as soon as the write succeeds.
    if (transmit() && (!message_.has_answer || evaluate_answer())) {
        result_.ok = true;
        result_.error_code = light_code_ok;
    }
    link_.close();
    add("ENDE");
    add(std::string(64, '-'));
    add("");
    // The move replaces what the caller's vector held and empties trace_, so it must follow the
    // last add; an Exchange is good for one run.
    if (trace_out != nullptr) *trace_out = std::move(trace_);
    return result_;
}

// Builds and sends the frame and receives what the sensor sends back.
bool Exchange::transmit() {
    std::string frame;
    if (!build_frame(frame) || !connect() || !send_until_acknowledged(frame)) return false;
    if (message_.has_answer && !receive_answer()) return false;
    // Disconnects before the answer is evaluated, so even a refused answer has gone through the
    // acknowledgement step and a normal close.
    close();
    return true;
}

void Exchange::begin() {
    add("");
    add(std::string(63, '+'));
    add("START " + timestamp_text());
    add("");

    result_.destination_address = '?';
    result_.sender_address = '?';
    result_.id = "??";

    add("Ausgehende Nachricht");
    add("Zieladresse: " + wire_char(message_.destination_address));
    add("Absenderadresse: " + wire_char(message_.sender_address));
    add("ID: " + wire_text(message_.id));
    add("Inhalt: " + wire_text(message_.content));
    add(message_.ok ? "OK: JA" : "OK: NEIN");
}

bool Exchange::build_frame(std::string& frame) {
    // All three checks run before connect, so a rejected request never opens the link.
    if (message_.id.size() != 2) {
        return fail(light_code_bad_id, "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: ID falsch!");
    }
    if (!message_.ok) {
        return fail(light_code_not_ok,
                    "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht als nicht OK markiert!");
    }
    frame = light_request_frame(message_);
    add("Checksumme: " + std::to_string(light_checksum(message_.id, message_.content)));
    add("Zu sendene Bytes: " + byte_list(frame));
    add("Zu sendener String: " + wire_text(frame));
    add("");
    // Tested after the trace lines, so the trace shows the oversized frame too. A frame of exactly
    // light_max_frame_bytes still goes out.
    if (frame.size() > light_max_frame_bytes) {
        return fail(light_code_too_long,
                    "FEHLER Abbruch bei erzeugen der Ausgehenden Nachricht: Nachricht länger als 255 Byte!");
    }
    return true;
}

bool Exchange::connect() {
    const Target& target = link_.transport().target();
    // Only the trace wording depends on the kind of target; the same link_.open serves both.
    if (link_.transport().fixed_target()) {
        add("Serielle Kommunikation Ziel " + target.host + " Einstellung: " + target.line);
    } else {
        add("Ethernet Kommunikation Ziel " + target.host + " Port: " + std::to_string(target.port));
    }
    add("Senden");
    if (StepResult step = link_.open(timing_); !step.ok()) {
        note(std::move(step));
        return fail(light_code_connect, "Connect FEHLER");
    }
    add("Connect OK");
    add("Daten Senden");
    return true;
}

bool Exchange::receive_frame(std::string& kept) {
    const Reception r = link_.receive(cut_light_reception, timing_);
    // On failure the partial reception goes through the same filter, so the caller can list what
    // had arrived.
    kept = light_kept_text(r.ok() ? r.frame : r.received);
    // The fault is stored here, which is why both callers add only a code and trace lines on a
    // time-out.
    if (!r.ok()) result_.fault = r.fault;
    return r.ok();
}

// A negative acknowledgement earns the frame one more write.
bool Exchange::send_until_acknowledged(const std::string& frame) {
    for (int pass = 0;;) {
        add("Daten Senden durchlauf: " + std::to_string(pass));
        // Example with two negative acknowledgements: the frame is written at pass 0 and at pass
        // 1, then pass 2 is traced and ends here without a third write.
        if (pass > 1) {
            note(Fault::invalid(FaultCode::Nak));
            return fail_and_disconnect(light_code_nak_twice,
                                       "Senden FEHLER: Nachricht wird von Sensor nicht verstanden");
        }
        if (StepResult step = link_.send(frame, timing_); !step.ok()) {
            note(std::move(step));
            return fail_and_disconnect(light_code_send, "Senden FEHLER");
        }
        add("Senden OK");
        ++pass;
        // No acknowledgement is awaited, so a broadcast is written once and the result's addresses
        // keep their '?' for now.
        if (broadcast_) {
            add("Emfang Bestätigung übersprungen da an Alle gesendet wird");
            return true;
        }
        add("Empfang Bestätigung");
        std::string kept;
        if (!receive_frame(kept)) {
            add("Empfang Bestätigung Fehler timeout");
            // Ends the exchange at once; a missing acknowledgement, unlike a negative one, earns
            // no second write.
            return fail_and_disconnect(light_code_ack_timeout, "Bisher empfangenen Bytes: " + byte_list(kept));
        }
        add("Empfang Bestätigung ok");
        const light_ack_judgement ack = light_judge_ack(kept);
        // Checked before the addresses are used. A wrong length is final and is not repeated.
        if (ack.code == light_code_ack_length) {
            note(Fault::invalid(FaultCode::WrongLength));
            return fail_and_disconnect(light_code_ack_length, "Empfang Bestätigung FEHLER: Falsche Länge");
        }
        // These addresses remain in the result if the answer later times out or is refused.
        result_.destination_address = ack.to;
        result_.sender_address = ack.from;
        add("Bestätigung an Adresse: " + wire_char(ack.to));
        add("Bestätigung von Adresse: " + wire_char(ack.from));
        if (ack.good) {
            add("Empfang Bestätigung positiv");
            return true;
        }
        add("Empfang Bestätigung negativ");
    }
}

bool Exchange::receive_answer() {
    add("Empfang es wird eine Antwort erwartet");
    add("Empfang Inhalt");
    if (!receive_frame(answer_text_)) {
        add("Empfang Inhalt Fehler timeout");
        return fail_and_disconnect(light_code_answer_timeout, "Bisher empfangenen Bytes: " + byte_list(answer_text_));
    }
    // Judged here but not acted on until evaluate_answer, so a bad checksum does not stop the
    // acknowledgement.
    answer_ = light_judge_answer(answer_text_);
    add("Empfang Inhalt ok");
    acknowledge_answer();
    return true;
}

// Whatever the answer holds, a complete one is acknowledged; a failed
// acknowledgement changes no code.
void Exchange::acknowledge_answer() {
    // Runs ahead of the broadcast check, so a broadcast waits these 5 ms as well.
    exact_wait_ms(5);
    if (broadcast_) {
        add("Keine Bestätignung senden, da an Alle gesendet wurde");
        return;
    }
    // Uses the request's own addresses, not those read from the answer.
    if (!link_.send(light_ack_frame(message_.destination_address, message_.sender_address), timing_).ok()) {
        add("Senden Bestätigung FEHLER");
        return;
    }
    // the converter needs the time of the acknowledgement's bytes plus one
    exact_wait_ms(9);
    // Reached only after the wait, since transmit closes the connection right after this step
    // returns.
    add("Senden Bestätigung OK");
}

void Exchange::close() {
    add("Ethernet Trennen");
    link_.close();
    add("Ende Ethernet");
}

// The answer was judged when it was complete; here the judgement goes into
// the trace and the result.
bool Exchange::evaluate_answer() {
    const light_answer_judgement& answer = answer_;
    add("Alle empfangenen Bytes: " + byte_list(answer_text_));
    add("Empfangener String: " + wire_text(answer_text_));
    add("Antwort auswerten");
    // These three codes leave before the checksum lines, as there are no two checksums to compare.
    // The too-long case sets its code directly and adds no trace line of its own.
    switch (answer.code) {
        case light_code_answer_too_long:
            note(Fault::invalid(FaultCode::TooLong));
            result_.error_code = answer.code;
            return false;
        case light_code_no_separator: return refuse(answer.code, "Kein Endzeichen gefunden", FaultCode::NoEndCharacter);
        case light_code_checksum_unreadable:
            return refuse(answer.code, "Checksumme konnte nicht ausgelsen werden", FaultCode::UnreadableChecksum);
        default: break;
    }
    add("Ausgelesenen Checksumme: " + std::to_string(answer.read_checksum));
    add("Berechnetet Checksumme: " + std::to_string(answer.computed_checksum));
    if (!answer.good) return refuse(answer.code, "Checksumme falsch", FaultCode::BadChecksum);

    // Copied only once the checksum matched, so a refused answer's ID and content never reach the
    // caller.
    result_.destination_address = answer.destination_address;
    result_.sender_address = answer.sender_address;
    result_.id = answer.id;
    result_.content = answer.content;
    result_.has_answer = true;
    add("Antwort Zieladresse: " + wire_char(result_.destination_address));
    add("Antwort Absenderadresse: " + wire_char(result_.sender_address));
    add("Antwort ID: " + wire_text(result_.id));
    add("Antwort Inhalt: " + wire_text(result_.content));
    return true;
}

}  // namespace

light_message light_exchange(Transport& transport, const light_message& message, const Timing& timing,
                             std::vector<std::string>* trace) {
    // If a cancellation is thrown out of run, its closing lines and the hand-over of the trace are
    // skipped, and the caller's vector stays as it was.
    return Exchange(transport, message, timing).run(trace);
}

}  // namespace st
