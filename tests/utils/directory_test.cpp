#include "utils/directory.hpp"

#include "support/temp_dir.hpp"

#include "utils/sys.hpp"

#include <dirent.h>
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

// An entry given as having no type, as ext4 without filetype lists them all.
sys::DirEntry untyped(const char* name) { return {name, DT_UNKNOWN}; }

TEST(DirectoryTest, AnEntryWithoutATypeIsLookedUpWithoutFollowingLinks) {
    const TempDir dir;
    dir.write("d/file", "x");
    dir.mkdir("d/sub");
    dir.symlink("sub", "d/link");
    const sys::Dir d = *sys::opendir(dir.at("d").c_str());
    const std::pair<const char*, unsigned char> cases[] = {
        {"file", DT_REG}, {"sub", DT_DIR}, {"link", DT_LNK}, {"gone", DT_UNKNOWN}};
    for (const auto& [name, type] : cases) EXPECT_EQ(entryType(d.fd(), untyped(name)), type) << name;
    EXPECT_EQ(entryType(d.fd(), {"gone", DT_DIR}), DT_DIR) << "a type the listing gives is taken as it is";
}

TEST(DirectoryTest, AnEntryGoneSinceTheListingIsNoneAndOtherErrorsStay) {
    const TempDir dir;
    dir.mkdir("d/sub");
    dir.symlink("nowhere", "d/dangling");
    const sys::Dir d = *sys::opendir(dir.at("d").c_str());
    // The count, "gone", or the error's name.
    const auto opened = [&](const char* name) -> std::string {
        const Expected<std::optional<std::uint64_t>> count = unlessGone(d.fd(), name, countEntriesAt(d.fd(), name));
        if (!count) return std::string(errorName(count.error()));
        return *count ? std::to_string(**count) : "gone";
    };
    dir.write("d/file", "");
    EXPECT_EQ(opened("sub"), "0");
    EXPECT_EQ(opened("gone"), "gone");
    EXPECT_EQ(opened("dangling"), "FileNotFound") << "a link that leads nowhere is there";
    EXPECT_EQ(opened("file"), "NotDir");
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
