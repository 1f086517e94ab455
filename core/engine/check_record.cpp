#include "engine/check_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/http_client.h"
#include "common/routine_frame.h"
#include "common/tcp_transport.h"
#include "common/text.h"
#include "common/visible_text.h"
#include "version.h"

namespace st {

namespace {

using Steady = std::chrono::steady_clock;

// Keeps the entries and hands each one on as it arrives.
class RecordingSink : public LogSink {
public:
    RecordingSink(std::vector<std::string>& entries, const CheckHooks& hooks) : entries_(entries), hooks_(hooks) {}
    void clear() override {
        entries_.clear();
        if (hooks_.on_clear) hooks_.on_clear();
    }
    void add(const std::string& entry) override {
        entries_.push_back(entry);
        if (hooks_.on_entry) hooks_.on_entry(entry);
    }

private:
    std::vector<std::string>& entries_;
    const CheckHooks& hooks_;
};

const char* direction_of(TrafficEvent::Kind kind) {
    switch (kind) {
        case TrafficEvent::Kind::Write: return "out";
        case TrafficEvent::Kind::Receive: return "in";
        default: return nullptr;
    }
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

const char* edition_text(bool extended) { return extended ? "extended" : "standard"; }

CheckRecord unstarted_record(const CheckRequest& request) {
    CheckRecord r;
    r.index = request.index;
    const RoutineInfo* info = routine_info(request.index);
    r.selector_entry = info != nullptr ? info->selector_entry : "";
    r.ip_text = request.ip_text;
    r.port_text = request.port_text.value_or(default_port_for_index(request.index));
    r.extended = request.extended;
    r.verdict = Verdict::Cancelled;
    r.traffic_recorded = request.record_traffic;
    return r;
}

CheckRecord run_one(const CheckRequest& request, const CheckHooks& hooks) {
    CheckRecord r = unstarted_record(request);
    r.verdict = Verdict::Fail;
    r.started = true;

    RecordingSink log(r.entries, hooks);
    HttpClient http;
    TcpTransport transport;
    TestContext ctx(log, transport, http);
    ctx.ip_text = r.ip_text;
    ctx.port_text = r.port_text;
    ctx.extended = request.extended;
    ctx.converter_http_port = request.converter_http_port;
    ctx.cancellation = hooks.cancellation;
    ctx.on_progress = hooks.on_progress;

    Steady::time_point steady_start;
    size_t traffic_bytes = 0;
    if (request.record_traffic || hooks.on_traffic) {
        const TrafficObserver observe = [&](const TrafficEvent& e) {
            if (request.record_traffic) {
                if (traffic_bytes + e.data.size() > kMaxTrafficBytes) {
                    r.traffic_truncated = true;
                } else {
                    traffic_bytes += e.data.size();
                    const auto offset =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - steady_start);
                    r.traffic.push_back(
                        {offset.count(), e.kind, e.host + ":" + std::to_string(e.port), e.data, e.message});
                }
            }
            if (hooks.on_traffic) hooks.on_traffic(e);
        };
        transport.set_traffic_observer(observe);
        http.traffic = observe;
    }
    if (hooks.prepare) hooks.prepare(ctx);

    steady_start = Steady::now();
    r.start = std::chrono::system_clock::now();
    Outcome outcome = run_check(request.index, ctx);
    r.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - steady_start);
    r.verdict = outcome.verdict;
    r.reason = std::move(outcome.reason);
    r.failure_line = std::move(outcome.failure_line);
    r.cause = std::move(outcome.cause);
    r.warnings = std::move(outcome.warnings);
    r.tries = outcome.tries;
    r.end = r.start + r.duration;
    if (hooks.finish) hooks.finish(ctx);
    return r;
}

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
        const size_t len = std::max<size_t>(utf8_sequence(text, i, cp), 1);
        const std::string_view ch = text.substr(i, len);
        const std::string shown = visible_text(ch);
        if (ch != "\t" && shown != ch) {
            char escape[16];
            if (cp > 0xFFFF) {
                // a surrogate pair, as JSON writes code points above U+FFFF
                const uint32_t v = cp - 0x10000;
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
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms - static_cast<long long>(seconds) * 1000));
    return text;
}

QJsonObject to_json(const CheckRecord& record) {
    QJsonObject o;
    o["schema"] = kRecordSchema;
    o["version"] = kVersion;
    o["sensor"] = qs(record.selector_entry);
    o["kind"] = record.index;
    o["ip"] = qs(record.ip_text);
    o["port"] = qs(record.port_text);
    o["edition"] = edition_text(record.extended);
    o["start"] = record.started ? QJsonValue(qs(iso8601_utc(record.start))) : QJsonValue();
    o["end"] = record.started ? QJsonValue(qs(iso8601_utc(record.end))) : QJsonValue();
    o["duration_ms"] = static_cast<qint64>(record.duration.count());
    o["verdict"] = verdict_text(record.verdict);
    if (record.started) {
        if (!record.reason.empty()) o["reason"] = qs(record.reason);
        if (!record.failure_line.empty()) o["failure_line"] = qs(record.failure_line);
        if (!record.cause.empty()) o["cause"] = qs(record.cause);
        QJsonArray warnings;
        for (const auto& w : record.warnings) warnings.append(qs(w));
        o["warnings"] = warnings;
        o["tries"] = record.tries;
    }
    QJsonArray entries;
    for (const auto& e : record.entries) entries.append(qs(e));
    o["entries"] = entries;
    if (record.traffic_recorded) {
        QJsonArray traffic;
        for (const auto& t : record.traffic) {
            QJsonObject item;
            item["offset_ms"] = static_cast<qint64>(t.offset_ms);
            item["event"] = traffic_kind_name(t.kind);
            item["endpoint"] = qs(t.endpoint);
            if (const char* direction = direction_of(t.kind)) {
                item["direction"] = direction;
                item["hex"] = qs(hex_text(t.data));
            }
            if (!t.message.empty()) item["message"] = qs(t.message);
            traffic.append(item);
        }
        o["traffic"] = traffic;
        if (record.traffic_truncated) o["traffic_truncated"] = true;
    }
    return o;
}

}  // namespace st
