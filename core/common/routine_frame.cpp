/*
 * Writes the lines that the sensor routines share and prepares the transport for a test.
 * begin_test comes first, as it clears the log and earlier readings; its false means the end line
 * is already written and the routine must stop.
 */
#include "common/routine_frame.h"

#include <optional>

#include "common/numbers.h"
#include "common/text.h"
#include "common/tools.h"

namespace st {

std::string start_line(const RoutineInfo& info) { return std::string("Start ") + info.wording + " test"; }
std::string end_line(const RoutineInfo& info) { return std::string("End ") + info.wording + " test"; }

// The constant false lets a caller end the test and return in one statement.
bool fail_test(TestContext& ctx, const RoutineInfo& info, const std::string& line) {
    ctx.add_failure(line);
    ctx.add_line(end_line(info));
    return false;
}

bool begin_test(TestContext& ctx, const RoutineInfo& info) {
    ctx.clear_log();
    ctx.add_line(start_line(info));
    // a serial port was aimed at when its transport was made
    if (ctx.transport.fixed_target()) return true;
    if (!is_valid_ip(ctx.ip_text)) return fail_test(ctx, info, "Error: Incorrect IP address");
    if (!is_valid_port(ctx.port_text)) return fail_test(ctx, info, "Error: Port error");
    // Converted only after is_valid_port has accepted the text, since str_to_int throws on text it
    // cannot parse.
    ctx.transport.set_target({ctx.ip_text, str_to_int(ctx.port_text)});
    return true;
}

void write_detail_heading(TestContext& ctx, const RoutineInfo& info) {
    ctx.add_line(info.separator);
    ctx.add_line(info.heading);
}

// The line gets a decimal comma, the reading keeps the number: 21.5 is written as "21,5".
void add_reading_line(TestContext& ctx, std::string_view label, const char* name, double value, const char* unit) {
    ctx.add_line(std::string(label) + float_to_str(value) + unit);
    ctx.add_reading(name, value, unit);
}

void add_text_reading_line(TestContext& ctx, std::string_view label, const char* name, const std::string& text,
                           const char* unit) {
    ctx.add_line(std::string(label) + latin1_to_utf8(text) + unit);
    // The line is written in any case; "FFFF.F" appears in the report but adds no reading, while
    // "05.5" is shown as sent and read as 5.5.
    if (const std::optional<double> value = device_number(text)) {
        ctx.add_reading(name, *value, std::string(without_blanks_around(unit)));
    }
}

}  // namespace st
