/*
 * Runs real shell children through runChild, or through startChild and collectChild, and checks
 * the captured bytes, the wait status or the error that comes back. The fixture counts open
 * descriptors and child processes before a test and compares them after it, so a test body need
 * not check for either leak itself. Where processes must die, the script writes their ids to a
 * file in a temporary directory, pidsIn waits for those ids, and processGone then polls /proc
 * until the processes are dead.
 */
#include "utils/process.hpp"

#include "support/cases.hpp"
#include "support/descendants.hpp"
#include "support/emulator.hpp"
#include "support/memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The iterator's own descriptor is listed too, so a count is one higher than what the caller
// holds. That cancels out, because only two counts taken this way are compared.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A process that has ended may stay a zombie a moment until its new parent
// reaps it; that counts as gone. Killed processes are given a second to die.
bool processGone(pid_t pid) {
    // The steady clock keeps the deadline right even if the wall clock is changed during the wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // With no stat file to read, the process has ended and been reaped already.
        if (!std::getline(stat, line)) return true;
        // The command name stands in parentheses and may itself hold spaces or a ')', so the state
        // is looked for after the last one. In "812 (sleep) Z 1" the three characters from there
        // are ") Z", a zombie.
        const std::size_t after_name = line.rfind(')');
        if (after_name != std::string::npos && line.compare(after_name, 3, ") Z") == 0) return true;
        // Checked after the look at /proc, so the state is read at least once however late the
        // call comes.
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The process ids a script wrote to `path`, one a line; waits for `count` of them.
std::vector<pid_t> pidsIn(const std::string& path, std::size_t count) {
    // On giving up, the ids read so far are returned, perhaps none, so callers must check the size
    // before they rely on the list.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::vector<pid_t> pids;
        // Opened afresh on each round: the script may not have created the file yet, which reads
        // as an empty list. Ids may be parted by spaces as well as newlines, as "echo $$ $!"
        // writes them.
        std::ifstream file(path);
        for (pid_t pid; file >> pid;) pids.push_back(pid);
        if (pids.size() >= count || std::chrono::steady_clock::now() > give_up) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Has to leave a script time to write its ids before it is killed, yet stay far below the 30
// seconds its sleep would take.
constexpr std::chrono::milliseconds short_limit{300};

// Every run, whatever its outcome, must leave no descriptor open and no child
// behind, on top of the leak check of TrackedTest.
class RunChildTest : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        // Taken after the base class is set up, and compared before it is torn down, so that what
        // the base holds open is in both counts.
        descriptors_before_ = openDescriptorCount();
        children_before_ = childrenNow();
    }
    void TearDown() override {
        EXPECT_EQ(openDescriptorCount(), descriptors_before_) << "descriptor leaked";
        std::set<pid_t> left;
        // Children that were there before the test are not held against it.
        for (pid_t child : childrenNow())
            if (!children_before_.contains(child)) left.insert(child);
        EXPECT_TRUE(left.empty()) << "child left behind: " << testing::PrintToString(left);
        TrackedTest::TearDown();
    }

    // Runs `script` with sh and the fixture's allocator, so that the captured output falls under
    // the leak check. `max` applies to stdout and stderr separately.
    Expected<ChildOutput> sh(const char* script, std::size_t max = default_max_output_bytes,
                             std::chrono::milliseconds limit = default_child_time_limit) {
        const char* argv[] = {"sh", "-c", script, nullptr};
        return runChild(allocator, argv, max, limit);
    }

private:
    std::size_t descriptors_before_ = 0;
    std::set<pid_t> children_before_;
};

TEST_F(RunChildTest, CapturesEachStreamSeparately) {
    Expected<ChildOutput> output = sh("printf 'out\\n'; printf 'err' >&2; printf 'more'");
    ASSERT_TRUE(output.has_value()) << errorName(output.error());
    EXPECT_EQ(output->stdout_bytes, "out\nmore");
    EXPECT_EQ(output->stderr_bytes, "err");
    // Both strings must draw on the resource that was passed in, not on the default one.
    EXPECT_EQ(output->stdout_bytes.get_allocator().resource(), &resource);
    EXPECT_EQ(output->stderr_bytes.get_allocator().resource(), &resource);
}

TEST_F(RunChildTest, ReportsHowTheChildEnded) {
    // A non-zero exit is not an error of the run: the output is still returned, and the status
    // tells how the child ended.
    Expected<ChildOutput> exited = sh("exit 3");
    ASSERT_TRUE(exited.has_value());
    EXPECT_TRUE(WIFEXITED(exited->wait_status) && WEXITSTATUS(exited->wait_status) == 3);
    // $$ is the shell itself, so it is the direct child that dies by the signal, not a process
    // below it.
    Expected<ChildOutput> killed = sh("kill -TERM $$");
    ASSERT_TRUE(killed.has_value());
    EXPECT_TRUE(WIFSIGNALED(killed->wait_status) && WTERMSIG(killed->wait_status) == SIGTERM);
}

TEST_F(RunChildTest, ChildInheritsEnvironmentAndDirectoryAndReadsNothing) {
    ScopedEnv probe("KESTRION_RUNNER_PROBE", "inherited value");
    Expected<ChildOutput> env = sh("printf '%s' \"$KESTRION_RUNNER_PROBE\"");
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->stdout_bytes, "inherited value");

    Expected<ChildOutput> cwd = sh("pwd -P");
    ASSERT_TRUE(cwd.has_value());
    // canonical resolves symbolic links, as "pwd -P" does; without it the two could differ when
    // the tests run from a linked folder.
    std::string expected = std::filesystem::canonical(std::filesystem::current_path()).string() + "\n";
    EXPECT_EQ(std::string_view(cwd->stdout_bytes), expected);

    // readlink inherits the shell's standard input, so the link it prints shows what the child was
    // given.
    Expected<ChildOutput> input = sh("readlink /proc/self/fd/0");
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->stdout_bytes, "/dev/null\n");
}

struct LimitCase {
    const char* name;
    const char* script;
    std::size_t max;
    std::optional<Error> expected; // none: accepted whole
    // Bytes of stdout and stderr together, compared only when no error is expected. With both
    // streams at a limit of 1000 it is 2000.
    std::size_t size = 0;
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class RunChildLimitTest : public RunChildTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RunChildLimitTest, StreamsAreHeldToTheLimit) {
    const LimitCase& c = GetParam();
    Expected<ChildOutput> output = sh(c.script, c.max);
    if (c.expected) {
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), *c.expected) << errorName(output.error());
    } else {
        ASSERT_TRUE(output.has_value()) << errorName(output.error());
        EXPECT_EQ(output->stdout_bytes.size() + output->stderr_bytes.size(), c.size);
    }
}

// The limit is inclusive: 51200 bytes pass at the default limit and 51201 fail. The error names
// the stream that went over.
INSTANTIATE_TEST_SUITE_P(
    , RunChildLimitTest,
    ::testing::Values(
        LimitCase{"stdout_at_default_limit", "head -c 51200 /dev/zero", default_max_output_bytes, std::nullopt, 51200},
        LimitCase{"stdout_over_default_limit", "head -c 51201 /dev/zero", default_max_output_bytes,
                  Error::StdoutStreamTooLong},
        LimitCase{"stderr_at_limit", "head -c 1000 /dev/zero >&2", 1000, std::nullopt, 1000},
        LimitCase{"stderr_over_limit", "head -c 1001 /dev/zero >&2", 1000, Error::StderrStreamTooLong},
        // each stream has its own limit
        LimitCase{"both_at_limit", "head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2", 1000, std::nullopt, 2000},
        // a writer that never stops must be stopped, not waited for
        LimitCase{"endless_stdout", "yes", default_max_output_bytes, Error::StdoutStreamTooLong},
        LimitCase{"endless_stderr", "yes >&2", default_max_output_bytes, Error::StderrStreamTooLong},
        // more than a pipe holds on stderr before stdout is written: both must be read as they come
        LimitCase{"both_beyond_pipe_capacity", "head -c 200000 /dev/zero >&2; head -c 200000 /dev/zero", 200000,
                  std::nullopt, 400000}),
    CaseName());

TEST_F(RunChildTest, TheChildLeadsAProcessGroupOfItsOwn) {
    // Fields 1 and 5 of /proc/PID/stat: the process id and its group.
    Expected<ChildOutput> output = sh("read -r line < /proc/$$/stat; set -- $line; echo \"$1 $5\"");
    // The ids come as "1234 1234" and a newline, 10 bytes with the space at 4. The second id is
    // then 10 - 4 - 2 = 4 bytes from position 5, which leaves the newline out.
    ASSERT_TRUE(output.has_value()) << errorName(output.error());
    std::string_view ids(output->stdout_bytes);
    const std::size_t space = ids.find(' ');
    ASSERT_NE(space, std::string_view::npos);
    EXPECT_EQ(ids.substr(0, space), ids.substr(space + 1, ids.size() - space - 2));
    // Equal ids show that the child leads its group; this shows that the group is not the one the
    // test runs in.
    EXPECT_NE(ids.substr(0, space), std::to_string(::getpgrp()));
}

// Each script writes the process ids it starts, one a line, to $1 (the
// child's own first), then outlives the limit one way or another.
struct TimeoutCase {
    const char* name;
    const char* script;
    // How many ids the script writes, and so how many processes must be dead afterwards.
    std::size_t pids;
};
void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class RunChildTimeoutTest : public RunChildTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(RunChildTimeoutTest, AtTheLimitTheWholeGroupIsKilled) {
    const TimeoutCase& c = GetParam();
    TempDir dir;
    const std::string pid_file = dir.at("pids");
    // After the script, sh takes the next word as $0 and the one after it as $1, hence the second
    // "sh" before the file's path.
    const char* argv[] = {"sh", "-c", c.script, "sh", pid_file.c_str(), nullptr};
    const auto started = std::chrono::steady_clock::now();
    Expected<ChildOutput> output = runChild(allocator, argv, default_max_output_bytes, short_limit);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), Error::ChildTimedOut) << errorName(output.error());
    EXPECT_GE(took, short_limit);
    // Well under the 30 seconds of the sleeps, so a run that waited for them to end or to close
    // the pipes would fail here.
    EXPECT_LT(took, short_limit + std::chrono::seconds(3)) << "held past the limit";
    const std::vector<pid_t> pids = pidsIn(pid_file, c.pids);
    // Must hold before the loop, which would pass without checking anything on an empty list.
    ASSERT_EQ(pids.size(), c.pids);
    for (pid_t pid : pids) EXPECT_TRUE(processGone(pid)) << "process " << pid << " outlived the limit";
}

// exec keeps the process id, so the $$ written before it is the id of the sleep itself. In the
// background cases $! is recorded instead, as the shell ends at once and only the sleep is left to
// kill.
INSTANTIATE_TEST_SUITE_P(
    , RunChildTimeoutTest,
    ::testing::Values(TimeoutCase{"never_ends", "echo $$ > \"$1\"; exec sleep 30", 1},
                      TimeoutCase{"writes_then_waits", "echo $$ > \"$1\"; echo version; exec sleep 30", 1},
                      // the child is gone; what it left behind holds its output
                      TimeoutCase{"background_process_holds_stdout", "sleep 30 & echo $! > \"$1\"; echo version", 1},
                      TimeoutCase{"background_process_holds_stderr",
                                  "sleep 30 >/dev/null & echo $! > \"$1\"; echo version", 1},
                      // the streams are closed but the child goes on
                      TimeoutCase{"closes_its_streams_and_runs_on", "echo $$ > \"$1\"; exec sleep 30 >&- 2>&-", 1},
                      TimeoutCase{"child_and_grandchild_both_run", "sleep 30 & echo $$ $! > \"$1\"; wait", 2}),
    CaseName());

TEST_F(RunChildTest, AChildThatClosesItsStreamsIsWaitedForUntilItEnds) {
    // Both streams reach their end about 0.2 seconds before the child exits. Status 4 can only be
    // reported if the end of output is not taken for the end of the child.
    Expected<ChildOutput> output = sh("echo out; exec >&- 2>&-; sleep 0.2; exit 4");
    ASSERT_TRUE(output.has_value()) << errorName(output.error());
    EXPECT_EQ(output->stdout_bytes, "out\n");
    EXPECT_TRUE(WIFEXITED(output->wait_status) && WEXITSTATUS(output->wait_status) == 4);
}

TEST_F(RunChildTest, StartedThenCollectedLater) {
    const char* argv[] = {"sh", "-c", "echo early", nullptr};
    Expected<RunningChild> child = startChild(argv);
    ASSERT_TRUE(child.has_value()) << errorName(child.error());
    // Gives the child time to write, and likely to exit, before anyone reads: its output has to be
    // kept until it is collected.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Expected<ChildOutput> output = collectChild(allocator, std::move(*child));
    ASSERT_TRUE(output.has_value()) << errorName(output.error());
    EXPECT_EQ(output->stdout_bytes, "early\n");
}

TEST_F(RunChildTest, AChildDroppedUncollectedIsKilledWithItsGroup) {
    TempDir dir;
    const std::string pid_file = dir.at("pids");
    const char* argv[] = {"sh", "-c", "sleep 30 & echo $$ $! > \"$1\"; wait", "sh", pid_file.c_str(), nullptr};
    // Declared outside the block so that the ids are still at hand once the child's owner has been
    // destroyed.
    std::vector<pid_t> pids;
    {
        Expected<RunningChild> child = startChild(argv);
        ASSERT_TRUE(child.has_value()) << errorName(child.error());
        // Waits inside the block, so that both processes are known to have started before the
        // owner goes out of scope and kills them.
        pids = pidsIn(pid_file, 2);
    }
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(processGone(pid)) << "process " << pid << " outlived its owner";
}

// A terminal's signal reaches only the runner's group: the runner passes it on
// to the child's group as it ends, and is then ended by the signal as it
// would have been without a child. A signal it was made to ignore stays
// ignored. Each case runs in a process of its own.
TEST_F(RunChildTest, ASignalThatEndsUsEndsTheChildsGroupToo) {
    // SIGHUP is the ignored case: there the runner must live on until its own 2 second limit and
    // report the timeout.
    struct {
        int signal;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        TempDir dir;
        const std::string pid_file = dir.at("pids");
        const pid_t runner = ::fork();
        ASSERT_GE(runner, 0);
        // The forked copy leaves through _exit, so it never runs the fixture's checks or the
        // remaining tests. It exits with 3 if the child timed out and 4 for any other outcome.
        if (runner == 0) {
            if (c.ignored) std::signal(c.signal, SIG_IGN);
            const char* argv[] = {"sh", "-c", "sleep 30 & echo $$ $! > \"$1\"; wait", "sh", pid_file.c_str(), nullptr};
            Expected<ChildOutput> output = runChild(Allocator(std::pmr::new_delete_resource()), argv,
                                                    default_max_output_bytes, std::chrono::seconds(2));
            ::_exit(!output && output.error() == Error::ChildTimedOut ? 3 : 4);
        }
        // The signal is sent only after the ids have appeared, when the child's group is running;
        // sent sooner, it could end the runner before there was a group to pass it to.
        const std::vector<pid_t> pids = pidsIn(pid_file, 2);
        ::kill(runner, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(runner, &status, 0), runner);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        }
        // Checked only after waitpid, since a failed assertion returns at once and would leave the
        // runner behind unreaped.
        ASSERT_EQ(pids.size(), 2u);
        for (pid_t pid : pids) EXPECT_TRUE(processGone(pid)) << "process " << pid << " outlived the signal";
    }
}

TEST_F(RunChildTest, StartFailuresAreNamed) {
    SKIP_UNLESS_SPAWN_REPORTS_EXEC_FAILURE();
    // A name without a slash is searched for on PATH, the others are used as they are. "/" exists
    // but is a directory, which exec refuses with EACCES.
    struct {
        const char* program;
        Error expected;
    } cases[] = {
        {"kestrion-no-such-program", Error::FileNotFound}, // looked up on PATH
        {"/nonexistent/folder/program", Error::FileNotFound},
        {"/", Error::AccessDenied},
    };
    for (const auto& c : cases) {
        const char* argv[] = {c.program, "--version", nullptr};
        Expected<ChildOutput> output = runChild(allocator, argv);
        ASSERT_FALSE(output.has_value()) << c.program;
        EXPECT_EQ(output.error(), c.expected) << c.program << ": " << errorName(output.error());
    }
}

TEST_F(RunChildTest, ArgumentVectorMustNameAProgramAndEndInNull) {
    const char* unterminated[] = {"sh", "-c", "true"};
    const char* no_program[] = {nullptr};
    // A span carries its length, so a missing null at the end can be noticed without reading past
    // the array. The last one is empty and has no final element to look at.
    for (std::span<const char* const> argv :
         {std::span<const char* const>(unterminated), std::span<const char* const>(no_program),
          std::span<const char* const>()}) {
        Expected<ChildOutput> output = runChild(allocator, argv);
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), Error::Unexpected);
    }
}

TEST_F(RunChildTest, AllocationFailureLeaksNothing) {
    std::size_t points = walkAllocationFailures([](Allocator a) {
        // Both streams carry thousands of bytes, so storing either of them takes memory from the
        // allocator. The output is dropped as the callback returns.
        const char* argv[] = {"sh", "-c", "head -c 10000 /dev/zero; head -c 3000 /dev/zero >&2", nullptr};
        Expected<ChildOutput> output = runChild(a, argv);
    });
    // Guards against a walk that passes because it found next to nothing to fail.
    EXPECT_GT(points, 1u);
}

} // namespace
