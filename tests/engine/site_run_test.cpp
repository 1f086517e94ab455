// Site runs: many devices at once, one connection at a time per endpoint,
// measured at the devices; cancellation; progress.
#include "engine/site_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "../precipitation/telegram4.h"
#include "fake_peer.h"
#include "holding_device.h"
#include "test_support.h"

namespace st {
namespace {

using testing::HangingPort;
using testing::HoldingDevice;
using testing::SharedCount;
using testing::Telegram4;

constexpr Kind kPrecipitation = Kind::PrecipitationMonitor;

// The address is fixed, so two devices from this helper share an endpoint exactly when their ports
// are the same number, except that the converter check goes by its HTTP port.
SiteDevice device(std::string name, const std::string& port, Kind kind = kPrecipitation) {
    SiteDevice d;
    d.name = std::move(name);
    d.kind = kind;
    d.ip = "127.0.0.1";
    d.port = port;
    return d;
}

// Retry pauses are recorded, not slept.
SiteOptions quick_options() {
    SiteOptions o;
    // The hook goes in through prepare because each check gets a TestContext of its own. A test
    // that sets its own prepare replaces this one and has to install the hook again.
    o.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    return o;
}

TEST(SiteRun, EndpointsAndDefaultJobs) {
    // The converter check's endpoint ignores the device's own port: 9000 here must not show up in
    // either result below, only 80 or the HTTP port passed in.
    SiteDevice converter = device("c", "9000", Kind::ConverterTest);
    EXPECT_EQ(endpoint_of(converter), "127.0.0.1:80");
    EXPECT_EQ(endpoint_of(converter, 8080), "127.0.0.1:8080");
    // the same port written two ways is one endpoint
    EXPECT_EQ(endpoint_of(device("a", "$2328")), "127.0.0.1:9000");

    // Four devices but three endpoints: $2328 is hexadecimal for 9000, so a and b share one, c has
    // 9001 and the converter port 80.
    std::vector<SiteDevice> site = {device("a", "9000"), device("b", "$2328"), device("c", "9001"), converter};
    EXPECT_EQ(default_jobs(site), 3);
    std::vector<SiteDevice> large;
    // Ports 10000 to 10599 give 600 separate endpoints, so the upper limit has to decide the
    // number of jobs, not the endpoint count.
    for (int i = 0; i < 600; ++i) large.push_back(device("d" + std::to_string(i), std::to_string(10000 + i)));
    EXPECT_EQ(default_jobs(large), kMaxJobs);
    // An empty site still gives one job, not zero.
    EXPECT_EQ(default_jobs({}), 1);
}

// Worst cases against a device that never answers, in seconds: climate
// sensor 248, ISpin 62, precipitation monitor 45, light sensor 42, converter 6.
TEST(SiteRun, EndpointsStartLongestWorstCaseFirst) {
    constexpr Kind kLight = Kind::LightSensor, kClimate = Kind::ClimateSensor, kISpin = Kind::ISpinSensor,
                   kConverter = Kind::ConverterTest;
    const auto at = [](std::string name, Kind kind, const std::string& port) { return device(name, port, kind); };
    struct Case {
        const char* what;
        std::vector<SiteDevice> site;
        std::vector<std::vector<std::string>> order;  // endpoints by their devices' names
    };
    // The sums behind the expected orders: two light sensors on one port take 2 * 42 = 84 s and so
    // go before the ISpin's 62 s. The converter check and a light sensor on port 80 take 6 + 42 =
    // 48 s, just ahead of the monitor's 45 s, though neither would be alone. The three equal light
    // sensors have ports out of numeric order, which shows that a tie is settled by file position
    // and not by port.
    const std::vector<Case> cases = {
        {"one device each",
         {at("l", kLight, "9001"), at("c", kClimate, "9002"), at("i", kISpin, "9003"), at("k", kConverter, "9004"),
          at("p", kPrecipitation, "9005")},
         {{"c"}, {"i"}, {"p"}, {"l"}, {"k"}}},
        {"the devices of one endpoint add up",
         {at("i", kISpin, "9001"), at("l1", kLight, "9002"), at("l2", kLight, "9002")},
         {{"l1", "l2"}, {"i"}}},
        {"equal worst cases in file order",
         {at("a", kLight, "9003"), at("b", kLight, "9001"), at("c", kLight, "9002")},
         {{"a"}, {"b"}, {"c"}}},
        {"the converter check shares the web page's endpoint",
         {at("p", kPrecipitation, "9001"), at("k", kConverter, "9000"), at("l", kLight, "80")},
         {{"k", "l"}, {"p"}}},
        {"no devices", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> order;
        for (const auto& e : endpoint_plan(c.site)) {
            order.emplace_back();
            // The plan holds indices into the site, turned into names here so that a mismatch
            // prints readable groups.
            for (const size_t i : e.devices) order.back().push_back(c.site[i].name);
        }
        EXPECT_EQ(order, c.order);
    }
}

// One worker, devices that refuse at once: the checks start in the plan's
// order, the results come back in file order.
TEST(SiteRun, OneWorkerStartsTheLongestWorstCaseFirstAndReportsInFileOrder) {
    const std::string refused = std::to_string(testing::refused_port());
    // All five devices use the same refused port, so it is the differing loopback address that
    // gives each an endpoint of its own.
    const auto at = [&](std::string name, Kind kind, const std::string& ip) {
        SiteDevice d = device(std::move(name), refused, kind);
        d.ip = ip;
        return d;
    };
    const std::vector<SiteDevice> site = {
        at("light", Kind::LightSensor, "127.0.0.11"), at("converter", Kind::ConverterTest, "127.0.0.12"),
        at("climate", Kind::ClimateSensor, "127.0.0.13"), at("ispin", Kind::ISpinSensor, "127.0.0.14"),
        at("precipitation", kPrecipitation, "127.0.0.15")};
    SiteOptions options = quick_options();
    // With a second worker, two checks could start together and the order of the on_started calls
    // would no longer show the plan's order.
    options.jobs = 1;
    // The converter check does not use the device's port, so without this it would try port 80
    // instead of the refused one.
    options.converter_http_port = std::stoi(refused);
    SiteRun run(site, options);
    std::vector<std::string> started;
    run.on_started = [&](const SiteDevice& d) { started.push_back(d.name); };
    const std::vector<DeviceResult> results = run.run();
    EXPECT_EQ(started, (std::vector<std::string>{"climate", "ispin", "precipitation", "light", "converter"}));
    ASSERT_EQ(results.size(), site.size());
    for (size_t i = 0; i < site.size(); ++i) {
        SCOPED_TRACE(site[i].name);
        EXPECT_EQ(results[i].device.name, site[i].name);
        EXPECT_EQ(results[i].record.verdict, Verdict::Fail);
    }
}

TEST(SiteRun, DevicesOnOneEndpointTakeTurnsInFileOrderWhileEndpointsRunAtOnce) {
    // One counter is shared by the three devices, so its maximum shows connections open at the
    // same time across endpoints, while overlaps() is asked of each device separately.
    SharedCount open;
    HoldingDevice a(250, Telegram4{}.bytes(), &open);
    HoldingDevice b(250, Telegram4{}.bytes(), &open);
    HoldingDevice c(250, Telegram4{}.bytes(), &open);
    const std::vector<SiteDevice> site = {
        device("a1", a.port_text()), device("b1", b.port_text()), device("a2", a.port_text()),
        device("c1", c.port_text()), device("a3", a.port_text()), device("b2", b.port_text()),
    };
    SiteRun run(site, quick_options());
    // No job count was set, so the default applies: one job for each of the three endpoints, not
    // for each of the six devices.
    EXPECT_EQ(run.jobs(), 3);
    std::vector<std::string> finished;
    // The vector has no lock although three workers run, so the test depends on on_finished calls
    // never overlapping.
    run.on_finished = [&](const DeviceResult& r) { finished.push_back(r.device.name); };
    const std::vector<DeviceResult> results = run.run();

    EXPECT_EQ(a.connections(), 3);
    EXPECT_EQ(b.connections(), 2);
    EXPECT_EQ(c.connections(), 1);
    EXPECT_EQ(a.overlaps(), 0);
    EXPECT_EQ(b.overlaps(), 0);
    // endpoints did run at once (otherwise the check above proves nothing)
    EXPECT_GE(open.max_open.load(), 2);

    ASSERT_EQ(results.size(), site.size());
    for (size_t i = 0; i < site.size(); ++i) {
        SCOPED_TRACE(site[i].name);
        EXPECT_EQ(results[i].device.name, site[i].name);  // file order
        EXPECT_EQ(results[i].record.verdict, Verdict::Pass);
    }
    // one endpoint's devices in file order, one after the other
    const auto at = [&](const char* name) {
        // A name that is missing gives finished.size(), which would still pass as "later" in the
        // comparisons below. The size check after them closes that gap.
        return std::find(finished.begin(), finished.end(), name) - finished.begin();
    };
    EXPECT_LT(at("a1"), at("a2"));
    EXPECT_LT(at("a2"), at("a3"));
    // Results 0, 2 and 4 are a1, a2 and a3. Each record must end before the next one starts, so
    // the turns show in the reported times as well as at the device.
    EXPECT_LE(results[0].record.end, results[2].record.start);
    EXPECT_LE(results[2].record.end, results[4].record.start);
    EXPECT_EQ(finished.size(), site.size());

    const SiteProgress p = run.progress();
    EXPECT_EQ(p.total, 6u);
    EXPECT_EQ(p.done, 6u);
    EXPECT_EQ(p.passed, 6u);
    EXPECT_EQ(p.running, 0u);
    // After the last check the estimate is present and zero, unlike before the first one finishes,
    // when there is none.
    EXPECT_EQ(p.left, std::chrono::milliseconds(0));
}

TEST(SiteRun, FewerJobsThanEndpointsStillKeepEachEndpointToItself) {
    HoldingDevice a(50, Telegram4{}.bytes());
    HoldingDevice b(50, Telegram4{}.bytes());
    std::vector<SiteDevice> site;
    // The file alternates between the endpoints (a0, b0, a1, b1, ...), so neighbouring devices
    // never share one.
    for (int i = 0; i < 3; ++i) {
        site.push_back(device("a" + std::to_string(i), a.port_text()));
        site.push_back(device("b" + std::to_string(i), b.port_text()));
    }
    SiteOptions options = quick_options();
    options.jobs = 1;
    SiteRun run(site, options);
    for (const auto& r : run.run()) EXPECT_EQ(r.record.verdict, Verdict::Pass) << r.device.name;
    EXPECT_EQ(a.overlaps() + b.overlaps(), 0);
    // Six connections for six devices: each check connects once, with no retries.
    EXPECT_EQ(a.connections() + b.connections(), 6);
}

// The system may have no thread to spare (a process limit; root ignores it,
// so the test starts the workers itself): the run goes on with those it
// got, down to none but the calling thread.
TEST(SiteRun, WorkersThatCannotStartLowerTheirNumber) {
    HoldingDevice a(0, Telegram4{}.bytes());
    HoldingDevice b(0, Telegram4{}.bytes());
    HoldingDevice c(0, Telegram4{}.bytes());
    const std::vector<SiteDevice> site = {device("a", a.port_text()), device("b", b.port_text()),
                                          device("c", c.port_text())};
    for (const int startable : {0, 1, 2}) {
        SCOPED_TRACE(startable);
        SiteOptions options = quick_options();
        // Workers are numbered from 0, so with startable = 1 worker 0 starts and the next one
        // fails. The error thrown is the one std::thread itself reports when the system has no
        // thread to give.
        options.start_worker = [startable](int n, std::function<void()> work) {
            if (n >= startable)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(work));
        };
        SiteRun run(site, options);
        // Before run() jobs() is the planned number. It drops only once starting workers has
        // failed, and not below 1, because with startable = 0 the calling thread does the work.
        EXPECT_EQ(run.jobs(), 3);
        const std::vector<DeviceResult> results = run.run();
        EXPECT_EQ(run.jobs(), std::max(1, startable));
        ASSERT_EQ(results.size(), 3u);
        for (const auto& r : results) EXPECT_EQ(r.record.verdict, Verdict::Pass) << r.device.name;
    }
}

// A check that throws fails its own device with the error as its reason;
// the devices after it on the same endpoint still run.
TEST(SiteRun, ACheckThatThrowsFailsOnlyItsDevice) {
    HoldingDevice a(0, Telegram4{}.bytes());
    const std::vector<SiteDevice> site = {device("a1", a.port_text()), device("a2", a.port_text()),
                                          device("a3", a.port_text())};
    SiteOptions options = quick_options();
    // All three devices share an endpoint and so run one after the other, which makes the second
    // call of prepare surely that of a2.
    std::atomic<int> checks{0};
    options.prepare = [&](TestContext& ctx) {
        ctx.pause_hook = [](int32_t) {};
        if (++checks == 2) throw std::runtime_error("out of memory in a decoder");
    };
    SiteRun run(site, options);
    std::vector<std::string> finished;
    run.on_finished = [&](const DeviceResult& r) { finished.push_back(r.device.name); };
    const std::vector<DeviceResult> results = run.run();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].record.verdict, Verdict::Pass);
    EXPECT_EQ(results[1].record.verdict, Verdict::Fail);
    // The exception comes from prepare, yet the check counts as started, and it is reported to
    // on_finished like the others.
    EXPECT_TRUE(results[1].record.started);
    EXPECT_EQ(results[1].record.failure_line,
              "Error: the check ended on an internal error: out of memory in a decoder");
    EXPECT_EQ(results[1].record.reason, "internal error: out of memory in a decoder");
    EXPECT_EQ(results[2].record.verdict, Verdict::Pass);
    EXPECT_EQ(finished, (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(run.progress().failed, 1u);
}

TEST(SiteRun, CancellationEndsRunningChecksAndMarksTheRestNotRun) {
    HangingPort hanging;  // connecting hangs until cancelled
    // This device holds its connection for longer than the 3000 ms allowed below, so the run can
    // only end in time if cancelling also cuts short a check that is already connected.
    HoldingDevice other(5000, Telegram4{}.bytes());
    const std::string port = std::to_string(hanging.port());
    const std::vector<SiteDevice> site = {device("h1", port), device("o1", other.port_text()), device("h2", port),
                                          device("h3", port)};
    // The options keep only a pointer to this object, so it has to outlive the run.
    Cancellation cancel;
    SiteOptions options = quick_options();
    options.cancellation = &cancel;
    SiteRun run(site, options);
    std::vector<std::string> finished;
    run.on_finished = [&](const DeviceResult& r) { finished.push_back(r.device.name); };

    // run() blocks the calling thread until the end, so the request has to come from another one.
    std::thread stopper([&] {
        // wait until both endpoints' first checks are running
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The deadline keeps the test from hanging: if two checks never run at once, cancellation
        // is still requested after 5 seconds and the expectations below fail instead.
        while (run.progress().running < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancel.request();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<DeviceResult> results = run.run();
    // Joined before the first ASSERT, since returning early with the thread still joinable would
    // end the whole process.
    stopper.join();
    EXPECT_LT(testing::ms_since(t0), 3000);

    ASSERT_EQ(results.size(), 4u);
    // the running checks are cancelled, the rest never ran
    for (size_t i = 0; i < results.size(); ++i) {
        // h1 and o1 are the first devices of their endpoints and so are running when the request
        // comes; h2 and h3 are still waiting behind h1.
        EXPECT_EQ(results[i].record.verdict, i < 2 ? Verdict::Cancelled : Verdict::NotRun) << results[i].device.name;
    }
    EXPECT_TRUE(results[0].record.started);
    EXPECT_TRUE(results[1].record.started);
    // A cancelled check still writes its closing line, so its log is complete.
    EXPECT_EQ(results[0].record.entries.back(), "End precipitation monitor test");
    EXPECT_EQ(results[0].record.entries[1], "Test cancelled");
    EXPECT_FALSE(results[2].record.started);
    EXPECT_FALSE(results[3].record.started);
    EXPECT_TRUE(results[3].record.entries.empty());
    // only checks that ran are reported as finished
    EXPECT_EQ(finished.size(), 2u);
    const SiteProgress p = run.progress();
    EXPECT_EQ(p.cancelled, 2u);
    EXPECT_EQ(p.not_run, 2u);
    // Cancelled checks count as done and those not run do not, so done and not_run together make
    // up the four devices.
    EXPECT_EQ(p.done, 2u);
}

TEST(SiteRun, ProgressCountsAndAnEstimateOnceACheckHasFinished) {
    HoldingDevice a(200, Telegram4{}.bytes());
    const std::vector<SiteDevice> site = {device("a1", a.port_text()), device("a2", a.port_text()),
                                          device("a3", a.port_text())};
    SiteRun run(site, quick_options());
    std::vector<SiteProgress> seen;
    // progress() is called from inside the callback, so it must not wait for anything the run
    // holds during that call, and the check being reported must already be counted.
    run.on_finished = [&](const DeviceResult&) { seen.push_back(run.progress()); };
    const SiteProgress before = run.progress();
    EXPECT_EQ(before.total, 3u);
    // With no finished check there is no duration to go by, so the estimate is empty rather than
    // zero.
    EXPECT_FALSE(before.left.has_value());
    run.run();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].done, 1u);
    EXPECT_EQ(seen[0].passed, 1u);
    // two more checks of about the first one's duration to go
    ASSERT_TRUE(seen[0].left.has_value());
    // The lower bound lies above a single check's hold of 200, so an estimate that counted only
    // one of the two remaining checks would be likely to fail. The upper bound is wide to allow
    // for slow machines.
    EXPECT_GE(seen[0].left->count(), 300);
    EXPECT_LE(seen[0].left->count(), 2000);
    EXPECT_EQ(seen[2].done, 3u);
}

}  // namespace
}  // namespace st
