#include "common/routine_frame.h"

#include "common/numbers.h"
#include "common/tools.h"

namespace st {

namespace {

constexpr RoutineInfo kRoutines[kRoutineCount] = {
    {0, "light sensor", "light sensor", "Light sensor OK", "Error: light sensor does not respond!",
     "Error: Response by the light sensor incorrectly!", "Error: light sensor reports error!", 250, true, "",
     "detailed information"},
    {1, "precipitation monitor", "precipitation monitor", "Precipitation monitor OK",
     "Error: precipitation monitor does not respond!", "Error: Response by the precipitation monitor incorrectly!",
     "Error: precipitation monitor reports error!", 1000, true, "", "detailed information"},
    {2, "hygro-thermo transmitter", "hygro-thermo transmitter", "hygro-thermo transmitter OK",
     "Error: hygro-thermo transmitter does not respond!",
     "Error: Response by the hygro-thermo transmitter incorrectly!",
     "Error: hygro-thermo transmitter reports error!", 500, true, "", "detailed information"},
    // The climate sensor's pause, read time-out and detail heading differ
    // by path; its routine picks them itself.
    {3, "climate sensor", "climate sensor", "Climate sensor OK", "Error: climate sensor does not respond!",
     "Error: Response by the climate sensor incorrectly!", "", 1000, false, "", "detailed information"},
    {4, "visibility sensor", "visibility sensor", "visibility sensor OK", "Error: visibility sensor does not respond!",
     "Error: Response by the visibility sensor incorrectly!", "visibility sensor not OK", 1000, true, "",
     "detailed information"},
    {5, "ISpin sensor", "ISpin sensor", "ISpin sensor OK", "Error: ISpin sensor does not respond!",
     "Error: Response by the ISpin sensor incorrectly!", "", 250, false, " ", "Detailed information"},
    {6, "Converter test", "converter", "Converter detected", "", "", "No converter detected", 0, false, " ",
     "Detailed information"},
};

}  // namespace

const RoutineInfo* routine_info(int index) {
    if (index < 0 || index >= kRoutineCount) return nullptr;
    return &kRoutines[index];
}

std::string start_line(const RoutineInfo& info) { return std::string("Start ") + info.wording + " test"; }
std::string end_line(const RoutineInfo& info) { return std::string("End ") + info.wording + " test"; }

bool fail_test(TestContext& ctx, const RoutineInfo& info, const std::string& line) {
    ctx.add_line(line);
    ctx.add_line(end_line(info));
    return false;
}

bool begin_test(TestContext& ctx, const RoutineInfo& info) {
    ctx.clear_log();
    ctx.add_line(start_line(info));
    if (!is_valid_ip(ctx.ip_text)) return fail_test(ctx, info, "Error: Incorrect IP address");
    if (!is_valid_port(ctx.port_text)) return fail_test(ctx, info, "Error: Port error");
    ctx.tcp.Host = ctx.ip_text;
    ctx.tcp.Port = str_to_int(ctx.port_text);
    if (info.sets_read_timeout) ctx.tcp.ReadTimeout = kTestReadTimeoutMs;
    return true;
}

void write_detail_heading(TestContext& ctx, const RoutineInfo& info) {
    ctx.add_line(info.separator);
    ctx.add_line(info.heading);
}

}  // namespace st
