/*
 * Checks that the terminal's name is the value of TERM_PROGRAM byte for byte, with "Unknown"
 * standing in for a variable that is not set.
 */
#include "linux/user/terminal.hpp"

#include "support/cases.hpp"
#include "support/scoped_env.hpp"
#include "support/memory.hpp"

namespace {

struct TerminalCase {
    const char* name;
    // nullopt leaves the variable unset; an empty string sets it to nothing, and the two give
    // different results.
    std::optional<std::string> term_program;
    std::string_view expected;
};
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalNameTest : public TrackedTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalNameTest, TakesTermProgramAsItStands) {
    // Must outlive the call below, which reads the environment.
    ScopedEnv term_program("TERM_PROGRAM", GetParam().term_program);
    Expected<String> name = getTerminalName(allocator);
    ASSERT_TRUE(name.has_value()) << errorName(name.error());
    EXPECT_EQ(*name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , TerminalNameTest,
    ::testing::Values(TerminalCase{"set", "WezTerm", "WezTerm"}, TerminalCase{"unset", std::nullopt, "Unknown"},
                      // set but empty is a value, not a missing variable
                      TerminalCase{"empty", "", ""},
                      TerminalCase{"spaces_and_utf8", " Terminal \xc3\xa9 ", " Terminal \xc3\xa9 "}),
    CaseName());

} // namespace
