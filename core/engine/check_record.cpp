/*
 * Runs one check from a request, keeps what it produced in a CheckRecord, and turns records into
 * JSON and back. run_one sets up the record, the transport and the TestContext, waits for the
 * endpoint lock, runs the routine and adds its outcome and times, while the hooks get log entries,
 * progress and traffic as they happen. to_json and record_from_json share their key names, so a
 * key renamed in one has to be renamed in the other. The loader collects the first error in a
 * FieldReader and hands out a record only when there was none.
 */
#include "engine/check_record.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>

#include "common/routine_frame.h"
#include "common/serial_transport.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "version.h"

namespace st {

namespace {

using Steady = std::chrono::steady_clock;

// Keeps the entries and hands each one on as it arrives.
class RecordingSink : public LogSink {
public:
    // Holds references only: the entries and the hooks must outlive the sink. In run_one the
    // entries are those of the record itself.
    RecordingSink(std::vector<std::string>& entries, const CheckHooks& hooks) : entries_(entries), hooks_(hooks) {}
    // Empties the record's entries as well, so the record ends up with only what was logged after
    // the last clear.
    void clear() override {
        entries_.clear();
        if (hooks_.on_clear) hooks_.on_clear();
    }
    void add(const std::string& entry) override {
        // Kept before it is handed on, so the entry is in the record even when the hook throws.
        entries_.push_back(entry);
        if (hooks_.on_entry) hooks_.on_entry(entry);
    }

private:
    std::vector<std::string>& entries_;
    const CheckHooks& hooks_;
};

// Null for events that are not a transfer of bytes; to_json then writes neither "direction" nor
// "hex".
const char* direction_of(TrafficEvent::Kind kind) {
    switch (kind) {
        case TrafficEvent::Kind::Write: return "out";
        case TrafficEvent::Kind::Receive: return "in";
        default: return nullptr;
    }
}

// Takes the text as UTF-8, as QString::fromStdString does.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// serial_from_json reads these same keys back.
QJsonObject serial_to_json(const SerialLine& line) {
    return QJsonObject{{"device", qs(line.device)},
                       {"baud", line.baud},
                       {"data_bits", line.data_bits},
                       {"parity", parity_name(line.parity)},
                       {"stop_bits", line.stop_bits}};
}

// The lock a check takes: the address:port it connects to (the converter
// check: the web port), as site runs queue them. None for a serial port: it
// is opened for exclusive use itself, and a second lock could only deadlock.
EndpointLock endpoint_lock(const CheckRecord& r, int converter_http_port) {
    const std::string port = r.kind == Kind::ConverterTest ? std::to_string(converter_http_port) : r.port_text;
    // For a serial port ip_text holds the device name, so it is not turned into an address lock at
    // all.
    const auto name = r.serial ? std::nullopt : endpoint_lock_name(r.ip_text, port);
    return EndpointLock(name.value_or(std::string()));
}

// The check was cancelled while it waited for its turn: the routine never
// began, and its report is the one line that says so.
void cancelled_in_queue(CheckRecord& r, LogSink& log) {
    r.verdict = Verdict::Cancelled;
    r.reason = "cancelled";
    r.failure_line = "Test cancelled";
    // Equal times, because nothing ran. They are written out all the same, since run_one has
    // already marked the record as started.
    r.start = r.end = std::chrono::system_clock::now();
    // Goes through the sink, which puts the line into the record's entries and passes it to the
    // entry hook.
    log.add(r.failure_line);
}

}  // namespace

std::string warning_words(const Outcome& outcome) {
    std::string out;
    // The separator goes before every warning but the first: "a" and "b" give "a; b".
    for (const auto& w : outcome.warnings) out += (out.empty() ? "" : "; ") + w;
    return out;
}

const char* edition_text(bool extended) { return extended ? "extended" : "standard"; }

std::string endpoint_text(const CheckRecord& record) {
    if (record.serial) return record.serial->device + " at " + record.serial->settings_text();
    return tested_ip(record) + ":" + tested_port(record);
}

// The address the connection went to wins over the one asked for; the latter is used while there
// was no connection attempt to report.
std::string tested_ip(const CheckRecord& record) { return record.contacted ? record.contacted->host : record.ip_text; }

// Can differ from the requested port: the converter check connects to the web port, not to the
// port in the request.
std::string tested_port(const CheckRecord& record) {
    return record.contacted ? std::to_string(record.contacted->port) : record.port_text;
}

// Fills in what the request alone tells. The result can stand for a check that never ran; run_one
// starts from it and then changes the verdict and the started flag.
CheckRecord unstarted_record(const CheckRequest& request) {
    CheckRecord r;
    r.kind = request.kind;
    r.selector_entry = routine_info(request.kind).selector_entry;
    r.ip_text = request.ip_text;
    r.port_text = request.port_text.value_or(default_port_for(request.kind));
    std::string error;
    if (is_serial_endpoint(request.ip_text)) r.serial = parse_serial_endpoint(request.ip_text, error);
    if (r.serial) {
        // For a serial port the two texts become the device and its settings, so a port given in
        // the request is not used.
        r.ip_text = r.serial->device;
        r.port_text = r.serial->settings_text();
    }
    r.extended = request.extended;
    r.verdict = Verdict::NotRun;
    // Follows the request and not the events, so a recorded check without traffic shows an empty
    // list instead of none.
    r.traffic_recorded = request.record_traffic;
    return r;
}

// The order matters: context first, then the prepare hook, the wait for the lock, the clock and
// the routine. Both return paths record the wait and call the finish hook.
CheckRecord run_one(const CheckRequest& request, const CheckHooks& hooks) {
    CheckRecord r = unstarted_record(request);
    // A starting value, replaced by the routine's outcome or by the cancellation in the queue.
    r.verdict = Verdict::Fail;
    r.started = true;

    RecordingSink log(r.entries, hooks);
    // released only after the transport below has closed its connection
    EndpointLock lock = endpoint_lock(r, request.converter_http_port);
    std::unique_ptr<Transport> own_transport;
    // r.serial was settled in unstarted_record, so the lock, the transport and the contacted
    // endpoint all follow the same choice.
    if (r.serial) {
        own_transport = std::make_unique<SerialTransport>(*r.serial);
    } else {
        own_transport = make_tcp_transport();
    }
    Transport& transport = *own_transport;
    TestContext ctx(log, transport);
    ctx.ip_text = r.ip_text;
    ctx.port_text = r.port_text;
    ctx.extended = request.extended;
    ctx.converter_http_port = request.converter_http_port;
    // The wait for the lock uses the same cancellation, so one request to cancel works in the
    // queue and during the routine.
    ctx.cancellation = hooks.cancellation;
    ctx.on_progress = hooks.on_progress;

    // Set only when the lock is held; the observer captures it by reference, so traffic offsets
    // count from the start of the routine.
    Steady::time_point steady_start;
    // Counts the data bytes only, not the messages or endpoints.
    size_t traffic_bytes = 0;
    // Without recording and without a hook the transport gets no observer.
    if (request.record_traffic || hooks.on_traffic) {
        const TrafficObserver observe = [&](const TrafficEvent& e) {
            if (request.record_traffic) {
                // An event that would pass the limit is left out whole, but later ones that fit
                // are still kept. With a limit of 100 and 90 bytes held, 20 bytes are dropped and
                // the next 5 recorded, so a truncated trace can have gaps in the middle.
                if (traffic_bytes + e.data.size() > kMaxTrafficBytes) {
                    r.traffic_truncated = true;
                } else {
                    traffic_bytes += e.data.size();
                    const auto offset =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - steady_start);
                    r.traffic.push_back({offset.count(), e.kind, e.endpoint, e.data, e.message});
                }
            }
            // The hook gets every event, including those the limit keeps out of the record.
            if (hooks.on_traffic) hooks.on_traffic(e);
        };
        transport.set_traffic_observer(observe);
    }
    // The context is filled in by now and no lock is held yet.
    if (hooks.prepare) hooks.prepare(ctx);

    // Covers the wait only. The routine runs outside, so a Cancelled from there is not taken for
    // one in the queue.
    try {
        lock.acquire(hooks.cancellation, [&](const EndpointWait&) {
            if (!hooks.on_progress) return;
            Progress queued;
            queued.phase = Phase::Queued;
            queued.started = Steady::now();
            hooks.on_progress(queued);
        });
    } catch (const Cancelled&) {
        r.endpoint_wait = lock.wait();
        cancelled_in_queue(r, log);
        if (hooks.finish) hooks.finish(ctx);
        return r;
    }
    r.endpoint_wait = lock.wait();
    // Taken after the lock, so the time spent in the queue is not part of the duration.
    steady_start = Steady::now();
    r.start = std::chrono::system_clock::now();
    // Assigns just the Outcome part of the record; the fields that CheckRecord adds, such as
    // entries and traffic, keep what they collected.
    static_cast<Outcome&>(r) = run_check(request.kind, ctx);
    // where the connections went, as the transport was aimed for them
    if (!r.serial && transport.opens() > 0) r.contacted = transport.target();
    // Measured on the steady clock. The end is then start plus duration, so setting the system
    // clock during a check cannot put the end before the start.
    r.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - steady_start);
    r.end = r.start + r.duration;
    if (hooks.finish) hooks.finish(ctx);
    return r;
}

// Compact JSON has no line breaks outside strings and escapes those inside them, so an object
// takes exactly one line.
std::string json_line(const QJsonObject& object) {
    const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::string out;
    out.reserve(static_cast<size_t>(compact.size()) + 1);
    const std::string_view text(compact.constData(), static_cast<size_t>(compact.size()));
    size_t i = 0;
    while (i < text.size()) {
        // QJsonDocument writes valid UTF-8; these code points occur only
        // inside strings, where an escape means the same character
        uint32_t cp = 0;
        // At least 1, so the loop moves on even when no sequence length is reported.
        const size_t len = std::max<size_t>(utf8_sequence(text, i, cp), 1);
        const std::string_view ch = text.substr(i, len);
        const std::string shown = visible_text(ch);
        // visible_text serves only as a test here: a character it would show differently is
        // written as an escape, which a JSON reader turns back into the same character.
        if (ch != "\t" && shown != ch) {
            // The longest content is two escapes of six characters and the final zero, 13 in all.
            char escape[16];
            if (cp > 0xFFFF) {
                // a surrogate pair, as JSON writes code points above U+FFFF
                const uint32_t v = cp - 0x10000;
                // For U+1F600 v is 0xF600, which gives the halves D83D and DE00.
                std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            }
            out += escape;
        } else {
            out.append(ch);
        }
        i += len;
    }
    out += '\n';
    return out;
}

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Rounds down also before 1970, where plain division would round towards zero. For -1 ms it
    // gives second -1, and the milliseconds below come out as 999 instead of negative.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    // Writes into the caller's tm, unlike gmtime with its shared buffer.
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms - static_cast<long long>(seconds) * 1000));
    return text;
}

std::optional<std::chrono::system_clock::time_point> time_from_iso8601(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    // The year counts in UTC: half past midnight on New Year's Day at +01:00 still belongs to the
    // old year.
    const int year = t.toUTC().date().year();
    if (year < kEarliestYear || year > kLatestYear) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Completes the sentence that FieldReader::fail builds, after "is not".
std::string date_and_time_words() {
    return "a date and time from " + std::to_string(kEarliestYear) + " to " + std::to_string(kLatestYear);
}

// Empty optional texts are left out instead of written as empty; the loader reads those keys as
// not required.
QJsonObject to_json(const CheckRecord& record) {
    QJsonObject o;
    // The loader accepts this number and 1, so a change of layout has to be made there too.
    o["schema"] = kRecordSchema;
    o["version"] = kVersion;
    o["sensor"] = qs(record.selector_entry);
    o["kind"] = index_of(record.kind);
    o["ip"] = qs(record.ip_text);
    o["port"] = qs(record.port_text);
    if (record.contacted) o["endpoint"] = qs(record.contacted->text());
    if (record.serial) o["serial"] = serial_to_json(*record.serial);
    o["edition"] = edition_text(record.extended);
    // Null marks a check that never started; the loader derives the started flag from this key.
    o["start"] = record.started ? QJsonValue(qs(iso8601_utc(record.start))) : QJsonValue();
    o["end"] = record.started ? QJsonValue(qs(iso8601_utc(record.end))) : QJsonValue();
    o["duration_ms"] = static_cast<qint64>(record.duration.count());
    o["verdict"] = verdict_text(record.verdict);
    // The outcome belongs to checks that began. Without these keys the loader falls back to empty
    // texts, empty lists and 0 tries.
    if (record.started) {
        if (!record.reason.empty()) o["reason"] = qs(record.reason);
        if (!record.failure_line.empty()) o["failure_line"] = qs(record.failure_line);
        if (!record.cause.empty()) o["cause"] = qs(record.cause);
        QJsonArray warnings;
        for (const auto& w : record.warnings) warnings.append(qs(w));
        o["warnings"] = warnings;
        o["tries"] = record.tries;
        if (!record.serial_number.empty()) o["serial_number"] = qs(record.serial_number);
        QJsonArray attempts;
        for (const long long at : record.attempts_ms) attempts.append(static_cast<qint64>(at));
        o["attempts_ms"] = attempts;
        QJsonArray pauses;
        for (const PauseSpan& p : record.pauses_ms) {
            // One inner list per pause, start before end; the loader asks for exactly two numbers
            // in each.
            pauses.append(QJsonArray{static_cast<qint64>(p.from_ms), static_cast<qint64>(p.to_ms)});
        }
        o["pauses_ms"] = pauses;
        QJsonArray readings;
        for (const Reading& reading : record.readings) {
            // JSON has no NaN or infinity, so such a value is written as null. It is read back as
            // NaN, which means an infinity does not survive the round trip.
            readings.append(QJsonObject{
                {"name", qs(reading.name)},
                {"value", std::isfinite(reading.value) ? QJsonValue(reading.value) : QJsonValue(QJsonValue::Null)},
                {"unit", qs(reading.unit)},
            });
        }
        if (!readings.isEmpty()) o["readings"] = readings;
    }
    QJsonArray entries;
    for (const auto& e : record.entries) entries.append(qs(e));
    o["entries"] = entries;
    // No "traffic" key means not recorded, an empty list means recorded without events; the loader
    // keeps the two apart.
    if (record.traffic_recorded) {
        QJsonArray traffic;
        for (const auto& t : record.traffic) {
            QJsonObject item;
            item["offset_ms"] = static_cast<qint64>(t.offset_ms);
            item["event"] = traffic_kind_name(t.kind);
            item["endpoint"] = qs(t.endpoint);
            if (const char* direction = direction_of(t.kind)) {
                // For people and other readers; the loader goes by "event" alone.
                item["direction"] = direction;
                item["hex"] = qs(hex_text(t.data));
            }
            if (!t.message.empty()) item["message"] = qs(t.message);
            traffic.append(item);
        }
        o["traffic"] = traffic;
        // Written only when true, as the loader takes a missing key for false.
        if (record.traffic_truncated) o["traffic_truncated"] = true;
    }
    return o;
}

namespace {

// Reads the fields of one JSON object; the first wrong one is kept as the
// error and makes every later read a no-op.
class FieldReader {
public:
    // Keeps a reference to the object, so callers pass a named object that outlives the reader,
    // never a temporary. The prefix names the enclosing list in error texts.
    explicit FieldReader(const QJsonObject& object, std::string prefix = {})
        : object_(object), prefix_(std::move(prefix)) {}

    // `required` only excuses a missing key. A key that is there with another type, null included,
    // is an error either way.
    std::string text(const char* key, bool required = true) {
        const QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined() && !required) return {};
        // The comma runs fail() first and then returns the empty text.
        if (!v.isString()) return fail(key, "a text"), std::string();
        return v.toString().toStdString();
    }
    long long number(const char* key, bool required = true) {
        const QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined() && !required) return 0;
        if (!v.isDouble()) return fail(key, "a number"), 0;
        return v.toInteger();
    }
    // A sensor kind by its selector index.
    Kind kind(const char* key) {
        const long long index = number(key);
        // The range is tested before the cast to int; otherwise 4294967296 could be cut down to 0
        // and pass as a valid kind.
        const auto found = index >= 0 && index < kKindCount ? kind_at(static_cast<int>(index)) : std::nullopt;
        // The returned kind is only a filler: with an error set, record_from_json gives out no
        // record.
        if (!found) return fail(key, "a sensor kind 0 to 6"), Kind::LightSensor;
        return *found;
    }
    std::vector<std::string> texts(const char* key, bool required = true) {
        std::vector<std::string> out;
        const QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined() && !required) return out;
        if (!v.isArray()) return fail(key, "a list of texts"), out;
        for (const QJsonValue item : v.toArray()) {
            // One wrong item discards the whole list.
            if (!item.isString()) return fail(key, "a list of texts"), std::vector<std::string>{};
            out.push_back(item.toString().toStdString());
        }
        return out;
    }
    // A list of numbers, or of lists of `width` numbers (flattened); may be
    // absent.
    std::vector<long long> numbers(const char* key, int width = 1) {
        std::vector<long long> out;
        const QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined()) return out;
        const char* what = width == 1 ? "a list of numbers" : "a list of number pairs";
        if (!v.isArray()) return fail(key, what), out;
        for (const QJsonValue item : v.toArray()) {
            // A plain number is wrapped into a list of one, so both forms share the loop. An item
            // that should be a pair but is no list becomes an empty list and fails the size test.
            // The pairs [5,9] and [20,31] come out as 5, 9, 20, 31.
            const QJsonArray inner = width == 1 ? QJsonArray{item} : item.toArray();
            if (inner.size() != width) return fail(key, what), std::vector<long long>{};
            for (const QJsonValue n : inner) {
                if (!n.isDouble()) return fail(key, what), std::vector<long long>{};
                out.push_back(n.toInteger());
            }
        }
        return out;
    }
    // A number with a fraction; null is NaN (a value JSON cannot hold).
    double real(const char* key) {
        const QJsonValue v = object_.value(QLatin1String(key));
        // Only an explicit null is NaN; a missing key is undefined and fails below.
        if (v.isNull()) return std::numeric_limits<double>::quiet_NaN();
        if (!v.isDouble()) return fail(key, "a number or null"), 0;
        return v.toDouble();
    }
    std::optional<std::chrono::system_clock::time_point> time(const char* key) {
        const QJsonValue v = object_.value(QLatin1String(key));
        // Null or missing is no error here: it is how a check that never started is written.
        if (v.isNull() || v.isUndefined()) return std::nullopt;
        const auto t = time_from_iso8601(v.toString());
        if (!v.isString() || !t) return fail(key, date_and_time_words()), std::nullopt;
        return t;
    }
    void fail(const char* key, const std::string& what) {
        // Only the first message is kept. With the prefix "traffic." and the key "hex" it begins
        // with "traffic.hex" in quotes.
        if (error_.empty()) error_ = "\"" + prefix_ + key + "\" is not " + what;
    }
    // An error found by the reader of an inner object.
    void fail_with(const std::string& error) {
        // The message already carries the inner object's prefix, so it is taken as it stands.
        if (error_.empty()) error_ = error;
    }
    const std::string& error() const { return error_; }

private:
    const QJsonObject& object_;
    std::string prefix_;
    std::string error_;
};

}  // namespace

namespace {

// Compares with the words verdict_text gives, the same ones to_json writes, so the names live in
// one place.
Verdict verdict_from_json(FieldReader& in) {
    const std::string verdict = in.text("verdict");
    for (const Verdict v :
         {Verdict::Pass, Verdict::PassWithWarnings, Verdict::Fail, Verdict::Cancelled, Verdict::NotRun}) {
        if (verdict == verdict_text(v)) return v;
    }
    in.fail("verdict", "pass, pass with warnings, fail, cancelled or not run");
    // A filler; the error just set keeps the record from being returned.
    return Verdict::Fail;
}

std::vector<Reading> readings_from_json(const QJsonObject& object, FieldReader& in) {
    std::vector<Reading> out;
    const QJsonValue readings = object.value("readings");
    // A missing list is fine and gives no readings, as to_json leaves out an empty one.
    if (!readings.isUndefined() && !readings.isArray()) in.fail("readings", "a list");
    for (const QJsonValue item : readings.toArray()) {
        if (!item.isObject()) in.fail("readings", "a list of readings");
        const QJsonObject reading = item.toObject();
        // `reading` is a named variable because the reader refers to it.
        FieldReader field(reading, "readings.");
        Reading value;
        value.name = field.text("name");
        value.value = field.real("value");
        value.unit = field.text("unit");
        if (in.error().empty() && !field.error().empty()) in.fail_with(field.error());
        out.push_back(std::move(value));
    }
    return out;
}

// The traffic events into `r`; false with `error` set at the first wrong one.
bool traffic_from_json(const QJsonObject& object, CheckRecord& r, std::string& error) {
    const QJsonValue traffic = object.value("traffic");
    // The presence of the list, even an empty one, is what says that traffic was recorded.
    r.traffic_recorded = traffic.isArray();
    r.traffic_truncated = object.value("traffic_truncated").toBool(false);
    for (const QJsonValue item : traffic.toArray()) {
        // An item that is no object becomes an empty one and then fails for its missing
        // "offset_ms".
        const QJsonObject event = item.toObject();
        FieldReader e(event, "traffic.");
        TrafficRecord t;
        t.offset_ms = e.number("offset_ms");
        const std::string kind = e.text("event");
        bool known = false;
        // Each kind that can be recorded has to be listed here, or records containing it are
        // refused on loading.
        for (const auto k : {TrafficEvent::Kind::Connect, TrafficEvent::Kind::ConnectFailed, TrafficEvent::Kind::Write,
                             TrafficEvent::Kind::Receive, TrafficEvent::Kind::Disconnect,
                             TrafficEvent::Kind::PeerClosed, TrafficEvent::Kind::Error}) {
            if (kind == traffic_kind_name(k)) t.kind = k, known = true;
        }
        if (!known) e.fail("event", "a known event");
        t.endpoint = e.text("endpoint");
        const std::string hex = e.text("hex", false);
        const std::optional<std::string> bytes = bytes_from_hex(hex);
        if (!bytes) e.fail("hex", "hexadecimal bytes");
        t.data = bytes.value_or(std::string());
        t.message = e.text("message", false);
        if (!e.error().empty()) {
            // An error ends the reading at once; the events already added go away with the record.
            error = e.error();
            return false;
        }
        r.traffic.push_back(std::move(t));
    }
    return true;
}

// The serial port of a record checked on one; false with `error` set when
// it is not a port with settings the tool can use.
bool serial_from_json(const QJsonValue& value, CheckRecord& r, std::string& error) {
    const QJsonObject o = value.toObject();
    SerialLine line;
    line.device = o.value("device").toString().toStdString();
    // Missing or non-numeric settings become -1 and are left to serial_line_error, which judges
    // the line as a whole.
    line.baud = o.value("baud").toInt(-1);
    line.data_bits = o.value("data_bits").toInt(-1);
    line.stop_bits = o.value("stop_bits").toInt(-1);
    const auto parity = parity_from_name(o.value("parity").toString().toStdString());
    std::string why = value.isObject() ? serial_line_error(line) : "not an object";
    // The parity is judged on its own, as it is not in `line` yet when the other settings are
    // checked.
    if (why.empty() && !parity) why = "parity is none, even or odd";
    if (!why.empty()) {
        error = "field 'serial': " + why;
        return false;
    }
    // Reached only when `why` is empty, which also means that the parity was recognised.
    line.parity = *parity;
    r.serial = line;
    return true;
}

// "host:port" as the endpoint a record contacted; an empty text is none.
bool contacted_from_json(const std::string& text, CheckRecord& r) {
    if (text.empty()) return true;
    // The last colon separates the port, so a host that contains colons stays whole.
    const size_t colon = text.rfind(':');
    // The length from the colon on includes the colon: ":65535" is 6, so more than five digits are
    // refused and the sum below cannot overflow.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6) return false;
    int port = 0;
    for (const char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return false;
    r.contacted = Target(text.substr(0, colon), port);
    return true;
}

}  // namespace

// Wrong fields do not stop the reading; they leave fillers in `r` and the first message in the
// reader, which is checked once near the end. The serial and traffic parts report through `error`
// and return at once.
std::optional<CheckRecord> record_from_json(const QJsonObject& object, std::string& error) {
    FieldReader in(object);
    CheckRecord r;
    const long long schema = in.number("schema");
    // Complains only about a number that was really read. A missing or non-numeric schema is
    // already the reader's first error and is reported at the end.
    if (schema != kRecordSchema && schema != 1 && in.error().empty()) {
        error = "record schema " + std::to_string(object.value("schema").toInteger()) + " is not " +
                std::to_string(kRecordSchema);
        return std::nullopt;
    }
    r.selector_entry = in.text("sensor");
    r.kind = in.kind("kind");
    r.ip_text = in.text("ip");
    r.port_text = in.text("port");
    if (!contacted_from_json(in.text("endpoint", false), r)) in.fail("endpoint", "an address and a port");
    if (object.contains("serial") && !serial_from_json(object.value("serial"), r, error)) return std::nullopt;
    const std::string edition = in.text("edition");
    r.extended = edition == "extended";
    if (edition != "standard" && edition != "extended") in.fail("edition", "standard or extended");
    const auto start = in.time("start");
    const auto end = in.time("end");
    // Not stored as a key of its own: a check has started when it has a start time.
    r.started = start.has_value();
    r.start = start.value_or(std::chrono::system_clock::time_point{});
    // Without an end the record ends where it starts.
    r.end = end.value_or(r.start);
    // Read from its own key, not worked out from start and end.
    r.duration = std::chrono::milliseconds(in.number("duration_ms"));
    r.verdict = verdict_from_json(in);
    r.reason = in.text("reason", false);
    r.failure_line = in.text("failure_line", false);
    r.cause = in.text("cause", false);
    r.warnings = in.texts("warnings", false);
    r.tries = static_cast<int>(in.number("tries", false));
    r.serial_number = in.text("serial_number", false);
    r.attempts_ms = in.numbers("attempts_ms");
    const std::vector<long long> pauses = in.numbers("pauses_ms", 2);
    // numbers() returns whole pairs or nothing, so i and i + 1 always belong to the same pause.
    for (size_t i = 0; i + 1 < pauses.size(); i += 2) r.pauses_ms.push_back({pauses[i], pauses[i + 1]});
    r.readings = readings_from_json(object, in);
    r.entries = in.texts("entries");
    const QJsonValue traffic = object.value("traffic");
    // traffic_from_json takes anything but a list for "not recorded", so a wrong type has to be
    // caught here.
    if (!traffic.isUndefined() && !traffic.isArray()) in.fail("traffic", "a list");
    if (!traffic_from_json(object, r, error)) return std::nullopt;
    if (!in.error().empty()) {
        error = in.error();
        return std::nullopt;
    }
    // Done last, because it needs the warnings and the started flag. A schema 1 "pass" with one
    // warning becomes pass with warnings, and a "cancelled" without a start time becomes not run.
    if (schema == 1) {
        // the verdicts of schema 1 as they are called now
        if (r.verdict == Verdict::Pass && !r.warnings.empty()) r.verdict = Verdict::PassWithWarnings;
        if (r.verdict == Verdict::Cancelled && !r.started) r.verdict = Verdict::NotRun;
    }
    return r;
}

}  // namespace st
