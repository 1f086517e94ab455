// The file writers on Windows: exact bytes (no "\r\n" for "\n"), a file
// replaced whole through a temporary that is never left behind, also while
// the old one is open, and the whole-file lock of a run.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/plain_file.h"
#include "common/saved_file.h"
#include "engine/report_files.h"
#include "system_files.h"

namespace st {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        path = fs::temp_directory_path() /
               ("sensortest-files-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const char* name) const { return (path / name).string(); }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
    fs::path path;
    static inline int count = 0;
};

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kReport = std::string("Start light sensor test\r\n\nID: 4711\n\x1a\xff end\n", 40);

TEST(WindowsFiles, WritersKeepTheExactBytesAndLeaveNoTemporary) {
    using Writer = bool (*)(const std::string&, std::string_view, std::string&);
    const struct {
        const char* name;
        Writer write;
    } writers[] = {{"replace_file", replace_file}, {"save_file", save_file}};
    for (const auto& w : writers) {
        Folder folder;
        const std::string path = folder.file("report.txt");
        std::string error;
        ASSERT_TRUE(w.write(path, "old text that is longer than the new one\n", error)) << w.name << ": " << error;
        ASSERT_TRUE(w.write(path, kReport, error)) << w.name << ": " << error;
        EXPECT_EQ(bytes_of(path), kReport) << w.name;
        EXPECT_EQ(folder.entries(), 1u) << w.name;
        const PlainFile back = read_plain_file(path, 1024);
        EXPECT_TRUE(back.ok()) << w.name << ": " << back.error;
        EXPECT_EQ(back.content, kReport) << w.name;
    }
}

// Windows 10 replaces a file that is open elsewhere (with POSIX rename
// semantics); where that cannot be (Wine, older systems) the replace fails
// with the path named, and the old file stays whole with no temporary.
TEST(WindowsFiles, AFileOpenElsewhereIsReplacedWholeOrKeptWhole) {
    Folder folder;
    const std::string path = folder.file("report.txt");
    std::string error;
    ASSERT_TRUE(replace_file(path, "first\n", error)) << error;
    const int held = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const bool replaced = replace_file(path, kReport, error);
    ::close(held);
    if (replaced) {
        EXPECT_EQ(bytes_of(path), kReport);
    } else {
        EXPECT_EQ(error, path + ": Permission denied");
        EXPECT_EQ(bytes_of(path), "first\n");
    }
    EXPECT_EQ(folder.entries(), 1u);
    // once let go, it is replaced
    ASSERT_TRUE(replace_file(path, kReport, error)) << error;
    EXPECT_EQ(bytes_of(path), kReport);
}

TEST(WindowsFiles, TheRunLockIsTheWholeFileAndTellsItIsTaken) {
    Folder folder;
    const std::string path = folder.file("run.jsonl");
    const int first = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const int second = sys::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    EXPECT_EQ(::fcntl(first, F_SETLK, &lock), 0);
    // the holder writes on, appending
    EXPECT_EQ(::ftruncate(first, 0), 0);
    EXPECT_EQ(::write(first, "{}\n", 3), 3) << errno;
    EXPECT_EQ(::write(first, "{}\n", 3), 3) << errno;
    EXPECT_EQ(::fcntl(second, F_SETLK, &lock), -1);
    EXPECT_EQ(errno, EACCES);
    struct flock asked {};
    asked.l_type = F_WRLCK;
    EXPECT_EQ(::fcntl(second, F_GETLK, &asked), 0);
    EXPECT_EQ(asked.l_type, F_WRLCK);  // taken, by a holder Windows does not name
    ::close(first);
    EXPECT_EQ(bytes_of(path), "{}\n{}\n");
    EXPECT_EQ(::fcntl(second, F_SETLK, &lock), 0);
    ::close(second);
}

// The results file beside a site file: each result appended whole (its
// "\r\n" in an entry kept as text, no "\r\n" for the line's end), the last
// one of each device read back, and the file rewritten with them.
TEST(WindowsFiles, TheResultsFileTakesEachResultWholeAndIsRewritten) {
    Folder folder;
    const std::string path = results_file_path(folder.file("north.csv"));
    DeviceResult first;
    first.device.name = "Mast 1";
    first.record.started = true;
    first.record.verdict = Verdict::Fail;
    first.record.entries = {"Start light sensor test", "Hardware message: 1\r\n2", "End light sensor test"};
    DeviceResult second = first;
    second.device.name = "Mast 2";
    DeviceResult again = first;
    again.record.verdict = Verdict::Pass;
    std::string error;
    for (const DeviceResult& r : {first, second, again}) ASSERT_TRUE(append_result(path, r, error)) << error;
    const std::string bytes = bytes_of(path);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    KeptResults kept = read_results(path);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(kept.unreadable_lines, 0u);
    ASSERT_EQ(kept.results.size(), 2u);
    EXPECT_EQ(kept.results[0].device.name, "Mast 1");
    EXPECT_EQ(kept.results[0].record.verdict, Verdict::Pass);  // the later line
    EXPECT_EQ(kept.results[0].record.entries, first.record.entries);
    ASSERT_TRUE(write_results(path, {again}, error)) << error;
    kept = read_results(path);
    ASSERT_EQ(kept.results.size(), 1u);
    EXPECT_EQ(kept.results[0].device.name, "Mast 1");
    EXPECT_EQ(folder.entries(), 1u);  // no temporary left beside it
}

}  // namespace
}  // namespace st
