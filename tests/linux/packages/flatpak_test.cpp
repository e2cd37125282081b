#include "linux/packages/flatpak.hpp"

#include "linux/packages/tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Node = TreeNode;

struct Case {
    std::string_view name;
    std::initializer_list<Node> tree;
    Expected<std::uint64_t> count;
};

TEST(FlatpakTest, AppsCountOnlyDirectoriesWithAUsableCurrent) {
    const Case cases[] = {
        {"empty", {}, 0},
        {"current directory", {{Node::dir, "org.a/current"}}, 1},
        {"current links to the active deployment",
         {{Node::dir, "org.a/x86_64/stable/active"}, {Node::link, "org.a/current", "x86_64/stable/active"}},
         1},
        {"no current", {{Node::dir, "org.a/x86_64/stable"}}, 0},
        {"dangling current", {{Node::link, "org.a/current", "x86_64/stable/gone"}}, 0},
        {"current is a file", {{Node::file, "org.a/current"}}, 0},
        {"entries that are not directories are skipped",
         {{Node::dir, "org.a/current"}, {Node::file, "org.b"}, {Node::link, "org.c", "org.a"}},
         1},
        {"several apps",
         {{Node::dir, "org.a/current"}, {Node::dir, "org.b/current"}, {Node::dir, "org.c/x86_64"}},
         2},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        buildTree(dir, "app", c.tree);
        EXPECT_EQ(countFlatpakApps(dir.at("app/").c_str()), c.count) << c.name;
    }
}

TEST(FlatpakTest, RuntimesCountBranchesOfEveryArchitecture) {
    const Case cases[] = {
        {"empty", {}, 0},
        {"two architectures of two branches",
         {{Node::dir, "org.x.Platform/x86_64/stable"},
          {Node::dir, "org.x.Platform/x86_64/23.08"},
          {Node::dir, "org.x.Platform/aarch64/stable"},
          {Node::dir, "org.x.Platform/aarch64/23.08"}},
         4},
        {"locale and debug extensions are skipped unopened",
         {{Node::dir, "org.x.Platform.Locale/x86_64/stable"},
          {Node::dir, "org.x.Sdk.Debug/x86_64/stable"},
          {Node::file, "org.y.Locale"},
          {Node::link, "org.z.Debug", "nowhere"}},
         0},
        {"the suffixes are case-sensitive", {{Node::dir, "org.x.Platform.locale/x86_64/stable"}}, 1},
        {"every entry of an architecture counts",
         {{Node::dir, "org.x.Platform/x86_64/stable"},
          {Node::file, "org.x.Platform/x86_64/file"},
          {Node::link, "org.x.Platform/x86_64/dangling", "nowhere"}},
         3},
        {"non-directories inside a runtime are skipped",
         {{Node::dir, "org.x.Platform/x86_64/stable"},
          {Node::file, "org.x.Platform/README"},
          {Node::link, "org.x.Platform/arm", "x86_64"}},
         1},
        {"a runtime reached through a link is listed",
         {{Node::dir, "store/x86_64/stable"}, {Node::link, "org.x.Platform", "store"}},
         2},
        {"a file among the runtimes fails", {{Node::file, "org.x.Platform"}}, fail(Error::NotDir)},
        {"a dangling runtime link fails", {{Node::link, "org.x.Platform", "nowhere"}}, fail(Error::FileNotFound)},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        buildTree(dir, "runtime", c.tree);
        EXPECT_EQ(countFlatpakRuntimes(dir.at("runtime/").c_str()), c.count) << c.name;
    }
}

TEST(FlatpakTest, PackagesAddAppsAndRuntimesAndPassErrorsOn) {
    const TempDir dir;
    buildTree(dir, "app", {{Node::dir, "org.a/current"}, {Node::dir, "org.b/current"}});
    buildTree(dir, "runtime", {{Node::dir, "org.x.Platform/x86_64/stable"}});
    EXPECT_EQ(countFlatpakPackages(dir.at("app/").c_str(), dir.at("runtime/").c_str()), 3u);
    EXPECT_EQ(countFlatpakPackages(dir.at("app/").c_str(), dir.at("missing/").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countFlatpakPackages(dir.at("missing/").c_str(), dir.at("runtime/").c_str()), fail(Error::FileNotFound));
}

TEST(FlatpakTest, AnUnreadableAppDirectoryFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const TempDir dir;
    buildTree(dir, "app", {{Node::dir, "org.a/current"}});
    ASSERT_EQ(::chmod(dir.at("app/org.a").c_str(), 0), 0);
    EXPECT_EQ(countFlatpakApps(dir.at("app/").c_str()), fail(Error::AccessDenied));
}

} // namespace
