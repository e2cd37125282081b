#include "support/emulator.hpp"

#include "support/descendants.hpp"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

bool programRunsUnderStack(std::size_t bytes) {
    // On one CPU, where every module runs on the program's first thread, and
    // on all, where the workers run.
    for (const bool one_cpu : {true, false}) {
        const pid_t pid = ::fork();
        if (pid < 0) return true; // nothing learnt: the test runs and says what it sees
        if (pid == 0) {
            if (one_cpu) {
                cpu_set_t set;
                CPU_ZERO(&set);
                if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(0);
                int first = 0;
                while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
                CPU_ZERO(&set);
                CPU_SET(first, &set);
                if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(0);
            }
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
            }
            // Set by prlimit, not here: qemu-user passes no stack limit of its
            // guest's on to the system.
            std::string stack = "--stack=" + std::to_string(bytes);
            char prlimit[] = "prlimit", separator[] = "--", program[] = KESTRION_BINARY;
            char* argv[] = {prlimit, stack.data(), separator, program, nullptr};
            char home[] = "HOME=/nonexistent/kestrion-probe", user[] = "USER=probe", path[] = "PATH=/usr/bin:/bin",
                 shell[] = "SHELL=/bin/sh";
            char* environment[] = {home, user, path, shell, nullptr};
            ::execve("/usr/bin/prlimit", argv, environment);
            ::_exit(0);
        }
        if (!WIFEXITED(waitFor(pid))) return false;
    }
    return true;
}

std::string stackTooSmallToRun(std::size_t bytes) {
    return "under a stack of " + std::to_string(bytes) +
           " bytes the emulator itself dies of SIGSEGV here (qemu-user runs under the same limit: a guest stack of 1 MiB "
           "does not help)";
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
