#include "linux/system/locale.hpp"

#include "support/memory.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Sets or unsets LANG for one test and puts the old value back afterwards.
class LocaleTest : public TrackedTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("LANG")) saved_ = old;
        TrackedTest::SetUp();
    }
    void TearDown() override {
        if (saved_) ::setenv("LANG", saved_->c_str(), 1);
        else ::unsetenv("LANG");
        TrackedTest::TearDown();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocaleTest, ValueIsTakenUnchanged) {
    for (const char* value : {"en_US.UTF-8", "", " C.UTF-8 \n"}) {
        SCOPED_TRACE(value);
        ::setenv("LANG", value, 1);
        auto locale = getLocale(allocator);
        ASSERT_TRUE(locale);
        EXPECT_EQ(*locale, value);
    }
}

TEST_F(LocaleTest, UnsetIsUnknown) {
    ::unsetenv("LANG");
    auto locale = getLocale(allocator);
    ASSERT_TRUE(locale);
    EXPECT_EQ(*locale, "Unknown");
}

} // namespace
