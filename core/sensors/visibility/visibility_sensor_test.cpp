#include "common/routines.h"
#include "common/test_frame.h"

namespace st {

// Frame only so far: the exchanges of this sensor kind are not built yet,
// so the routine never reports a pass.
bool visibility_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = *routine_info(4);
    if (!begin_test(ctx, info)) return false;
    ctx.add_line(end_line(info));
    return false;
}

}  // namespace st
