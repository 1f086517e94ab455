#include "engine/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/plain_file.h"
#include "common/visible_text.h"
#include "engine/prometheus.h"
#include "engine/reports.h"
#include "system_files.h"

namespace st {

namespace {

namespace fs = std::filesystem;

std::string shown(const std::string& path) { return visible_text(path, Tabs::Show); }

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Why a file at `path`, found with lstat(), may not be written; empty when
// it may.
std::string refusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link (reports are not written through links)";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a plain file";
    return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks the whole file for this run with a classic fcntl() write lock,
// whose holder another run can ask for (an OFD lock does not tell). Empty
// when locked, or when the file system keeps no locks; else why not.
std::string lock_for_run(int fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) return {};
        if (errno != EACCES && errno != EAGAIN) return {};
        // the holder, unless it let go meanwhile (then it is tried again)
        if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) continue;
        if (lock.l_pid > 0) return "in use by another run, PID " + std::to_string(lock.l_pid);
        break;
    }
    return "in use by another run";
}

std::atomic<unsigned> g_temporary_count{0};

}  // namespace

std::vector<std::string> report_file_names(const std::vector<SiteDevice>& devices) {
    std::vector<std::string> names;
    names.reserve(devices.size());
    std::set<std::string> taken;  // lower-case, for file systems that ignore case
    for (const auto& d : devices) {
        const std::string base = report_file_name(d.name);
        std::string name = base + ".txt";
        for (int n = 2; !taken.insert(lower_ascii(name)).second; ++n) name = base + "-" + std::to_string(n) + ".txt";
        names.push_back(std::move(name));
    }
    return names;
}

namespace {

// The report folder, made when missing: a writable folder, and no link or
// other file where a device's report goes. False when it cannot be used.
bool check_report_dir(const ReportPaths& paths, const std::vector<std::string>& report_files, struct stat& dir_st,
                      std::vector<std::string>& errors) {
    std::error_code ec;
    fs::create_directories(paths.report_dir, ec);
    if (ec) {
        errors.push_back("cannot create " + shown(paths.report_dir) + ": " + ec.message());
        return false;
    }
    std::string why;
    if (::stat(paths.report_dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        why = "is not a folder";
    } else if (::access(paths.report_dir.c_str(), W_OK | X_OK) != 0) {
        why = std::strerror(errno);
    }
    if (!why.empty()) {
        errors.push_back("cannot write " + shown(paths.report_dir) + ": " + why);
        return false;
    }
    for (const auto& name : report_files) {
        const std::string path = (fs::path(paths.report_dir) / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (const std::string refused = refusal(st); !refused.empty()) {
            errors.push_back("cannot write " + shown(path) + ": " + refused);
        }
    }
    return true;
}

// Why an output that exists already must not be written; empty when it may.
std::string refused_existing(const char* option, const std::string& path, const struct stat& st,
                             const struct stat* site_st) {
    // JSON Lines may also go to a device such as /dev/null
    const bool device = S_ISCHR(st.st_mode) && std::string_view(option) == "--json";
    if (const std::string why = refusal(st); !why.empty() && !device) return why;
    if (site_st != nullptr && same_file(st, *site_st)) return "is the site file";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}

// Which file a path names, as the kernel resolves it (links in its
// folders, "..", other names of the same folder): an existing file by its
// device and inode, a new one by its folder's and its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return FileIdentity{st.st_dev, st.st_ino, {}};
    if (errno != ENOENT || ::stat(folder_of(path).c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, fs::path(path).filename().string()};
}

// Why the folder an output goes into cannot take it; empty when it can.
std::string refused_folder(const std::string& path) {
    const std::string folder = folder_of(path);
    struct stat folder_st {};
    if (::stat(folder.c_str(), &folder_st) != 0) return std::strerror(errno);
    if (!S_ISDIR(folder_st.st_mode)) return shown(folder) + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::string(std::strerror(errno)) + " (folder " + shown(folder) + ")";
    }
    return {};
}

}  // namespace

std::vector<std::string> prepare_outputs(const ReportPaths& paths, const std::vector<std::string>& report_files) {
    std::vector<std::string> errors;
    const auto cannot = [&](const std::string& path, const std::string& why) {
        errors.push_back("cannot write " + shown(path) + ": " + why);
    };
    struct stat site_st {};
    const bool have_site = !paths.site.empty() && ::stat(paths.site.c_str(), &site_st) == 0;

    // the report folder first: the files below may lie in it
    struct stat dir_st {};
    const bool have_dir = !paths.report_dir.empty() && check_report_dir(paths, report_files, dir_st, errors);
    std::set<std::string> report_names;
    for (const auto& name : report_files) report_names.insert(lower_ascii(name));
    // whether a device's report would take the file at `path`
    const auto in_report_dir = [&](const std::string& path) {
        if (!have_dir) return false;
        struct stat folder {};
        return ::stat(folder_of(path).c_str(), &folder) == 0 && same_file(folder, dir_st) &&
               report_names.count(lower_ascii(fs::path(path).filename().string())) > 0;
    };
    if (have_site && in_report_dir(paths.site)) {
        errors.push_back("cannot write " + shown(paths.report_dir) +
                         ": a device's report would replace the site file " + shown(paths.site));
    }

    struct Output {
        const char* option;
        const std::string& path;
        std::optional<FileIdentity> identity{};
    };
    Output outputs[] = {{"--json", paths.json},
                        {"--junit", paths.junit},
                        {"--html", paths.html},
                        {"--pdf", paths.pdf},
                        {"--prometheus", paths.prometheus}};
    for (auto& o : outputs) {
        if (o.path.empty()) continue;
        std::string why;
        struct stat st {};
        if (::lstat(o.path.c_str(), &st) == 0)
            why = refused_existing(o.option, o.path, st, have_site ? &site_st : nullptr);
        o.identity = identity_of(o.path);
        if (why.empty()) why = refused_folder(o.path);
        if (why.empty() && o.path == paths.site) why = "is the site file";
        if (why.empty() && in_report_dir(o.path)) {
            why = "a device's report in " + shown(paths.report_dir) + " takes this name";
        }
        if (!why.empty()) cannot(o.path, why);
    }
    // two outputs on one file: the later one is named
    for (size_t later = 1; later < std::size(outputs); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const Output& a = outputs[earlier];
            const Output& b = outputs[later];
            if (a.path.empty() || b.path.empty()) continue;
            // by the path's text only where a folder could not be found (and
            // is named as the error already)
            const bool same = a.identity && b.identity
                                  ? *a.identity == *b.identity
                                  : fs::absolute(a.path).lexically_normal() == fs::absolute(b.path).lexically_normal();
            if (same) {
                cannot(b.path, std::string("named for both ") + a.option + " and " + b.option);
                break;
            }
        }
    }
    return errors;
}

namespace {

// A new file beside `target`, never an existing one, never through a link,
// with at most the permissions `mode`; -1 with errno when none can be made.
int create_temporary(const fs::path& target, mode_t mode, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                             std::to_string(g_temporary_count++) + ".tmp"))
                        .string();
        const int fd = sys::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// replace_file(); with `kept` the new file is locked for this run before it
// takes the path, and stays open in *kept.
bool replace(const std::string& path, std::string_view bytes, std::string& error, int* kept) {
    const auto fail = [&](int code) {
        error = shown(path) + ": " + std::strerror(code);
        return false;
    };
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists) {
        if (const std::string why = refusal(st); !why.empty()) {
            error = shown(path) + ": " + why;
            return false;
        }
    }
    // the file replaced keeps its permissions: a private file stays private
    const mode_t mode = exists ? (st.st_mode & 0777) : 0666;
    std::string temporary;
    const int fd = create_temporary(fs::path(path), mode, temporary);
    if (fd < 0) return fail(errno);
    bool written = (!exists || ::fchmod(fd, mode) == 0) && write_all(fd, bytes);
    int code = errno;
    if (written && kept != nullptr) {
        [[maybe_unused]] const std::string refused = lock_for_run(fd);  // nobody else knows this file yet
    }
    if (kept == nullptr || !written) {
        const bool closed = ::close(fd) == 0;
        if (written && !closed) code = errno;
        written = written && closed;
    }
    // rename() replaces a link that appeared meanwhile, never its target
    if (written && sys::rename(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
        written = false;
        if (kept != nullptr) ::close(fd);
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(code);
    }
    if (kept != nullptr) *kept = fd;
    return true;
}

// The JSON Lines file, opened for appending and locked for this run, then
// emptied; -1 with `error` ("PATH: why") when it cannot be had.
int open_json_lines(const std::string& path, bool& plain_file, std::string& error) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = shown(path) + ": " +
                    (errno == ELOOP ? std::string("is a symbolic link (reports are not written through links)")
                                    : std::strerror(errno));
            return -1;
        }
        struct stat st {};
        plain_file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!plain_file) return fd;  // a device such as /dev/null: neither locked nor emptied
        if (const std::string why = lock_for_run(fd); !why.empty()) {
            ::close(fd);
            error = shown(path) + ": " + why;
            return -1;
        }
        // the run that had it may have renamed a new file into its place
        // before letting go: the lock must hold the file the path names
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || !same_file(st, now)) {
            ::close(fd);
            continue;
        }
        if (::ftruncate(fd, 0) != 0) {
            error = shown(path) + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    error = shown(path) + ": in use by another run";
    return -1;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view bytes, std::string& error) {
    return replace(path, bytes, error, nullptr);
}

SiteReports::SiteReports(ReportPaths paths, std::string suite, const std::vector<SiteDevice>& devices)
    : paths_(std::move(paths)),
      suite_(std::move(suite)),
      devices_(devices),
      report_names_(report_file_names(devices)),
      finished_(devices.size()),
      running_(devices.size(), false),
      report_written_(devices.size(), false) {
    for (size_t i = 0; i < devices_.size(); ++i) positions_.emplace(std::pair(devices_[i].line, devices_[i].name), i);
}

SiteReports::~SiteReports() {
    if (json_fd_ >= 0) ::close(json_fd_);
}

std::optional<size_t> SiteReports::position_of(const SiteDevice& device) const {
    const auto it = positions_.find(std::pair(device.line, device.name));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void SiteReports::add_error_locked(const std::string& error) {
    // one message per file: the first reason it could not be written
    const std::string path = error.substr(0, error.rfind(": "));
    for (const auto& e : errors_) {
        if (e.rfind(path + ": ", 0) == 0) return;
    }
    errors_.push_back(error);
}

bool SiteReports::start(std::chrono::system_clock::time_point started) {
    const std::lock_guard lock(mutex_);
    started_ = started;
    if (paths_.json.empty()) return true;
    std::string error;
    json_fd_ = open_json_lines(paths_.json, json_plain_file_, error);
    if (json_fd_ < 0) add_error_locked(error);
    return json_fd_ >= 0;
}

void SiteReports::write_json_line_locked(std::string_view line) {
    if (json_fd_ < 0) return;
    size_t written = 0;
    if (write_all(json_fd_, line, written)) return;
    const int code = errno;
    // no half line: what was written of this one goes again, and nothing
    // follows it
    struct stat st {};
    if (json_plain_file_ && written > 0 && ::fstat(json_fd_, &st) == 0 &&
        ::ftruncate(json_fd_, st.st_size - static_cast<off_t>(written)) != 0) {
        // the error below is reported all the same
    }
    ::close(json_fd_);
    json_fd_ = -1;
    add_error_locked(shown(paths_.json) + ": " + std::strerror(code));
}

void SiteReports::write_report_locked(size_t position, const DeviceResult& result) {
    if (paths_.report_dir.empty() || report_written_[position]) return;
    report_written_[position] = true;
    std::string error;
    const std::string path = (fs::path(paths_.report_dir) / report_names_[position]).string();
    if (!replace_file(path, text_report(result), error)) add_error_locked(error);
}

void SiteReports::started(const SiteDevice& device) {
    const std::lock_guard lock(mutex_);
    if (const auto at = position_of(device)) running_[*at] = true;
}

void SiteReports::finished(const DeviceResult& result) {
    const std::lock_guard lock(mutex_);
    const auto at = position_of(result.device);
    if (closed_ || !at) return;
    finished_[*at] = result;
    running_[*at] = false;
    if (json_fd_ >= 0) write_json_line_locked(json_lines({result}).toStdString());
    write_report_locked(*at, result);
}

std::vector<DeviceResult> SiteReports::results_locked() const {
    std::vector<DeviceResult> results;
    results.reserve(devices_.size());
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (finished_[i]) {
            results.push_back(*finished_[i]);
            continue;
        }
        const SiteDevice& d = devices_[i];
        CheckRequest request;
        request.kind = d.kind;
        request.ip_text = d.ip;
        request.port_text = d.port;
        request.extended = d.extended;
        CheckRecord record = unstarted_record(request);
        record.started = running_[i];
        if (record.started) record.verdict = Verdict::Cancelled;
        results.push_back({d, std::move(record)});
    }
    return results;
}

void SiteReports::finish(const std::vector<DeviceResult>& results, std::chrono::milliseconds wall_time) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    std::string error;
    if (!paths_.json.empty() && json_plain_file_) {
        // the lines came as the devices finished; the file keeps them in
        // file order, and stays locked for this run until it ends
        int replaced = -1;
        if (replace(paths_.json, json_lines(results).toStdString(), error, &replaced)) {
            if (json_fd_ >= 0) ::close(json_fd_);
            json_fd_ = replaced;
        } else {
            add_error_locked(error);
        }
    } else {
        for (size_t i = 0; i < results.size(); ++i) {
            if (!finished_[i]) write_json_line_locked(json_lines({results[i]}).toStdString());
        }
    }
    if (!paths_.junit.empty() &&
        !replace_file(paths_.junit, junit_xml(suite_, results, started_, wall_time).toStdString(), error)) {
        add_error_locked(error);
    }
    write_prometheus_locked(results, wall_time);
    for (size_t i = 0; i < results.size() && i < devices_.size(); ++i) write_report_locked(i, results[i]);
    closed_ = true;
}

void SiteReports::write_prometheus_locked(const std::vector<DeviceResult>& results,
                                          std::chrono::milliseconds wall_time) {
    std::string error;
    if (!paths_.prometheus.empty() &&
        !replace_file(paths_.prometheus, prometheus_text(suite_, results, started_, wall_time), error)) {
        add_error_locked(error);
    }
}

void SiteReports::abandon(std::chrono::milliseconds wall_time) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    std::string error;
    if (!paths_.junit.empty() &&
        !replace_file(paths_.junit, junit_xml(suite_, results_locked(), started_, wall_time).toStdString(), error)) {
        add_error_locked(error);
    }
    write_prometheus_locked(results_locked(), wall_time);
}

std::vector<std::string> SiteReports::errors() const {
    const std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<DeviceResult> SiteReports::results() const {
    const std::lock_guard lock(mutex_);
    return results_locked();
}

std::string results_file_path(const std::string& site_path) { return site_path + ".results.jsonl"; }

bool append_result(const std::string& path, const DeviceResult& result, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = shown(path) + ": " + why;
        return false;
    };
    const int fd = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(errno == ELOOP ? "is a symbolic link (reports are not written through links)"
                                   : std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("is not a plain file");
    }
    const std::string line = json_lines({result}).toStdString();
    size_t written = 0;
    bool ok = write_all(fd, line, written);
    int code = errno;
    // no half line: what went in of this one is cut off again
    if (!ok && written > 0 && ::fstat(fd, &st) == 0 && ::ftruncate(fd, st.st_size - static_cast<off_t>(written)) != 0) {
        // the error below is reported all the same
    }
    // on the disk, not only in the kernel's cache: a power cut keeps it too
    if (ok && sys::fdatasync(fd) != 0 && errno != EINVAL) {
        ok = false;
        code = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    return ok || fail(std::strerror(code));
}

bool write_results(const std::string& path, const std::vector<DeviceResult>& results, std::string& error) {
    return replace_file(path, json_lines(results).toStdString(), error);
}

KeptResults read_results(const std::string& path) {
    KeptResults kept;
    QFile file(QString::fromStdString(path));
    if (!file.exists()) return kept;
    if (!file.open(QIODevice::ReadOnly)) {
        kept.error = shown(path) + ": " + file.errorString().toStdString();
        return kept;
    }
    if (file.size() > static_cast<qint64>(kMaxResultsFileBytes)) {
        kept.error = shown(path) + ": larger than " + std::to_string(kMaxResultsFileBytes / (1024 * 1024)) + " MiB";
        return kept;
    }
    std::map<std::string, size_t> by_name;  // position in kept.results
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.trimmed().isEmpty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        std::string why;
        std::optional<CheckRecord> record = doc.isObject() && doc.object().value("name").isString()
                                                ? record_from_json(doc.object(), why)
                                                : std::nullopt;
        // a line cut off (a full disk) or written by hand
        if (!record || !line.endsWith('\n')) {
            ++kept.unreadable_lines;
            continue;
        }
        DeviceResult result;
        result.device.name = doc.object().value("name").toString().toStdString();
        result.device.kind = record->kind;
        result.device.ip = record->ip_text;
        result.device.port = record->port_text;
        result.device.extended = record->extended;
        result.record = std::move(*record);
        const auto [at, added] = by_name.emplace(result.device.name, kept.results.size());
        if (added) {
            kept.results.push_back(std::move(result));
        } else {
            kept.results[at->second] = std::move(result);
        }
    }
    return kept;
}

bool tested_as(const CheckRecord& record, const SiteDevice& device) {
    CheckRequest request;
    request.kind = device.kind;
    request.ip_text = device.ip;
    request.port_text = device.port;
    request.extended = device.extended;
    const CheckRecord asked = unstarted_record(request);
    const auto serial_text = [](const CheckRecord& r) { return r.serial ? r.serial->endpoint_text() : std::string(); };
    return record.kind == asked.kind && record.ip_text == asked.ip_text && record.port_text == asked.port_text &&
           record.extended == asked.extended && serial_text(record) == serial_text(asked);
}

}  // namespace st
