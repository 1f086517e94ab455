#include "common/routine_context.h"

#include "common/tools.h"

namespace st {

void TestContext::pause(int32_t ms) {
    if (pause_hook) {
        pause_hook(ms);
    } else {
        wait_ms(ms);
    }
}

}  // namespace st
