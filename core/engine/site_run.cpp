/*
 * Checks the devices of a site on several worker threads and keeps the records, the counts and an
 * estimate of the time left. Devices that share an endpoint form one queue, worked off by a single
 * thread in the order given, while different endpoints run side by side. The constructor builds
 * the queues and settles the number of workers; run() starts them, joins them and returns one
 * result per device in the order of the devices. mutex_ guards the queues, counts and records, so
 * progress() and jobs() can be asked from another thread during the run.
 */
#include "engine/site_run.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>

#include "checks.h"
#include "common/fault.h"
#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/serial_line.h"

namespace st {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Cut to whole milliseconds and never negative: an expected end that has already passed counts as
// 0 left.
milliseconds ms_between(Steady::time_point from, Steady::time_point to) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(to - from));
}

}  // namespace

// Gives a reference into `counts`, so that callers can increment the counter directly. A value
// outside the enumerators falls through the switch and counts as failed.
size_t& count_of(SiteProgress& counts, Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return counts.passed;
        case Verdict::PassWithWarnings: return counts.passed_with_warnings;
        case Verdict::Fail: return counts.failed;
        case Verdict::Cancelled: return counts.cancelled;
        case Verdict::NotRun: return counts.not_run;
    }
    return counts.failed;
}

SiteProgress counts_of(const std::vector<DeviceResult>& results) {
    SiteProgress counts;
    counts.total = results.size();
    for (const DeviceResult& r : results) {
        ++count_of(counts, r.record.verdict);
        // `started` is a bool and adds 0 or 1, so a device that was never begun is in the total
        // but not in done.
        counts.done += r.record.started;
    }
    return counts;
}

std::string counts_words(const SiteProgress& counts) {
    return std::to_string(counts.passed) + " passed, " + std::to_string(counts.passed_with_warnings) +
           " passed with warnings, " + std::to_string(counts.failed) + " failed, " + std::to_string(counts.cancelled) +
           " cancelled, " + std::to_string(counts.not_run) + " not run";
}

// The key that decides which devices must wait for each other: equal strings end up in one queue.
std::string endpoint_of(const SiteDevice& device, int converter_http_port) {
    // devices on one serial port share its line, whatever their settings
    std::string error;
    if (const auto line = is_serial_endpoint(device.ip) ? parse_serial_endpoint(device.ip, error) : std::nullopt) {
        return line->device;
    }
    if (is_serial_port_endpoint(device.ip)) return device.ip;
    // A converter is keyed by the HTTP port of the run; the port in its own row plays no part
    // here.
    if (device.kind == Kind::ConverterTest) return device.ip + ":" + std::to_string(converter_http_port);
    // a port that is no number (a single check's, or a report's JSON) as it
    // was typed
    const std::optional<int32_t> port = try_str_to_int(device.port);
    // Going through the number gives two spellings that parse to the same value one key.
    return device.ip + ":" + (port ? std::to_string(*port) : device.port);
}

int default_jobs(const std::vector<SiteDevice>& devices, int converter_http_port) {
    std::vector<std::string> endpoints;
    endpoints.reserve(devices.size());
    for (const auto& d : devices) endpoints.push_back(endpoint_of(d, converter_http_port));
    // std::unique only drops equal neighbours, so the endpoints must be sorted first. Three
    // devices on two endpoints ask for 2 workers if kMaxJobs allows it; an empty list gives 1.
    std::sort(endpoints.begin(), endpoints.end());
    const auto distinct = std::unique(endpoints.begin(), endpoints.end()) - endpoints.begin();
    return static_cast<int>(std::clamp<std::ptrdiff_t>(distinct, 1, kMaxJobs));
}

milliseconds worst_case_of(const SiteDevice& device) { return milliseconds(routine_info(device.kind).worst_case_ms); }

std::vector<EndpointPlan> endpoint_plan(const std::vector<SiteDevice>& devices, int converter_http_port) {
    std::vector<EndpointPlan> plan;
    std::map<std::string, size_t> by_endpoint;
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string endpoint = endpoint_of(devices[i], converter_http_port);
        // The map holds positions in `plan`, not pointers, because `plan` may move as it grows.
        // Devices on endpoints A, B, A give A the devices 0 and 2, and B the device 1.
        const auto [it, added] = by_endpoint.emplace(endpoint, plan.size());
        if (added) plan.push_back({std::move(endpoint), {}, milliseconds(0)});
        EndpointPlan& e = plan[it->second];
        e.devices.push_back(i);
        e.worst_case += worst_case_of(devices[i]);
    }
    // Longest queue first, so that it is not left to start last. With two workers and queues of
    // 10, 10, 10 and 30 s, that order takes 40 s, but 30 s when the long one goes first. Ties stay
    // in file order.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const EndpointPlan& a, const EndpointPlan& b) { return a.worst_case > b.worst_case; });
    return plan;
}

// records_ takes its size from devices_, and members are initialised in the order the class
// declares them, so devices_ has to be declared before records_.
SiteRun::SiteRun(std::vector<SiteDevice> devices, SiteOptions options)
    : devices_(std::move(devices)), options_(std::move(options)), records_(devices_.size()) {
    for (auto& e : endpoint_plan(devices_, options_.converter_http_port)) {
        endpoints_.emplace_back();
        endpoints_.back().devices = std::move(e.devices);
    }
    const int wanted = options_.jobs > 0 ? options_.jobs : default_jobs(devices_, options_.converter_http_port);
    // More workers than endpoints would find nothing to do: 10 wanted for 3 endpoints gives 3. The
    // inner max keeps the upper bound at 1 for an empty list, as clamp needs bounds in order.
    jobs_ = std::clamp(wanted, 1, std::max(1, static_cast<int>(endpoints_.size())));
    counts_.total = devices_.size();
}

CheckRequest SiteRun::request_for(const SiteDevice& device) const {
    CheckRequest r;
    r.kind = device.kind;
    r.ip_text = device.ip;
    r.port_text = device.port;
    r.extended = device.extended;
    r.record_traffic = options_.record_traffic;
    r.converter_http_port = options_.converter_http_port;
    return r;
}

std::vector<DeviceResult> SiteRun::run() {
    {
        const std::lock_guard lock(mutex_);
        started_ = Steady::now();
    }
    // plain threads: every wait of a check is a poll of its own, so no
    // worker needs an event loop
    std::vector<std::thread> workers;
    // With the room reserved, push_back cannot fail on memory once a thread has started;
    // destroying a joinable thread would end the program.
    workers.reserve(static_cast<size_t>(jobs_));
    for (int i = 0; i < jobs_; ++i) {
        try {
            workers.push_back(options_.start_worker ? options_.start_worker(i, [this] { work(); })
                                                    : std::thread([this] { work(); }));
        } catch (const std::system_error&) {
            // the system has no thread to spare: fewer workers
            break;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // progress() divides by jobs_, so it takes the number of threads really started, but at
        // least 1.
        jobs_ = std::max(1, static_cast<int>(workers.size()));
    }
    // Without a single thread the caller's own thread does all the work.
    if (workers.empty()) work();
    for (auto& w : workers) w.join();

    std::vector<DeviceResult> results;
    results.reserve(devices_.size());
    const std::lock_guard lock(mutex_);
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (records_[i]) {
            results.push_back({devices_[i], *records_[i]});
        } else {
            // No record means the run was cancelled before this device's turn. Counting it here
            // makes the verdict counts add up to the total.
            results.push_back({devices_[i], unstarted_record(request_for(devices_[i]))});
            ++counts_.not_run;
        }
    }
    return results;
}

void SiteRun::work() {
    const auto cancelled = [this] { return options_.cancellation != nullptr && options_.cancellation->requested(); };
    for (;;) {
        Endpoint* endpoint = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (cancelled() || next_endpoint_ >= endpoints_.size()) return;
            // The pointer stays good after the lock is released, since endpoints_ keeps its size
            // once constructed.
            endpoint = &endpoints_[next_endpoint_++];
        }
        // This worker alone checks the endpoint's devices, in file order.
        for (;;) {
            size_t position = 0;
            {
                const std::lock_guard lock(mutex_);
                // Cancelling stops the queue between devices; a check already under way learns of
                // it through its hooks. The outer loop then returns by itself.
                if (cancelled() || endpoint->next >= endpoint->devices.size()) break;
                position = endpoint->devices[endpoint->next++];
                endpoint->running = true;
                endpoint->current_started = Steady::now();
                // The end told by the previous device's check must not be taken for this one's.
                endpoint->current_latest_end.reset();
                ++counts_.running;
            }
            CheckHooks hooks;
            hooks.cancellation = options_.cancellation;
            hooks.prepare = options_.prepare;
            hooks.on_progress = [this, endpoint](const Progress& p) {
                if (p.latest_end == Progress::Clock::time_point{}) return;
                const std::lock_guard lock(mutex_);
                endpoint->current_latest_end = p.latest_end;
            };
            // Called without a lock, so several workers can be in on_started at once, whereas
            // on_finished is called by one at a time.
            if (on_started) on_started(devices_[position]);
            CheckRecord record = checked(devices_[position], hooks);
            {
                const std::lock_guard lock(mutex_);
                endpoint->running = false;
                --counts_.running;
                ++counts_.done;
                ++count_of(counts_, record.verdict);
                // A cancelled check was cut short and would pull the typical duration down.
                if (record.verdict != Verdict::Cancelled) {
                    total_duration_ += record.duration;
                    ++timed_checks_;
                }
                records_[position] = record;
            }
            if (on_finished) {
                // A mutex of its own, not mutex_, so that on_finished may call progress() or
                // jobs() without a deadlock.
                const std::lock_guard lock(report_mutex_);
                on_finished({devices_[position], std::move(record)});
            }
        }
    }
}

int SiteRun::jobs() const {
    const std::lock_guard lock(mutex_);
    return jobs_;
}

// Turns whatever run_one throws into a failed record, since an exception leaving a thread's
// function would end the whole program.
CheckRecord SiteRun::checked(const SiteDevice& device, const CheckHooks& hooks) const {
    const CheckRequest request = request_for(device);
    std::string error;
    try {
        return run_one(request, hooks);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    // the check could not finish: that device fails, the others go on
    CheckRecord record = unstarted_record(request);
    record.started = true;
    record.start = record.end = std::chrono::system_clock::now();
    record.verdict = Verdict::Fail;
    record.failure_line = "Error: the check ended on an internal error: " + error;
    record.reason = "internal error: " + error;
    record.cause = record.reason;
    record.entries.push_back(record.failure_line);
    return record;
}

SiteProgress SiteRun::progress() const {
    const std::lock_guard lock(mutex_);
    const auto now = Steady::now();
    SiteProgress p = counts_;
    p.elapsed = started_ == Steady::time_point{} ? milliseconds(0) : ms_between(started_, now);
    // Without a finished check there is no typical duration to reckon with, and after a
    // cancellation the waiting devices will not run, so no time left is worked out.
    if (timed_checks_ == 0 || (options_.cancellation != nullptr && options_.cancellation->requested())) return p;

    // Each endpoint's chain: what its running check has left (by its own
    // latest end when it tells one, else by the typical duration so far)
    // plus the typical duration for each device still waiting. The run
    // takes as long as its longest chain, or longer when there are more
    // chains than workers.
    const milliseconds typical = total_duration_ / static_cast<long long>(timed_checks_);
    milliseconds longest{0};
    milliseconds sum{0};
    for (const auto& e : endpoints_) {
        milliseconds chain{0};
        if (e.running) {
            chain += e.current_latest_end ? ms_between(now, *e.current_latest_end)
                                          : std::max(milliseconds(0), typical - ms_between(e.current_started, now));
        }
        // `next` has already moved past the running device, so the difference counts only those
        // still waiting.
        chain += typical * static_cast<long long>(e.devices.size() - e.next);
        longest = std::max(longest, chain);
        sum += chain;
    }
    // Two workers and chains of 60, 50 and 40 s: the sum of 150 s shared by two is 75 s, more than
    // the longest chain, so 75 s are left.
    p.left = std::max(longest, sum / jobs_);
    return p;
}

}  // namespace st
