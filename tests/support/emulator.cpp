#include "support/emulator.hpp"

#include "support/descendants.hpp"

#include <cerrno>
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
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

bool stackLimitReachesTheSystem() {
    static const bool reaches = [] {
        const pid_t pid = ::fork();
        if (pid < 0) return true; // nothing learnt: the test runs and says what it sees
        if (pid == 0) {
            constexpr rlim_t bytes = 1'234'944;
            const struct rlimit limit {bytes, bytes};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(0);
            std::ifstream limits("/proc/self/limits");
            std::string line;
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
            // A user whom nothing else runs as, allowed this process and one more.
            const uid_t uid = static_cast<uid_t>(1'900'000'000 + ::getpid());
            const struct rlimit two {2, 2};
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
                ::setrlimit(RLIMIT_NPROC, &two) != 0)
                ::_exit(0);
            const pid_t grandchild = ::fork();
            if (grandchild < 0) ::_exit(1);
            if (grandchild == 0) ::_exit(0);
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
    // Any other failure is the test's to report.
    if (!adopting_) {
        EXPECT_EQ(errno, EINVAL) << "prctl(PR_SET_CHILD_SUBREAPER)";
    }
}

Subreaper::~Subreaper() {
    if (!adopting_) return;
    descendantsLeft();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool LeftOutCases::needsExecFailureReport(std::string_view what) {
    if (spawnReportsExecFailure()) return false;
    if (!cases_.empty()) cases_ += "; ";
    cases_ += what;
    return true;
}

std::string LeftOutCases::reason() const { return std::string(exec_failure_hidden) + ": left out " + cases_; }

bool rootIsTheMachines() {
    static const bool answer = [] {
        struct stat root {};
        if (::stat("/", &root) != 0) return true;
        // The machine's root, reached from the working folder by relative
        // paths alone, which no emulator looks for elsewhere.
        std::string up = ".";
        struct stat here {};
        if (::stat(up.c_str(), &here) != 0) return true;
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
