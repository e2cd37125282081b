// Runs of the whole program where a file-size limit, or a file that is not a
// regular file, meets the files it writes and reads: each must end with its
// summary or one error, never a signal, a wait or a file left behind.
#include "sandboxed/nix_system.hpp"
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/descendants.hpp"
#include "support/emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Far beyond any run here, and short of hanging the suite when one waits.
constexpr std::chrono::seconds time_limit(12);

// Stands in for the Nix store tool, listing four paths and writing nothing:
// under a file-size limit of 0 a note of the call would end the tool itself.
class QuietNixStore {
public:
    QuietNixStore() {
        tools_.write("bin/nix-store", "#!/bin/sh\nprintf '%s\\n' a b c d\n", 0755);
    }
    std::string path() const { return tools_.at("bin") + ":/usr/bin:/bin"; }

private:
    TempDir tools_;
};

// The names in a folder, sorted, each followed by a space; "-" for no folder.
std::string folderEntries(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "-";
    std::vector<std::string> names = listDirectory(path);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += name + " ";
    return joined;
}

// What a FIFO, a device or a folder is put where a file is expected.
enum class Kind { fifo, zero, folder };

// Puts `kind` at `relative` in the home, its folders made as needed.
void place(const TempDir& home, const std::string& relative, Kind kind) {
    home.write(relative, "");
    const std::string path = home.at(relative);
    std::remove(path.c_str());
    if (kind == Kind::fifo && ::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
    if (kind == Kind::zero) home.symlink("/dev/zero", relative);
    if (kind == Kind::folder) home.mkdir(relative);
}

class SandboxedFileLimits : public testing::Test {
protected:
    void SetUp() override {
        options = sandboxOptions(home);
        options.env["PATH"] = nix_store.path();
        options.time_limit = time_limit;
    }

    // A run on a NixOS machine, under a file-size limit when one is given;
    // hands back the cache folder's entries as the program left them.
    SandboxResult run(std::optional<rlim_t> file_size_limit = std::nullopt) const {
        return runSandboxed(
            0,
            [&] {
                mountNixSystemForTheCache();
                if (file_size_limit) {
                    const rlimit limit{*file_size_limit, *file_size_limit};
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit RLIMIT_FSIZE");
                }
                return std::string();
            },
            options, [&] { return folderEntries(cacheFolder()); });
    }
    std::string cacheFolder() const { return home.at(".cache/kestrion/nix"); }
    std::string cacheFile() const { return cacheFolder() + "/nix_cache"; }

    TempDir home;
    QuietNixStore nix_store;
    ProgramOptions options;
};

// Writing the summary into a file past the limit is the write error the
// program names for standard output; what went before it stays written.
TEST_F(SandboxedFileLimits, AFileSizeLimitOnTheSummaryIsAWriteError) {
    writeConfig(home, {{"os", "OS"}, {"kernel", "Kernel"}, {"cpu", "Cpu"}});
    options.terminal_columns.reset();
    options.stdout_file = home.at("summary");
    const SandboxResult result = run(100);
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, "", "error: WriteFailed\n", 1);
    EXPECT_EQ(readWholeFile(options.stdout_file).size(), 100u);
}

// A fresh Nix count that cannot be cached is shown all the same, and the
// temporary file goes; the slow shell started beside it, in a group of its
// own, does not outlive the run.
TEST_F(SandboxedFileLimits, AFileSizeLimitOnTheCacheKeepsNothingAndLeavesNothing) {
    const Subreaper subreaper;
    writeConfig(home, {{"packages", "Packages"}, {"shell", "Shell"}});
    options.env["SHELL"] = home.write("bin/slowsh", "#!/bin/sh\nsleep 0.3\necho 'slowsh 1.0'\n", 0755);
    struct LimitCase {
        rlim_t limit;
        const char* shown;
        const char* left; // in the cache folder
    };
    // The cache file is 66 bytes: a limit of 100 lets it be written.
    const LimitCase cases[] = {{0, " Nix: 4", ""}, {100, " Nix: 4", "nix_cache "}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE("a file-size limit of " + std::to_string(c.limit));
        std::remove(home.at(".cache/kestrion/nix/nix_cache").c_str());
        const SandboxResult result = run(c.limit);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({unspacedLine("Packages", c.shown), plainLine("Shell", "slowsh 1.0")}));
        EXPECT_EQ(result.after, c.left);
        if (subreaper) {
            EXPECT_FALSE(descendantsLeft()) << "a child of the run outlived it";
        }
    }
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
}

// A FIFO, a device or a folder where the configuration, the picture or the
// cache is expected: the run waits on none of them. A FIFO or a device
// reports a size of 0, so each is read as an empty file is; a folder is
// IsDir.
TEST(SandboxedNamedFiles, NoNamedFileIsWaitedFor) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    const std::string config = ".config/kestrion/config.json";
    const std::string cache = ".cache/kestrion/nix/nix_cache";
    // The picture is empty, so every row starts with the 5 blanks that separate it from the text.
    auto beside_empty_picture = [](const std::string& lines) {
        std::string rows;
        for (std::size_t at = 0, end; at < lines.size(); at = end + 1) {
            end = std::min(lines.find('\n', at), lines.size());
            rows += "     " + lines.substr(at, end + 1 - at);
        }
        return rows;
    };
    const std::string nix_shown = beside_empty_picture(screen({unspacedLine("Packages", " Nix: 4")}));
    struct NamedFileCase {
        const char* what;
        const char* path; // of the three, the one that is no plain file
        Kind kind;
        std::string out; // empty: the run fails with `error`
        const char* error;
    };
    const NamedFileCase cases[] = {
        {"a configuration FIFO without a writer", "config", Kind::fifo, "", "UnexpectedEndOfInput"},
        {"a configuration that is /dev/zero", "config", Kind::zero, "", "UnexpectedEndOfInput"},
        {"a picture FIFO without a writer", "picture", Kind::fifo, nix_shown, nullptr},
        {"a picture that is /dev/zero", "picture", Kind::zero, nix_shown, nullptr},
        {"a picture that is a folder", "picture", Kind::folder, "", "IsDir"},
        {"a cache FIFO without a writer", "cache", Kind::fifo, nix_shown, nullptr},
        {"a cache that is /dev/zero", "cache", Kind::zero, nix_shown, nullptr},
        {"a cache that is a folder", "cache", Kind::folder, nix_shown, nullptr},
    };
    const QuietNixStore nix_store;
    for (const NamedFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir home;
        const std::string_view path = c.path;
        home.write("picture", "");
        home.write(config, "{\"ascii_abs_path\": \"" + home.at("picture") +
                               "\", \"modules\": [{\"type\": \"packages\", \"key\": \"Packages\", "
                               "\"key_color\": \"" + std::string(key_color) + "\"}]}");
        place(home, path == "config" ? config : path == "picture" ? "picture" : cache, c.kind);
        ProgramOptions options = sandboxOptions(home);
        options.env["PATH"] = nix_store.path();
        options.time_limit = time_limit;
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                if (path != "config") requireKnownOwners();
                mountTree("/var", {});
                mountTree("/run", runningNixSystem());
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        if (c.error)
            expectError(result.run, c.error);
        else
            expectRun(result.run, c.out);
        // A fresh count takes the place of what stood in for the cache.
        if (path == "cache" && c.kind != Kind::folder) {
            struct stat st {};
            ASSERT_EQ(::lstat(home.at(cache).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(readWholeFile(home.at(cache)).ends_with("\n4"));
        }
        EXPECT_EQ(folderEntries(home.at(".cache/kestrion/nix")), path == "config" ? "-" : "nix_cache ");
    }
}

// Makes a file, or a link or folder, in the cache folder, last changed
// `age` seconds ago.
void makeAged(const TempDir& home, const std::string& name, std::string_view kind, int age) {
    const std::string relative = ".cache/kestrion/nix/" + name;
    if (kind == "file") home.write(relative, "hash\n1");
    if (kind == "link") home.symlink(home.write("elsewhere/" + name, "not the cache's"), relative);
    if (kind == "folder") home.mkdir(relative);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{now.tv_sec - age, 0}, {now.tv_sec - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, home.at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A run that writes the cache removes the temporary files of runs ended
// before their rename, once they are a minute old, and nothing else: not a
// younger one, which another run may still be writing, nor a name of
// another form, nor a link or a folder of the temporary form.
TEST_F(SandboxedFileLimits, AWriteOfTheCacheRemovesOldTemporaryFilesOnly) {
    SKIP_UNLESS_ROOT_IS_THE_MACHINES();
    writeConfig(home, {{"packages", "Packages"}});
    struct Leftover {
        const char* name;
        const char* kind;
        int age;
        bool removed;
    };
    const Leftover leftovers[] = {
        {"nix_cache.4242.1234567890123", "file", 3600, true},
        {"nix_cache.1.2", "file", 61 + 1, true},
        {"nix_cache.4243.1234567890124", "file", 5, false},
        {"nix_cache.4244.1", "link", 3600, false},
        {"nix_cache.4245.1", "folder", 3600, false},
        {"nix_cache.4246", "file", 3600, false},
        {"nix_cache.4246.1.2", "file", 3600, false},
        {"nix_cache.x.1", "file", 3600, false},
        {"nix_cache.-1.1", "file", 3600, false},
        {"nix_cache.1.", "file", 3600, false},
        {"nix_cache..1", "file", 3600, false},
        {"nix_cache_old.1.1", "file", 3600, false},
        {"notes.1.1", "file", 3600, false},
    };
    std::vector<std::string> kept = {"nix_cache"};
    for (const Leftover& leftover : leftovers) {
        makeAged(home, leftover.name, leftover.kind, leftover.age);
        if (!leftover.removed) kept.push_back(leftover.name);
    }
    std::sort(kept.begin(), kept.end());
    std::string expected;
    for (const std::string& name : kept) expected += name + " ";

    const SandboxResult result = run();
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({unspacedLine("Packages", " Nix: 4")}));
    EXPECT_EQ(result.after, expected);
    EXPECT_EQ(readWholeFile(home.at("elsewhere/nix_cache.4244.1")), "not the cache's");
}

} // namespace
