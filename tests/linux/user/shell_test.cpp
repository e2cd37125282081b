/*
 * Checks what is shown for the user's shell, from cutting the version out of a bash banner to
 * running real child processes. The parser is tested alone on strings; the query tests point SHELL
 * at small scripts in a temporary folder and run both halves through queryShell. The path in SHELL
 * decides whether the output is treated as bash's, so the folder and script names are part of each
 * case. Cases that need a report of a failed exec can be left out, which ends the test as skipped.
 */
#include "linux/user/shell.hpp"

#include "support/cases.hpp"
#include "support/emulator.hpp"
#include "support/scoped_env.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

namespace {

// The second line has a parenthesis too, so the version must end at the first one in the text.
constexpr std::string_view banner = "GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)\n"
                                    "Copyright (C) 2022 Free Software Foundation, Inc.\n";

// ---- parseBashVersion ----

struct VersionCase {
    const char* name;
    std::string_view text;
    std::optional<std::string_view> expected;
};
// Without this overload a failing case would be printed as raw bytes instead of its name.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class ParseBashVersionTest : public ::testing::TestWithParam<VersionCase> {};

// In the banner the keyword with its space ends at offset 18 and the first parenthesis is at
// offset 24, which leaves the six characters 5.2.21. A first parenthesis that comes before the
// keyword gives no version, even if another one follows later.
TEST_P(ParseBashVersionTest, CutsBetweenKeywordAndFirstParenthesis) {
    std::string_view text = GetParam().text;
    std::optional<std::string_view> version = parseBashVersion(text);
    ASSERT_EQ(version.has_value(), GetParam().expected.has_value());
    // Both sides are known to agree here, so an empty result was the expected one and there is
    // nothing to dereference.
    if (!version) return;
    EXPECT_EQ(*version, *GetParam().expected);
    // a view into the text it was given, not a copy
    EXPECT_GE(version->data(), text.data());
    // With the end checked as well, an empty version, as from "version (1)", must still point into
    // the text.
    EXPECT_LE(version->data() + version->size(), text.data() + text.size());
}

INSTANTIATE_TEST_SUITE_P(
    , ParseBashVersionTest,
    ::testing::Values(
        VersionCase{"banner", banner, "5.2.21"},
        VersionCase{"banner_line_only", "GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)", "5.2.21"},
        VersionCase{"old_banner", "GNU bash, version 3.2.57(1)-release (arm64-apple-darwin23)\n", "3.2.57"},
        VersionCase{"parenthesis_before_version", "GNU bash (patched), version 5.2.21(1)-release\n", std::nullopt},
        VersionCase{"no_parenthesis", "GNU bash, version 5.2.21-release\n", std::nullopt},
        VersionCase{"keyword_only_after_parenthesis", "bash (1) version 5\n", std::nullopt},
        VersionCase{"keyword_needs_its_space", "GNU bash, version5.2(1)\n", std::nullopt},
        VersionCase{"keyword_is_case_sensitive", "GNU bash, Version 5.2(1)\n", std::nullopt},
        VersionCase{"first_keyword_counts", "version version 1(\n", "version 1"},
        VersionCase{"empty_version", "version (1)\n", ""}, VersionCase{"empty", "", std::nullopt}),
    CaseName());

// ---- the shell query with fake shells ----

// Both halves, one right after the other, as a run on one CPU makes them.
Expected<String> queryShell(Allocator allocator) { return finishShellQuery(allocator, startShellQuery()); }

// Writes an executable shell script at `relative` inside `dir`.
std::string fakeShell(const TempDir& dir, std::string_view relative, std::string_view body) {
    // The file needs its execute bits, since it is started as a program through SHELL. The
    // returned path is what the tests put into that variable.
    return dir.write(relative, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}

class GetShellTest : public TrackedTest {
protected:
    void SetUp() override {
        // This override hides the base class's set-up, so it has to be called by hand.
        TrackedTest::SetUp();
        // The bash test looks at the whole path; the fixture folder must not decide it.
        ASSERT_EQ(dir.path().find("bash"), std::string::npos) << dir.path();
    }

    TempDir dir;
};

struct ShellCase {
    const char* name;
    std::string_view path; // inside the temporary folder
    std::string_view script;
    std::string_view expected;
};
void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base next to the one from GetShellTest.
class GetShellCaseTest : public GetShellTest, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(GetShellCaseTest, ShowsWhatTheShellPrints) {
    // The guard has to live until the query is over, because SHELL must be set while the query
    // runs.
    ScopedEnv shell("SHELL", fakeShell(dir, GetParam().path, GetParam().script));
    Expected<String> text = queryShell(allocator);
    ASSERT_TRUE(text.has_value()) << errorName(text.error());
    EXPECT_EQ(*text, GetParam().expected);
}

// Standard output is shown without its last byte, whatever that byte is: "mksh R59" becomes "mksh
// R5", a lone newline becomes an empty text, and no output at all becomes "Unknown". A path
// containing "bash" shows the parsed version if there is one and otherwise follows the same rule.
INSTANTIATE_TEST_SUITE_P(
    , GetShellCaseTest,
    ::testing::Values(
        ShellCase{"bash_banner", "bin/bash", "printf 'GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)\\n'",
                  "bash 5.2.21"},
        // bash anywhere in the path, directory names and rbash included
        ShellCase{"bash_in_directory_name", "opt/gnubash/bin/sh",
                  "printf 'GNU bash, version 4.4.20(1)-release (x86_64)\\nCopyright\\n'", "bash 4.4.20"},
        ShellCase{"restricted_bash", "bin/rbash", "printf 'GNU bash, version 5.1.16(1)-release (x)\\n'",
                  "bash 5.1.16"},
        // a bash path whose output gives no version is shown like any shell's
        ShellCase{"bash_without_parenthesis", "bin/bash", "printf 'GNU bash, version 5.2.21\\n'",
                  "GNU bash, version 5.2.21"},
        ShellCase{"bash_parenthesis_before_version", "bin/bash",
                  "printf 'GNU bash (patched), version 5.2.21(1)\\nline two\\n'",
                  "GNU bash (patched), version 5.2.21(1)\nline two"},
        ShellCase{"bash_prints_nothing", "bin/bash", "exit 0", "Unknown"},
        ShellCase{"bash_prints_on_stderr_only", "bin/bash", "echo 'bash: --version: invalid option' >&2; exit 2",
                  "Unknown"},
        // the output is not what makes a bash
        ShellCase{"bash_banner_from_other_path", "bin/sh", "printf 'GNU bash, version 5.2.21(1)-release (x)\\n'",
                  "GNU bash, version 5.2.21(1)-release (x)"},
        ShellCase{"zsh", "usr/bin/zsh", "printf 'zsh 5.9 (x86_64-pc-linux-gnu)\\n'", "zsh 5.9 (x86_64-pc-linux-gnu)"},
        ShellCase{"fish", "usr/bin/fish", "printf 'fish, version 3.7.0\\n'", "fish, version 3.7.0"},
        ShellCase{"inner_newlines_kept", "bin/tcsh", "printf 'tcsh 6.24.07 (Astron)\\noptions wide,nls\\n'",
                  "tcsh 6.24.07 (Astron)\noptions wide,nls"},
        ShellCase{"no_final_newline_loses_last_char", "bin/mksh", "printf 'mksh R59'", "mksh R5"},
        ShellCase{"only_a_newline", "bin/ash", "printf '\\n'", ""},
        ShellCase{"failure_status_not_looked_at", "bin/ksh", "printf 'ksh 93u+m\\n'; exit 3", "ksh 93u+m"},
        ShellCase{"stderr_left_out", "bin/ksh", "printf 'ksh 93u+m\\n'; echo noise >&2", "ksh 93u+m"},
        ShellCase{"prints_nothing", "bin/dash", "exit 0", "Unknown"},
        ShellCase{"prints_on_stderr_only", "bin/dash", "echo 'dash: Illegal option --' >&2; exit 2", "Unknown"},
        ShellCase{"gets_one_argument", "bin/args", "printf '%s:%s.\\n' \"$#\" \"$1\"", "1:--version."}),
    CaseName());

TEST_F(GetShellTest, UnsetShellIsUnknown) {
    // nullopt stands for a variable that is not set, as opposed to one set to an empty text.
    ScopedEnv shell("SHELL", std::nullopt);
    Expected<String> text = queryShell(allocator);
    ASSERT_TRUE(text.has_value()) << errorName(text.error());
    EXPECT_EQ(*text, "Unknown");
}

TEST_F(GetShellTest, RunnerErrorsAreReturned) {
    // This shell starts and runs normally and fails by the 51201 bytes it writes, so its row below
    // sets exec_fails to false.
    std::string too_long = fakeShell(dir, "bin/loud", "head -c 51201 /dev/zero");
    std::string not_executable = dir.write("bin/plain", "#!/bin/sh\necho hi\n", 0644);
    struct {
        std::string path;
        Error expected;
        // True by default, as the other rows fail in the exec itself and depend on that failure
        // being reported.
        bool exec_fails = true;
    } cases[] = {
        {dir.at("bin/missing-bash"), Error::FileNotFound},
        {dir.at("no/such/folder/zsh"), Error::FileNotFound},
        {too_long, Error::StdoutStreamTooLong, false},
        {dir.path(), Error::AccessDenied},
    };
    LeftOutCases left_out;
    for (const auto& c : cases) {
        if (c.exec_fails && left_out.needsExecFailureReport(c.path)) continue;
        ScopedEnv shell("SHELL", c.path);
        Expected<String> text = queryShell(allocator);
        // The message is built only when the assertion fails, which is when text holds a value to
        // print.
        ASSERT_FALSE(text.has_value()) << c.path << " gave " << std::string_view(*text);
        EXPECT_EQ(text.error(), c.expected) << c.path << ": " << errorName(text.error());
    }
    if (::geteuid() != 0 && !left_out.needsExecFailureReport(not_executable)) { // root may run what it cannot read
        ScopedEnv shell("SHELL", not_executable);
        Expected<String> text = queryShell(allocator);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), Error::AccessDenied);
    }
    // Comes last, so the cases that can run have been checked before the test is marked as
    // skipped.
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

TEST_F(GetShellTest, RealBashGivesItsVersion) {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash here";
    ScopedEnv shell("SHELL", "/bin/bash");
    Expected<String> text = queryShell(allocator);
    ASSERT_TRUE(text.has_value()) << errorName(text.error());
    // "bash " takes five characters, so the version's first digit is at index 5; the size must be
    // known before that index is read.
    ASSERT_GT(text->size(), 5u) << *text;
    EXPECT_EQ(text->substr(0, 5), "bash ");
    EXPECT_TRUE((*text)[5] >= '0' && (*text)[5] <= '9') << *text;
    // A whole banner would contain a parenthesis, so finding none shows that the version was cut
    // out.
    EXPECT_EQ(text->find_first_of("(\n"), String::npos) << *text;
}

TEST_F(GetShellTest, AllocationFailureLeaksNothing) {
    // Both scripts print the same banner, but one path leads to the parsed version and the other
    // to the full line, so both ways of building the result are walked.
    for (std::string_view path : {"bin/bash", "bin/zsh"}) {
        ScopedEnv shell("SHELL", fakeShell(dir, path, "printf 'GNU bash, version 5.2.21(1)-release (x)\\n'"));
        // startShellQuery takes no allocator, so the failures strike in the finishing half, with
        // the child already started.
        std::size_t points = walkAllocationFailures([](Allocator a) { Expected<String> text = queryShell(a); });
        EXPECT_GT(points, 0u) << path;
    }
}

} // namespace
