#pragma once
// Passive results of a site run: each device's result, as plugin mode
// would give it, handed to a running Icinga 2 (its REST API's
// process-check-result, over TLS) and to Nagios (its external command
// file) as soon as the device is done.
//
// No result is lost: every result goes into the spool file (JSON Lines,
// one line in one write) before it is queued for the engines, and when
// the run ends the spool keeps only what was not delivered. A later run
// delivers what the spool holds first. The run never waits for an
// engine: a few sender threads deliver, with retries and a growing pause
// while an engine is away; results that find the queue full stay in the
// spool for the next run, and the run's end waits for the queue only
// until a deadline.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emit.h"
#include "engine/site_run.h"

namespace st::cli {

struct PassiveOptions {
    std::string icinga2_url;  // https://HOST:PORT (empty: no Icinga 2)
    std::string icinga2_user;
    std::string icinga2_password;
    std::string icinga2_ca;   // the engine's CA certificate (empty: the system's)
    std::string nagios_file;  // the external command file (empty: no Nagios)
    std::string spool_path;
    bool wanted() const { return !icinga2_url.empty() || !nagios_file.empty(); }
};

// One result for one engine, as the spool keeps it.
struct PassiveResult {
    std::string id;  // unique across runs
    Engine engine = Engine::Icinga2;
    std::string host;
    std::string service;
    int state = 3;
    std::string status;
    std::string perfdata;
    std::vector<std::string> long_output;
    double start = 0;  // seconds since the epoch
    double end = 0;
};

std::string spool_line(const PassiveResult& result);
std::optional<PassiveResult> read_spool_line(std::string_view line);

// What the engines are given for a finished device (the names as --emit
// writes them).
PassiveResult passive_result(Engine engine, const DeviceResult& result, const EngineNames& names);

// The Nagios external command for a result: one line, long output with
// "\n" as Nagios reads it, at most `max_bytes` (the report's last lines
// give way).
std::string nagios_command(const PassiveResult& result, size_t max_bytes);
// The body of Icinga 2's process-check-result for a result.
std::string icinga2_body(const PassiveResult& result);
// The labels of performance data apart (quoted labels may hold blanks).
std::vector<std::string> perfdata_items(std::string_view perfdata);

// Delivers one result; the reason it was not taken, or nothing. `retry`
// says whether trying again may help (the engine away, busy) or not (no
// such service, refused).
struct Delivery {
    std::optional<std::string> error;
    bool retry = true;
};
class EngineClient {
public:
    virtual ~EngineClient() = default;
    virtual Delivery deliver(const PassiveResult& result) = 0;
    virtual std::string where() const = 0;  // "Icinga 2 at https://...", for messages
};
std::unique_ptr<EngineClient> icinga2_client(const PassiveOptions& options);
std::unique_ptr<EngineClient> nagios_client(const std::string& command_file);

class PassiveSender {
public:
    // Results the queue holds at most; the rest wait in the spool.
    static constexpr size_t kQueueLimit = 4096;
    // Results handed over at once, each by a thread with its own
    // connections (Icinga 2 takes one result in about 10 ms on each).
    static constexpr int kSenders = 4;

    // `say` gets each message, one line.
    PassiveSender(PassiveOptions options, std::function<void(const std::string&)> say);
    ~PassiveSender();
    PassiveSender(const PassiveSender&) = delete;
    PassiveSender& operator=(const PassiveSender&) = delete;

    // Names the devices for the engines, locks and reads the spool, and
    // starts the sender with what the spool holds. The problems ("PATH:
    // why", "FILE:LINE: why"); nothing is started when there are any.
    std::vector<std::string> start(const SiteFile& file);
    // A device is done (from any thread; it never waits for an engine).
    // A cancelled check is not the device's state and goes nowhere.
    void submit(const DeviceResult& result);
    // Waits for the queue until `deadline`, stops the sender and leaves in
    // the spool what was not delivered. False when a result could not be
    // kept (the spool could not be written).
    bool finish(std::chrono::steady_clock::time_point deadline);

private:
    struct Target {
        Engine engine = Engine::Icinga2;
        std::function<std::unique_ptr<EngineClient>()> make_client;
        std::string where;
        std::vector<EngineNames> names;
        std::chrono::steady_clock::time_point away_until{};
        std::chrono::milliseconds pause{0};
        bool said = false;  // its first failure was reported
    };
    void send_loop();
    void deliver(Target& target, EngineClient& client, const PassiveResult& result, std::unique_lock<std::mutex>& lock);
    Target* target_of(Engine engine);
    void append_locked(const PassiveResult& result);
    std::optional<std::string> open_spool();
    bool rewrite_spool();

    PassiveOptions options_;
    std::function<void(const std::string&)> say_;
    std::vector<Target> targets_;
    std::map<std::pair<int, std::string>, size_t> positions_;  // a device by its line and name
    int spool_fd_ = -1;
    int lock_fd_ = -1;
    std::string run_id_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PassiveResult> queue_;
    std::set<std::string> delivered_;
    std::set<std::string> busy_;  // the services whose result is being handed over
    size_t next_ = 0;
    bool stopping_ = false;
    int in_flight_ = 0;
    bool spool_failed_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace st::cli
