// The lock of a converter port on Windows: LockFileEx() on a file per
// address:port under %ProgramData%, which every user may write.
//
// The lock covers one byte far past the end of the file, not the file's
// text: Windows keeps others from reading a locked range, and a waiting
// check reads the holder's PID at the start. A waiting check tries again
// every kUnwatchedRecheckMs, asleep on its cancellation's event in between
// (Wine has no overlapped wait for a file lock, so none is used).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/endpoint_lock.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

// 4 GiB into the file: the PID's bytes stay readable
constexpr DWORD kLockOffsetHigh = 1;

std::wstring wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

std::string narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The system's words for an error, on one line.
std::string system_words(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n > 0 && text != nullptr ? narrow(text) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// The lock folder, made when missing (with its parent, the tool's folder
// under %ProgramData%). Anything but a folder in its place is refused.
bool make_directory(const std::string& path, std::string& problem) {
    const std::wstring name = wide(path);
    if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos && slash > 0) ::CreateDirectoryW(name.substr(0, slash).c_str(), nullptr);
        ::CreateDirectoryW(name.c_str(), nullptr);
    }
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = "cannot open the lock directory " + path + ": " + system_words(::GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        problem = "the lock directory " + path + " is not a directory";
        return false;
    }
    return true;
}

// The lock file, made when missing; read-only where this user may not
// write it (the lock works the same, only the PID is not written).
Handle open_file(const std::string& directory, const std::string& name, bool& writable, std::string& problem) {
    const std::wstring path = wide(directory + "\\" + name);
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    writable = true;
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
        writable = false;
        file.reset(
            ::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file.valid()) {
        problem = "cannot open the lock file " + name + ": " + system_words(::GetLastError());
    } else if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        problem = "the lock file " + name + " is not a plain file";
        file.reset();
    }
    return file;
}

// Takes the lock if it is free: 1 taken, 0 held by another, -1 an error.
int try_lock(HANDLE file, DWORD& error) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 1;
    error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 0 : -1;
}

// The PID the holder wrote (decimal digits after blanks); 0 when there is
// none yet or the file holds something else.
long holder_pid(HANDLE file) {
    char text[24] = {};
    OVERLAPPED at{};
    DWORD n = 0;
    if (!::ReadFile(file, text, sizeof text - 1, &n, &at)) return 0;
    long pid = 0;
    for (DWORD i = 0; i < n && pid < 100000000L; ++i) {
        if (text[i] == ' ' && pid == 0) continue;
        if (text[i] < '0' || text[i] > '9') break;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid < 100000000L ? pid : 0;
}

// One write of the same length every time, so that a waiting check never
// reads an emptied file in between.
void write_pid(HANDLE file) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%11lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
    OVERLAPPED at{};
    DWORD written = 0;
    if (n > 0) (void)::WriteFile(file, text, static_cast<DWORD>(n), &written, &at);
}

}  // namespace

struct EndpointLock::Held {
    Handle file;  // closing it lets go of the lock
};

std::string lock_directory() {
    const wchar_t* chosen = ::_wgetenv(L"SENSORTEST_LOCK_DIR");
    if (chosen != nullptr && *chosen != L'\0') return narrow(chosen);
    const wchar_t* shared = ::_wgetenv(L"ProgramData");
    const std::string base = shared != nullptr && *shared != L'\0' ? narrow(shared) : std::string("C:\\ProgramData");
    return base + "\\sensortest\\locks";
}

EndpointLock::EndpointLock(std::string endpoint, std::string directory)
    : directory_(directory.empty() ? lock_directory() : std::move(directory)) {
    wait_.endpoint = std::move(endpoint);
}

EndpointLock::~EndpointLock() = default;

void EndpointLock::acquire(const Cancellation* cancellation, const std::function<void(const EndpointWait&)>& on_wait) {
    if (held_ || wait_.endpoint.empty()) return;
    // a cancellation counts only while the port is held by another
    const CancelScope scope(cancellation != nullptr ? cancellation : current_cancellation());
    if (!make_directory(directory_, wait_.problem)) return;
    bool writable = false;
    const std::string name = endpoint_lock_file_name(wait_.endpoint);
    Handle file = open_file(directory_, name, writable, wait_.problem);
    if (!file.valid()) return;
    const auto came = Clock::now();
    const auto note_time = [&] {
        wait_.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - came);
    };
    try {
        DWORD error = 0;
        for (int taken = try_lock(file.get(), error); taken != 1; taken = try_lock(file.get(), error)) {
            if (taken < 0) {
                wait_.problem = "cannot lock " + name + ": " + system_words(error);
                return;
            }
            if (const long pid = holder_pid(file.get()); pid > 0) wait_.holder_pid = pid;
            if (!std::exchange(wait_.contended, true) && on_wait) on_wait(wait_);
            sleep_or_cancel(kUnwatchedRecheckMs);
        }
    } catch (const Cancelled&) {
        note_time();
        throw;
    }
    if (wait_.contended) note_time();
    wait_.obtained = true;
    if (writable) write_pid(file.get());
    held_ = std::make_unique<Held>(Held{std::move(file)});
}

}  // namespace st
