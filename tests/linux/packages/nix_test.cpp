/*
 * Checks the cached Nix package count: where the cache folder lies, how the output of the store
 * query is parsed, and when countNixPackages takes its number from the cache file instead of
 * running nix-store. Most tests build a FakeNix, call countNixPackages on its systemPath() and
 * then look at the count returned, at how often the fake query ran and at what the cache file
 * holds. A cache is the hash of the resolved system path, a newline and the count. The fake lists
 * three requisites by default, so a fresh count is 3, while planted caches hold 42 and so tell a
 * hit from a recount.
 */
#include "linux/packages/nix.hpp"

#include "utils/cache_file.hpp"

#include "linux/packages/test_env.hpp"
#include "support/emulator.hpp"
#include "support/b3sum.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class NixTest : public TrackedTest {};

// A relative path in either variable is ignored, because the working folder
// may belong to anyone.
TEST_F(NixTest, CachePathComesFromAnAbsoluteXdgCacheHomeThenAnAbsoluteHome) {
    struct Case {
        std::optional<std::string> xdg_cache_home;
        std::optional<std::string> home;
        std::optional<std::string_view> path; // none: no cache
    };
    // A slash at the end of a variable is not doubled: "/var/cache/ana/" and "/var/cache/ana" give
    // the same path. The ".cache" part is added only below HOME, and an empty variable is passed
    // over just like an unset one.
    const Case cases[] = {
        {"/var/cache/ana", "/home/ana", "/var/cache/ana/kestrion/nix"},
        {"/var/cache/ana/", std::nullopt, "/var/cache/ana/kestrion/nix"},
        {"", "/home/ana", "/home/ana/.cache/kestrion/nix"},
        {"cache", "/home/ana", "/home/ana/.cache/kestrion/nix"},
        {"./cache", "/home/ana", "/home/ana/.cache/kestrion/nix"},
        {std::nullopt, "/home/ana/", "/home/ana/.cache/kestrion/nix"},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "home/ana", std::nullopt},
        {"cache", "", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg_cache_home.value_or("(unset)") + ", " + c.home.value_or("(unset)"));
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg_cache_home);
        const ScopedEnv home("HOME", c.home);
        const std::optional<String> path = getCacheFolderPath(allocator, "nix");
        // After this assert path and c.path are either both set or both empty, so testing path
        // alone is enough before both are dereferenced.
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(*path, *c.path);
        }
    }
}

TEST_F(NixTest, StoreQueryOutputIsOneNumberBetweenNewlines) {
    struct Case {
        std::string_view output;
        Expected<std::uint64_t> count;
    };
    // Newlines are the one thing dropped around the number; a space, a carriage return or a sign
    // is an invalid character. 18446744073709551615 is the largest 64-bit value, so one more is
    // Overflow. Output without digits is an error and does not pass for zero.
    const Case cases[] = {
        {"987\n", 987},
        {"987", 987},
        {"987\n\n\n", 987},
        {"\n\n0\n", 0},
        {"18446744073709551615\n", 18446744073709551615u},
        {"18446744073709551616\n", fail(Error::Overflow)},
        {"  987\n", fail(Error::InvalidCharacter)},
        {"987\r\n", fail(Error::InvalidCharacter)},
        {"9 87\n", fail(Error::InvalidCharacter)},
        {"-1\n", fail(Error::InvalidCharacter)},
        {"\n", fail(Error::InvalidCharacter)},
        {"", fail(Error::InvalidCharacter)},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNixStoreCount(c.output), c.count) << c.output;
}

TEST_F(NixTest, FreshCountIsWrittenThenReadBack) {
    // The folder modes checked below depend on the umask, so it is pinned: 022 leaves 0755 of
    // 0777.
    const ScopedUmask mask(022);
    const FakeNix nix;
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 1u);
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
    // The hash is compared with b3sum's only where b3sum gives a value; otherwise this check is
    // passed over.
    if (const auto expected = b3sum(nix.resolvedSystem())) {
        EXPECT_EQ(nix.hash(), *expected);
    }
    struct stat st {};
    ASSERT_EQ(::stat(nix.cacheFile().c_str(), &st), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission, set-ID and sticky
    // bits, so an unwanted special bit would show as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(nix.cacheDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(nix.dir.at("cache/kestrion").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 1u) << "a cache hit must not run the query";

    // The link keeps its name and only its target changes, so a cache tied to the link's own path
    // would wrongly hit here. Both systems list the same requisites and the count stays 3; the
    // second run and the new hash are what show the recount.
    nix.switchSystem("def-system");
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 2u) << "another system path must be counted afresh";
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
}

// Lists the names in the cache folder, or nothing if the folder was never made, so that a test can
// see a temporary file left beside nix_cache. The listing order is unspecified, which does not
// matter to callers that expect a single name.
std::vector<std::string> cacheFolderEntries(const FakeNix& nix) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(nix.cacheDir())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(nix.cacheDir()))
        names.push_back(entry.path().filename().string());
    return names;
}

// A reader that opened the cache before a fresh count was written goes on
// reading the old file whole: the new one takes its place, it is not written
// into it.
TEST_F(NixTest, AFreshCountReplacesTheCacheFileWhole) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    // Under umask 002 a file made with mode 0666 would come out as 0664, so the 0600 checked below
    // cannot be the work of the mask.
    const ScopedUmask mask(002);
    const FakeNix nix;
    // The first line is not the hash of the fake system, so the 42 must not be used and a fresh
    // count has to follow.
    const std::string old_contents = "0000000000000000000000000000000000000000000000000000000000000000\n42";
    nix.writeCache(old_contents);
    std::ifstream reader(nix.cacheFile());
    struct stat before {};
    ASSERT_EQ(::stat(nix.cacheFile().c_str(), &before), 0);

    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), old_contents);
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
    struct stat after {};
    ASSERT_EQ(::stat(nix.cacheFile().c_str(), &after), 0);
    // The open reader keeps the old inode in use, so its number cannot be given to the new file; a
    // different number therefore means that another file took over the name.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u) << "the user's alone, whatever the umask";
    EXPECT_EQ(cacheFolderEntries(nix), std::vector<std::string>{"nix_cache"});
}

// Whatever the cache holds, it gives the count it holds for the system or
// is counted afresh and replaced: nothing in it is an error.
TEST_F(NixTest, CacheFileDecidesBetweenCachedAndFresh) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct Case {
        std::string_view name;
        std::string contents; // "H" stands for the right hash text
        std::optional<std::uint64_t> cached; // none: fresh
    };
    // A hit needs a first line equal to the hash to the byte and a second line that is a number.
    // "H\r\n42" fails because the carriage return belongs to the first line, and "H\n\n42" because
    // an empty second line is not skipped to reach the 42.
    const Case cases[] = {
        {"right hash", "H\n42", 42},
        {"later lines ignored", "H\n42\n7\nrubbish", 42},
        {"carriage return after hash", "H\r\n42", std::nullopt},
        {"uppercase hash", "UPPER\n42", std::nullopt},
        {"other hash", "0000000000000000000000000000000000000000000000000000000000000000\n42", std::nullopt},
        {"empty file", "", std::nullopt},
        {"hash without newline", "H", std::nullopt},
        {"count not a number", "H\nabc", std::nullopt},
        {"count line empty", "H\n\n42", std::nullopt},
        {"count too large", "H\n18446744073709551616", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts with an empty run log and no cache, so runs() below is
        // the number for this case alone.
        const FakeNix nix;
        std::string contents = c.contents;
        if (contents.starts_with("UPPER")) {
            std::string upper = nix.hash();
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // A hash made of digits only would be the same in upper case, and the case would then
            // test nothing.
            ASSERT_NE(upper, nix.hash());
            contents.replace(0, 5, upper);
        } else if (contents.starts_with("H")) {
            contents.replace(0, 1, nix.hash());
        }
        nix.writeCache(contents);

        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), c.cached.value_or(3));
        EXPECT_EQ(nix.runs(), c.cached ? 0u : 1u);
        // A hit leaves the file byte for byte as it was, later lines included; a miss leaves the
        // new hash and count in its place.
        EXPECT_EQ(readWholeFile(nix.cacheFile()), c.cached ? contents : nix.hash() + "\n3");
    }
}

// A socket file at `path`, as a server leaves it.
void bindSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path, which leaves room for the closing NUL.
    // copy() writes none, so it comes from the zeroed address.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Only a small regular file is a cache: a link (to a cache of the right
// hash, even), a FIFO or a file past the read limit is counted afresh and
// replaced by a regular file, and a link's target is left as it was.
TEST_F(NixTest, OnlyASmallRegularFileIsACache) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    enum class Kind { link, fifo, socket, large };
    const std::pair<const char*, Kind> cases[] = {
        {"a link", Kind::link}, {"a FIFO", Kind::fifo}, {"a socket", Kind::socket}, {"a large file", Kind::large}};
    for (const auto& [what, kind] : cases) {
        SCOPED_TRACE(what);
        const FakeNix nix;
        // This text would be a hit if it were read from a plain file, so a result of 42 would mean
        // that the link was followed or the large file accepted.
        const std::string cached = nix.hash() + "\n42\n";
        const std::string elsewhere = nix.dir.write("elsewhere", cached);
        // The folder has to exist first, since symlink, mkfifo and bind create only the last part
        // of a path.
        nix.dir.mkdir("cache/kestrion/nix");
        if (kind == Kind::link) nix.dir.symlink(elsewhere, "cache/kestrion/nix/nix_cache");
        if (kind == Kind::fifo) {
            // Opening a FIFO for reading normally waits for a writer, and there is none here: code
            // that simply opened the cache would hang instead of failing the test.
            ASSERT_EQ(::mkfifo(nix.cacheFile().c_str(), 0644), 0);
        }
        if (kind == Kind::socket) bindSocket(nix.cacheFile());
        // The hash and count at the front are right and the rest is blank lines, so size is the
        // only ground for refusing this file: the padding alone is as long as the limit.
        if (kind == Kind::large) nix.writeCache(cached + std::string(cache_read_limit, '\n'));
        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
        EXPECT_EQ(nix.runs(), 1u);
        struct stat st {};
        // lstat looks at the name itself; stat would follow a link left in place and report its
        // regular target.
        ASSERT_EQ(::lstat(nix.cacheFile().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
        EXPECT_EQ(readWholeFile(elsewhere), cached);
    }
}

TEST_F(NixTest, WithoutASystemNothingRuns) {
    const FakeNix nix;
    // The system path cannot be resolved, so there is nothing to hash. The error has to come
    // before the query runs and before a cache folder is made.
    EXPECT_EQ(countNixPackages(allocator, nix.dir.at("no-such-system").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(nix.runs(), 0u);
    EXPECT_FALSE(std::filesystem::exists(nix.dir.at("cache")));
}

// No cache location, one that is a file, and one whose folder cannot be
// made: the count is taken all the same, and nothing is kept.
TEST_F(NixTest, WhereNoCacheCanBeKeptTheCountIsTakenAllTheSame) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const FakeNix nix;
    const std::string file = nix.dir.write("file", "x");
    // The link's target is never created by the test, so the last check can tell whether making
    // the cache folder went through the link.
    nix.dir.symlink(nix.dir.at("nowhere"), "dangling");
    struct Case {
        const char* what;
        std::optional<std::string> xdg_cache_home;
        std::optional<std::string> home;
    };
    const Case cases[] = {
        {"neither variable", std::nullopt, std::nullopt},
        {"an empty HOME", std::nullopt, ""},
        {"a relative HOME", "rel", "rel"},
        {"a file", file, std::nullopt},
        {"a dangling link", nix.dir.at("dangling"), std::nullopt},
    };
    // One fake serves all the cases and its log is not reset, so the expected number grows by one
    // a round and reaches 5 with the last case. A round that found a kept count would leave it
    // behind.
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These override the XDG_CACHE_HOME that FakeNix set, for this round only.
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg_cache_home);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
        EXPECT_EQ(nix.runs(), ++runs);
    }
    EXPECT_FALSE(std::filesystem::exists(nix.dir.at("nowhere")));
}

TEST_F(NixTest, QueryWithoutOutputCountsZeroAndCachesIt) {
    // The fake nix-store succeeds but prints nothing. A count of zero is a result like another and
    // goes into the cache.
    const FakeNix nix("");
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 0u);
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n0");
}

// A temporary name is the cache's name, a dot, digits, a dot and digits, with nothing before or
// after. "nix_cache" itself must not match, nor may a third number, a sign or a space at the end.
TEST_F(NixTest, TemporaryCacheNamesAreMatchedWhole) {
    for (std::string_view name : {"nix_cache.1.2", "nix_cache.4242.1234567890123456789"})
        EXPECT_TRUE(isTemporaryCacheName(name, "nix_cache")) << name;
    for (std::string_view name : {"nix_cache", "nix_cache.", "nix_cache.1", "nix_cache.1.", "nix_cache..2",
                                  "nix_cache.1.2.3", "nix_cache.1.2x", "nix_cache.a.2", "nix_cache.-1.2",
                                  "nix_cache.1.2 ", "Nix_cache.1.2", "xnix_cache.1.2", "nix_cache_1.2"})
        EXPECT_FALSE(isTemporaryCacheName(name, "nix_cache")) << name;
}

TEST_F(NixTest, AllocationFailureLeaksNothing) {
    const FakeNix nix;
    // Fresh count: each attempt starts without a cache.
    EXPECT_GT(walkAllocationFailures([&](Allocator a) {
                  std::remove(nix.cacheFile().c_str());
                  EXPECT_EQ(countNixPackages(a, nix.systemPath().c_str()), 3u);
              }),
              0u);
    EXPECT_EQ(cacheFolderEntries(nix), std::vector<std::string>{"nix_cache"}) << "a temporary file was left";
    // Cache hit.
    const std::string system = nix.systemPath();
    // The walk above leaves a valid cache behind, which is what makes these calls hits.
    EXPECT_GT(walkAllocationFailures([&](Allocator a) { EXPECT_EQ(countNixPackages(a, system.c_str()), 3u); }), 0u);
}

} // namespace
