#include "linux/packages/nix.hpp"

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

TEST_F(NixTest, CachePathComesFromXdgCacheHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg_cache_home;
        std::optional<std::string> home;
        Expected<std::string_view> path;
    };
    const Case cases[] = {
        {"/var/cache/ana", "/home/ana", "/var/cache/ana/kestrion/nix"},
        {"/var/cache/ana/", std::nullopt, "/var/cache/ana/kestrion/nix"},
        {"", "/home/ana", "/home/ana/.cache/kestrion/nix"},
        {std::nullopt, "/home/ana/", "/home/ana/.cache/kestrion/nix"},
        {std::nullopt, "", ".cache/kestrion/nix"},
        {"", std::nullopt, fail(Error::EnvironmentVariableNotFound)},
        {std::nullopt, std::nullopt, fail(Error::EnvironmentVariableNotFound)},
    };
    for (const Case& c : cases) {
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg_cache_home);
        const ScopedEnv home("HOME", c.home);
        const Expected<String> path = getNixCachePath(allocator);
        ASSERT_EQ(path.has_value(), c.path.has_value()) << c.xdg_cache_home.value_or("(unset)");
        if (path) EXPECT_EQ(*path, *c.path);
        else EXPECT_EQ(path.error(), c.path.error());
    }
}

TEST_F(NixTest, StoreQueryOutputIsOneNumberBetweenNewlines) {
    struct Case {
        std::string_view output;
        Expected<std::uint64_t> count;
    };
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
    const ScopedUmask mask(022);
    const FakeNix nix;
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 1u);
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
    if (const auto expected = b3sum(nix.resolvedSystem())) {
        EXPECT_EQ(nix.hash(), *expected);
    }
    struct stat st {};
    ASSERT_EQ(::stat(nix.cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(nix.cacheDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(nix.dir.at("cache/kestrion").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 1u) << "a cache hit must not run the query";

    nix.switchSystem("def-system");
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
    EXPECT_EQ(nix.runs(), 2u) << "another system path must be counted afresh";
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
}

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
    const ScopedUmask mask(002);
    const FakeNix nix;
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
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u) << "0666 less the umask";
    EXPECT_EQ(cacheFolderEntries(nix), std::vector<std::string>{"nix_cache"});
}

TEST_F(NixTest, CacheFileDecidesBetweenCachedFreshAndError) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    enum class Outcome { cached, fresh, error };
    struct Case {
        std::string_view name;
        std::string contents; // "H" stands for the right hash text
        Outcome outcome;
        Expected<std::uint64_t> count;
    };
    const Case cases[] = {
        {"right hash", "H\n42", Outcome::cached, 42},
        {"later lines ignored", "H\n42\n7\nrubbish", Outcome::cached, 42},
        {"carriage return after hash", "H\r\n42", Outcome::fresh, 3},
        {"uppercase hash", "UPPER\n42", Outcome::fresh, 3},
        {"other hash", "0000000000000000000000000000000000000000000000000000000000000000\n42", Outcome::fresh, 3},
        {"empty file", "", Outcome::fresh, 3},
        {"hash without newline", "H", Outcome::fresh, 3},
        {"count not a number", "H\nabc", Outcome::error, fail(Error::InvalidCharacter)},
        {"count line empty", "H\n\n42", Outcome::error, fail(Error::InvalidCharacter)},
        {"count too large", "H\n18446744073709551616", Outcome::error, fail(Error::Overflow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeNix nix;
        std::string contents = c.contents;
        if (contents.starts_with("UPPER")) {
            std::string upper = nix.hash();
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            ASSERT_NE(upper, nix.hash());
            contents.replace(0, 5, upper);
        } else if (contents.starts_with("H")) {
            contents.replace(0, 1, nix.hash());
        }
        nix.writeCache(contents);

        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), c.count);
        EXPECT_EQ(nix.runs(), c.outcome == Outcome::fresh ? 1u : 0u);
        const std::string after = c.outcome == Outcome::fresh ? nix.hash() + "\n3" : contents;
        EXPECT_EQ(readWholeFile(nix.cacheFile()), after);
    }
}

// A socket file at `path`, as a server leaves it.
void bindSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
        const std::string cached = nix.hash() + "\n42\n";
        const std::string elsewhere = nix.dir.write("elsewhere", cached);
        nix.dir.mkdir("cache/kestrion/nix");
        if (kind == Kind::link) nix.dir.symlink(elsewhere, "cache/kestrion/nix/nix_cache");
        if (kind == Kind::fifo) {
            ASSERT_EQ(::mkfifo(nix.cacheFile().c_str(), 0644), 0);
        }
        if (kind == Kind::socket) bindSocket(nix.cacheFile());
        if (kind == Kind::large) nix.writeCache(cached + std::string(nix_cache_read_limit, '\n'));
        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 3u);
        EXPECT_EQ(nix.runs(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat(nix.cacheFile().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n3");
        EXPECT_EQ(readWholeFile(elsewhere), cached);
    }
}

TEST_F(NixTest, FailuresBeforeTheQueryRunNothing) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const FakeNix nix;
    EXPECT_EQ(countNixPackages(allocator, nix.dir.at("no-such-system").c_str()), fail(Error::FileNotFound));
    {
        const ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
        const ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), fail(Error::EnvironmentVariableNotFound));
    }
    {
        // A cache location that is a file is not a missing cache: no fresh count.
        const ScopedEnv xdg("XDG_CACHE_HOME", nix.dir.write("file", "x"));
        EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), fail(Error::NotDir));
    }
    EXPECT_EQ(nix.runs(), 0u);
    EXPECT_FALSE(std::filesystem::exists(nix.dir.at("cache")));
}

TEST_F(NixTest, UnwritableCacheDiscardsTheFreshCount) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const FakeNix nix;
    nix.dir.symlink(nix.dir.at("nowhere"), "cache/kestrion/nix");
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(nix.runs(), 1u);
}

TEST_F(NixTest, QueryWithoutOutputCountsZeroAndCachesIt) {
    const FakeNix nix("");
    EXPECT_EQ(countNixPackages(allocator, nix.systemPath().c_str()), 0u);
    EXPECT_EQ(readWholeFile(nix.cacheFile()), nix.hash() + "\n0");
}

TEST_F(NixTest, TemporaryCacheNamesAreMatchedWhole) {
    for (std::string_view name : {"nix_cache.1.2", "nix_cache.4242.1234567890123456789"})
        EXPECT_TRUE(isTemporaryCacheName(name)) << name;
    for (std::string_view name : {"nix_cache", "nix_cache.", "nix_cache.1", "nix_cache.1.", "nix_cache..2",
                                  "nix_cache.1.2.3", "nix_cache.1.2x", "nix_cache.a.2", "nix_cache.-1.2",
                                  "nix_cache.1.2 ", "Nix_cache.1.2", "xnix_cache.1.2", "nix_cache_1.2"})
        EXPECT_FALSE(isTemporaryCacheName(name)) << name;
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
    EXPECT_GT(walkAllocationFailures([&](Allocator a) { EXPECT_EQ(countNixPackages(a, system.c_str()), 3u); }), 0u);
}

} // namespace
