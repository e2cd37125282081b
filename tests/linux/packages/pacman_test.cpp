/*
 * Checks that countPacmanPackages counts the folders of a database and not the plain version file,
 * and that a missing folder or a file in its place comes back as an error and not as zero.
 */
#include "linux/packages/pacman.hpp"

#include "linux/packages/tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using Node = TreeNode;

TEST(PacmanTest, CountsPackageDirectoriesBesideTheVersionFile) {
    struct Case {
        std::string_view name;
        std::initializer_list<Node> tree;
        std::uint64_t count;
    };
    // Writing "bash-5.2.026-2/desc" makes the package's folder as well, so the two desc files
    // stand for two packages.
    const Case cases[] = {
        {"database",
         {{Node::file, "ALPM_DB_VERSION", "9\n"},
          {Node::file, "bash-5.2.026-2/desc"},
          {Node::file, "glibc-2.39-1/desc"}},
         2},
        {"only the version file", {{Node::file, "ALPM_DB_VERSION", "9\n"}}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        buildTree(dir, "local", c.tree);
        EXPECT_EQ(countPacmanPackages(dir.at("local").c_str()), c.count) << c.name;
    }
}

TEST(PacmanTest, PassesErrorsOn) {
    const TempDir dir;
    EXPECT_EQ(countPacmanPackages(dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countPacmanPackages(dir.write("file", "").c_str()), fail(Error::NotDir));
}

} // namespace
