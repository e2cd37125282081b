/*
 * Checks that the user name is the unchanged value of USER, an empty one included, and that a
 * missing variable is an error here rather than a placeholder text.
 */
#include "linux/user/username.hpp"

#include "support/memory.hpp"
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

class GetUsername : public TrackedTest {
protected:
    // The tests change USER directly, so this guard sits in the fixture and outlives each test
    // body.
    ScopedEnv saved_{"USER"};
};

TEST_F(GetUsername, ValueIsTakenUnchanged) {
    for (const char* value : {"alice", "", "a user name longer than inline storage"}) {
        SCOPED_TRACE(value);
        ::setenv("USER", value, 1);
        auto name = getUsername(allocator);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, value);
    }
}

TEST_F(GetUsername, UnsetIsAnError) {
    ::unsetenv("USER");
    auto name = getUsername(allocator);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), Error::EnvironmentVariableNotFound);
}

} // namespace
