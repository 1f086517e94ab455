#pragma once
// A site run: every device of a site file checked, many at once.
//
// Devices behind one converter port share its serial line, so the run
// never opens two connections at once to the same address and port: the
// devices of one endpoint are checked one after another, in file order, by
// one worker. Different endpoints run in parallel on up to `jobs` worker
// threads; each check has its own TCP client, HTTP client and context.
// Checks spend their time waiting on sockets, so many workers cost little
// (a parked thread and a socket each).
//
// Endpoints start longest worst case first: a device that never answers
// keeps its endpoint busy for up to its kind's worst case, and one such
// endpoint started last, when more endpoints than workers are waiting, would
// keep the whole site waiting that long after the rest is done.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.h"
#include "common/progress.h"
#include "engine/check_record.h"
#include "engine/site_file.h"

namespace st {

// Workers at most, whatever the site: enough for a site of 500 devices on
// 500 endpoints to run at once. Larger sites queue their endpoints, longest
// worst case first, so the long checks all start early and the short ones
// fill the workers around them: a simulated site of 5,000 endpoints, every
// tenth device silent, took 1.01 x the time of its slowest device, with 512
// workers in 33 MB (bench/run.sh big-site). More workers would not end it
// sooner; each costs a parked thread, a socket and its stack's touched pages.
inline constexpr int kMaxJobs = 512;

struct SiteOptions {
    int jobs = 0;  // 0: default_jobs()
    bool record_traffic = false;
    // The run stops when this is requested (may be null).
    const Cancellation* cancellation = nullptr;
    // Port of the converters' web page (80; tests use their own server).
    int converter_http_port = 80;
    // The last word on each check's context (tests: the pause hook).
    std::function<void(TestContext&)> prepare;
    // Starts worker number `n` (0, 1, ...) running `work`; throws
    // std::system_error when no thread can be made. Tests replace it.
    std::function<std::thread(int n, std::function<void()> work)> start_worker;
};

struct DeviceResult {
    SiteDevice device;
    CheckRecord record;
};

struct SiteProgress {
    size_t total = 0;
    size_t done = 0;  // finished checks (passed, failed or cancelled while running)
    size_t running = 0;
    size_t passed = 0;  // without warnings
    size_t passed_with_warnings = 0;
    size_t failed = 0;
    size_t cancelled = 0;  // while running
    size_t not_run = 0;    // after run(): the devices that never started
    std::chrono::milliseconds elapsed{0};
    // Estimated time until the last device is done; unknown before the
    // first check has finished.
    std::optional<std::chrono::milliseconds> left;
};

// The count of a verdict among `counts`.
size_t& count_of(SiteProgress& counts, Verdict verdict);
// The verdicts of finished results counted (total, done, one count each).
SiteProgress counts_of(const std::vector<DeviceResult>& results);
// "3 passed, 1 passed with warnings, 2 failed, 0 cancelled, 14 not run": the
// words every summary of a site run shares.
std::string counts_words(const SiteProgress& counts);

// The address and port a device's check connects to: "ip:port", or
// "ip:<converter_http_port>" for the converter check, which fetches the
// converter's web page whatever port the file names. A port that is no
// number stays as it is (a report's JSON may hold any text).
std::string endpoint_of(const SiteDevice& device, int converter_http_port = 80);
// One worker per endpoint, at most kMaxJobs.
int default_jobs(const std::vector<SiteDevice>& devices, int converter_http_port = 80);

// The longest a device's check can take against a device that never
// answers: its kind's time-outs, tries and pauses.
std::chrono::milliseconds worst_case_of(const SiteDevice& device);

// One endpoint's share of a site.
struct EndpointPlan {
    std::string endpoint;                     // endpoint_of() its devices
    std::vector<size_t> devices;              // positions in the file, in file order
    std::chrono::milliseconds worst_case{0};  // of its devices one after another
};
// The site's endpoints in the order they start: longest worst case first,
// endpoints of equal worst case in order of their first device in the file.
std::vector<EndpointPlan> endpoint_plan(const std::vector<SiteDevice>& devices, int converter_http_port = 80);

class SiteRun {
public:
    SiteRun(std::vector<SiteDevice> devices, SiteOptions options);
    SiteRun(const SiteRun&) = delete;
    SiteRun& operator=(const SiteRun&) = delete;

    // Called once per check that ran, as it finishes: one call at a time,
    // on the worker's thread. Set before run().
    std::function<void(const DeviceResult&)> on_finished;
    // Called as a device's check starts, on the worker's thread.
    std::function<void(const SiteDevice&)> on_started;

    // Checks every device; returns when all are done or, after a
    // cancellation, when the running checks have ended. Results are in file
    // order; devices that never started have verdict not run. When fewer
    // workers can be started than planned, the run goes on with those (at
    // least the calling thread). A check that throws fails with the error
    // as its reason; the run goes on.
    std::vector<DeviceResult> run();
    // A snapshot, from any thread.
    SiteProgress progress() const;
    // Workers planned, and after run() the workers that ran.
    int jobs() const;

private:
    struct Endpoint {
        std::vector<size_t> devices;  // positions in file order
        size_t next = 0;              // first not yet taken
        bool running = false;
        std::chrono::steady_clock::time_point current_started;
        std::optional<std::chrono::steady_clock::time_point> current_latest_end;
    };
    void work();
    CheckRequest request_for(const SiteDevice& device) const;
    CheckRecord checked(const SiteDevice& device, const CheckHooks& hooks) const;

    std::vector<SiteDevice> devices_;
    SiteOptions options_;
    int jobs_ = 1;

    mutable std::mutex mutex_;
    std::mutex report_mutex_;          // one on_finished call at a time
    std::vector<Endpoint> endpoints_;  // in the order they start (endpoint_plan)
    size_t next_endpoint_ = 0;
    std::vector<std::optional<CheckRecord>> records_;
    SiteProgress counts_;
    std::chrono::milliseconds total_duration_{0};  // of the checks that finished uncancelled
    size_t timed_checks_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace st
