#include "utils/directory.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(DirectoryTest, CountsEntriesOfEveryType) {
    const TempDir dir;
    dir.write("d/file", "x");
    dir.write("d/.hidden", "");
    dir.mkdir("d/sub/inner");
    dir.symlink("sub", "d/link");
    dir.symlink("nowhere", "d/dangling");
    ASSERT_EQ(::mkfifo(dir.at("d/fifo").c_str(), 0644), 0);
    EXPECT_EQ(countEntries(dir.at("d").c_str()), 6u);
    EXPECT_EQ(countEntries(dir.at("d/sub/inner").c_str()), 0u);
    EXPECT_EQ(countEntries(dir.at("d/link").c_str()), 1u) << "the directory itself may be reached through a link";
}

TEST(DirectoryTest, PassesOpenErrorsOn) {
    const TempDir dir;
    dir.write("file", "x");
    EXPECT_EQ(countEntries(dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countEntries(dir.at("file").c_str()), fail(Error::NotDir));
}

} // namespace
