/*
 * Checks that getLocale hands on LANG as it is, even empty or with blanks around it, and says
 * "Unknown" only when it is unset.
 */
#include "linux/system/locale.hpp"

#include "support/memory.hpp"
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

class LocaleTest : public TrackedTest {
protected:
    // Keeps LANG as it was, since the tests change it directly.
    ScopedEnv saved_{"LANG"};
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
