#pragma once
// One check of one device, as a record: what was asked, when it ran, the
// verdict, the report entries exactly as the routine logged them and, when
// asked for, the traffic on the wire. The command-line tool prints it as
// text or JSON; site runs keep one per device; the window can save the same.
#include <QJsonObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "common/cancel.h"
#include "common/endpoint_lock.h"
#include "common/progress.h"
#include "common/reading.h"
#include "common/routine_context.h"
#include "common/serial_line.h"
#include "common/transport.h"

namespace st {

// The version of the JSON form below. Raised only when a field changes
// meaning or goes away; new fields may appear without it. Schema 2: a pass
// with warnings and a device that never ran have verdicts of their own
// (schema 1 called them "pass" and "cancelled"; such records are still read).
inline constexpr int kRecordSchema = 2;

struct CheckRequest {
    Kind kind = Kind::LightSensor;
    // As typed; a serial port as "serial:/dev/ttyUSB0@9600-8N1" (the port
    // text is then not used).
    std::string ip_text;
    // As typed; an empty text is the empty entry (the routine's "Port
    // error"). Only no port at all means the default of the sensor kind.
    std::optional<std::string> port_text;
    bool extended = false;  // extended edition
    bool record_traffic = false;
    // Port of the converter's web page (80; tests use their own server).
    int converter_http_port = 80;
};

// One event on the wire, relative to the start of the check.
struct TrafficRecord {
    long long offset_ms = 0;
    TrafficEvent::Kind kind = TrafficEvent::Kind::Write;
    std::string endpoint;  // host:port
    std::string data;      // bytes written or received
    std::string message;   // error text
};

// The outcome of the check (verdict, reasons, faults, warnings, tries,
// serial number, attempts and pauses, readings) with what was asked and
// when. Its duration runs monotonic from start to end.
struct CheckRecord : Outcome {
    Kind kind = Kind::LightSensor;
    std::string selector_entry;
    // TCP: the address and the port used (the default filled in); a serial
    // port: its device path and its settings ("9600 8N1").
    std::string ip_text;
    std::string port_text;
    // Where a TCP check's connections went, once it made one: the address
    // and port its routine aimed at (the converter check: the converter's
    // web page, whatever port was typed). None when it never connected (a
    // port error) and on a serial port (its device is the endpoint).
    std::optional<Target> contacted;
    std::optional<SerialLine> serial;  // checked on a serial port
    bool extended = false;
    // False for a device of a site run that never ran (verdict not run): no
    // times, no entries.
    bool started = false;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::vector<std::string> entries;  // UTF-8, exactly as logged
    // The wait for another check of the same converter port before this one
    // began (not part of its start, end or duration).
    EndpointWait endpoint_wait;
    bool traffic_recorded = false;
    bool traffic_truncated = false;  // more than kMaxTrafficBytes went over the wire
    std::vector<TrafficRecord> traffic;
};

// Bytes of traffic kept per check; a check moves a few kilobytes, so only a
// device that floods its connections reaches this.
inline constexpr size_t kMaxTrafficBytes = 4 * 1024 * 1024;

// What the caller watches while the check runs; every member may be empty.
// All are called on the thread that runs the check.
struct CheckHooks {
    const Cancellation* cancellation = nullptr;
    std::function<void(const std::string& entry)> on_entry;  // each entry as logged
    TrafficObserver on_traffic;
    ProgressObserver on_progress;
    // The last word on the context before the routine starts (tests: the
    // pause hook).
    std::function<void(TestContext&)> prepare;
    // The routine cleared its report: the entries so far are dropped.
    std::function<void()> on_clear;
    // The first look at the context after the routine ended, before it goes.
    std::function<void(const TestContext&)> finish;
};

// Where the check went, for people: "10.0.0.21:9000", "/dev/ttyUSB0 at
// 9600 8N1"; the endpoint contacted when the check connected, else the
// one asked for.
std::string endpoint_text(const CheckRecord& record);
// The address and the port of endpoint_text(), for a table's two columns.
std::string tested_ip(const CheckRecord& record);
std::string tested_port(const CheckRecord& record);

// The record of a request that never ran (verdict not run).
CheckRecord unstarted_record(const CheckRequest& request);

// Runs the check on the calling thread with its own TCP and HTTP clients.
// The routine's errors end up in the report (run_check); Cancelled never
// leaves this function, the verdict says it.
CheckRecord run_one(const CheckRequest& request, const CheckHooks& hooks = {});

// The warning lines of a check in one line, "; " between them (empty when
// it has none).
std::string warning_words(const Outcome& outcome);

// "edition": "standard" or "extended".
const char* edition_text(bool extended);
// 2024-05-17T08:09:10.123Z
std::string iso8601_utc(std::chrono::system_clock::time_point when);
// The years a time read from JSON may lie in (UTC): the clock counts
// nanoseconds in 64 bits, which reach from September 1677 to April 2262.
inline constexpr int kEarliestYear = 1678;
inline constexpr int kLatestYear = 2261;
// A date and time in ISO 8601 (a zone or offset, or the machine's local
// time without one) within those years; nullopt for any other text.
std::optional<std::chrono::system_clock::time_point> time_from_iso8601(const QString& text);
// "a date and time from 1678 to 2261", what such a field must be
std::string date_and_time_words();

// The JSON form (schema kRecordSchema), documented in the README. JSON has
// no NaN or infinity: a reading whose value is not finite (the report shows
// "NAN" or "INF") keeps its name and unit with the value null.
QJsonObject to_json(const CheckRecord& record);
// The object as one line of JSON ending in "\n". Besides the control
// characters JSON always escapes, DEL, the C1 controls and the code points
// that reorder or break a shown line are written as \u escapes too, so the
// line is safe to show on a terminal; the values stay exactly the same.
std::string json_line(const QJsonObject& object);
// A record back from its JSON form (to_json); nullopt with `error` set when
// a field is missing or has the wrong type. A reading's null value comes
// back as NaN.
std::optional<CheckRecord> record_from_json(const QJsonObject& object, std::string& error);

}  // namespace st
