#pragma once

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a user-mode emulator (qemu-user, as the ARM builds are tested under)
// cannot show, each found out by trying when a test first asks, never from
// the architecture: on real hardware of any kind every test runs in full.
// A test that a limit makes meaningless skips there with the reason; a table
// leaves out just the cases it touches and, if any, ends as skipped naming
// them, after the rest have run.

// Whether posix_spawn reports an exec that fails, as the kernel does through
// its vfork child. qemu-user runs that child as a forked process, so the
// failure shows as a child that exits with status 127 instead.
bool spawnReportsExecFailure();
inline constexpr std::string_view exec_failure_hidden =
    "posix_spawn cannot report a failed exec here (qemu-user runs its vfork child as a fork; the child exits 127)";

#define SKIP_UNLESS_SPAWN_REPORTS_EXEC_FAILURE()                                                                      \
    do {                                                                                                              \
        if (!spawnReportsExecFailure()) GTEST_SKIP() << exec_failure_hidden;                                          \
    } while (0)

// Whether a stack limit this process sets reaches the system (as
// /proc/self/limits shows it). qemu-user keeps a guest's stack limit to
// itself and runs under the one it was started with, which a program under
// it passes on: under a limit of 16 KiB qemu itself dies of SIGSEGV, at 32
// KiB now and then, whatever stack it gives its guest. The limits gate
// (`make limits`), which runs the program without an emulator, also finds
// the program's own faults under such limits on this machine.
bool stackLimitReachesTheSystem();
inline constexpr std::string_view stack_limit_emulated =
    "a small stack limit is the emulator's own here (qemu-user runs under it and dies of SIGSEGV at 16 KiB), "
    "not the program's";

// Whether a process limit (RLIMIT_NPROC) counts only the program's own
// processes and threads, as on the kernel: a process allowed two may fork
// once. qemu-user adds a thread of its own to every process, and a forked
// child that cannot start it aborts ("qemu_thread_create: Resource
// temporarily unavailable"), so a limit that fits a program natively does
// not fit it there. Needs root, which alone can try it as a user of its own.
bool processLimitCountsOnlyTheProgram();
inline constexpr std::string_view process_limit_emulated =
    "the emulator's own threads count against the process limit here (qemu-user starts one in every process, "
    "and a child that cannot start it aborts)";

// Whether "/" is the machine's root. qemu-user with a sysroot (as the
// s390x build is tested under) looks for every absolute path in the sysroot
// first, "/" itself included, so a walk down from "/" one folder at a time,
// as the cache folder's is, reaches the sysroot's folders and never the
// tests' own; each path named whole, as the tests name theirs, is found where
// it is.
bool rootIsTheMachines();
inline constexpr std::string_view root_moved =
    "\"/\" is the emulator's sysroot here (qemu-user looks for every absolute path there first), so a walk "
    "down from it never reaches the test's folders";

#define SKIP_UNLESS_ROOT_IS_THE_MACHINES()                                                                            \
    do {                                                                                                              \
        if (!rootIsTheMachines()) GTEST_SKIP() << root_moved;                                                         \
    } while (0)

// Whether a program's open of "/proc/cpuinfo" reads what is mounted there.
// qemu-user (Debian 13's, for riscv64, s390x and ARM guests) writes a
// cpuinfo of its own and answers every open of that path with it, so a
// fixture mounted over the file, or a tmpfs over /proc, never reaches the
// program; an openat of "cpuinfo" in an open /proc folder still reaches the
// kernel, and the field names in each show which one is which.
bool cpuinfoReachesTheProgram();
inline constexpr std::string_view cpuinfo_emulated =
    "an open of /proc/cpuinfo is answered by the emulator here (qemu-user writes a cpuinfo of its own), so a "
    "fixture mounted there never reaches the program";

// Makes this process the subreaper of its descendants while it lives, so
// that a test can see any child that a run leaves behind; false where the
// system refuses (qemu-user passes no PR_SET_CHILD_SUBREAPER on). A test then
// still checks the rest and ends as skipped with `subreaper_refused`. At its
// end it reaps the orphans it adopted and gives the role up: a later test in
// the same process would otherwise adopt, and see, what a run of its own
// never started.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
    explicit operator bool() const { return adopting_; }

private:
    bool adopting_ = false;
};
inline constexpr std::string_view subreaper_refused =
    "this process cannot become a subreaper here (qemu-user refuses PR_SET_CHILD_SUBREAPER), so a child left "
    "behind would not show";

// The cases of a table that a limit leaves out, for the skip at its end.
class LeftOutCases {
public:
    // True, and the case noted, when it needs a failed exec reported and
    // that cannot be seen here.
    bool needsExecFailureReport(std::string_view what);
    // True, and the case noted, when it needs a fixture cpuinfo to reach
    // the program and that cannot be done here.
    bool needsCpuinfoFixture(std::string_view what);
    bool empty() const { return groups_.empty(); }
    std::string reason() const;

private:
    bool leaveOut(bool can_show, std::string_view why, std::string_view what);
    // Each reason with the cases it left out, in the order first met.
    std::vector<std::pair<std::string_view, std::string>> groups_;
};

#define SKIP_IF_CASES_LEFT_OUT(left_out)                                                                              \
    do {                                                                                                              \
        if (!(left_out).empty()) GTEST_SKIP() << (left_out).reason();                                                 \
    } while (0)
