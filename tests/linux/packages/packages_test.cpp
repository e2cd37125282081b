/*
 * Checks how the counts of five package managers become one line of text, and which troubles count
 * as zero and which fail the whole call. FixtureSystem lays out small databases in a temporary
 * tree and keeps their paths for getPackagesInfo, so that a test can spoil one path or file and
 * watch the line change. Its Nix path does not exist; tests that want Nix point nix_system at a
 * FakeNix.
 */
#include "linux/packages/packages.hpp"

#include "linux/packages/test_env.hpp"
#include "linux/packages/tree.hpp"
#include "support/emulator.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using Node = TreeNode;

class PackagesTest : public TrackedTest {};

TEST_F(PackagesTest, TextShowsCountsAboveZeroInFixedOrder) {
    struct Case {
        PackageCounts counts;
        std::string_view text;
    };
    // A zero count drops its label too, and a pair brings its own leading space, so no counts at
    // all give an empty text. The order runs from Nix to Xbps whatever the sizes.
    const Case cases[] = {
        {{}, ""},
        {{.flatpak = 12, .dpkg = 2034}, " Flatpak: 12 Dpkg: 2034"},
        {{.nix = 1, .flatpak = 2, .dpkg = 3, .pacman = 4, .xbps = 5}, " Nix: 1 Flatpak: 2 Dpkg: 3 Pacman: 4 Xbps: 5"},
        {{.xbps = 1}, " Xbps: 1"},
        {{.flatpak = 18446744073709551615u}, " Flatpak: 18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatPackageCounts(allocator, c.counts), c.text);
}

// Every database of the fixture system in one temporary tree.
struct FixtureSystem {
    TempDir dir;
    PackagePaths paths;

    FixtureSystem() {
        // Both apps count, but of the two runtimes below only one does, as org.x.Platform.Locale
        // adds nothing: 2 + 1 gives "Flatpak: 3".
        buildTree(dir, "flatpak/app", {{Node::dir, "org.a/current"}, {Node::dir, "org.b/current"}});
        buildTree(dir, "flatpak/runtime",
                  {{Node::dir, "org.x.Platform/x86_64/stable"}, {Node::dir, "org.x.Platform.Locale/x86_64/stable"}});
        dir.write("dpkg/status", "Package: a\n\nPackage: b\n\nPackage: c\n\n");
        // ALPM_DB_VERSION is a plain file and no package, so this database counts 1.
        buildTree(dir, "pacman/local", {{Node::file, "ALPM_DB_VERSION"}, {Node::dir, "bash-5.2-1"}});
        dir.write("xbps/pkgdb-0.38.plist", "<string>installed</string><string>installed</string>");
        strings[0] = dir.at("flatpak/app/");
        strings[1] = dir.at("flatpak/runtime/");
        strings[2] = dir.at("no-nix-system");
        strings[3] = dir.at("dpkg/status");
        strings[4] = dir.at("pacman/local");
        strings[5] = dir.at("xbps/");
        // The pointers go in by position, so the strings must follow the order of the fields in
        // PackagePaths. They are taken only now because assigning to a string can move its text.
        paths = {strings[0].c_str(), strings[1].c_str(), strings[2].c_str(),
                 strings[3].c_str(), strings[4].c_str(), strings[5].c_str()};
    }

    // Owns the text that paths points into. Changing a string, or copying the struct, would leave
    // paths pointing at the wrong or freed text.
    std::string strings[6];
};

TEST_F(PackagesTest, CountsEveryDatabaseOfAFixtureSystem) {
    const FixtureSystem system;
    EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");
}

TEST_F(PackagesTest, MissingDatabasesCountZero) {
    const TempDir dir;
    const std::string missing = dir.at("missing");
    const PackagePaths nothing{missing.c_str(), missing.c_str(), missing.c_str(),
                               missing.c_str(), missing.c_str(), missing.c_str()};
    EXPECT_EQ(getPackagesInfo(allocator, nothing).value(), "");

    // The two apps are still there, but without the runtime folder the Flatpak part vanishes from
    // the line altogether.
    FixtureSystem system;
    system.paths.flatpak_runtimes = missing.c_str();
    EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Dpkg: 3 Pacman: 1 Xbps: 2")
        << "apps without a runtime directory count nothing";
}

// A missing database counts zero, but one of the wrong kind fails the call: a plain file among the
// runtimes is NotDir, a folder in place of the dpkg status file is IsDir, and a file in place of
// the xbps folder is NotDir.
TEST_F(PackagesTest, OtherErrorsFailTheModule) {
    {
        FixtureSystem system;
        system.dir.write("flatpak/runtime/org.y.Platform", "");
        EXPECT_EQ(getPackagesInfo(allocator, system.paths), fail(Error::NotDir));
    }
    {
        FixtureSystem system;
        system.paths.dpkg_status = system.paths.pacman_local;
        EXPECT_EQ(getPackagesInfo(allocator, system.paths), fail(Error::IsDir));
    }
    {
        FixtureSystem system;
        system.paths.xbps_db = system.paths.dpkg_status;
        EXPECT_EQ(getPackagesInfo(allocator, system.paths), fail(Error::NotDir));
    }
}

TEST_F(PackagesTest, NixComesFirstAndAnyNixErrorCountsZero) {
    const FakeNix nix;
    FixtureSystem system;
    // systemPath() returns a temporary string, so it is kept here for as long as nix_system points
    // into it.
    const std::string nix_system = nix.systemPath();
    system.paths.nix_system = nix_system.c_str();
    EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Nix: 3 Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");

    // A bad or missing cache never makes the count fail.
    nix.writeCache(nix.hash() + "\nnot a number");
    EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Nix: 3 Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");
    {
        const ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
        const ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Nix: 3 Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");
    }
    // A query that prints no number leaves Nix out, and is no error either.
    nix.dir.write("requisites", "");
    // The calls before left a valid count of 3 in the cache; without this the next call would be a
    // hit and never reach the query.
    nix.writeCache("");
    // The fake's bin folder comes first on PATH, so this wc is found before the system's. Its
    // output "none" cannot be parsed as a number.
    nix.dir.write("bin/wc", "#!/bin/sh\necho none\n", 0755);
    EXPECT_EQ(getPackagesInfo(allocator, system.paths).value(), " Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");
}

TEST_F(PackagesTest, AllocationFailureLeaksNothing) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const FakeNix nix;
    // The cached 41 differs from the fresh count of 3, so the text below also shows that the cache
    // was used.
    nix.writeCache(nix.hash() + "\n41");
    FixtureSystem system;
    const std::string nix_system = nix.systemPath();
    system.paths.nix_system = nix_system.c_str();
    walkAllocationFailures([&](Allocator a) {
        EXPECT_EQ(getPackagesInfo(a, system.paths).value(), " Nix: 41 Flatpak: 3 Dpkg: 3 Pacman: 1 Xbps: 2");
    });
}

} // namespace
