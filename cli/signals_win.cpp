#include <windows.h>

#include <atomic>

#include "signals.h"

namespace st::cli {

namespace {

std::atomic<Cancellation*> g_cancellation{nullptr};
std::atomic<int> g_signals{0};
std::atomic<bool> g_status_line{false};
std::atomic<std::function<void()>*> g_last_words{nullptr};  // set before the handler, cleared after it

void erase_status_line() {
    if (g_status_line.load()) {
        static constexpr char kErase[] = "\r\x1B[K";
        DWORD n = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kErase, sizeof kErase - 1, &n, nullptr);
    }
}

// Windows calls it on a thread of its own, so it may do what a thread
// does. After closing the console window the process has a few seconds:
// the handler then waits for the run's own end (which ends the process).
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const int before = g_signals.fetch_add(1);
    std::function<void()>* last_words = g_last_words.load();
    if (before == 1 && last_words != nullptr && *last_words) {
        erase_status_line();
        (*last_words)();
        ::ExitProcess(kExitCancelled);
    }
    if (before > 0) {
        erase_status_line();
        ::ExitProcess(kExitCancelled);
    }
    if (Cancellation* c = g_cancellation.load()) c->request();
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

struct SignalCancel::Handlers {
    std::function<void()> last_words;
};

SignalCancel::SignalCancel(Cancellation& cancellation, std::function<void()> last_words)
    : handlers_(std::make_unique<Handlers>()) {
    g_signals.store(0);
    handlers_->last_words = std::move(last_words);
    g_last_words.store(&handlers_->last_words);
    g_cancellation.store(&cancellation);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalCancel::~SignalCancel() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_cancellation.store(nullptr);
    g_last_words.store(nullptr);
}

void note_status_line(bool shown) noexcept { g_status_line.store(shown); }

}  // namespace st::cli
