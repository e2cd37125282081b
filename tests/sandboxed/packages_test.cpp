// The Packages line from fixture package databases: a tmpfs over /var with
// the dpkg, Flatpak, pacman and xbps databases, and over /run for the running
// Nix system, whose count comes from a stand-in for the Nix store tool.
#include "sandboxed/nix_system.hpp"
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/descendants.hpp"
#include "support/emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* system_path = nix_system_path;

// Every package manager with something installed: 3 dpkg records, 6 Flatpak
// apps and runtimes, 3 pacman packages and 2 installed xbps packages, each
// beside entries that must not count.
Tree everyDatabase() {
    return {
        node::file("lib/dpkg/status", systemFixture("dpkg-status")),
        node::dir("lib/dpkg/info"),
        node::dir("lib/flatpak/app/org.gnome.Calculator/x86_64/stable/active/files"),
        node::link("lib/flatpak/app/org.gnome.Calculator/current", "x86_64/stable"),
        node::dir("lib/flatpak/app/org.mozilla.firefox/current"),
        node::dir("lib/flatpak/app/org.example.HalfInstalled/x86_64/stable"),
        node::link("lib/flatpak/app/org.example.Removed/current", "x86_64/stable"),
        node::file("lib/flatpak/app/README", "not an app\n"),
        node::dir("lib/flatpak/runtime/org.gnome.Platform/x86_64/45"),
        node::dir("lib/flatpak/runtime/org.gnome.Platform/x86_64/46"),
        node::dir("lib/flatpak/runtime/org.gnome.Platform/i386/46"),
        node::file("lib/flatpak/runtime/org.gnome.Platform/README", "not an architecture\n"),
        node::dir("lib/flatpak/runtime/org.gnome.Platform.Locale/x86_64/46"),
        node::dir("lib/flatpak/runtime/org.gnome.Sdk.Debug/x86_64/46"),
        node::dir("lib/flatpak/runtime/org.freedesktop.Platform.GL.default/x86_64/23.08"),
        node::file("lib/pacman/local/ALPM_DB_VERSION", "9\n"),
        node::file("lib/pacman/local/bash-5.2.026-2/desc", "%NAME%\nbash\n"),
        node::file("lib/pacman/local/glibc-2.39-1/desc", "%NAME%\nglibc\n"),
        node::file("lib/pacman/local/linux-6.8.1.arch1-1/desc", "%NAME%\nlinux\n"),
        node::dir("lib/pacman/sync"),
        node::dir("db/xbps/pkgdb-backup"),
        node::file("db/xbps/pkgdb-0.38.plist", systemFixture("pkgdb-0.38.plist")),
    };
}

// Stands in for the Nix store tool: notes each call and lists four paths,
// after `delay` seconds where one is given.
class NixStoreStandIn {
public:
    explicit NixStoreStandIn(std::string_view delay = "0") {
        const std::string script = "#!/bin/sh\n"
                                   "sleep " +
                                   std::string(delay) +
                                   "\n"
                                   "echo \"$*\" >> '" +
                                   log() + "'\n" +
                                   "[ \"$*\" = '--query --requisites /run/current-system' ] || exit 1\n"
                                   "printf '%s\\n' /nix/store/a-glibc /nix/store/b-bash /nix/store/c-coreutils "
                                   "/nix/store/d-nixos-system\n";
        tools_.write("bin/nix-store", script, 0755);
    }
    std::string path() const { return tools_.at("bin") + ":/usr/bin:/bin"; }
    std::string log() const { return tools_.at("calls"); }
    std::string calls() const { return readWholeFile(log()); }
    void forgetCalls() const { std::remove(log().c_str()); }

private:
    TempDir tools_;
};

const std::string store_query = "--query --requisites /run/current-system\n";

SandboxResult runWithPackages(const Tree& var, const Tree& run, const ProgramOptions& options,
                              bool needs_cache = false) {
    return runSandboxed(
        0,
        [&] {
            if (needs_cache) requireKnownOwners();
            mountTree("/var", var);
            mountTree("/run", run);
            return std::string();
        },
        options);
}

struct PackagesCase {
    const char* what;
    Tree var;
    bool nix;
    const char* shown; // none: the run fails with `error`
    const char* error = nullptr;
};

Tree withEntries(Tree tree, const Tree& more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

TEST(SandboxedPackages, CountsOfEveryPackageManagerOnOneLine) {
    const PackagesCase cases[] = {
        {"no package manager", {}, false, ""},
        {"every package manager, Nix first", everyDatabase(), true, " Nix: 4 Flatpak: 6 Dpkg: 3 Pacman: 3 Xbps: 2"},
        {"empty databases count nothing",
         {node::file("lib/dpkg/status", ""), node::dir("lib/flatpak/app/org.mozilla.firefox/current"),
          node::dir("lib/pacman/local"), node::dir("db/xbps/pkgdb-backup"), node::file("db/xbps/xbps.conf", "")},
         false,
         ""},
        {"a pacman database with only its version file",
         {node::file("lib/dpkg/status", systemFixture("dpkg-status")),
          node::file("lib/pacman/local/ALPM_DB_VERSION", "9\n")},
         false,
         " Dpkg: 3"},
        {"a file among the Flatpak runtimes ends the run",
         withEntries(everyDatabase(), {node::file("lib/flatpak/runtime/stray", "")}), true, nullptr, "NotDir"},
        {"a dpkg status that is a folder ends the run", {node::dir("lib/dpkg/status")}, false, nullptr, "IsDir"},
    };
    TempDir home;
    writeConfig(home, {{"packages", "Packages"}});
    const NixStoreStandIn nix_store;
    ProgramOptions options = sandboxOptions(home);
    options.env["PATH"] = nix_store.path();
    for (const PackagesCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxResult result = runWithPackages(c.var, c.nix ? runningNixSystem() : Tree{}, options);
        ASSERT_SANDBOX_RAN(result);
        if (c.error)
            expectError(result.run, c.error);
        else
            expectRun(result.run, screen({unspacedLine("Packages", c.shown)}));
    }
}

// Which listed entries of `path` come with no type.
std::string entriesWithoutType(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) throw std::runtime_error("opendir " + path + ": " + std::strerror(errno));
    std::string untyped;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_UNKNOWN) untyped += std::string(untyped.empty() ? "" : " ") + entry->d_name;
    ::closedir(dir);
    return untyped;
}

// ext4 made without filetype, like XFS with ftype=0 and some network file
// systems, lists every entry as DT_UNKNOWN: the types are looked up, and a
// link still counts as a link.
TEST(SandboxedPackages, AFileSystemThatListsNoEntryTypesCountsAsAnyOther) {
    const Tree var = withEntries(everyDatabase(), {
                                                      node::link("lib/flatpak/app/org.example.Alias", "org.mozilla.firefox"),
                                                      node::link("lib/flatpak/runtime/org.gnome.Platform/arm", "x86_64"),
                                                  });
    const TempDir images;
    const std::string image = images.write("var.ext4", "");
    TempDir home;
    writeConfig(home, {{"packages", "Packages"}});
    const ProgramOptions options = sandboxOptions(home);
    for (const bool typeless : {false, true}) {
        SCOPED_TRACE(typeless ? "ext4 without filetype" : "tmpfs");
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/run", {});
                if (!typeless) {
                    mountTree("/var", var);
                    return std::string();
                }
                // mkfs.ext4 is often in a folder only root's PATH holds.
                runTool({"env", "PATH=/usr/sbin:/sbin:/usr/bin:/bin", "mkfs.ext4", "-q", "-F", "-O", "^filetype", image,
                         "8M"});
                runTool({"mount", "-o", "loop,nosuid,nodev", image, "/var"});
                writeTree("/var", var);
                for (const char* folder : {"/var/lib/flatpak/app", "/var/db/xbps"})
                    if (entriesWithoutType(folder).empty())
                        throw std::runtime_error(std::string(folder) + " on the image lists entry types");
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", " Flatpak: 6 Dpkg: 3 Pacman: 3 Xbps: 2")}));
    }
}

// An overlay's merged folder shows the entries of both its layers, and its
// link count need not count the subfolders of both: here each runtime's
// folder holds an architecture of each layer, and both are counted.
TEST(SandboxedPackages, AnOverlayCountsTheArchitecturesOfBothLayers) {
    const Tree upper = {
        node::dir("lib/flatpak/runtime/org.freedesktop.Platform.GL.default/i386/23.08"),
        node::dir("lib/flatpak/runtime/org.gnome.Platform/aarch64/46"),
    };
    TempDir home;
    writeConfig(home, {{"packages", "Packages"}});
    const SandboxResult result = runSandboxed(
        0,
        [&] {
            mountTree("/run", {});
            writeTree("/run/lower", everyDatabase());
            writeTree("/run/upper", upper);
            runTool({"mkdir", "/run/work"});
            runTool({"mount", "-t", "overlay", "-o", "lowerdir=/run/lower,upperdir=/run/upper,workdir=/run/work",
                     "kestrion-fixture", "/var"});
            return std::string();
        },
        sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", " Flatpak: 8 Dpkg: 3 Pacman: 3 Xbps: 2")}));
}

// BLAKE3 of `text` by the b3sum tool, as lowercase hexadecimal.
std::string b3sum(std::string_view text) {
    TempDir dir;
    const std::string path = dir.write("text", text);
    std::FILE* pipe = ::popen(("b3sum --no-names '" + path + "'").c_str(), "r");
    if (!pipe) return "";
    char digits[65] = {};
    const std::size_t n = std::fread(digits, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digits, n);
}

class SandboxedNix : public testing::Test {
protected:
    void SetUp() override {
        writeConfig(home, {{"packages", "Packages"}});
        options = sandboxOptions(home);
        options.env["PATH"] = nix_store.path();
        hash = b3sum(system_path);
        ASSERT_EQ(hash.size(), 64u) << "b3sum is needed (scripts/install-deps installs it)";
    }

    SandboxResult run(bool running_system = true) const {
        return runWithPackages({}, running_system ? runningNixSystem() : Tree{}, options, true);
    }
    std::string cacheFile() const { return home.at(".cache/kestrion/nix/nix_cache"); }
    bool cacheExists() const {
        struct stat st {};
        return ::stat(cacheFile().c_str(), &st) == 0;
    }

    TempDir home;
    NixStoreStandIn nix_store;
    ProgramOptions options;
    std::string hash; // of the running system's store path
};

TEST_F(SandboxedNix, FirstRunAsksTheStoreAndCachesTheSecondReadsTheCache) {
    const SandboxResult first = run();
    ASSERT_SANDBOX_RAN(first);
    expectRun(first.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(nix_store.calls(), store_query);
    EXPECT_EQ(readWholeFile(cacheFile()), hash + "\n4");

    const SandboxResult second = run();
    ASSERT_SANDBOX_RAN(second);
    expectRun(second.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(nix_store.calls(), store_query) << "the second run asked the store again";
    EXPECT_EQ(readWholeFile(cacheFile()), hash + "\n4");
}

struct CacheCase {
    const char* what;
    std::string cache;
    const char* shown;
    bool asks_store; // and then caches its count of 4
};

TEST_F(SandboxedNix, ACachedCountHoldsOnlyUnderTheRunningSystemsHash) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    std::string upper_hash = hash;
    std::transform(upper_hash.begin(), upper_hash.end(), upper_hash.begin(), ::toupper);
    const CacheCase cases[] = {
        {"the system's hash and a count", hash + "\n42", " Nix: 42", false},
        {"lines after the count", hash + "\n42\n7\n", " Nix: 42", false},
        {"the hash and no count line", hash, " Nix: 4", true},
        {"a carriage return after the hash", hash + "\r\n42", " Nix: 4", true},
        {"the hash in capitals", upper_hash + "\n42", " Nix: 4", true},
        {"another system's hash", b3sum("/nix/store/x-nixos-system-old") + "\n42", " Nix: 4", true},
        {"an empty file", "", " Nix: 4", true},
        {"a count that is no number", hash + "\nabc", " Nix: 4", true},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(".cache/kestrion/nix/nix_cache", c.cache);
        nix_store.forgetCalls();
        const SandboxResult result = run();
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", c.shown)}));
        EXPECT_EQ(nix_store.calls(), c.asks_store ? store_query : "");
        EXPECT_EQ(readWholeFile(cacheFile()), c.asks_store ? hash + "\n4" : c.cache);
    }
}

TEST_F(SandboxedNix, WithoutARunningSystemNothingIsAskedOrCached) {
    const SandboxResult result = run(false);
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", "")}));
    EXPECT_EQ(nix_store.calls(), "");
    EXPECT_FALSE(cacheExists());
}

TEST_F(SandboxedNix, AMissingStoreToolCountsAndCachesZero) {
    options.env["PATH"] = "/usr/bin:/bin";
    const SandboxResult result = run();
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", "")}));
    EXPECT_EQ(readWholeFile(cacheFile()), hash + "\n0");
}

// A store that never answers is given the child's ten seconds: then the count
// is dropped as any failed count is, nothing is cached, and nothing it
// started is left running.
TEST_F(SandboxedNix, AStoreThatNeverAnswersCountsNothingAndCachesNothing) {
    const Subreaper subreaper;
    const NixStoreStandIn hanging_store("120");
    options.env["PATH"] = hanging_store.path();
    const auto started = std::chrono::steady_clock::now();
    const SandboxResult result = run();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", "")}));
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(12));
    EXPECT_FALSE(cacheExists());
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
    EXPECT_FALSE(descendantsLeft()) << "a process of the store query outlived the run";
}

// The names in a folder, sorted.
std::string folderEntries(const std::string& path) {
    std::vector<std::string> names = listDirectory(path);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += name + " ";
    return joined;
}

// A cache that cannot be replaced stays as it was, whole, with nothing beside
// it; the fresh count is shown all the same. Looked at from inside the
// sandbox, where the fixture mounts are.
TEST_F(SandboxedNix, ACacheThatCannotBeReplacedIsLeftWhole) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const std::string old_cache = b3sum("/nix/store/x-nixos-system-old") + "\n42";
    const std::string folder = home.at(".cache/kestrion/nix");
    struct FailureCase {
        const char* what;
        std::function<void()> cover; // makes the cache folder fail its writes
    };
    const FailureCase cases[] = {
        {"a file system that is full",
         [&] {
             // One page, taken by the old cache: the new file is made, its write fails.
             if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) throw Refused("tmpfs refused");
             home.write(".cache/kestrion/nix/nix_cache", old_cache);
         }},
        {"a folder that cannot be written",
         [&] {
             if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                 throw Refused("read-only bind mount refused");
         }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(".cache/kestrion/nix/nix_cache", old_cache);
        nix_store.forgetCalls();
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountNixSystemForTheCache();
                c.cover();
                return std::string();
            },
            options, [&] { return folderEntries(folder) + "| " + readWholeFile(folder + "/nix_cache"); });
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
        EXPECT_EQ(nix_store.calls(), store_query);
        EXPECT_EQ(result.after, "nix_cache | " + old_cache);
    }
}

// The account that plants links and owns homes in the cases below: a user
// other than root, who must not be able to steer a root run's writes.
constexpr uid_t other_user = 65534;

// Hands `path` itself (a link as a link) to `other_user`: false where the test
// may not, as in a user namespace of its own.
bool giveToOtherUser(const std::string& path) { return ::lchown(path.c_str(), other_user, other_user) == 0; }

#define REQUIRE_ROOT()                                                                                                 \
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand files to another user"

// A root run meets folders and links that another user made on the way to
// its cache folder: it counts, and neither reads nor writes anything there.
TEST_F(SandboxedNix, AFolderChainAnotherUserCanSteerIsNotCachedIn) {
    REQUIRE_ROOT();
    struct PlantedCase {
        const char* what;
        // Plants the trap with `secret` as the folder to be written into;
        // sets the cache location in `env`.
        std::function<bool(const TempDir& shared, const std::string& secret, ProgramOptions& run)> plant;
    };
    const PlantedCase cases[] = {
        {"another user's folder in a shared folder, holding a link to root's folder",
         [](const TempDir& shared, const std::string& secret, ProgramOptions& run) {
             run.env["XDG_CACHE_HOME"] = shared.path();
             return giveToOtherUser(shared.mkdir("kestrion")) &&
                    giveToOtherUser(shared.symlink(secret, "kestrion/nix"));
         }},
        {"another user's link in a shared folder",
         [](const TempDir& shared, const std::string& secret, ProgramOptions& run) {
             run.env["XDG_CACHE_HOME"] = shared.path();
             return giveToOtherUser(shared.symlink(secret, "kestrion"));
         }},
        {"another user's home, its cache folder a link to a folder only root may enter",
         [](const TempDir& shared, const std::string& secret, ProgramOptions& run) {
             writeConfig(shared, {{"packages", "Packages"}});
             run.env["HOME"] = shared.path();
             run.env.erase("XDG_CACHE_HOME");
             return giveToOtherUser(shared.symlink(secret, ".cache/kestrion")) && giveToOtherUser(shared.path());
         }},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared;
        TempDir secret;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        ASSERT_EQ(::chmod(secret.path().c_str(), 0700), 0);
        ProgramOptions run_options = options;
        if (!c.plant(shared, secret.path(), run_options)) GTEST_SKIP() << "cannot hand files to another user";
        const SandboxResult result = runWithPackages({}, runningNixSystem(), run_options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
        EXPECT_EQ(nix_store.calls(), store_query);
        nix_store.forgetCalls();
        EXPECT_EQ(folderEntries(secret.path()), "") << "written through another user's link";
    }
}

// The other side of the rule: a link of the user's own, as to a cache on
// another disk, is followed, and so is any link outside a shared folder.
TEST_F(SandboxedNix, TheUsersOwnLinkToAnotherFolderIsFollowed) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    TempDir disk;
    home.symlink(disk.path(), ".cache");
    const SandboxResult result = run();
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(readWholeFile(disk.at("kestrion/nix/nix_cache")), hash + "\n4");
}

// sudo that keeps the user's HOME: root makes no folder there that the user
// could then not write, and caches nothing there.
TEST_F(SandboxedNix, ARootRunCreatesNothingInAnotherUsersHome) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    REQUIRE_ROOT();
    for (const bool through_xdg : {false, true}) {
        SCOPED_TRACE(through_xdg ? "XDG_CACHE_HOME in the home" : "HOME");
        TempDir user_home;
        writeConfig(user_home, {{"packages", "Packages"}});
        ProgramOptions run_options = options;
        if (through_xdg) {
            run_options.env["XDG_CACHE_HOME"] = user_home.at(".cache");
        } else {
            run_options.env["HOME"] = user_home.path();
            run_options.env.erase("XDG_CACHE_HOME");
        }
        if (!giveToOtherUser(user_home.path())) GTEST_SKIP() << "cannot hand files to another user";
        for (int round = 0; round < 2; ++round) {
            const SandboxResult result = runWithPackages({}, runningNixSystem(), run_options);
            ASSERT_SANDBOX_RAN(result);
            expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
        }
        EXPECT_EQ(nix_store.calls(), store_query + store_query) << "nothing cached, each run counts";
        nix_store.forgetCalls();
        EXPECT_EQ(folderEntries(user_home.path()), ".config ");
    }
}

// The cache file is the user's alone whatever the umask, and one that another
// user could have written (theirs, or writable by a group or others) is not
// trusted: a forged count of the right hash is counted afresh and replaced.
TEST_F(SandboxedNix, ACacheOthersCouldWriteIsCountedAfreshAndReplaced) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const std::string forged = hash + "\n31337";
    struct TrustCase {
        const char* what;
        unsigned mode; // of the planted cache; 0: none planted
        bool theirs;   // the planted cache belongs to another user
    };
    const TrustCase cases[] = {
        {"no cache under umask 000", 0, false},
        {"a forged cache of mode 0666", 0666, false},
        {"a forged cache of mode 0620", 0620, false},
        {"a forged cache of another user's", 0644, true},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(cacheFile().c_str());
        if (c.mode) {
            const std::string file = home.write(".cache/kestrion/nix/nix_cache", forged);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            if (c.theirs && ::chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot hand files to another user";
        }
        nix_store.forgetCalls();
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountNixSystemForTheCache();
                ::umask(0);
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
        EXPECT_EQ(nix_store.calls(), store_query);
        EXPECT_EQ(readWholeFile(cacheFile()), hash + "\n4");
        struct stat st {};
        ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// A folder on the way that another user may write without the sticky bit
// lets them rename a forged cache over the user's: nothing there is read or
// written. A folder of the user's own primary group that the group may write
// (Fedora's and Ubuntu's private groups, umask 002) keeps its cache.
TEST_F(SandboxedNix, AFolderOthersMayWriteIsNotCachedIn) {
    REQUIRE_ROOT();
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct FolderCase {
        const char* what;
        unsigned mode;
        gid_t group;
        bool kept;
    };
    const FolderCase cases[] = {
        {"root's folder of mode 0777, not sticky", 0777, 0, false},
        {"a folder another group may write", 0775, 65534, false},
        {"a folder another group may write, sticky", 01775, 65534, true},
        {"a folder of root's own group that it may write", 0775, 0, true},
        {"a folder everyone may write, sticky", 01777, 0, true},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared;
        ASSERT_EQ(::chown(shared.path().c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(shared.path().c_str(), c.mode), 0);
        const std::string planted = shared.write("kestrion/nix/nix_cache", hash + "\n31337");
        ASSERT_EQ(::chmod(planted.c_str(), 0600), 0);
        ProgramOptions run_options = options;
        run_options.env["XDG_CACHE_HOME"] = shared.path();
        nix_store.forgetCalls();
        const SandboxResult result = runWithPackages({}, runningNixSystem(), run_options, true);
        ASSERT_SANDBOX_RAN(result);
        // A kept cache is the user's own: its count is taken.
        expectRun(result.run, screen({unspacedLine("Packages", c.kept ? " Nix: 31337" : " Nix: 4")}));
        EXPECT_EQ(nix_store.calls(), c.kept ? "" : store_query);
        EXPECT_EQ(readWholeFile(planted), hash + "\n31337") << "written into an untrusted folder";
    }
}

// A HOME that is empty or relative names no user's own folder (a run as root
// in /etc, a user in a shared checkout): nothing is cached, and the working
// folder stays as it was. A relative XDG_CACHE_HOME is ignored.
TEST_F(SandboxedNix, AnEmptyOrRelativeHomeCachesNothingInTheWorkingFolder) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct HomeCase {
        const char* what;
        std::optional<std::string> home; // none: the test's home
        std::optional<std::string> xdg_cache_home;
        bool cached_in_home;
    };
    const HomeCase cases[] = {
        {"HOME=", "", std::nullopt, false},
        {"HOME=rel", "rel", std::nullopt, false},
        {"HOME=rel and XDG_CACHE_HOME=rel", "rel", "rel", false},
        {"XDG_CACHE_HOME=rel", std::nullopt, "rel", true},
    };
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home.at(".cache"));
        TempDir working;
        ProgramOptions run_options = options;
        run_options.cwd = working.path();
        if (c.home) run_options.env["HOME"] = *c.home;
        if (c.xdg_cache_home)
            run_options.env["XDG_CACHE_HOME"] = *c.xdg_cache_home;
        else
            run_options.env.erase("XDG_CACHE_HOME");
        nix_store.forgetCalls();
        const SandboxResult result = runWithPackages({}, runningNixSystem(), run_options, true);
        ASSERT_SANDBOX_RAN(result);
        EXPECT_EQ(result.run.exit_status, 0) << result.run.err;
        EXPECT_EQ(result.run.err, "");
        EXPECT_EQ(nix_store.calls(), store_query);
        EXPECT_EQ(listDirectory(working.path()), std::vector<std::string>{});
        EXPECT_EQ(cacheExists(), c.cached_in_home);
    }
}

// The cache's format is at most 85 bytes; a file larger than a few KiB is not
// a cache, however it begins, and is never read whole.
TEST_F(SandboxedNix, ALargeCacheFileIsCountedAfreshAndReplaced) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct LargeCase {
        const char* what;
        std::string contents;
        std::uint64_t size; // the file is cut or stretched (sparse) to this
        const char* shown;
    };
    const std::string cached = hash + "\n42\n";
    const LargeCase cases[] = {
        {"a file of the largest size read", cached, 4096, " Nix: 42"},
        {"one byte more", cached, 4097, " Nix: 4"},
        {"a sparse file of 64 GiB", cached, std::uint64_t{64} << 30, " Nix: 4"},
    };
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = home.write(".cache/kestrion/nix/nix_cache", c.contents);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.size)), 0);
        nix_store.forgetCalls();
        const SandboxResult result = run();
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", c.shown)}));
        const bool fresh = std::string_view(c.shown) == " Nix: 4";
        EXPECT_EQ(nix_store.calls(), fresh ? store_query : "");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), fresh ? hash.size() + 2 : c.size);
    }
}

// A cache file that is a link is not used, whatever it names: the link is
// not followed, so no device it names is ever opened, and the fresh count
// takes its place.
TEST_F(SandboxedNix, ACacheFileThatIsALinkIsNotOpened) {
    TempDir devices;
    const std::string target = devices.at("null");
    home.symlink(target, ".cache/kestrion/nix/nix_cache");
    int watch = -1;
    const SandboxResult result = runSandboxed(
        0,
        [&] {
            mountNixSystemForTheCache();
            // A tmpfs of its own, where a device node may be made and opened.
            if (::mount("tmpfs", devices.path().c_str(), "tmpfs", 0, "mode=0755") != 0) throw Refused("tmpfs refused");
            if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) throw Refused("mknod refused");
            watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watch < 0 || ::inotify_add_watch(watch, target.c_str(), IN_OPEN) < 0) throw Refused("inotify refused");
            return std::string();
        },
        options,
        [&] {
            alignas(inotify_event) char events[4096];
            return std::string(::read(watch, events, sizeof events) > 0 ? "opened" : "not opened");
        });
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(result.after, "not opened");
    struct stat st {};
    ASSERT_EQ(::lstat(cacheFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readWholeFile(cacheFile()), hash + "\n4");

    // A link to a cache of the right hash is not used either.
    const std::string elsewhere = devices.write("nix_cache", hash + "\n42");
    std::remove(cacheFile().c_str());
    home.symlink(elsewhere, ".cache/kestrion/nix/nix_cache");
    const SandboxResult second = run();
    ASSERT_SANDBOX_RAN(second);
    expectRun(second.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(readWholeFile(elsewhere), hash + "\n42");
}

// Terminals opened together start their runs together: 64 runs, each in a
// mount namespace of its own, share one home and find no cache. Each must
// count right whether it asks the store or reads what another wrote, and the
// cache must end whole with nothing beside it. The second Packages line of
// each run reads the cache while others may be writing it.
TEST(SandboxedNixCache, SixtyFourRunsAtOnceShareOneWholeCache) {
    constexpr std::size_t run_count = 64;
    TempDir home;
    writeConfig(home, {{"packages", "Packages"}, {"packages", "Packages"}});
    const NixStoreStandIn nix_store("0.2");
    ProgramOptions options = sandboxOptions(home);
    options.env["PATH"] = nix_store.path();

    // Every sandbox says when it is ready, then waits for its byte through
    // the gate, which all get at once, so that all programs start together.
    int ready[2], gate[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const SandboxSetup setup = [&] {
        mountTree("/var", {});
        mountTree("/run", runningNixSystem());
        if (::write(ready[1], "r", 1) != 1) throw std::runtime_error("ready pipe");
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        requireKnownOwners();
        return std::string();
    };
    std::vector<StartedSandbox> started;
    for (std::size_t i = 0; i < run_count; ++i) started.push_back(startSandboxed(0, setup, options));
    // A sandbox refused never reports ready; give up waiting after a while.
    std::size_t ready_count = 0;
    pollfd waiting{ready[0], POLLIN, 0};
    while (ready_count < run_count && (::poll(&waiting, 1, 10000) > 0)) {
        char byte;
        if (::read(ready[0], &byte, 1) == 1) ++ready_count;
    }
    const std::string bytes(run_count, 'g');
    ASSERT_EQ(::write(gate[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // A child blocked on a full report pipe waits only for its own turn here.
    std::vector<SandboxResult> results;
    for (const StartedSandbox& sandbox : started) results.push_back(collectSandboxed(sandbox));
    ::close(gate[0]);
    ::close(gate[1]);
    ::close(ready[0]);
    ::close(ready[1]);

    for (const SandboxResult& result : results) {
        ASSERT_SANDBOX_RAN(result);
    }
    EXPECT_EQ(ready_count, run_count);
    for (const SandboxResult& result : results)
        expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4"), unspacedLine("Packages", " Nix: 4")}));
    // Each run asks the store at most once: its second line always finds a
    // whole cache, its own or another's, never an empty one in the making.
    const std::string calls = nix_store.calls();
    EXPECT_NE(calls, "");
    EXPECT_LE(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')), run_count);
    const std::string hash = b3sum(system_path);
    ASSERT_EQ(hash.size(), 64u);
    const std::string folder = home.at(".cache/kestrion/nix");
    EXPECT_EQ(readWholeFile(folder + "/nix_cache"), hash + "\n4");
    EXPECT_EQ(folderEntries(folder), "nix_cache ");
}

// The slow modules start ahead of their turn, yet the error reported is the
// first in module order, and every child is waited for whatever ends the run:
// the test adopts orphans as subreaper, so one left behind would show.
TEST(SandboxedRunOrder, TheFirstFailureInModuleOrderIsReportedAndNoChildIsLeft) {
    const Subreaper subreaper;
    struct OrderCase {
        const char* what;
        std::vector<ModuleChoice> modules;
        Tree var;
        const char* error;
        bool cpu_fails_it = true; // the error is the fixture cpuinfo's
    };
    const Tree dpkg_folder = {node::dir("lib/dpkg/status")};
    const OrderCase cases[] = {
        {"a failing cpu before a slow count that succeeds",
         {{"cpu", "C"}, {"packages", "P"}},
         everyDatabase(),
         "InvalidCharacter"},
        {"a failing cpu before a count that fails", {{"cpu", "C"}, {"packages", "P"}}, dpkg_folder, "InvalidCharacter"},
        {"a failing count before a failing cpu", {{"packages", "P"}, {"cpu", "C"}}, dpkg_folder, "IsDir", false},
        {"a failing cpu after the count, a slow shell still running",
         {{"packages", "P"}, {"cpu", "C"}, {"shell", "S"}},
         everyDatabase(),
         "InvalidCharacter"},
    };
    LeftOutCases left_out;
    TempDir home;
    const std::string slow_shell = home.write("bin/slowsh", "#!/bin/sh\nsleep 0.3\necho 'slowsh 1.0'\n", 0755);
    const NixStoreStandIn slow_nix_store("0.1");
    ProgramOptions options = sandboxOptions(home);
    options.env["PATH"] = slow_nix_store.path();
    options.env["SHELL"] = slow_shell;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cpu_fails_it && left_out.needsCpuinfoFixture(c.what)) continue;
        writeConfig(home, c.modules);
        std::remove(home.at(".cache/kestrion/nix/nix_cache").c_str()); // so that the store is asked every time
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/var", c.var);
                mountTree("/run", runningNixSystem());
                // A clock line that is not a number, and no cpufreq folder to read instead.
                bindMount(systemFixturePath("cpuinfo-bad-mhz"), "/proc/cpuinfo");
                mountTree("/sys/devices/system/cpu", {node::file("online", "0-7\n"), node::dir("cpu0")});
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectError(result.run, c.error);
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of the run is left";
        EXPECT_EQ(errno, ECHILD);
    }
    if (!subreaper) GTEST_SKIP() << subreaper_refused << (left_out.empty() ? "" : "; and " + left_out.reason());
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

} // namespace
