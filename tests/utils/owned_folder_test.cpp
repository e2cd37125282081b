/*
 * Walks paths and checks how each walk ends: at the folder, at the deepest existing one with the
 * rest missing, at a place another user could tamper with, or with an error. openOwnedFolder gives
 * back an object with that outcome, and makeDirectories carries on from a missing one, updating
 * the same object. The trees are built in temporary folders, and descriptors are compared with
 * paths by inode, since several spellings can lead to one folder. Tests that hand files to another
 * user need root.
 */
#include "utils/owned_folder.hpp"

#include "support/emulator.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OwnedFolderTest : public TrackedTest {};

using Reached = OwnedFolder::Reached;

// The inode a descriptor names, to tell which folder a walk reached.
ino_t inodeOf(int fd) {
    // Inode numbers tell folders apart only within one file system, so this suits folders that sit
    // in the same TempDir.
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_ino;
}
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

TEST_F(OwnedFolderTest, AWalkReachesTheFolderThroughTheUsersOwnLinks) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const TempDir dir;
    dir.mkdir("disk/cache");
    dir.mkdir("home");
    dir.symlink(dir.at("disk"), "home/absolute");
    dir.symlink("../disk/./cache", "home/relative");
    dir.symlink("relative", "home/chained");
    const std::string target = dir.at("disk/cache");
    // Each spelling must end at disk/cache. For example, home/chained/ leads to relative, then to
    // ../disk/./cache, where the .. counts from home, the folder that holds the link.
    for (const std::string& path : {target, dir.at("home/absolute/cache"), dir.at("home/relative"),
                                    dir.at("home/chained/"), dir.path() + "//home/./relative"}) {
        SCOPED_TRACE(path);
        Expected<OwnedFolder> folder = openOwnedFolder(allocator, path);
        ASSERT_TRUE(folder.has_value()) << errorName(folder.error());
        ASSERT_EQ(folder->reached, Reached::folder);
        EXPECT_EQ(inodeOf(folder->fd.get()), inodeOf(target));
    }
}

TEST_F(OwnedFolderTest, MissingFoldersAreMadeOnlyOnTheWayOfThePathItself) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const TempDir dir;
    dir.mkdir("home");
    Expected<OwnedFolder> folder = openOwnedFolder(allocator, dir.at("home/.cache/kestrion/nix"));
    ASSERT_TRUE(folder.has_value());
    ASSERT_EQ(folder->reached, Reached::missing);
    // The walk stops at home, the last folder that exists. The descriptor stands for home and rest
    // is what is still to be made below it.
    EXPECT_EQ(folder->rest, ".cache/kestrion/nix");
    EXPECT_EQ(inodeOf(folder->fd.get()), inodeOf(dir.at("home")));
    // A fixed mask makes the mode check below independent of the environment: 022 leaves 0755
    // whole, while 077 would cut it to 0700.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(makeDirectories(*folder, 0755).has_value());
    ::umask(old_mask);
    ASSERT_EQ(folder->reached, Reached::folder);
    EXPECT_EQ(inodeOf(folder->fd.get()), inodeOf(dir.at("home/.cache/kestrion/nix")));
    struct stat st {};
    // The folders on the way get the requested mode too, not just the last one.
    ASSERT_EQ(::stat(dir.at("home/.cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The missing target of a dangling link is not made: FileNotFound.
    dir.symlink(dir.at("nowhere"), "home/dangling");
    EXPECT_EQ(openOwnedFolder(allocator, dir.at("home/dangling/nix")), fail(Error::FileNotFound));
}

TEST_F(OwnedFolderTest, WhatIsNoFolderEndsTheWalkWithItsError) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const TempDir dir;
    dir.write("file", "x");
    // A link to itself never resolves, so the walk has to give up with an error of its own.
    dir.symlink("loop", "loop");
    dir.symlink("file", "to-file");
    EXPECT_EQ(openOwnedFolder(allocator, dir.at("file/nix")), fail(Error::NotDir));
    EXPECT_EQ(openOwnedFolder(allocator, dir.at("to-file/nix")), fail(Error::NotDir));
    EXPECT_EQ(openOwnedFolder(allocator, dir.at("loop/nix")), fail(Error::SymLinkLoop));
    // A single name of 5000 characters is beyond what Linux takes for a name (255) and for a path
    // (4096).
    EXPECT_EQ(openOwnedFolder(allocator, std::string(5000, 'a')), fail(Error::NameTooLong));
}

// What only root may set up: folders and links of another user.
class OwnedFolderAsRootTest : public OwnedFolderTest {
protected:
    // A skip in SetUp keeps the test body from running, so the ownership changes are not tried
    // without root.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can hand files to another user";
    }
    static constexpr uid_t other_user = 65534;
    // lchown changes the link itself; chown would follow it and give away the target instead. A
    // failed ASSERT_EQ returns from this helper only, not from the calling test.
    static void give(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), other_user, other_user), 0); }
};

TEST_F(OwnedFolderAsRootTest, AnotherUsersFolderOrLinkInASharedFolderIsUntrusted) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const TempDir dir;
    const std::string shared = dir.mkdir("shared");
    // Sticky and writable by all, like /tmp: anyone may add an entry, so who owns the entry
    // matters.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    dir.mkdir("target/nix");
    give(dir.mkdir("shared/theirs"));
    give(dir.symlink(dir.at("target"), "shared/their-link"));
    dir.symlink(dir.at("target"), "shared/my-link");
    give(dir.symlink(dir.at("target"), "shared/theirs/link"));
    struct Case {
        std::string path;
        Reached reached;
    };
    // Another user's folder stops the walk both as its end and on the way to something below it.
    // The two links share a target, so only their owner makes their-link/nix untrusted and
    // my-link/nix a folder.
    const Case cases[] = {
        {dir.at("shared/theirs"), Reached::untrusted},         {dir.at("shared/theirs/new/nix"), Reached::untrusted},
        {dir.at("shared/their-link/nix"), Reached::untrusted}, {dir.at("shared/my-link/nix"), Reached::folder},
        {dir.at("shared/mine/nix"), Reached::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Expected<OwnedFolder> folder = openOwnedFolder(allocator, c.path);
        ASSERT_TRUE(folder.has_value()) << errorName(folder.error());
        EXPECT_EQ(folder->reached, c.reached);
        // An untrusted outcome carries no descriptor, so a caller has nothing to work through; the
        // other two outcomes hold an open one.
        EXPECT_EQ(folder->fd.get() >= 0, c.reached != Reached::untrusted);
    }

    // Outside a shared folder, a link is followed whoever owns it, but what
    // it leads to must still be root's (or the user's).
    const std::string plain = dir.mkdir("plain");
    give(dir.symlink(dir.at("target"), "plain/link"));
    Expected<OwnedFolder> through = openOwnedFolder(allocator, plain + "/link/nix");
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(through->reached, Reached::folder);

    // A folder that another user puts in place while the walk makes the
    // chain meets the same check; here it is put there between the walk that
    // found it missing and the making.
    Expected<OwnedFolder> missing = openOwnedFolder(allocator, dir.at("made/theirs/nix"));
    ASSERT_TRUE(missing.has_value());
    ASSERT_EQ(missing->reached, Reached::missing);
    give(dir.mkdir("made/theirs"));
    // The call succeeds because meeting another user's folder is an outcome, not an error. The
    // walk passes made, which is root's, stops at theirs, and makes no nix inside it.
    ASSERT_TRUE(makeDirectories(*missing, 0755).has_value());
    EXPECT_EQ(missing->reached, Reached::untrusted);
    EXPECT_FALSE(std::filesystem::exists(dir.at("made/theirs/nix")));
}

// A folder that another user may write lets them rename what is in it,
// whoever owns the folder: it is trusted only where it is sticky, or where
// only the user's own primary group may write it.
TEST_F(OwnedFolderAsRootTest, AFolderOthersMayWriteIsUntrustedUnlessStickyOrOfTheUsersOwnGroup) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    struct Case {
        unsigned mode;
        gid_t group;
        Reached reached;
    };
    const gid_t own = ::getegid();
    const gid_t other = own == 65534 ? 65533 : 65534;
    // A write bit for others is refused for either group, as in 0757 and 0707. A write bit for the
    // group depends on which group it is, so 0775 passes with own and fails with other. The sticky
    // bit lets 01777 and 01775 through.
    const Case cases[] = {
        {0755, other, Reached::folder},    {0777, own, Reached::untrusted},   {0757, own, Reached::untrusted},
        {0775, other, Reached::untrusted}, {0775, own, Reached::folder},      {0770, own, Reached::folder},
        {01777, own, Reached::folder},     {01775, other, Reached::folder},   {0707, other, Reached::untrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " of group " << c.group);
        const TempDir dir;
        const std::string folder = dir.mkdir("folder");
        dir.mkdir("folder/nix");
        ASSERT_EQ(::chown(folder.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // The mode under test is on the parent of the requested folder, so this shows that folders
        // on the way are judged too.
        Expected<OwnedFolder> walked = openOwnedFolder(allocator, folder + "/nix");
        ASSERT_TRUE(walked.has_value()) << errorName(walked.error());
        EXPECT_EQ(walked->reached, c.reached);
    }
}

TEST_F(OwnedFolderTest, AllocationFailureLeaksNothing) {
    const TempDir dir;
    dir.mkdir("a");
    dir.symlink("a", "link");
    EXPECT_GT(walkAllocationFailures([&](Allocator a) {
                  // Clears what an earlier run of this callback made, so that b and c are missing
                  // again and makeDirectories has work to do.
                  std::filesystem::remove_all(dir.at("a/b"));
                  Expected<OwnedFolder> folder = openOwnedFolder(a, dir.at("link/b/c"));
                  ASSERT_TRUE(folder.has_value());
                  ASSERT_TRUE(makeDirectories(*folder, 0755).has_value());
                  EXPECT_EQ(folder->reached, Reached::folder);
              }),
              0u);
}

} // namespace
