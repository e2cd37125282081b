#include "utils/process.hpp"

#include "support/emulator.hpp"
#include "support/scoped_env.hpp"
#include "support/memory.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

bool hasChildren() { return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD); }

// Every run, whatever its outcome, must leave no descriptor open and no child
// behind, on top of the leak check of TrackedTest.
class RunChildTest : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        descriptors_before_ = openDescriptorCount();
    }
    void TearDown() override {
        EXPECT_EQ(openDescriptorCount(), descriptors_before_) << "descriptor leaked";
        EXPECT_FALSE(hasChildren()) << "child left behind";
        TrackedTest::TearDown();
    }

    Expected<ChildOutput> sh(const char* script, std::size_t max = default_max_output_bytes) {
        const char* argv[] = {"sh", "-c", script, nullptr};
        return runChild(allocator, argv, max);
    }

private:
    std::size_t descriptors_before_ = 0;
};

TEST_F(RunChildTest, CapturesEachStreamSeparately) {
    Expected<ChildOutput> output = sh("printf 'out\\n'; printf 'err' >&2; printf 'more'");
    ASSERT_TRUE(output.has_value()) << errorName(output.error());
    EXPECT_EQ(output->stdout_bytes, "out\nmore");
    EXPECT_EQ(output->stderr_bytes, "err");
    EXPECT_EQ(output->stdout_bytes.get_allocator().resource(), &resource);
    EXPECT_EQ(output->stderr_bytes.get_allocator().resource(), &resource);
}

TEST_F(RunChildTest, ReportsHowTheChildEnded) {
    Expected<ChildOutput> exited = sh("exit 3");
    ASSERT_TRUE(exited.has_value());
    EXPECT_TRUE(WIFEXITED(exited->wait_status) && WEXITSTATUS(exited->wait_status) == 3);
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
    std::string expected = std::filesystem::canonical(std::filesystem::current_path()).string() + "\n";
    EXPECT_EQ(std::string_view(cwd->stdout_bytes), expected);

    Expected<ChildOutput> input = sh("readlink /proc/self/fd/0");
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->stdout_bytes, "/dev/null\n");
}

struct LimitCase {
    const char* name;
    const char* script;
    std::size_t max;
    std::optional<Error> expected; // none: accepted whole
    std::size_t size = 0;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, RunChildLimitTest,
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
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunChildTest, StartFailuresAreNamed) {
    SKIP_UNLESS_SPAWN_REPORTS_EXEC_FAILURE();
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
        const char* argv[] = {"sh", "-c", "head -c 10000 /dev/zero; head -c 3000 /dev/zero >&2", nullptr};
        Expected<ChildOutput> output = runChild(a, argv);
    });
    EXPECT_GT(points, 1u);
}

} // namespace
