/*
 * Every result goes into a spool file before any engine is tried, so one that Icinga 2 or Nagios
 * does not take is still there for the next run. The order of calls is start, submit for the
 * finished devices, then finish. start reads the old spool into a queue and launches the sender
 * threads; each takes results from that queue through its own client and notes the ids that were
 * delivered. finish stops the threads and rewrites the spool without those ids. One mutex guards
 * the queue, the busy services and the delivered ids, and is let go while an engine is being
 * talked to.
 */
#include "passive.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>

#include "common/plain_file.h"
#include "common/visible_text.h"
#include "engine/check_record.h"
#include "engine/report_files.h"
#include "plugin_result.h"

namespace st::cli {

namespace {

// A spool holds the results of many runs while an engine is away; a
// result is a few kilobytes.
constexpr size_t kMaxSpoolBytes = 512 * 1024 * 1024;
// Tries of one result while its engine answers, and the pauses between.
constexpr int kTries = 3;
// Doubled after each failed try: with three tries the pauses are 250 ms and 500 ms, and the third
// failure marks the engine as away.
constexpr std::chrono::milliseconds kFirstPause{250};
// While an engine is away the results go to the spool only, for a pause
// that doubles up to this.
constexpr std::chrono::seconds kLongestAway{60};
// What an engine may answer; more is cut off.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// These words are stored in the spool and matched by read_spool_line, so changing one makes the
// lines of earlier runs unreadable.
const char* engine_key(Engine engine) { return engine == Engine::Icinga2 ? "icinga2" : "nagios"; }

double epoch_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A missing value or one that is no string becomes "", which the readers below test for.
std::string qs(const QJsonValue& v) { return v.toString().toStdString(); }
QString qt(const std::string& s) { return QString::fromStdString(s); }

// Keeps one curl handle for many results, so that the connection can be reused. A handle must not
// be used by two threads at once, which is why each sender thread makes its own client.
class Icinga2Client final : public EngineClient {
public:
    Icinga2Client(const PassiveOptions& o) : options_(o), curl_(curl_easy_init()) {
        std::string base = o.icinga2_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        url_ = base + "/v1/actions/process-check-result";
        // curl does not copy the header list, so it has to live as long as the handle may use it;
        // the destructor frees it after the handle.
        headers_ = curl_slist_append(headers_, "Accept: application/json");
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    }
    ~Icinga2Client() override {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }
    // A copy would free the same handle and header list a second time.
    Icinga2Client(const Icinga2Client&) = delete;
    Icinga2Client& operator=(const Icinga2Client&) = delete;

    std::string where() const override { return "Icinga 2 at " + visible_text(options_.icinga2_url, Tabs::Show); }
    Delivery deliver(const PassiveResult& result) override;

private:
    // curl's write callback. It returns the full count even when it keeps less, because a smaller
    // number makes curl abort the transfer. With 65,000 bytes held and 1,000 arriving, 536 are
    // kept and 1,000 are returned.
    static size_t take(char* data, size_t size, size_t count, void* user) {
        auto* answer = static_cast<std::string*>(user);
        const size_t n = size * count;
        if (answer->size() < kMaxAnswerBytes) answer->append(data, std::min(n, kMaxAnswerBytes - answer->size()));
        return n;
    }
    void set_options(const std::string& body, std::string& answer, char* error);

    PassiveOptions options_;
    CURL* curl_;
    curl_slist* headers_ = nullptr;
    std::string url_;
};

void Icinga2Client::set_options(const std::string& body, std::string& answer, char* error) {
    // Reset drops the options of the last request but keeps the open connection, so everything
    // below has to be set again for each result.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    // A plain http address fails here instead of carrying the password unencrypted.
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https");
    // Several threads use curl at once, so its timeouts must not rely on signals.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // The copying variant is needed: the body is a temporary of the caller and is gone before the
    // transfer starts. Setting it also makes the request a POST.
    curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl_, CURLOPT_USERNAME, options_.icinga2_user.c_str());
    curl_easy_setopt(curl_, CURLOPT_PASSWORD, options_.icinga2_password.c_str());
    if (!options_.icinga2_ca.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, options_.icinga2_ca.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // Bounds one try to 10 seconds in all, and with it how long finish may wait for a thread that
    // is in the middle of a request.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Icinga2Client::take);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
}

// Sorts the outcome three ways: no error means taken; an error with true is tried again and may
// end in a pause for the whole engine; an error with false gives up on this result for the run and
// leaves it in the spool.
Delivery Icinga2Client::deliver(const PassiveResult& result) {
    if (curl_ == nullptr) return {"cannot start an HTTP client", false};
    std::string answer;
    char error[CURL_ERROR_SIZE] = {};
    set_options(icinga2_body(result), answer, error);
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc != CURLE_OK) return {std::string(*error != '\0' ? error : curl_easy_strerror(rc)), true};
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    // An answer that is not JSON, such as a proxy's error page, gives an empty object, and the
    // checks below then go by the HTTP status alone.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    const QJsonArray results = json.value("results").toArray();
    // Both codes must be 200: the outer one is for the request, the inner one for the service. The
    // filter names a single service, so the first entry is the one that counts.
    if (code == 200 && !results.isEmpty() && results.first().toObject().value("code").toInt() == 200) return {};
    const std::string service = visible_text("'" + result.host + "!" + result.service + "'", Tabs::Show);
    // the engine is there, the service is not (2.13 answers status 500 with
    // no results; others 404)
    if (code == 404 || (json.contains("results") && results.isEmpty())) {
        // Not tried again, since a pause of under a second will not create the object, and the
        // engine stays open for the results of other services.
        return {"no service " + service + " (are the objects --emit writes there?)", false};
    }
    if (code == 200) {
        return {"the result for " + service +
                    " was refused: " + visible_text(qs(results.first().toObject().value("status")), Tabs::Show),
                false};
    }
    std::string why = "HTTP status " + std::to_string(code);
    if (const std::string status = qs(json.value("status")); !status.empty()) {
        why += ": " + visible_text(status, Tabs::Show);
    }
    // Retried are the codes likely to meet the next result too: a refused login, a timeout, too
    // many requests, a server error. Others, such as 400, concern this result and must not pause
    // the engine.
    return {why, code == 401 || code == 403 || code == 408 || code == 429 || code >= 500};
}

// Opens the command pipe at the first delivery and holds it until a write fails or the client
// ends.
class NagiosClient final : public EngineClient {
public:
    explicit NagiosClient(std::string path) : path_(std::move(path)) {}
    ~NagiosClient() override { close_pipe(); }
    NagiosClient(const NagiosClient&) = delete;
    NagiosClient& operator=(const NagiosClient&) = delete;

    std::string where() const override { return "Nagios' command file " + visible_text(path_, Tabs::Show); }
    Delivery deliver(const PassiveResult& result) override {
        if (fd_ < 0) {
            // Every reason for a failed open counts as passing, since Nagios may be started or
            // restarted during the run.
            if (auto why = open_pipe()) return {why, true};
        }
        // at most PIPE_BUF bytes: one write that no other writer's lines
        // can split
        const std::string command = nagios_command(result, PIPE_BUF);
        ssize_t n = -1;
        do {
            n = ::write(fd_, command.data(), command.size());
        } while (n < 0 && errno == EINTR);
        // A non-blocking pipe takes up to PIPE_BUF bytes whole or not at all, so anything but the
        // full size is -1 with errno set.
        if (n == static_cast<ssize_t>(command.size())) return {};
        // Saved first, because closing the pipe may change errno.
        const int code = errno;
        // Nagios went away (or reads no more): opened afresh next time
        close_pipe();
        return {code == EAGAIN ? std::string("Nagios reads no more (the pipe is full)") : std::strerror(code), true};
    }

private:
    // The pipe, kept open between results; why it cannot be opened.
    std::optional<std::string> open_pipe() {
        // non-blocking: no reader (Nagios not running) fails at once
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int code = errno;
            if (code == ENXIO) return "nobody reads it (is Nagios running?)";
            if (code == ENOENT) return "it is not there (is Nagios running, with check_external_commands=1?)";
            return std::strerror(code);
        }
        // Asks the open descriptor, not the path. A regular file in the pipe's place would accept
        // the writes, and the results would count as delivered with nobody reading them.
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            close_pipe();
            return "it is not a named pipe (Nagios' command_file)";
        }
        return std::nullopt;
    }
    void close_pipe() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 tells deliver to open the pipe again and makes a second close do nothing.
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
};

}  // namespace

// One JSON object per line. JSON escapes line breaks inside the texts, so a raw newline only ever
// ends a result. The keys must match those in read_spool_line.
std::string spool_line(const PassiveResult& r) {
    QJsonArray lines;
    for (const auto& line : r.long_output) lines.append(qt(line));
    const QJsonObject o{{"id", qt(r.id)},
                        {"engine", engine_key(r.engine)},
                        {"host", qt(r.host)},
                        {"service", qt(r.service)},
                        {"state", r.state},
                        {"status", qt(r.status)},
                        {"perfdata", qt(r.perfdata)},
                        {"long_output", lines},
                        {"start", r.start},
                        {"end", r.end}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Returns nothing for a line that cannot be delivered, such as one cut off halfway; the callers
// skip it and go on with the next.
std::optional<PassiveResult> read_spool_line(std::string_view line) {
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PassiveResult r;
    const std::string engine = qs(o.value("engine"));
    if (engine != "icinga2" && engine != "nagios") return std::nullopt;
    r.engine = engine == "icinga2" ? Engine::Icinga2 : Engine::Nagios;
    r.id = qs(o.value("id"));
    r.host = qs(o.value("host"));
    r.service = qs(o.value("service"));
    // A missing state becomes -1 and is refused below, so it can't pass for 0, which means OK.
    r.state = o.value("state").toInt(-1);
    r.status = qs(o.value("status"));
    r.perfdata = qs(o.value("perfdata"));
    for (const auto& l : o.value("long_output").toArray()) r.long_output.push_back(qs(l));
    r.start = o.value("start").toDouble();
    r.end = o.value("end").toDouble();
    // The id is needed to strike the line out after delivery, the names to find the service.
    // States run from 0 to 3, as for any monitoring plugin.
    if (r.id.empty() || r.host.empty() || r.service.empty() || r.state < 0 || r.state > 3) return std::nullopt;
    return r;
}

// Formats the record as the plugin does, with default thresholds. The id stays empty here; submit
// fills it in.
PassiveResult passive_result(Engine engine, const DeviceResult& result, const EngineNames& names) {
    const CheckRecord& record = result.record;
    PluginFacts facts;
    facts.record = &record;
    facts.where = record.serial ? endpoint_text(record) : record.ip_text + ":" + record.port_text;
    facts.elapsed = record.duration;
    const PluginResult plugin = plugin_result(facts, PluginThresholds{});
    PassiveResult r;
    r.engine = engine;
    r.host = names.host;
    r.service = names.service;
    r.state = plugin.state;
    r.status = plugin.status;
    r.perfdata = plugin.perfdata;
    r.long_output = plugin.long_output;
    r.start = epoch_seconds(record.start);
    r.end = epoch_seconds(record.end);
    return r;
}

// Builds one command line of at most max_bytes, its newline included. Report lines that do not fit
// are replaced by a note of how many are left out.
std::string nagios_command(const PassiveResult& r, size_t max_bytes) {
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            // Nagios reads a backslash followed by n as a line break, so a backslash in the text
            // itself is doubled.
            if (c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    // The cast drops the fraction of the end time, as external commands carry whole seconds.
    const std::string head = "[" + std::to_string(static_cast<long long>(r.end)) + "] PROCESS_SERVICE_CHECK_RESULT;" +
                             r.host + ";" + r.service + ";" + std::to_string(r.state) + ";" + escaped(r.status) +
                             (r.perfdata.empty() ? std::string() : "|" + escaped(r.perfdata));
    std::string command = head;
    for (size_t i = 0; i < r.long_output.size(); ++i) {
        const std::string line = "\\n" + escaped(r.long_output[i]);
        // Counts the current line too: if the eighth of ten lines does not fit, the note speaks of
        // 3 more lines.
        const std::string cut = "\\n(" + std::to_string(r.long_output.size() - i) + " more lines of the report)";
        const bool last = i + 1 == r.long_output.size();
        // A line other than the last goes in only if the note would still fit after it; the 1 is
        // the newline. With a limit of 4096, 4000 bytes so far, a line of 50 and a note of 30 make
        // 4081 and fit. From 4040 they make 4121, so the line is left out and the note ends the
        // command at 4071.
        if (command.size() + line.size() + 1 > max_bytes ||
            (!last && command.size() + line.size() + cut.size() + 1 > max_bytes)) {
            if (command.size() + cut.size() + 1 <= max_bytes) command += cut;
            break;
        }
        command += line;
    }
    // Cuts a head that is too long by itself, and keeps the newline as the last byte in that case
    // too.
    return command.substr(0, max_bytes - 1) + "\n";
}

// Splits at spaces outside single quotes: "'air temp'=21 rh=40" gives "'air temp'=21" and "rh=40".
// Runs of spaces give no empty items.
std::vector<std::string> perfdata_items(std::string_view perfdata) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (const char c : perfdata) {
        // A doubled quote inside a label flips the flag twice and so leaves it as it was.
        if (c == '\'') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
            continue;
        }
        item += c;
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

std::string icinga2_body(const PassiveResult& r) {
    std::string output = r.status;
    for (const auto& line : r.long_output) output += "\n" + line;
    QJsonArray perfdata;
    for (const auto& item : perfdata_items(r.perfdata)) perfdata.append(qt(item));
    const QJsonObject body{
        {"type", "Service"},
        {"filter", "host.name == sensortest_host && service.name == sensortest_service"},
        {"filter_vars", QJsonObject{{"sensortest_host", qt(r.host)}, {"sensortest_service", qt(r.service)}}},
        {"exit_status", r.state},
        {"plugin_output", qt(output)},
        {"performance_data", perfdata},
        {"check_source", "sensortest-cli"},
        {"execution_start", r.start},
        {"execution_end", r.end}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

std::unique_ptr<EngineClient> icinga2_client(const PassiveOptions& options) {
    static std::once_flag curl_started;
    // curl's global setup has to come before the first handle and run once, whichever client is
    // made first.
    std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<Icinga2Client>(options);
}

std::unique_ptr<EngineClient> nagios_client(const std::string& command_file) {
    return std::make_unique<NagiosClient>(command_file);
}

// say is called from the sender threads while the mutex is held, so it must not call back into
// this object.
PassiveSender::PassiveSender(PassiveOptions options, std::function<void(const std::string&)> say)
    : options_(std::move(options)), say_(std::move(say)) {}

PassiveSender::~PassiveSender() {
    // Without an earlier finish the deadline is now: nothing more is waited for except tries under
    // way, and the rest stays in the spool.
    if (!threads_.empty()) finish(std::chrono::steady_clock::now());
    if (spool_fd_ >= 0) ::close(spool_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The pointer stays good because targets_ grows only in start, before any sender thread runs.
PassiveSender::Target* PassiveSender::target_of(Engine engine) {
    for (auto& t : targets_) {
        if (t.engine == engine) return &t;
    }
    return nullptr;
}

std::optional<std::string> PassiveSender::open_spool() {
    const std::string shown = visible_text(options_.spool_path, Tabs::Show);
    // a file beside the spool is locked for the run, so that the spool can
    // be replaced while it is held
    const std::string lock_path = options_.spool_path + ".lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return visible_text(lock_path, Tabs::Show) + ": " + std::strerror(errno);
    // Fails at once instead of waiting for the other run. The system drops the lock when the
    // descriptor closes, so a crashed run leaves none behind.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        return shown + ": " + (errno == EWOULDBLOCK ? std::string("in use by another run") : std::strerror(errno));
    }
    // Append mode sends each write to the end, wherever reading stopped. Mode 0600 keeps a newly
    // created spool to its owner, and a symbolic link in its place is refused.
    spool_fd_ = ::open(options_.spool_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (spool_fd_ < 0) return shown + ": " + std::strerror(errno);
    const PlainFile held = read_bounded(spool_fd_, kMaxSpoolBytes);
    if (!held.ok()) return shown + ": " + held.error;
    // what a later run delivers first: the oldest results in the queue
    size_t from = 0;
    while (from < held.content.size()) {
        size_t end = held.content.find('\n', from);
        if (end == std::string::npos) end = held.content.size();
        if (auto r = read_spool_line(std::string_view(held.content).substr(from, end - from))) {
            // A result for an engine not in use now, or one beyond the queue's limit, is not
            // queued; its line stays in the file, and rewrite_spool keeps it for a later run.
            if (target_of(r->engine) != nullptr && queue_.size() < kQueueLimit) queue_.push_back(std::move(*r));
        }
        from = end + 1;
    }
    // a line cut off by a crash ends here, so the next one starts afresh
    if (!held.content.empty() && held.content.back() != '\n') {
        size_t written = 0;
        if (!write_all(spool_fd_, "\n", written)) return shown + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

// An empty list means the senders are running. After any problem no thread exists, and submit and
// finish then do nothing.
std::vector<std::string> PassiveSender::start(const SiteFile& file) {
    std::vector<std::string> problems;
    const auto add = [this](Engine engine, std::function<std::unique_ptr<EngineClient>()> make_client) {
        Target& t = targets_.emplace_back();
        t.engine = engine;
        // This client is made only for its name and dropped at once; the threads make their own.
        t.where = make_client()->where();
        t.make_client = std::move(make_client);
    };
    if (!options_.icinga2_url.empty()) add(Engine::Icinga2, [this] { return icinga2_client(options_); });
    if (!options_.nagios_file.empty()) add(Engine::Nagios, [this] { return nagios_client(options_.nagios_file); });
    for (auto& t : targets_) t.names = engine_names(t.engine, file, problems);
    if (!problems.empty()) return problems;
    // submit is given a device, not its index. Line and name lead back to the position in the
    // file, which is also the position in each target's names.
    for (size_t i = 0; i < file.devices.size(); ++i) positions_[{file.devices[i].line, file.devices[i].name}] = i;
    if (auto why = open_spool()) return {*why};
    // Time and process number set this run's ids apart from those of earlier runs still in the
    // spool. submit adds a counter, as in 1700000000000-4242-7 for the seventh result.
    run_id_ = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) +
              "-" + std::to_string(::getpid());
    // Started last, since the threads read targets_ and the spool's old results as soon as they
    // run.
    for (int i = 0; i < kSenders; ++i) threads_.emplace_back([this] { send_loop(); });
    return {};
}

// The caller holds the mutex, so lines of two results cannot mix and the length taken back below
// belongs to this line.
void PassiveSender::append_locked(const PassiveResult& result) {
    if (spool_fd_ < 0) return;
    const std::string line = spool_line(result) + "\n";
    size_t written = 0;
    if (write_all(spool_fd_, line, written)) return;
    const int code = errno;
    // no half line: what was written of this one is taken back
    struct stat st {};
    // The size already includes the partial write: if 40 bytes of a line got in and the file is
    // now 1000 long, it is cut back to 960.
    if (written > 0 && ::fstat(spool_fd_, &st) == 0 &&
        ::ftruncate(spool_fd_, st.st_size - static_cast<off_t>(written)) != 0) {
        // said below all the same
    }
    if (!spool_failed_) {
        say_("sensortest-cli: cannot write " + visible_text(options_.spool_path, Tabs::Show) + ": " +
             std::strerror(code) + "; results not delivered are lost");
    }
    // Stays set for the rest of the run, so finish returns false even if later writes succeed.
    spool_failed_ = true;
}

// Must not overlap with finish, because threads_ is looked at before the mutex is taken.
void PassiveSender::submit(const DeviceResult& result) {
    // A check that did not come to an end says nothing about the device, so the engine keeps the
    // state it has.
    if (result.record.verdict == Verdict::Cancelled || result.record.verdict == Verdict::NotRun) return;
    const auto at = positions_.find({result.device.line, result.device.name});
    if (at == positions_.end() || threads_.empty()) return;
    const std::lock_guard lock(mutex_);
    for (const auto& t : targets_) {
        PassiveResult r = passive_result(t.engine, result, t.names[at->second]);
        // Each engine's copy has its own id, so delivery to one does not strike out the line still
        // waiting for the other.
        r.id = run_id_ + "-" + std::to_string(++next_);
        // Spool first, queue second: a result that finds the queue full is still on disk for the
        // next run.
        append_locked(r);
        if (queue_.size() < kQueueLimit) queue_.push_back(std::move(r));
    }
    changed_.notify_all();
}

// Entered and left with the lock held; it is released around each call to the engine and while
// pausing. A result not marked as delivered here simply stays in the spool.
void PassiveSender::deliver(Target& t, EngineClient& client, const PassiveResult& result,
                            std::unique_lock<std::mutex>& lock) {
    if (std::chrono::steady_clock::now() < t.away_until) return;  // it waits in the spool
    std::chrono::milliseconds pause = kFirstPause;
    for (int attempt = 1;; ++attempt) {
        lock.unlock();
        const Delivery d = client.deliver(result);
        lock.lock();
        if (!d.error) {
            delivered_.insert(result.id);
            t.pause = std::chrono::milliseconds(0);
            return;
        }
        if (!t.said) {
            say_("sensortest-cli: " + t.where + ": " + *d.error + "; results not delivered wait in " +
                 visible_text(options_.spool_path, Tabs::Show) + " for the next run");
            // One message per engine and run, however many results fail after it.
            t.said = true;
        }
        if (!d.retry) return;
        if (attempt == kTries || stopping_) break;
        // finish cuts the pause short; one more try follows, and if that fails too the loop ends.
        changed_.wait_for(lock, pause, [this] { return stopping_; });
        pause *= 2;
    }
    // away: the next results go to the spool only, for a while
    t.pause = std::min<std::chrono::milliseconds>(
        std::max<std::chrono::milliseconds>(t.pause * 2, std::chrono::seconds(1)), kLongestAway);
    // The pause starts at 1 second and goes 2, 4, 8, 16, 32, then 60, as 64 is over the limit. A
    // delivery sets it back to zero.
    t.away_until = std::chrono::steady_clock::now() + t.pause;
}

void PassiveSender::send_loop() {
    // a Nagios that closes its pipe makes a write fail, not end the program
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask holds for this thread alone; with the signal blocked, a write to a pipe without a
    // reader returns EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // this thread's own connections
    std::map<Engine, std::unique_ptr<EngineClient>> clients;
    // the results of one service one after another, in the queue's order:
    // an engine keeps the last it was given
    const auto key = [](const PassiveResult& r) {
        return std::string(engine_key(r.engine)) + "\n" + r.host + "\n" + r.service;
    };
    const auto next = [&] {
        // Takes the oldest result whose service no other thread is working on. Later results of a
        // busy service are passed over, which keeps their order while other services go ahead.
        return std::find_if(queue_.begin(), queue_.end(), [&](const auto& r) { return busy_.count(key(r)) == 0; });
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || next() != queue_.end(); });
        // What is still queued is dropped from memory only; its lines are in the spool.
        if (stopping_) return;
        const auto at = next();
        // Taken out of the queue before deliver releases the lock, since other threads change the
        // queue then and would invalidate the iterator.
        const PassiveResult r = std::move(*at);
        queue_.erase(at);
        if (Target* t = target_of(r.engine)) {
            // An empty queue alone does not mean the work is done; finish also waits for this
            // count to reach zero.
            ++in_flight_;
            busy_.insert(key(r));
            auto& client = clients[r.engine];
            if (!client) client = t->make_client();
            deliver(*t, *client, r, lock);
            busy_.erase(key(r));
            --in_flight_;
        }
        // Wakes threads waiting for the service just released, and finish if this was the last
        // result.
        changed_.notify_all();
    }
}

// Runs after the threads are joined, as it reads delivered_ without the mutex, and while the lock
// file is still held.
bool PassiveSender::rewrite_spool() {
    // Goes by the file, not the queue, because the file also holds the results that were never
    // queued.
    const PlainFile held = read_plain_file(options_.spool_path, kMaxSpoolBytes);
    if (!held.ok()) {
        say_("sensortest-cli: " + visible_text(options_.spool_path, Tabs::Show) + ": " + held.error);
        return false;
    }
    std::string kept;
    std::map<Engine, size_t> waiting;
    size_t unreadable = 0;
    size_t from = 0;
    while (from < held.content.size()) {
        size_t end = held.content.find('\n', from);
        if (end == std::string::npos) end = held.content.size();
        const std::string_view line = std::string_view(held.content).substr(from, end - from);
        from = end + 1;
        if (line.empty()) continue;
        const auto r = read_spool_line(line);
        if (!r) {
            ++unreadable;  // cut off by a crash: no result
            continue;
        }
        // Only what was delivered is dropped; any other readable line is kept word for word.
        if (delivered_.count(r->id) > 0) continue;
        ++waiting[r->engine];
        kept.append(line).append("\n");
    }
    if (unreadable > 0) {
        say_("sensortest-cli: " + visible_text(options_.spool_path, Tabs::Show) + ": " + std::to_string(unreadable) +
             " lines that are no result dropped");
    }
    for (const auto& t : targets_) {
        if (waiting[t.engine] == 0) continue;
        say_("sensortest-cli: " + std::to_string(waiting[t.engine]) + " results not delivered to " + t.where +
             "; they wait in " + visible_text(options_.spool_path, Tabs::Show));
    }
    // With nothing left to deliver the spool is removed, and one that is already gone counts as
    // success.
    if (kept.empty()) return ::unlink(options_.spool_path.c_str()) == 0 || errno == ENOENT;
    std::string error;
    if (replace_file(options_.spool_path, kept, error)) return true;
    say_("sensortest-cli: cannot write " + visible_text(error, Tabs::Show));
    return false;
}

// True means that the spool could be kept, not that everything was delivered: results still
// waiting there are no failure.
bool PassiveSender::finish(std::chrono::steady_clock::time_point deadline) {
    if (threads_.empty()) return true;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return queue_.empty() && in_flight_ == 0; });
        // Set under the mutex, so a thread about to wait cannot miss it. The block then ends to
        // free the mutex, which the threads need in order to stop before they are joined.
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (spool_fd_ >= 0) ::close(spool_fd_);
    spool_fd_ = -1;
    // rewrite_spool stands first so that it runs even after a failed append. The lock is released
    // only after it, or another run could read results that were already delivered.
    const bool kept = rewrite_spool() && !spool_failed_;
    ::close(lock_fd_);
    lock_fd_ = -1;
    return kept;
}

}  // namespace st::cli
