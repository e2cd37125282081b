#include "linux/user/username.hpp"

#include "support/memory.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Sets or unsets USER for one test and puts the old value back afterwards.
class GetUsername : public TrackedTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("USER")) saved_ = old;
        TrackedTest::SetUp();
    }
    void TearDown() override {
        if (saved_) ::setenv("USER", saved_->c_str(), 1);
        else ::unsetenv("USER");
        TrackedTest::TearDown();
    }

private:
    std::optional<std::string> saved_;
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
