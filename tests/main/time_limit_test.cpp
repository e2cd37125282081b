// A shell that does not finish its --version in time ends the run at the
// child's time limit. Each case takes the full ten seconds, so each is a test
// of its own that runs beside the rest of the suite.
#include "support/cases.hpp"
#include "support/descendants.hpp"
#include "support/emulator.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace {

struct LingeringShell {
    const char* name;
    const char* script;
};
void PrintTo(const LingeringShell& c, std::ostream* out) { *out << c.name; }

class ProgramShellTimeLimit : public testing::TestWithParam<LingeringShell> {};

TEST_P(ProgramShellTimeLimit, EndsTheRunWithChildTimedOutAfterTenSecondsLeavingNothing) {
    const Subreaper subreaper;
    TempDir home;
    ProgramOptions options;
    options.env = baseEnvironment(home.path());
    options.env["SHELL"] = home.write("bin/lingersh", "#!/bin/sh\n" + std::string(GetParam().script) + "\n", 0755);

    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram(options);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: ChildTimedOut\n");
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(12));
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
    EXPECT_FALSE(descendantsLeft()) << "a process of the shell outlived the run";
}

INSTANTIATE_TEST_SUITE_P(, ProgramShellTimeLimit,
                         testing::Values(LingeringShell{"never_ends", "exec sleep 120"},
                                         // the shell is gone at once, what it left holds its output
                                         LingeringShell{"leaves_a_process_holding_its_output",
                                                        "sleep 120 &\necho 'lingersh 1.0'"}),
                         CaseName());

} // namespace
