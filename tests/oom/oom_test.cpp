// The whole program, as a process, running out of memory at every allocation
// point in turn: each run must end with the one error line, exit status 1,
// nothing on standard output, no leak report and no descriptor left open.
// kestrion_oom is main.cpp itself with a failing allocator (failing_gpa.hpp).
#include "support/configured_run.hpp"
#include "support/emulator.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

#ifdef KESTRION_OOM_BINARY

class OutOfMemoryProcess : public testing::Test {
protected:
    // Fails allocation 1, 2, ... until a run needs fewer allocations than
    // allowed and succeeds; returns the number of allocation points walked.
    std::size_t walk() const {
        ProgramOptions options;
        options.binary = KESTRION_OOM_BINARY;
        options.env = baseEnvironment(home.path());
        for (std::size_t n = 1; n <= 100000; ++n) {
            options.env["KESTRION_FAIL_ALLOCATION"] = std::to_string(n);
            ProgramRun run = runProgram(options);
            // qemu-user starts a spawned child as a fork of the whole emulator,
            // which now and then hangs before the exec while the guest's other
            // threads run, and the run then ends as ChildTimedOut. A native
            // spawn cannot hang that way, so only there is one such run retried.
            if (run.err == "error: ChildTimedOut\n" && !spawnReportsExecFailure()) run = runProgram(options);
            if (run.exit_status == 0 && run.signal == 0) {
                EXPECT_EQ(run.err, "") << "allocation " << n;
                return n - 1;
            }
            EXPECT_EQ(run.signal, 0) << "allocation " << n;
            EXPECT_EQ(run.exit_status, 1) << "allocation " << n;
            EXPECT_EQ(run.err, "error: OutOfMemory\n") << "allocation " << n;
            EXPECT_EQ(run.out, "") << "allocation " << n;
            if (testing::Test::HasFailure()) return n;
        }
        ADD_FAILURE() << "allocation walk did not end";
        return 0;
    }

    TempDir home;
};

TEST_F(OutOfMemoryProcess, EveryAllocationOfADefaultRunEndsInOutOfMemory) {
    EXPECT_GT(walk(), 20u);
}

TEST_F(OutOfMemoryProcess, EveryAllocationOfAConfiguredRunEndsInOutOfMemory) {
    writeConfiguredRun(home);
    EXPECT_GT(walk(), 20u);
}

#else

TEST(OutOfMemoryProcess, NeedsTheTestOnlyBinary) {
    GTEST_SKIP() << "kestrion_oom is not built (cmake/fuzz.cmake is missing)";
}

#endif

} // namespace
