/*
 * Finds out by trying what the surroundings let a test observe. Each probe runs once, on its first
 * call, and keeps its answer in a function-local static, so later changes in the process do not
 * alter it. Those that must change limits or the user do so in a forked child and bring the answer
 * back as its exit status. LeftOutCases gathers two of the answers into the text of a skip, while
 * Subreaper holds a role of the whole process from construction to destruction.
 */
#include "support/emulator.hpp"

#include "support/descendants.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool spawnReportsExecFailure() {
    static const bool reports = [] {
        char program[] = "/nonexistent/kestrion-emulator-probe";
        char* argv[] = {program, nullptr};
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
        if (rc != 0) return rc == ENOENT;
        int status = 0;
        // A spawn that returned 0 left a child behind; it is reaped so that a later wait for any
        // child does not come upon it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }();
    return reports;
}

namespace {

// The status of `child` once it has ended.
int waitFor(pid_t child) {
    int status = 0;
    // Without the retry after a signal, the caller would read the initial 0 as a normal exit with
    // status 0.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

bool stackLimitReachesTheSystem() {
    static const bool reaches = [] {
        // Tried in a child because a lowered hard limit cannot be raised again without privilege,
        // and the test process must keep its own.
        const pid_t pid = ::fork();
        if (pid < 0) return true; // cannot tell: the test runs and reports what it sees
        if (pid == 0) {
            constexpr rlim_t bytes = 1'234'944;
            const struct rlimit limit {bytes, bytes};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(0);
            std::ifstream limits("/proc/self/limits");
            std::string line;
            // Only a stack line without the number counts as a no; a missing file or line exits 0,
            // which is a yes.
            while (std::getline(limits, line))
                if (line.starts_with("Max stack size"))
                    ::_exit(line.find(std::to_string(bytes)) != std::string::npos ? 0 : 1);
            ::_exit(0);
        }
        const int status = waitFor(pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return reaches;
}

bool processLimitCountsOnlyTheProgram() {
    static const bool only = [] {
        if (::geteuid() != 0) return true;
        const pid_t pid = ::fork();
        if (pid < 0) return true;
        if (pid == 0) {
            // A user that no other process runs as, allowed this process and one more.
            const uid_t uid = static_cast<uid_t>(1'900'000'000 + ::getpid());
            // This process and one fork make two, which just fits; one extra thread would make
            // three and the fork would fail.
            const struct rlimit two {2, 2};
            // The groups go first, while the process is still root: after setuid it could no
            // longer change them. The limit also binds only once the user is not root. A step that
            // fails leaves the question open and counts as a yes.
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
                ::setrlimit(RLIMIT_NPROC, &two) != 0)
                ::_exit(0);
            const pid_t grandchild = ::fork();
            if (grandchild < 0) ::_exit(1);
            if (grandchild == 0) ::_exit(0);
            // A grandchild that aborts ends by a signal, so WIFEXITED is false and the answer is a
            // no.
            const int status = waitFor(grandchild);
            ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
        }
        const int status = waitFor(pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return only;
}

Subreaper::Subreaper() {
    adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // Any failure other than EINVAL is reported as a test failure.
    if (!adopting_) {
        EXPECT_EQ(errno, EINVAL) << "prctl(PR_SET_CHILD_SUBREAPER)";
    }
}

Subreaper::~Subreaper() {
    if (!adopting_) return;
    // Called for its reaping, so the result is dropped; it may wait about a second for children
    // still running.
    descendantsLeft();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Groups cases by reason, so a second case with the same reason is appended after "; ". The reason
// is kept as a view and must outlive this object, while the case text is copied.
bool LeftOutCases::leaveOut(bool can_show, std::string_view why, std::string_view what) {
    if (can_show) return false;
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.first == why; });
    // The insert may move the vector's storage, so the iterator it returns replaces the old one.
    if (group == groups_.end()) group = groups_.insert(group, {why, std::string()});
    else group->second += "; ";
    group->second += what;
    return true;
}

bool LeftOutCases::needsExecFailureReport(std::string_view what) {
    return leaveOut(spawnReportsExecFailure(), exec_failure_hidden, what);
}

bool LeftOutCases::needsCpuinfoFixture(std::string_view what) {
    return leaveOut(cpuinfoReachesTheProgram(), cpuinfo_emulated, what);
}

// With reason A for cases a and b, and B for c, this gives "A: left out a; b; and B: left out c".
std::string LeftOutCases::reason() const {
    std::string text;
    for (const auto& [why, cases] : groups_) {
        if (!text.empty()) text += "; and ";
        text += std::string(why) + ": left out " + cases;
    }
    return text;
}

namespace {

// The field names of a cpuinfo, one per line, in order: what stays from one
// read to the next while the clock lines change.
std::string fieldNames(int fd) {
    // Takes over `fd`: it is read to its end and closed here.
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    std::string names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // A line without a colon is kept whole, since substr cuts npos down to the line's length.
        // Blank lines stay as empty names, so the number of processor blocks counts too.
        names += line.substr(0, line.find(':'));
        names += '\n';
        start = end + 1;
    }
    return names;
}

} // namespace

bool cpuinfoReachesTheProgram() {
    static const bool reaches = [] {
        const int by_path = ::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int in_proc = proc < 0 ? -1 : ::openat(proc, "cpuinfo", O_RDONLY | O_CLOEXEC);
        if (proc >= 0) ::close(proc);
        // Without both opens this cannot tell: the tests run and report what
        // they see.
        if (by_path < 0 || in_proc < 0) {
            if (by_path >= 0) ::close(by_path);
            if (in_proc >= 0) ::close(in_proc);
            return true;
        }
        return fieldNames(by_path) == fieldNames(in_proc);
    }();
    return reaches;
}

bool rootIsTheMachines() {
    static const bool answer = [] {
        struct stat root {};
        if (::stat("/", &root) != 0) return true;
        // The machine's root, reached from the working folder by relative
        // paths alone, which no emulator looks for elsewhere.
        std::string up = ".";
        struct stat here {};
        if (::stat(up.c_str(), &here) != 0) return true;
        // The parent of the root is the root itself, so the climb ends where a step up changes
        // nothing. From /a/b it passes /a and /, then sees / again and stops. Inode numbers repeat
        // between filesystems, so the device is compared with them.
        for (int depth = 0; depth < 4096; ++depth) {
            const std::string parent = up + "/..";
            struct stat above {};
            if (::stat(parent.c_str(), &above) != 0) return true;
            if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) break;
            here = above;
            up = parent;
        }
        return here.st_dev == root.st_dev && here.st_ino == root.st_ino;
    }();
    return answer;
}
