/*
 * Checks that write_file_atomic either replaces the target completely or leaves it as it was, and
 * that read_file_text gives nothing for what it cannot read as a file. Each case works in its own
 * TempDir and looks at the result through stat, the directory listing or a read back. Counting
 * directory entries is how a leftover temporary file would show up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>

#include "shell/core/atomic_file.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts direct children only; a nested directory counts as one entry.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, WritesContentWithTheChosenModeAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path target = tmp / "prefs.json";
    ASSERT_TRUE(write_file_atomic(target, "first", 0600).ok());
    ASSERT_TRUE(write_file_atomic(target, "second, longer", 0600).ok());
    EXPECT_EQ(read_file_text(target), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(tmp.path()), 1u);
}

// The old file starts at 0777, so ending at 0600 shows that the mode comes from the argument and
// not from the file being replaced.
TEST(AtomicFile, ReplacingAWiderModeFileNarrowsIt) {
    TempDir tmp;
    const fs::path target = tmp / "f";
    { std::ofstream(target) << "old"; }
    fs::permissions(target, fs::perms::all);
    ASSERT_TRUE(write_file_atomic(target, "new", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
    TempDir tmp;
    // A non-empty directory in the target's place: the rename fails.
    const fs::path target = tmp / "prefs.json";
    fs::create_directories(target / "inside");
    auto r = write_file_atomic(target, "data");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(AtomicFile, MissingDirectoryIsAnErrorWithTheSystemText) {
    TempDir tmp;
    auto r = write_file_atomic(tmp / "missing" / "f", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
}

// Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
// would hang the test.
TEST(AtomicFile, ReadRefusesAFifoWithoutBlocking) {
    TempDir tmp;
    const fs::path fifo = tmp / "prefs.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_file_text(fifo), std::nullopt);
    EXPECT_EQ(read_file_text(tmp / "absent"), std::nullopt);
}

}  // namespace
}  // namespace tavrin
