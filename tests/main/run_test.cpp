// The whole run in this process, so that every allocation point of it can be
// made to fail in turn.
#include "main/run.hpp"

#include "support/configured_run.hpp"
#include "support/memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Standard output goes to /dev/null while a run writes its summary.
class QuietStdout {
public:
    // The duplicate keeps the real standard output open while descriptor 1 points elsewhere, so
    // that the destructor has something to put back.
    QuietStdout() : saved_(::dup(1)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    // A failed ASSERT returns from the test early, and this still runs then, so later output of
    // the test program is seen again.
    ~QuietStdout() {
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

class WholeRun : public TrackedTest {
protected:
    // Declared before the environment members because their initialisers call home.path() and
    // home.at(). Destruction goes the other way round, so the variables are restored while the
    // folder still exists.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path()};
    ScopedEnv user_env{"USER", "tester"};
    ScopedEnv shell_env{"SHELL", "/bin/sh"};
    ScopedEnv cache_env{"XDG_CACHE_HOME", home.at("cache")};
};

TEST_F(WholeRun, DefaultRunLeaksNothingWhereverAllocationFails) {
    QuietStdout quiet;
    // One run with the ordinary allocator must succeed first, otherwise the walk would only test a
    // run that fails anyway.
    ASSERT_TRUE(runKestrion(allocator).has_value());
    std::size_t points = walkAllocationFailures([](Allocator a) { ASSERT_TRUE(runKestrion(a).has_value()); });
    EXPECT_GT(points, 20u);
}

TEST_F(WholeRun, ConfiguredRunLeaksNothingWhereverAllocationFails) {
    writeConfiguredRun(home);
    QuietStdout quiet;
    auto outcome = runKestrion(allocator);
    ASSERT_TRUE(outcome.has_value()) << errorName(outcome.error());
    EXPECT_GT(walkAllocationFailures([](Allocator a) { ASSERT_TRUE(runKestrion(a).has_value()); }), 20u);
}

TEST_F(WholeRun, ErrorPathsLeaveNothingAllocated) {
    // The first module is valid and the second has a "g" as its last colour digit, so the error
    // comes up when part of the list is already good.
    home.write(".config/kestrion/config.json", R"({"modules": [
          {"type": "locale", "key": "L", "key_color": "#808080"},
          {"type": "os", "key": "O", "key_color": "#80808g"}]})");
    QuietStdout quiet;
    auto outcome = runKestrion(allocator);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error::InvalidHexChar);
    walkAllocationFailures([](Allocator a) { ASSERT_EQ(runKestrion(a).error(), Error::InvalidHexChar); });
}

} // namespace
