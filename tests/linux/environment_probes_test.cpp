// The probes that read one environment variable each: a value is taken as it
// stands, empty included, and an unset variable is their fallback or error.
#include "linux/system/locale.hpp"
#include "linux/user/terminal.hpp"
#include "linux/user/username.hpp"

#include "support/cases.hpp"
#include "support/memory.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One row of the table: which variable to set, which probe to call and what it should answer. The
// input and the answer are separate fields because an unset variable may lead to either a fallback
// text or an error.
struct EnvironmentCase {
    const char* name;
    const char* variable;
    Expected<String> (*probe)(Allocator allocator);
    std::optional<std::string> value; // none: unset
    // The probe's answer; none where it fails with EnvironmentVariableNotFound.
    std::optional<std::string> expected;
};
// gtest finds this overload through the argument's type and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

class EnvironmentProbe : public TrackedTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentProbe, TakesItsVariableAsItStands) {
    const EnvironmentCase& c = GetParam();
    // The guard covers one variable for one case. A case without a value runs with the variable
    // absent, which differs from setting it to "".
    const ScopedEnv variable(c.variable, c.value);
    const Expected<String> answer = c.probe(allocator);
    // Among the rows below, the username probe alone takes this branch: without USER it reports an
    // error, whereas the locale and terminal probes answer "Unknown".
    if (!c.expected) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), Error::EnvironmentVariableNotFound);
        return;
    }
    ASSERT_TRUE(answer.has_value()) << errorName(answer.error());
    // Compares the full contents, so a probe that trimmed " C.UTF-8 \n" would fail.
    EXPECT_EQ(std::string_view(*answer), *c.expected);
}

// The case names become part of the test names, for which gtest accepts only letters, digits and
// underscores, without repeats. That is why they are written with underscores.
INSTANTIATE_TEST_SUITE_P(
    , EnvironmentProbe,
    ::testing::Values(
        EnvironmentCase{"locale_set", "LANG", getLocale, "en_US.UTF-8", "en_US.UTF-8"},
        // set but empty is a value, not a missing variable
        EnvironmentCase{"locale_empty", "LANG", getLocale, "", ""},
        EnvironmentCase{"locale_spaces_and_newline", "LANG", getLocale, " C.UTF-8 \n", " C.UTF-8 \n"},
        EnvironmentCase{"locale_unset", "LANG", getLocale, std::nullopt, "Unknown"},
        EnvironmentCase{"username_set", "USER", getUsername, "alice", "alice"},
        EnvironmentCase{"username_empty", "USER", getUsername, "", ""},
        EnvironmentCase{"username_longer_than_inline_storage", "USER", getUsername,
                        "a user name longer than inline storage", "a user name longer than inline storage"},
        EnvironmentCase{"username_unset", "USER", getUsername, std::nullopt, std::nullopt},
        EnvironmentCase{"terminal_set", "TERM_PROGRAM", getTerminalName, "WezTerm", "WezTerm"},
        EnvironmentCase{"terminal_empty", "TERM_PROGRAM", getTerminalName, "", ""},
        EnvironmentCase{"terminal_spaces_and_utf8", "TERM_PROGRAM", getTerminalName, " Terminal \xc3\xa9 ",
                        " Terminal \xc3\xa9 "},
        EnvironmentCase{"terminal_unset", "TERM_PROGRAM", getTerminalName, std::nullopt, "Unknown"}),
    CaseName());

} // namespace
