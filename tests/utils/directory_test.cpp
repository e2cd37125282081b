#include "utils/directory.hpp"

#include "support/temp_dir.hpp"

#include "utils/sys.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

TEST(DirectoryTest, ListsEveryEntryOfAFolderLongerThanOneRead) {
    // Far more names than one read of the listing holds, each listed once
    // even where the listing is moved half way.
    const TempDir dir;
    std::set<std::string> made;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "entry-with-a-longish-name-" + std::to_string(i);
        dir.write("d/" + name, "");
        made.insert(name);
    }
    EXPECT_EQ(countEntries(dir.at("d").c_str()), made.size());
    sys::Dir first = sys::opendir(dir.at("d").c_str()).value();
    std::multiset<std::string> seen;
    for (std::size_t i = 0; i < made.size() / 2; ++i) seen.emplace(first.next().value().value().name);
    sys::Dir moved(std::move(first));
    while (const std::optional<sys::DirEntry> entry = moved.next().value()) seen.emplace(entry->name);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
    EXPECT_EQ(seen.size(), made.size());
}

} // namespace
