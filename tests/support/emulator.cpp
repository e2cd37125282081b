#include "support/emulator.hpp"

#include "support/descendants.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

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
