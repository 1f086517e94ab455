/*
 * Maps each phase of a running test to the fixed English words shown for it.
 */
#include "common/progress.h"

namespace st {

const char* phase_text(Phase phase) {
    switch (phase) {
        case Phase::Starting: return "starting";
        case Phase::Queued: return "waiting for another check of this port";
        case Phase::Connecting: return "connecting";
        case Phase::Sending: return "sending";
        case Phase::Waiting: return "waiting for answer";
        case Phase::Pausing: return "pausing before the next try";
        case Phase::Fallback: return "falling back to the ASCII protocol";
        case Phase::Finished: return "finished";
    }
    // Reached only by a value outside the enumerators; the result is never null.
    return "";
}

}  // namespace st
