/*
 * Builds small flatpak trees in temporary folders and checks the counts of apps, of runtimes and
 * of both together. An app counts when its `current` leads to a directory; a runtime counts once
 * for each entry of each of its architectures. Trees whose folders may not be read or searched are
 * counted in child processes run as root, once with the capabilities that override permission bits
 * and once without, and the results come back as strings. The last test counts while another
 * process keeps removing and remaking some of the entries.
 */
#include "linux/packages/flatpak.hpp"

#include "linux/packages/tree.hpp"
#include "support/capabilities.hpp"
#include "support/namespace_child.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <csignal>
#include <optional>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using Node = TreeNode;

// One tree and the count, or the error, it must give. `tree` only refers to an array that lives as
// long as the table it is written in, so a Case must not be copied out to outlive that table.
struct Case {
    std::string_view name;
    std::initializer_list<Node> tree;
    Expected<std::uint64_t> count;
};

TEST(FlatpakTest, AppsCountOnlyDirectoriesWithAUsableCurrent) {
    // A link named `current` is followed, from the app's own folder, and must end at a directory.
    // A link in place of an app's folder is not: org.c leads to org.a, which is usable, and still
    // only org.a counts.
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
        // A new folder for each case, so no entry of one tree is counted in the next.
        const TempDir dir;
        buildTree(dir, "app", c.tree);
        EXPECT_EQ(countFlatpakApps(dir.at("app/").c_str()), c.count) << c.name;
    }
}

TEST(FlatpakTest, RuntimesCountBranchesOfEveryArchitecture) {
    // Unlike an app, a runtime may be a link: store and the link to it count one branch each,
    // giving 2. A file in place of a runtime is an error, while a file inside one is passed over.
    // The Locale and Debug names are dropped before they are opened: otherwise the file
    // org.y.Locale would fail with NotDir and the dangling org.z.Debug with FileNotFound.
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
    // Many apps are counted on a thread of their own beside the runtimes.
    for (const int apps : {2, 150}) {
        SCOPED_TRACE(std::to_string(apps) + " apps");
        const TempDir dir;
        for (int i = 0; i < apps; ++i) dir.mkdir("app/org.app" + std::to_string(i) + "/current");
        buildTree(dir, "runtime", {{Node::dir, "org.x.Platform/x86_64/stable"}});
        // One good runtime beside a stray file: the error must win over what was already counted.
        buildTree(dir, "stray", {{Node::dir, "org.x.Platform/x86_64/stable"}, {Node::file, "README"}});
        const std::string app_dir = dir.at("app/");
        // One for each app and 1 for the single runtime, so 3 and 151. Below, an error in either
        // half replaces the whole sum, even when the other half could be counted.
        EXPECT_EQ(countFlatpakPackages(app_dir.c_str(), dir.at("runtime/").c_str()), apps + 1u);
        EXPECT_EQ(countFlatpakPackages(app_dir.c_str(), dir.at("missing/").c_str()), fail(Error::FileNotFound));
        EXPECT_EQ(countFlatpakPackages(app_dir.c_str(), dir.at("stray/").c_str()), fail(Error::NotDir));
        EXPECT_EQ(countFlatpakPackages(dir.at("missing/").c_str(), dir.at("runtime/").c_str()),
                  fail(Error::FileNotFound));
    }
}

// Runs `count()` in a child as root, with or without the capabilities to
// read and search every folder, and returns the count or its error's name;
// "skipped" where such a child cannot be made.
std::string countAs(bool reads_every_folder, Expected<std::uint64_t> (*count)(const char*), const std::string& dir) {
    // Runs in the child, so the capabilities dropped here are still there for the test's own
    // process and for the next call.
    const auto counted = [&]() -> std::optional<std::string> {
        if (::geteuid() != 0) return std::nullopt;
        // Both must go, as either one alone lets a process read and search folders against their
        // mode bits. The child stays user 0 and so still owns the folders that root made, but now
        // the owner's bits apply to it.
        if (!reads_every_folder && !dropCapabilities({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE})) return std::nullopt;
        const Expected<std::uint64_t> found = count(dir.c_str());
        return found ? std::to_string(*found) : std::string(errorName(found.error()));
    };
    return runInNamespaces(0, counted).value_or("skipped");
}

std::string appsCountAs(bool reads_every_folder, const std::string& app_dir) {
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // countAs() takes.
    return countAs(reads_every_folder, [](const char* dir) { return countFlatpakApps(dir); }, app_dir);
}

TEST(FlatpakTest, AppsCountTheSameWhetherOrNotEveryFolderMayBeRead) {
    struct ModeCase {
        const char* what;
        std::initializer_list<Node> tree;
        const char* folder; // chmod'ed to `mode`
        mode_t mode;
        std::string with_right;    // a process that may read every folder
        std::string without_right; // one that may not
    };
    // Without the right, an app folder must be readable: modes 0 and 0111 both give AccessDenied.
    // Mode 0444 lets it be read, but `current` cannot be looked up in it, so the app counts as 0
    // and is no error. The same goes for a `current` of mode 0. With the right, the mode changes
    // nothing.
    const ModeCase cases[] = {
        {"usable and unusable apps", {{Node::dir, "org.a/current"}, {Node::dir, "org.b/x86_64"}}, "org.b", 0755, "1",
         "1"},
        {"a current linked to an active deployment",
         {{Node::dir, "org.a/x86_64/stable/active"}, {Node::link, "org.a/current", "x86_64/stable/active"}}, "org.a",
         0755, "1", "1"},
        {"a dangling current", {{Node::link, "org.a/current", "gone"}}, "org.a", 0755, "0", "0"},
        {"a current that is a file", {{Node::file, "org.a/current"}}, "org.a", 0755, "0", "0"},
        {"an app folder that may not be read", {{Node::dir, "org.a/current"}}, "org.a", 0, "1", "AccessDenied"},
        {"an app folder that may be searched, not read", {{Node::dir, "org.a/current"}}, "org.a", 0111, "1",
         "AccessDenied"},
        {"an app folder that may be read, not searched", {{Node::dir, "org.a/current"}}, "org.a", 0444, "1", "0"},
        {"a current that may not be read", {{Node::dir, "org.a/current"}}, "org.a/current", 0, "1", "0"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        buildTree(dir, "app", c.tree);
        // Done only after the tree is built, because a closed folder could not be filled.
        ASSERT_EQ(::chmod(dir.at("app/" + std::string(c.folder)).c_str(), c.mode), 0);
        const std::string with_right = appsCountAs(true, dir.at("app/"));
        // Leaves the whole test, not just this case: what the child lacks here it would lack in
        // every case.
        if (with_right == "skipped") GTEST_SKIP() << "needs root, and the right to drop capabilities";
        EXPECT_EQ(with_right, c.with_right);
        EXPECT_EQ(appsCountAs(false, dir.at("app/")), c.without_right);
    }
}

// A runtime built for one architecture holds only that folder, and where it
// is this machine's architecture the count can be taken without listing the
// runtime's folder. These are the cases where that shortcut would go wrong.
TEST(FlatpakTest, RuntimesOfOneArchitectureCountAsTheirListingSays) {
    // Where the machine's architecture has no name here, x86_64 stands in, so the trees can still
    // be built.
    const std::string own(flatpak_architecture.empty() ? "x86_64" : flatpak_architecture);
    // Always differs from `own`, whichever of the two names that is.
    const std::string other = own == "i386" ? "x86_64" : "i386";
    struct ModeCase {
        const char* what;
        std::vector<std::pair<Node::Kind, std::string>> tree; // below org.x.Platform/; links lead to store/
        // Either empty, for the runtime's own folder, or a path that starts with a slash, since it
        // is appended to the folder's name as it stands.
        std::string folder;                                   // below org.x.Platform, chmod'ed to `mode`
        mode_t mode;
        std::string with_right;
        std::string without_right;
    };
    // Looking up `own` by name would go wrong in several of these. As a link it leads to the three
    // entries of store, yet only the other architecture's one branch may count. With two
    // architectures it would find 1 of 2. In a folder of mode 0111 the lookup would succeed and
    // give 1, where a listing is refused, so AccessDenied is expected.
    const ModeCase cases[] = {
        {"this machine's architecture with files and links beside it",
         {{Node::dir, own + "/stable"}, {Node::dir, own + "/beta"}, {Node::file, "README"}, {Node::link, "alias"}}, "",
         0755, "2", "2"},
        {"another architecture alone", {{Node::dir, other + "/stable"}, {Node::file, other + "/README"}}, "", 0755,
         "2", "2"},
        {"this machine's architecture as a link beside another",
         {{Node::link, own}, {Node::dir, other + "/stable"}}, "", 0755, "1", "1"},
        {"this machine's architecture as a file beside another", {{Node::file, own}, {Node::dir, other + "/stable"}},
         "", 0755, "1", "1"},
        {"two architectures", {{Node::dir, own + "/stable"}, {Node::dir, other + "/stable"}}, "", 0755, "2", "2"},
        {"an empty architecture", {{Node::dir, own}}, "", 0755, "0", "0"},
        {"a runtime folder that may be searched, not read", {{Node::dir, own + "/stable"}}, "", 0111, "1",
         "AccessDenied"},
        {"a runtime folder that may be read, not searched", {{Node::dir, own + "/stable"}}, "", 0444, "1",
         "AccessDenied"},
        {"an architecture that may not be read", {{Node::dir, own + "/stable"}}, "/" + own, 0, "1", "AccessDenied"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        // Where the tree's links lead: three entries, none of them an
        // architecture of this runtime.
        buildTree(dir, "store", {{Node::dir, "stable"}, {Node::dir, "beta"}, {Node::file, "README"}});
        // Made even if a case's tree adds little to it, as it is the folder that is chmod'ed
        // below. store lies beside runtime and is never counted as a runtime itself.
        dir.mkdir("runtime/org.x.Platform");
        for (const auto& [kind, path] : c.tree) {
            const std::string at = "runtime/org.x.Platform/" + path;
            if (kind == Node::dir) dir.mkdir(at);
            if (kind == Node::file) dir.write(at, "");
            if (kind == Node::link) dir.symlink(dir.at("store"), at);
        }
        ASSERT_EQ(::chmod(dir.at("runtime/org.x.Platform" + c.folder).c_str(), c.mode), 0);
        const auto runtimes = [](const char* runtime_dir) { return countFlatpakRuntimes(runtime_dir); };
        const std::string with_right = countAs(true, runtimes, dir.at("runtime/"));
        if (with_right == "skipped") GTEST_SKIP() << "needs root, and the right to drop capabilities";
        EXPECT_EQ(with_right, c.with_right);
        EXPECT_EQ(countAs(false, runtimes, dir.at("runtime/")), c.without_right);
    }
}

TEST(FlatpakTest, AnUnreadableAppDirectoryFails) {
    // The counterpart for ordinary users of the mode 0 case above, which needs root. It runs in
    // this process, without a child.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const TempDir dir;
    buildTree(dir, "app", {{Node::dir, "org.a/current"}});
    ASSERT_EQ(::chmod(dir.at("app/org.a").c_str(), 0), 0);
    EXPECT_EQ(countFlatpakApps(dir.at("app/").c_str()), fail(Error::AccessDenied));
}

// A process that removes the apps and runtimes `entries` (paths relative to
// `root`, below app/ or runtime/) and makes them again, folder by folder,
// until it is killed, as `flatpak uninstall` and `flatpak install` would. The
// paths are made before the fork, so that the child only makes system calls.
class Churn {
public:
    Churn(const std::string& root, const std::vector<std::string>& entries) {
        std::vector<std::string> paths; // outermost first
        for (const std::string& entry : entries) {
            // The search starts past the first slash, so app/ and runtime/ themselves are never
            // listed and never removed. For runtime/org.x/x86_64/stable this adds org.x and then
            // x86_64, and the full path follows after the loop.
            for (std::size_t slash = entry.find('/'); (slash = entry.find('/', slash + 1)) != std::string::npos;)
                paths.push_back(root + "/" + entry.substr(0, slash));
            paths.push_back(root + "/" + entry);
        }
        pid_ = ::fork();
        // The parent returns here, also when fork() failed and pid_ is -1. The child has 0 and
        // goes on into a loop it never leaves, so it runs nothing of the test.
        if (pid_ != 0) return;
        for (;;) {
            // Innermost first, since rmdir() removes only empty folders; the loop after it goes
            // the other way, since mkdir() needs the parent.
            for (auto path = paths.rbegin(); path != paths.rend(); ++path) ::rmdir(path->c_str());
            for (const std::string& path : paths) ::mkdir(path.c_str(), 0755);
        }
    }
    // A copy would kill and wait for the same child a second time.
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;
    ~Churn() {
        // After a failed fork pid_ is -1, and kill() with -1 would signal every process this one
        // may signal. Waiting after the kill makes sure the child is gone before its folders are
        // cleared away.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Counts many times and returns the first count that is an error or below
// `at_least`, or "held" where none is.
std::string countsWhileChurning(const std::string& app_dir, const std::string& runtime_dir, std::uint64_t at_least) {
    // One count may miss the moment an entry vanishes between being listed and being opened; many
    // rounds make it likely to be met.
    for (int round = 0; round < 300; ++round) {
        const Expected<std::uint64_t> count = countFlatpakPackages(app_dir.c_str(), runtime_dir.c_str());
        if (!count) return std::string(errorName(count.error()));
        // Only too few is wrong. Entries being churned may or may not be seen, so a count above
        // the limit is as good as one at it.
        if (*count < at_least) return std::to_string(*count);
    }
    return "held";
}

TEST(FlatpakTest, EntriesRemovedDuringACountAreSkippedAndTheOthersCounted) {
    const TempDir dir;
    constexpr int kept = 40;
    constexpr int churned = 40;
    std::vector<std::string> churning;
    for (int i = 0; i < kept + churned; ++i) {
        const std::string app = "app/org.app" + std::to_string(i) + "/current";
        const std::string runtime = "runtime/org.runtime" + std::to_string(i) + "/x86_64/stable";
        dir.mkdir(app);
        dir.mkdir(runtime);
        // The first 40 apps and runtimes are left alone, the other 40 of each are handed to the
        // child.
        if (i >= kept) churning.insert(churning.end(), {app, runtime});
    }
    // Declared after `dir`, so it is destroyed first: the child stops before the folder it works
    // in is removed.
    const Churn churn(dir.path(), churning);
    ASSERT_TRUE(churn.started());
    // Each kept app and runtime counts 1.
    EXPECT_EQ(countsWhileChurning(dir.at("app/"), dir.at("runtime/"), 2 * kept), "held") << "as root";
    const std::optional<std::string> without_right = runInNamespaces(0, [&]() -> std::optional<std::string> {
        if (::geteuid() != 0 || !dropCapabilities({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE})) return std::nullopt;
        return countsWhileChurning(dir.at("app/"), dir.at("runtime/"), 2 * kept);
    });
    // Empty where the child could not be made or could not drop its rights; this half is then left
    // out without failing the test.
    if (without_right) {
        EXPECT_EQ(*without_right, "held") << "without the right to read every folder";
    }
}

} // namespace
