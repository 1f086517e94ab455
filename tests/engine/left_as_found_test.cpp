// A stopped check leaves every kind of device as it found it: stopped at
// each change of phase of a healthy check (from the on-progress call, so at
// a known point), the next check of the same simulated device passes. A
// session a check opens on a device (the visibility sensor's operator
// line) is closed on the way out, whenever the stop comes.
#include <gtest/gtest.h>

#include <string>

#include "checks.h"
#include "common/cancel.h"
#include "common/progress.h"
#include "concurrent.h"
#include "test_support.h"

namespace st {
namespace {

// The phase changes a check reports, until it is finished; when
// `stop_at` is one of them, the check is stopped there.
struct PhaseCounter {
    size_t seen = 0;
    Phase last = Phase::Finished;
    bool changed(const Progress& p) {
        const bool change = p.phase != last && p.phase != Phase::Finished;
        last = p.phase;
        if (change) ++seen;
        return change;
    }
};

TEST(LeftAsFound, EveryKindStoppedAtAnyPhaseAnswersTheNextCheck) {
    for (const Kind kind : kKinds) {
        const std::string name(routine_info(kind).selector_entry);
        SCOPED_TRACE(name);
        size_t changes = 0;
        {
            testing::SimBench bench;
            bench.ctx.converter_http_port = bench.port;
            PhaseCounter counter;
            bench.ctx.on_progress = [&](const Progress& p) { counter.changed(p); };
            ASSERT_EQ(run_check(kind, bench.ctx).verdict, Verdict::Pass);
            changes = counter.seen;
        }
        ASSERT_GE(changes, 1u);

        struct Outcome {
            Verdict stopped;
            Verdict next;
        };
        const auto outcomes = testing::run_concurrently(changes, [&](size_t stop_at) {
            testing::SimBench bench;
            bench.ctx.converter_http_port = bench.port;
            Cancellation cancel;
            bench.ctx.cancellation = &cancel;
            PhaseCounter counter;
            bench.ctx.on_progress = [&](const Progress& p) {
                if (counter.changed(p) && counter.seen == stop_at + 1) cancel.request();
            };
            Outcome o{run_check(kind, bench.ctx).verdict, Verdict::NotRun};
            testing::TestBench next;
            next.target(bench.port);
            next.ctx.converter_http_port = bench.port;
            o.next = run_check(kind, next.ctx).verdict;
            return o;
        });
        for (size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE("stopped at phase change " + std::to_string(i + 1) + " of " + std::to_string(changes));
            EXPECT_EQ(outcomes[i].stopped, Verdict::Cancelled);
            EXPECT_EQ(outcomes[i].next, Verdict::Pass);
        }
    }
}

}  // namespace
}  // namespace st
