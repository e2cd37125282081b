/*
 * Counts packages in a dpkg status file as pairs of newlines, and checks both that count and the
 * cache that spares taking it again. The file is read chunk by chunk. The cache file holds a key
 * made from the status file's stat data on its first line and the count on its second, and the
 * count is taken only while the key still matches. The settle time passed to a count says how long
 * the status file must have been left alone before its count may be kept. The fixtures put
 * XDG_CACHE_HOME in a temporary folder before the first count.
 */
#include "linux/packages/dpkg.hpp"

#include "support/emulator.hpp"
#include "support/memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "utils/cache_file.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every count keeps its cache in a folder of the test's own.
class DpkgTest : public TrackedTest {
protected:
    // Declared before the variable that reads its path: members are built in this order and
    // destroyed in reverse, so the folder outlasts the setting that names it.
    TempDir cache_home;
    ScopedEnv xdg_cache_home{"XDG_CACHE_HOME", cache_home.path()};
};

TEST_F(DpkgTest, ReadsTheWholeStatusFile) {
    EXPECT_EQ(countDpkgPackages(allocator, KESTRION_FIXTURES "/packages/dpkg_status"), 3u);
    const TempDir dir;
    // Many chunks long: every record is counted once.
    std::string big;
    // The newline after a Package line stands alone and adds nothing; only the blank line that
    // ends a record makes a pair.
    for (int i = 0; i < 20000; ++i) big += "Package: p" + std::to_string(i) + "\nStatus: install ok installed\n\n";
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("big", big).c_str()), 20000u);
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("empty", "").c_str()), 0u);
}

// The file is counted a chunk at a time: runs of newlines cut by the end of
// a chunk, wherever the cut falls in them, pair as in one piece.
TEST_F(DpkgTest, RunsOfNewlinesAcrossTheEndOfAChunkPairAsInOnePiece) {
    const TempDir dir;
    for (std::size_t run = 1; run <= 5; ++run) {
        // `before` is how much of the run lies in the first chunk. With run 3 and before 1, one
        // newline ends that chunk and two begin the next: one pair and one newline left over, so
        // the file counts 1 + 3 / 2 = 2.
        for (std::size_t before = 0; before <= run; ++before) {
            std::string text(2 * count_chunk_size + 10, 'a');
            text.replace(count_chunk_size - before, run, std::string(run, '\n'));
            // A pair well inside the first chunk, the 1 in the expected count.
            text.replace(3, 2, "\n\n");
            EXPECT_EQ(countDpkgPackages(allocator, dir.write("status", text).c_str()), 1 + run / 2)
                << "run " << run << ", " << before << " before the end of the chunk";
        }
    }
    // Nothing but newlines: every chunk ends in the middle of the run.
    const std::string newlines(3 * count_chunk_size + 3, '\n');
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("status", newlines).c_str()), newlines.size() / 2);
}

TEST_F(DpkgTest, PassesFileErrorsOn) {
    const TempDir dir;
    // Neither error may turn into a count of 0, which is what an empty file gives.
    EXPECT_EQ(countDpkgPackages(allocator, dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countDpkgPackages(allocator, dir.path().c_str()), fail(Error::IsDir));
}

TEST_F(DpkgTest, AllocationFailureLeaksNothing) {
    // A fresh count that keeps it, then a count taken from what it kept.
    for (const char* path : {"cache missing", "cache kept"}) {
        SCOPED_TRACE(path);
        walkAllocationFailures([](Allocator a) {
            // The settle time of 0 lets the first pass keep its count, so the second pass finds it
            // in the same cache folder.
            EXPECT_EQ(countDpkgPackages(a, KESTRION_FIXTURES "/packages/dpkg_status", 0), 3u);
        });
    }
}

// ---- the count kept between runs ----

TEST(DpkgCache, AKeptCountIsTakenOnlyForItsOwnKey) {
    struct Case {
        const char* what;
        std::string_view contents;
        Expected<std::uint64_t> count;
    };
    // The whole first line must equal the key, so a key with more after it is another key. The
    // largest 64-bit count is 18446744073709551615; the case one above it has to fail, not wrap to
    // 0.
    const Case cases[] = {
        {"its key", "1 2 3 4.5 6.7\n42", 42u},
        {"another key", "1 2 3 4.5 6.8\n42", fail(Error::InvalidCache)},
        {"a longer key", "1 2 3 4.5 6.7 8\n42", fail(Error::InvalidCache)},
        {"no count line", "1 2 3 4.5 6.7", fail(Error::InvalidCache)},
        {"an empty count", "1 2 3 4.5 6.7\n", fail(Error::InvalidCache)},
        {"a count that is no number", "1 2 3 4.5 6.7\n4x", fail(Error::InvalidCache)},
        {"a count past 64 bits", "1 2 3 4.5 6.7\n18446744073709551616", fail(Error::InvalidCache)},
        {"lines after the count", "1 2 3 4.5 6.7\n42\n7\n", 42u},
        {"nothing", "", fail(Error::InvalidCache)},
    };
    for (const Case& c : cases) EXPECT_EQ(parseCachedCount(c.contents, "1 2 3 4.5 6.7"), c.count) << c.what;

    TrackingResource resource;
    struct stat st {};
    st.st_dev = 65024;
    st.st_ino = 409482;
    st.st_size = 895188;
    st.st_mtim = {1798758183, 956131560};
    st.st_ctim = {-1, 5};
    const String key = formatDpkgCacheKey(Allocator(&resource), st);
    // The parts are device, inode, size, modification time and change time. Nanoseconds are
    // written without leading zeros, so {-1, 5} gives -1.5, which means five nanoseconds and not
    // half a second.
    EXPECT_EQ(std::string_view(key), "65024 409482 895188 1798758183.956131560 -1.5");
    const String contents = formatCachedCount(Allocator(&resource), key, 988);
    EXPECT_EQ(parseCachedCount(contents, key), 988u);
}

TEST(DpkgCache, AStatusFileHasSettledOnceLeftAloneLongEnough) {
    constexpr std::int64_t two_seconds = 2'000'000'000;
    struct Case {
        const char* what;
        timespec changed;
        bool settled;
    };
    const timespec now = {1000, 500'000'000};
    // With now at 1000.5 and a wait of two seconds, the limit is 998.5, itself included. The far
    // times differ from now by about 9e18 seconds: that fits in 64 bits, but the same span in
    // nanoseconds does not.
    const Case cases[] = {
        {"just now", {1000, 500'000'000}, false},
        {"a nanosecond too late", {998, 500'000'001}, false},
        {"exactly long enough", {998, 500'000'000}, true},
        {"across a second", {998, 400'000'000}, true},
        {"long ago", {-9'000'000'000'000'000'000, 0}, true},
        {"ahead of the clock", {1001, 0}, false},
        {"far ahead of the clock", {9'000'000'000'000'000'000, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasSettled(c.changed, now, two_seconds), c.settled) << c.what;
    // The cache tests below rely on this to keep the count of a file they have only just written.
    EXPECT_TRUE(hasSettled(now, now, 0));
}

// A count kept in the test's cache folder, with what is needed to change it.
class DpkgCacheTest : public DpkgTest {
protected:
    // Must stay above status, whose initializer writes into it. `three` may come later, being a
    // static constant.
    const TempDir dir;
    std::string status = dir.write("status", three);
    static constexpr std::string_view three = "Package: a\n\nPackage: b\n\nPackage: c\n\n";

    std::string cacheFile() const { return cache_home.at("kestrion/dpkg/dpkg_cache"); }
    // What a count of the status file as it is now keeps.
    std::string keptFor(std::uint64_t count) const {
        // The key is taken from the file at the time of the call, so the result changes once the
        // status file does.
        struct stat st {};
        EXPECT_EQ(::stat(status.c_str(), &st), 0);
        return std::string(formatCachedCount(allocator, formatDpkgCacheKey(allocator, st), count));
    }
    // An error fails the test and then reads as 0, a count that no test of this fixture expects.
    std::uint64_t count(std::int64_t settle = 0) const {
        const Expected<std::uint64_t> n = countDpkgPackages(allocator, status.c_str(), settle);
        EXPECT_TRUE(n.has_value());
        return n.value_or(0);
    }
    // The cache folder holds the cache file alone: no temporary file is left.
    std::vector<std::string> folderNames() const {
        // A folder that does not exist gives an empty list, as an empty one does.
        std::vector<std::string> names;
        if (DIR* folder = ::opendir(cache_home.at("kestrion/dpkg").c_str())) {
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            ::closedir(folder);
        }
        return names;
    }
};

TEST_F(DpkgCacheTest, AMissKeepsTheCountAndAHitTakesIt) {
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(readWholeFile(cacheFile()), keptFor(3));
    // A count taken from the cache, not the file: the cache's number is the
    // one given.
    cache_home.write("kestrion/dpkg/dpkg_cache", keptFor(41));
    EXPECT_EQ(count(), 41u);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"dpkg_cache"});
}

TEST_F(DpkgCacheTest, AStatusFileReplacedByARenameIsCountedAtOnce) {
    EXPECT_EQ(count(), 3u);
    // The new file exists beside the old one, so it has another inode, and it is longer too. The
    // old key cannot match, however close together the two were written.
    const std::string next = dir.write("status-new", std::string(three) + "Package: d\n\n");
    ASSERT_EQ(std::rename(next.c_str(), status.c_str()), 0);
    EXPECT_EQ(count(), 4u);
    EXPECT_EQ(readWholeFile(cacheFile()), keptFor(4));
}

TEST_F(DpkgCacheTest, AnEditInPlaceOfTheSameSizeAndModificationTimeIsCountedAgain) {
    EXPECT_EQ(count(), 3u);
    struct stat before {};
    ASSERT_EQ(::stat(status.c_str(), &before), 0);
    // The file system's clock must have moved on for the edit to show at all.
    for (struct stat probe {}; probe.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                               probe.st_ctim.tv_nsec <= before.st_ctim.tv_nsec;) {
        dir.write("probe", "");
        ASSERT_EQ(::stat(dir.at("probe").c_str(), &probe), 0);
        if (probe.st_ctim.tv_sec < before.st_ctim.tv_sec) break;
    }
    // The X takes the place of the newline that ended the first record, so the size stays the same
    // and one pair of three is gone.
    const std::string two = "Package: a\nXPackage: b\n\nPackage: c\n\n";
    ASSERT_EQ(two.size(), three.size());
    const int fd = ::open(status.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    // Put back after the write, which had moved the modification time. futimens() cannot set the
    // change time, so st_ctim is the one part of the key left to show the edit.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat(status.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(count(), 2u);
}

TEST_F(DpkgCacheTest, AFileChangedJustNowIsCountedAndNotKept) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    // The status file was written when the fixture was built, moments ago, so it has not settled
    // yet.
    EXPECT_EQ(count(dpkg_settle_nanoseconds), 3u);
    EXPECT_TRUE(folderNames().empty());
    // Once it has settled, the count is kept.
    EXPECT_EQ(count(0), 3u);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"dpkg_cache"});
}

TEST_F(DpkgCacheTest, AnyUnusableCacheGivesTheFreshCountAndIsReplaced) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const auto bindSocket = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array holds, so that the zero left at the end terminates the
        // path.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    // Most plants carry the right key with the count 41, so a cache wrongly taken shows as 41
    // instead of 3.
    const Case cases[] = {
        {"bytes of no form", [this] { cache_home.write("kestrion/dpkg/dpkg_cache", "\x1b]52;c;\x07"); }},
        {"another file's count", [this] { cache_home.write("kestrion/dpkg/dpkg_cache", "1 2 3 4.5 6.7\n9"); }},
        {"past the read limit",
         [this] {
             cache_home.write("kestrion/dpkg/dpkg_cache", keptFor(41) + std::string(cache_read_limit, '0'));
         }},
        {"a link to a count of the right form",
         [this] {
             cache_home.mkdir("kestrion/dpkg");
             cache_home.symlink(dir.write("elsewhere", keptFor(41)), "kestrion/dpkg/dpkg_cache");
         }},
        {"a FIFO",
         [this] {
             cache_home.mkdir("kestrion/dpkg");
             // Opening a FIFO for reading normally waits for a writer, and none comes here: a
             // count that did so would hang.
             ASSERT_EQ(::mkfifo(cacheFile().c_str(), 0644), 0);
         }},
        {"a socket",
         [&] {
             cache_home.mkdir("kestrion/dpkg");
             bindSocket(cacheFile());
         }},
        // Another user could have written these, with a count of their choosing.
        {"a count of the right key that others may write",
         [this] { ASSERT_EQ(::chmod(cache_home.write("kestrion/dpkg/dpkg_cache", keptFor(41)).c_str(), 0666), 0); }},
        {"a count of the right key that a group may write",
         [this] { ASSERT_EQ(::chmod(cache_home.write("kestrion/dpkg/dpkg_cache", keptFor(41)).c_str(), 0660), 0); }},
        {"a count of the right key of another user's",
         [this] {
             const std::string file = cache_home.write("kestrion/dpkg/dpkg_cache", keptFor(41));
             // Only root can give a file away; any other user falls back to a file that others may
             // write.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             } else {
                 ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, since mkfifo(), bind() and a new link all fail on a
        // name already taken.
        std::remove(cacheFile().c_str());
        c.plant();
        EXPECT_EQ(count(), 3u);
        EXPECT_EQ(readWholeFile(cacheFile()), keptFor(3));
        EXPECT_EQ(folderNames(), std::vector<std::string>{"dpkg_cache"});
        struct stat st {};
        // lstat() looks at the name itself, so a planted link left in place would not pass for the
        // regular file behind it.
        ASSERT_EQ(::lstat(cacheFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// Whatever the umask, the cache file is the user's alone: with umask 000 a
// file created 0666 would be anyone's to rewrite.
TEST_F(DpkgCacheTest, TheCacheFileIsTheUsersAloneWhateverTheUmask) {
    // The rounds share one cache folder, made under umask 0000. Under 0277 a file created 0600
    // would come out as 0400, so the creation mode alone does not give the 0600 expected below.
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        std::remove(cacheFile().c_str());
        // The umask belongs to the whole process, so it is put back before anything else is
        // checked.
        const mode_t saved = ::umask(mask);
        EXPECT_EQ(count(), 3u);
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(count(), 3u);
        EXPECT_EQ(readWholeFile(cacheFile()), keptFor(3));
    }
}

TEST_F(DpkgCacheTest, WhereNothingCanBeKeptTheCountIsAsWithoutACache) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the cache folder is a file", [this] { cache_home.write("kestrion/dpkg", ""); }},
        {"the cache file is a folder", [this] { cache_home.mkdir("kestrion/dpkg/dpkg_cache"); }},
        {"a file where the folders would be made", [this] { cache_home.write("kestrion", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from nothing, since a file planted at one level would block the next
        // case's folders.
        std::filesystem::remove_all(cache_home.at("kestrion"));
        c.plant();
        // Twice: the first run kept nothing the second could take.
        EXPECT_EQ(count(), 3u);
        EXPECT_EQ(count(), 3u);
    }
    // No cache folder at all: neither XDG_CACHE_HOME nor HOME.
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(count(), 3u);
}

TEST_F(DpkgCacheTest, SixtyFourCountsAtOnceLeaveOneWholeCache) {
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 64; ++i)
        threads.emplace_back([&] {
            // Compared as an Expected, so a count that ends in an error is simply not added to the
            // right ones.
            if (countDpkgPackages(allocator, status.c_str(), 0) == Expected<std::uint64_t>(3u)) ++right;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(right, 64);
    // All threads have the same bytes to keep, so whichever came last, the file must equal one
    // entry exactly, not a mix of several.
    EXPECT_EQ(readWholeFile(cacheFile()), keptFor(3));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"dpkg_cache"});
}

} // namespace
