#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/site_run.h"
#include "helper_process.h"
#include "site_command.h"

extern char** environ;

namespace st::cli {

namespace {

// Descriptors a check holds at most: its socket, the HTTP client's, the
// worker thread's event wake-up, and some to spare.
constexpr rlim_t kDescriptorsPerJob = 4;
constexpr rlim_t kDescriptorsReserved = 64;

}  // namespace

// Raises the soft limit of open files as far as allowed.
int jobs_the_descriptors_allow() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxJobs;
    if (limit.rlim_cur != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return kMaxJobs;
    if (limit.rlim_cur <= kDescriptorsReserved + kDescriptorsPerJob) return 1;
    return static_cast<int>(std::min<rlim_t>((limit.rlim_cur - kDescriptorsReserved) / kDescriptorsPerJob, kMaxJobs));
}

std::optional<std::string> run_pdf_helper(const std::string& helper, const std::string& pdf_path,
                                          const QByteArray& json) {
    int input[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return pdf_path + ": " + std::strerror(errno);
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(input[0]);
        ::close(input[1]);
        return pdf_path + ": " + std::strerror(code);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // a session of its own: Ctrl+C at the terminal goes to the terminal's
    // process group, and the run that gets it still writes its reports
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // "--": a PDF named "-x" is a file name to the helper, never an option
    std::string program = helper, names = "--", target = pdf_path;
    char* argv[] = {program.data(), names.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(errors[0]);
        return pdf_path + ": cannot start " + helper + ": " + std::strerror(spawned);
    }
    // the helper reads all of its input before it writes anything
    const char* data = json.constData();
    size_t left = static_cast<size_t>(json.size());
    while (left > 0) {
        const ssize_t n = ::write(input[1], data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the helper ended early; its status says why
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(input[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (said.size() < 64 * 1024) said.append(buffer, static_cast<size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // its own last word "sensortest-pdf: cannot write PATH: why"; anything
    // else it printed is Qt's
    constexpr std::string_view kPrefix = "sensortest-pdf: cannot write ";
    const size_t at = said.rfind(kPrefix);
    if (at != std::string::npos) {
        const size_t end = said.find('\n', at);
        return said.substr(at + kPrefix.size(),
                           end == std::string::npos ? std::string::npos : end - at - kPrefix.size());
    }
    return pdf_path + ": the PDF writer " + helper +
           (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                              : " was ended by signal " + std::to_string(WTERMSIG(status)));
}

std::string pdf_helper_path() {
    if (const char* named = std::getenv("SENSORTEST_PDF_HELPER"); named != nullptr && *named != '\0') return named;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = ec ? std::filesystem::path(".") : self.parent_path();
    const std::filesystem::path installed = dir / ".." / "libexec" / "sensortest" / "sensortest-pdf";
    if (::access(installed.c_str(), X_OK) == 0) return installed.lexically_normal().string();
    // in the build tree, the helper is built beside the CLI's folder
    const std::filesystem::path built = dir / ".." / "pdf" / "sensortest-pdf";
    if (::access(built.c_str(), X_OK) == 0) return built.lexically_normal().string();
    // neither: where the window's package would install it
    return installed.lexically_normal().string();
}

bool can_run(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace st::cli
