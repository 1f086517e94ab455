#include "engine/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/visible_text.h"
#include "engine/reports.h"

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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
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
        std::optional<struct stat> st{};
    };
    Output outputs[] = {{"--json", paths.json}, {"--junit", paths.junit}, {"--html", paths.html}, {"--pdf", paths.pdf}};
    for (auto& o : outputs) {
        if (o.path.empty()) continue;
        std::string why;
        struct stat st {};
        if (::lstat(o.path.c_str(), &st) == 0) {
            why = refused_existing(o.option, o.path, st, have_site ? &site_st : nullptr);
            if (why.empty()) o.st = st;
        }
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
            const bool same = fs::absolute(a.path).lexically_normal() == fs::absolute(b.path).lexically_normal() ||
                              (a.st && b.st && same_file(*a.st, *b.st));
            if (same) {
                cannot(b.path, std::string("named for both ") + a.option + " and " + b.option);
                break;
            }
        }
    }
    return errors;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string& error) {
    const auto fail = [&](int code) {
        error = shown(path) + ": " + std::strerror(code);
        return false;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string why = refusal(st); !why.empty()) {
            error = shown(path) + ": " + why;
            return false;
        }
    }
    const fs::path target(path);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                             std::to_string(g_temporary_count++) + ".tmp"))
                        .string();
        // O_EXCL: never an existing file, never through a link
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(errno);
    }
    if (fd < 0) return fail(EEXIST);
    const bool written = write_all(fd, bytes);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return fail(written ? close_error : write_error);
    }
    // rename() replaces a link that appeared meanwhile, never its target
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(code);
    }
    return true;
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
    json_fd_ = ::open(paths_.json.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (json_fd_ < 0) {
        add_error_locked(shown(paths_.json) + ": " +
                         (errno == ELOOP ? std::string("is a symbolic link (reports are not written through links)")
                                         : std::strerror(errno)));
        return false;
    }
    struct stat st {};
    json_plain_file_ = ::fstat(json_fd_, &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

void SiteReports::write_json_line_locked(std::string_view line) {
    if (json_fd_ < 0) return;
    if (write_all(json_fd_, line)) {
        json_size_ += static_cast<long long>(line.size());
        return;
    }
    const int code = errno;
    // no half line: what was written of this one goes again, and nothing
    // follows it
    if (json_plain_file_ && ::ftruncate(json_fd_, json_size_) != 0) {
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
        // file order
        if (json_fd_ >= 0) {
            ::close(json_fd_);
            json_fd_ = -1;
        }
        if (!replace_file(paths_.json, json_lines(results).toStdString(), error)) add_error_locked(error);
    } else {
        for (size_t i = 0; i < results.size(); ++i) {
            if (!finished_[i]) write_json_line_locked(json_lines({results[i]}).toStdString());
        }
    }
    if (!paths_.junit.empty() &&
        !replace_file(paths_.junit, junit_xml(suite_, results, started_, wall_time).toStdString(), error)) {
        add_error_locked(error);
    }
    for (size_t i = 0; i < results.size() && i < devices_.size(); ++i) write_report_locked(i, results[i]);
    closed_ = true;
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
}

std::vector<std::string> SiteReports::errors() const {
    const std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<DeviceResult> SiteReports::results() const {
    const std::lock_guard lock(mutex_);
    return results_locked();
}

}  // namespace st
