// Saving a file the user opened: what is in the way is refused, links lead
// to their target, and a write that fails leaves the file as it was, in
// place or beside it.
#include "common/saved_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace st {
namespace {

namespace fs = std::filesystem;

struct SavedFile : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("saved_file_test_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    static std::string text_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SavedFile, WhatIsNoPlainFileIsRefusedAndLinksLeadToTheirTarget) {
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir / "loop");
    fs::create_symlink("folder", dir / "to folder");
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {path("folder"), ": is a folder"},
        {path("to folder"), ": is a folder"},
        {path("fifo"), ": is not a plain file"},
        {"/dev/null", ": is not a plain file"},
        {path("loop"), ": Too many levels of symbolic links"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path);
        std::string error;
        EXPECT_FALSE(save_file(row.path, "x\n", error));
        EXPECT_EQ(error, row.path + row.error);
    }

    // a link whose target is missing: the target is made, the link stays
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/../sub/new.csv", dir / "dangling");
    std::string error;
    ASSERT_TRUE(save_file(path("dangling"), "new\n", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(text_of(path("sub/new.csv")), "new\n");
}

// A disk that takes no more (here RLIMIT_FSIZE, in a child process): the
// file keeps its old text and nothing is left beside it, whether it is
// written beside and renamed or, having a second hard link, in place.
TEST_F(SavedFile, AWriteThatFailsLeavesTheFileAsItWas) {
    const std::string old_text = "name,sensor,ip\nold,0,10.0.0.1\n";
    const std::string new_text(64 * 1024, 'n');
    for (const bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "in place" : "beside and renamed");
        SetUp();
        const std::string file = path("site.csv");
        std::ofstream(file, std::ios::binary) << old_text;
        if (hard_link) {
            ASSERT_EQ(::link(file.c_str(), path("second name.csv").c_str()), 0);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            const bool saved = save_file(file, new_text, error);
            ::_exit(!saved && error == file + ": File too large" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(text_of(file), old_text);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
        EXPECT_EQ(entries, hard_link ? 2u : 1u);
        if (hard_link) {
            EXPECT_EQ(fs::hard_link_count(file), 2u);
        }
    }
}

}  // namespace
}  // namespace st
