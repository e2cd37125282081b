/*
 * Checks the shell and terminal lines by steering the two environment variables behind them. SHELL
 * is pointed at small scripts that print a known version text, so the formatter runs a real child
 * process with a predictable answer, and TERM_PROGRAM is simply set, emptied or removed. Some
 * lines come from the module table's default entries, which pins their labels and colours too.
 */
#include "formatters/formatters.hpp"
#include "main/modules.hpp"

#include "support/emulator.hpp"
#include "support/scoped_env.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::string_view grey = "\x1b[38;2;128;128;128m";

class UserFormattersTest : public TrackedTest {
protected:
    // Writes an executable script under the test's own folder. The file name matters as well as
    // the output, since the path is what SHELL will hold.
    std::string fakeShell(std::string_view relative, std::string_view body) {
        return dir.write(relative, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
    }

    TempDir dir;
};

// A failed result is recorded here and becomes an empty string, so the caller's comparison fails
// too instead of reading a missing value.
std::string lineOf(const Expected<Result>& result) {
    EXPECT_TRUE(result.has_value()) << errorName(result.error());
    if (!result) return {};
    return std::string(std::get<Line>(*result));
}

TEST_F(UserFormattersTest, ShellLineCarriesTheProbeText) {
    // If the temporary folder's own path held "bash", the zsh script's path would hold it too, and
    // the two shells could not be told apart by path.
    ASSERT_EQ(dir.path().find("bash"), std::string::npos);
    // The bash banner is expected to shrink to "bash 5.2.21", while the zsh output below is kept
    // whole.
    std::string bash = fakeShell("bin/bash", "printf 'GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)\\n'");
    std::string zsh = fakeShell("bin/zsh", "printf 'zsh 5.9 (x86_64-pc-linux-gnu)\\n'");
    {
        ScopedEnv shell("SHELL", bash);
        EXPECT_EQ(lineOf(getFormattedShellInfo(allocator, "Shell", "\x1b[33m")), "\x1b[33mShell:\x1b[0m bash 5.2.21");
    }
    {
        ScopedEnv shell("SHELL", zsh);
        EXPECT_EQ(lineOf(getFormattedShellInfo(allocator, "\xce\xbb sh", grey)),
                  "\x1b[38;2;128;128;128m\xce\xbb sh:\x1b[0m zsh 5.9 (x86_64-pc-linux-gnu)");
        EXPECT_EQ(lineOf(getFormattedShellInfo(allocator, "", grey)),
                  "\x1b[38;2;128;128;128m:\x1b[0m zsh 5.9 (x86_64-pc-linux-gnu)");
    }
    {
        // An unset SHELL still makes a line, unlike the next test, where SHELL names a file that
        // does not exist and the error is passed on.
        ScopedEnv shell("SHELL", std::nullopt);
        const ModuleCall shell_entry = defaultModuleCall(ModuleType::shell);
        EXPECT_EQ(lineOf(shell_entry.run(allocator)), "\x1b[33mShell:\x1b[0m Unknown");
    }
}

TEST_F(UserFormattersTest, ShellErrorMakesNoLine) {
    SKIP_UNLESS_SPAWN_REPORTS_EXEC_FAILURE();
    ScopedEnv shell("SHELL", dir.at("bin/missing"));
    Expected<Result> result = getFormattedShellInfo(allocator, "Shell", "\x1b[33m");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::FileNotFound);
}

TEST_F(UserFormattersTest, TerminalLineCarriesTermProgram) {
    const ModuleCall terminal_entry = defaultModuleCall(ModuleType::terminal);
    {
        ScopedEnv term("TERM_PROGRAM", "WezTerm");
        EXPECT_EQ(lineOf(terminal_entry.run(allocator)), "\x1b[33mTerminal:\x1b[0m WezTerm");
        EXPECT_EQ(lineOf(getFormattedTerminalNameInfo(allocator, "Term", grey)),
                  "\x1b[38;2;128;128;128mTerm:\x1b[0m WezTerm");
    }
    {
        // Set but empty counts as a value, so the line ends after the space instead of saying
        // "Unknown".
        ScopedEnv term("TERM_PROGRAM", "");
        EXPECT_EQ(lineOf(terminal_entry.run(allocator)), "\x1b[33mTerminal:\x1b[0m ");
    }
    {
        ScopedEnv term("TERM_PROGRAM", std::nullopt);
        EXPECT_EQ(lineOf(terminal_entry.run(allocator)), "\x1b[33mTerminal:\x1b[0m Unknown");
    }
}

TEST_F(UserFormattersTest, AllocationFailureLeaksNothing) {
    ScopedEnv shell("SHELL", fakeShell("bin/fish", "printf 'fish, version 3.7.0\\n'"));
    ScopedEnv term("TERM_PROGRAM", "WezTerm");
    EXPECT_GT(walkAllocationFailures([](Allocator a) { auto line = getFormattedShellInfo(a, "Shell", grey); }), 0u);
    EXPECT_GT(walkAllocationFailures([](Allocator a) { auto line = getFormattedTerminalNameInfo(a, "Term", grey); }),
              0u);
}

} // namespace
