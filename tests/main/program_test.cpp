// Runs the built program as a user would and compares what it writes.
#include "support/emulator.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string hostname() {
    // The extra byte and the zero fill leave room for a terminator after the longest name, and
    // make a failed call give an empty string.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name);
    return name;
}

// Builds the expected colour swatches: two rows of eight cells, colours 0 to 7 and 8 to 15. A cell
// is two blanks on a coloured background, then a reset, so colour 0 is ESC[48;5;0m, two blanks,
// ESC[0m.
std::string swatchRows() {
    std::string rows;
    for (int first : {0, 8}) {
        for (int i = first; i < first + 8; ++i) rows += "\x1b[48;5;" + std::to_string(i) + "m  \x1b[0m";
        rows += "\n";
    }
    return rows;
}

// Gives the text before each newline and keeps empty rows, which the tests use to find the end of
// the modules. Text after the last newline is dropped: "a\n\nb" gives "a" and "".
std::vector<std::string> splitRows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(text.substr(start, end - start));
    return rows;
}

class Program : public testing::Test {
protected:
    // Each call builds a new set, so a test can change its copy freely. The environment is based
    // on the temporary home, where writeConfig puts its file.
    ProgramOptions options() {
        ProgramOptions o;
        o.env = baseEnvironment(home.path());
        return o;
    }
    // Has to be called before the run, since the program reads the file when it starts up.
    void writeConfig(std::string_view json) { home.write(".config/kestrion/config.json", json); }

    TempDir home;
};

TEST_F(Program, DefaultRunPrintsHeaderFourteenModulesAndSwatches) {
    ProgramRun run = runProgram(options());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto rows = splitRows(run.out);
    const std::string host = hostname();
    // Two header rows, at least twelve module lines, then a blank row and two swatch rows. The
    // check also keeps the fixed indexes below in range.
    ASSERT_GE(rows.size(), 2u + 12 + 3);
    EXPECT_EQ(rows[0], "\x1b[33mtester\x1b[0m@\x1b[33m" + host + "\x1b[0m");
    // "tester" has six letters and the @ adds one, so a host called "box" gives ten dashes.
    EXPECT_EQ(rows[1], std::string(6 + host.size() + 1, '-'));

    // Labels in their fixed order; Gpu and Local IP may give several lines, Local IP none.
    const std::vector<std::string> labels = {"OS", "Kernel", "Uptime", "Packages", "Shell", "Cpu", "Gpu",
                                             "Ram", "Swap", "Disk", "Local IP", "WM", "Terminal", "Locale"};
    // The index only moves forward, which checks the order while allowing for repeats and gaps. A
    // second Gpu line matches the label already reached, a missing Local IP is stepped over, and a
    // label out of its order pushes the index to the end and fails.
    std::size_t label = 0;
    std::size_t row = 2;
    // The blank row before the swatches ends the modules and leaves row pointing at it.
    for (; row < rows.size() && !rows[row].empty(); ++row) {
        while (label < labels.size() && rows[row].rfind("\x1b[33m" + labels[label], 0) != 0) ++label;
        ASSERT_LT(label, labels.size()) << "unexpected line " << rows[row];
    }
    EXPECT_EQ(labels[label], "Locale");
    EXPECT_EQ(rows[row - 1], "\x1b[33mLocale:\x1b[0m C.UTF-8");
    EXPECT_EQ(rows[row - 2], "\x1b[33mTerminal:\x1b[0m testterm");
    // The extra byte in the offset takes in the newline of the blank row, so this also proves that
    // the row has no padding.
    EXPECT_EQ(run.out.substr(run.out.size() - swatchRows().size() - 1), "\n" + swatchRows());
    // The blank row and the two swatch rows are the last three, so nothing may follow them.
    EXPECT_EQ(rows.size(), row + 3); // a pipe is 50 columns: no picture beside these values
}

TEST_F(Program, WideTerminalShowsTheBuiltInPicture) {
    ProgramOptions o = options();
    o.terminal_columns = 250;
    ProgramRun run = runProgram(o);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto rows = splitRows(run.out);
    // Row 28 is read below, so a shorter output has to stop the test here.
    ASSERT_GE(rows.size(), 29u);
    const std::string host = hostname();
    EXPECT_EQ(rows[0], "            \u2588\u2588\u2591\u2591\u2591      \u2591\u2591\u2591\u2588\u2588                 "
                       "\x1b[33mtester\x1b[0m@\x1b[33m" + host + "\x1b[0m");
    // The header in row 0 starts after 45 columns as well, but the block characters there take
    // three bytes each; a byte count equals a column count only in a blank stretch like this one.
    EXPECT_EQ(rows[28].substr(0, 45), std::string(45, ' '));
}

TEST_F(Program, ConfigurationChoosesModulesLabelsColoursAndPicture) {
    // Two rows of two columns each: a slash and a backslash, then the reverse.
    std::string picture = home.write("logo.txt", "/\\\n\\/\n");
    writeConfig(R"({
      "ascii_abs_path": ")" + picture + R"(",
      "username_hostname_color": "#5f87ff",
      "modules": [
        {"type": "custom", "key": "\u2500\u2500", "key_color": "#808080"},
        {"type": "locale", "key": "Lang", "key_color": "00ff7f"},
        {"type": "terminal", "key": "", "key_color": "#FFA500"},
        {"type": "locale", "key": "Again", "key_color": "#000000"}
      ]})");
    ProgramOptions o = options();
    o.terminal_columns = 80;
    ProgramRun run = runProgram(o);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string host = hostname();
    // 5f, 87 and ff are 95, 135 and 255 in decimal.
    const std::string blue = "\x1b[38;2;95;135;255m";
    const std::string pad = "       "; // picture width 2 + 5
    // The rows below the two-row picture are padded to the same column, the blank row included. A
    // custom line is its key alone without a colon, while an empty key on another module still
    // leaves the colon. The colour given without a leading # is accepted too.
    EXPECT_EQ(run.out, "/\\     " + blue + "tester\x1b[0m@" + blue + host + "\x1b[0m\n" +
                           "\\/     " + std::string(6 + host.size() + 1, '-') + "\n" +
                           "       \x1b[38;2;128;128;128m\u2500\u2500\x1b[0m\n" +
                           pad + "\x1b[38;2;0;255;127mLang:\x1b[0m C.UTF-8\n" +
                           pad + "\x1b[38;2;255;165;0m:\x1b[0m testterm\n" +
                           pad + "\x1b[38;2;0;0;0mAgain:\x1b[0m C.UTF-8\n" +
                           pad + "\n" +
                           pad + swatchRows().substr(0, swatchRows().find('\n') + 1) +
                           pad + swatchRows().substr(swatchRows().find('\n') + 1));
}

TEST_F(Program, EmptyModuleListShowsTheDefaultsWithTheConfiguredHeader) {
    writeConfig(R"({"username_hostname_color": "#010203", "modules": []})");
    ProgramRun run = runProgram(options());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto rows = splitRows(run.out);
    EXPECT_EQ(rows[0].rfind("\x1b[38;2;1;2;3mtester\x1b[0m@", 0), 0u);
    // The configured colour reaches the header only; the default modules keep their yellow labels.
    EXPECT_EQ(rows[2].rfind("\x1b[33mOS:\x1b[0m ", 0), 0u);
}

TEST_F(Program, EmptyUserGivesAnUnderlineOfTheHostNameAndOne) {
    ProgramOptions o = options();
    // Set but empty is a valid user name of no letters, unlike a missing variable, which ends the
    // run with an error.
    o.env["USER"] = "";
    writeConfig(R"({"modules": [{"type": "custom", "key": "x", "key_color": "#ffffff"}]})");
    ProgramRun run = runProgram(o);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string host = hostname();
    // Nothing but a custom line is measured, so the picture fits even in 50 columns.
    auto rows = splitRows(run.out);
    // The picture comes first in the row, so the header is looked for from the first escape on.
    EXPECT_EQ(rows[0].substr(rows[0].find('\x1b')), "\x1b[33m\x1b[0m@\x1b[33m" + host + "\x1b[0m");
    // One character more than the dashes is compared, and it must be a blank, so a longer
    // underline fails. For a host called "box" the row has to end in a blank and four dashes.
    EXPECT_EQ(rows[1].substr(rows[1].size() - host.size() - 2), " " + std::string(host.size() + 1, '-'));
}

// Each shell module runs its own "--version", and the lines are the same
// wherever the first one's child is started.
TEST_F(Program, ShellLinesAreTheSameOnAnyNumberOfCpus) {
    // The fake shell adds one line to this file on each start, so the number of lines is the
    // number of times it was run.
    const std::string count = home.at("versions-asked");
    const std::string shell =
        home.write("bin/zsh", "#!/bin/sh\necho asked >>'" + count + "'\nprintf 'zsh 5.9 (x86_64)\\n'\n", 0755);
    writeConfig(R"({"modules": [
        {"type": "shell", "key": "First", "key_color": "#010203"},
        {"type": "custom", "key": "C", "key_color": "#ffffff"},
        {"type": "shell", "key": "Second", "key_color": "#040506"}]})");
    for (const bool shell_set : {true, false}) {
        std::optional<std::string> first_out;
        // An empty optional leaves the CPUs unrestricted, and the numbers limit the run to that
        // many.
        for (std::optional<int> cpus : {std::optional<int>(), std::optional<int>(1), std::optional<int>(2),
                                        std::optional<int>(4)}) {
            SCOPED_TRACE((shell_set ? "SHELL set, " : "SHELL unset, ") +
                         (cpus ? std::to_string(*cpus) + " CPUs" : std::string("every CPU")));
            ::unlink(count.c_str());
            ProgramOptions o = options();
            o.cpus = cpus;
            if (shell_set) o.env["SHELL"] = shell;
            else o.env.erase("SHELL");
            ProgramRun run = runProgram(o);
            ASSERT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string value = shell_set ? "zsh 5.9 (x86_64)" : "Unknown";
            EXPECT_NE(run.out.find("\x1b[38;2;1;2;3mFirst:\x1b[0m " + value + "\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("\x1b[38;2;4;5;6mSecond:\x1b[0m " + value + "\n"), std::string::npos) << run.out;
            // The first run becomes the reference, and the later ones must match it byte for byte.
            // There is one reference for SHELL set and another for SHELL unset.
            if (!first_out) first_out = run.out;
            EXPECT_EQ(run.out, *first_out);
            // No file means that no shell was started. Two shell modules must give two lines, so
            // an answer shared between them would fail here, as would an extra early start.
            EXPECT_EQ(::access(count.c_str(), F_OK) == 0 ? splitRows(readWholeFile(count)).size() : 0u,
                      shell_set ? 2u : 0u);
        }
    }
}

// Run by root in another user's folder, a relative HOME would hand root that
// user's configuration, picture and escapes: it names no configuration, and
// the run shows the defaults.
TEST_F(Program, ARelativeHomeReadsNoConfiguration) {
    home.write("rel/.config/kestrion/config.json",
               R"({"modules": [{"type": "custom", "key": "FROM-THE-WORKING-FOLDER", "key_color": "#ffffff"}]})");
    ProgramOptions o = options();
    o.env["HOME"] = "rel";
    // With this working folder the relative HOME leads to the file written above, so a program
    // that followed it would really find the configuration.
    o.cwd = home.path();
    ProgramRun run = runProgram(o);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("FROM-THE-WORKING-FOLDER"), std::string::npos) << run.out;
    // The missing text alone would also fit an empty output; this shows that the defaults were
    // printed.
    EXPECT_NE(run.out.find("\x1b[33mOS:\x1b[0m "), std::string::npos) << run.out;
}

struct ErrorCase {
    const char* what;
    std::string config; // empty: no file
    std::vector<std::string> unset;
    std::string error;
    // Defaults here and below let most rows of the table end after the error name.
    std::map<std::string, std::string> set = {};
    bool exec_fails = false; // the error is the report of a failed exec
};

TEST_F(Program, EveryErrorEndsTheRunWithItsNameAndNoOutput) {
    const std::string module = R"({"type": "locale", "key": "L", "key_color": "#ffffff"})";
    // Where two things are wrong, the case fixes which one is reported: the configuration comes
    // before USER, and modules count in their listed order. A bad colour listed before a shell
    // that cannot start must win, even though the shell's child may be started first.
    const std::vector<ErrorCase> cases = {
        {"HOME unset", "", {"HOME"}, "EnvironmentVariableNotFound"},
        {"USER unset", "", {"USER"}, "EnvironmentVariableNotFound"},
        {"bad config reported before USER", "{", {"USER"}, "UnexpectedEndOfInput"},
        {"trailing comma", R"({"modules": [)" + module + ",]}", {}, "SyntaxError"},
        {"unknown type", R"({"modules": [{"type": "CPU", "key": "C", "key_color": "#ffffff"}]})", {}, "InvalidModule"},
        {"bad key colour after valid modules", R"({"modules": [)" + module + R"(, {"type": "os", "key": "O", "key_color": "#gggggg"}]})", {}, "InvalidHexChar"},
        {"bad header colour", R"({"username_hostname_color": "#fff", "modules": []})", {}, "InvalidHexColorLength"},
        {"missing picture", R"({"ascii_abs_path": "/nonexistent/picture.txt", "modules": []})", {}, "FileNotFound"},
        {"empty picture path", R"({"ascii_abs_path": "", "modules": []})", {}, "FileNotFound"},
        {"picture path with a NUL", R"({"ascii_abs_path": "/tmp/a\u0000b", "modules": []})", {}, "BadPathName"},
        {"picture that is a directory", R"({"ascii_abs_path": "/", "modules": []})", {}, "IsDir"},
        {"shell that cannot be started", "", {}, "FileNotFound", {{"SHELL", "/nonexistent/shell"}}, true},
        {"shell that cannot be started, before a bad colour",
         R"({"modules": [{"type": "shell", "key": "S", "key_color": "#ffffff"},
                         {"type": "custom", "key": "C", "key_color": "#1234"}]})",
         {}, "FileNotFound", {{"SHELL", "/nonexistent/shell"}}, true},
        {"bad colour before a shell that cannot be started",
         R"({"modules": [{"type": "custom", "key": "C", "key_color": "#1234"},
                         {"type": "shell", "key": "S", "key_color": "#ffffff"}]})",
         {}, "InvalidHexColorLength", {{"SHELL", "/nonexistent/shell"}}},
        {"two shells that cannot be started",
         R"({"modules": [{"type": "shell", "key": "S", "key_color": "#ffffff"},
                         {"type": "shell", "key": "T", "key_color": "#ffffff"}]})",
         {}, "FileNotFound", {{"SHELL", "/nonexistent/shell"}}, true},
        {"shell that is a folder", "", {}, "AccessDenied", {{"SHELL", "/"}}, true},
    };
    LeftOutCases left_out;
    for (const auto& c : cases) {
        // Tested before the inner loop, so a case is left out for both CPU settings at once.
        if (c.exec_fails && left_out.needsExecFailureReport(c.what)) continue;
        // Where the shell's child starts depends on the CPUs; what a run reports must not.
        for (std::optional<int> cpus : {std::optional<int>(), std::optional<int>(2)}) {
            SCOPED_TRACE(std::string(c.what) + (cpus ? " on two CPUs" : " on every CPU"));
            // A new home for each run keeps the configuration of one case out of the next, which
            // matters for the cases that need no file.
            TempDir fresh;
            ProgramOptions o;
            o.env = baseEnvironment(fresh.path());
            o.cpus = cpus;
            for (const auto& [name, value] : c.set) o.env[name] = value;
            if (!c.config.empty()) fresh.write(".config/kestrion/config.json", c.config);
            // Runs after the case's own values are set, so a name listed in both would end up
            // unset.
            for (const auto& name : c.unset) o.env.erase(name);
            ProgramRun run = runProgram(o);
            EXPECT_EQ(run.exit_status, 1);
            // Holds even when valid modules come before the bad one, so the program may not write
            // any line until all of them have succeeded.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "error: " + c.error + "\n");
        }
    }
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

// Whatever ends a run, it waits for every child it started: the test adopts
// any orphan as subreaper, and a shell that takes its time would still be
// running, or be a zombie, if the run had left it behind.
TEST_F(Program, NoChildOutlivesARun) {
    // Has to exist before the first run, or an orphan would go to another process and escape the
    // check below.
    const Subreaper subreaper;
    const std::string slow_shell = home.write("bin/slowsh", "#!/bin/sh\nsleep 0.2\necho 'slowsh 1.0'\n", 0755);
    // The last module's colour has four digits and always fails, after the slow kinds before it.
    // In the case without USER the header's error is reported instead.
    const std::string every_slow_kind = R"({"modules": [
        {"type": "os", "key": "O", "key_color": "#ffffff"},
        {"type": "shell", "key": "S", "key_color": "#ffffff"},
        {"type": "wm", "key": "W", "key_color": "#ffffff"},
        {"type": "packages", "key": "P", "key_color": "#ffffff"},
        {"type": "gpu", "key": "G", "key_color": "#ffffff"},
        {"type": "custom", "key": "C", "key_color": "#1234"}]})";
    struct Case {
        const char* what;
        std::string config;
        bool unset_user;
        bool close_stdout;
        std::string err;
    };
    const Case cases[] = {
        {"a default run",                         "",              false, false, ""},
        {"the header fails while the shell runs", every_slow_kind, true,  false, "error: EnvironmentVariableNotFound\n"},
        {"a bad colour after every slow kind",    every_slow_kind, false, false, "error: InvalidHexColorLength\n"},
        {"standard output closed",                "",              false, true,  "error: WriteFailed\n"},
    };
    for (const Case& c : cases) {
        for (std::optional<int> cpus : {std::optional<int>(), std::optional<int>(2)}) {
            SCOPED_TRACE(std::string(c.what) + (cpus ? " on two CPUs" : " on every CPU"));
            TempDir fresh;
            if (!c.config.empty()) fresh.write(".config/kestrion/config.json", c.config);
            ProgramOptions o;
            o.env = baseEnvironment(fresh.path());
            o.env["SHELL"] = slow_shell;
            if (c.unset_user) o.env.erase("USER");
            o.close_stdout_early = c.close_stdout;
            o.cpus = cpus;
            ProgramRun run = runProgram(o);
            // The exit status differs between the cases, so this checks only that no signal ended
            // the run; the error text tells the outcomes apart.
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.err, c.err);
            // Cleared so that an old ECHILD cannot satisfy the check below.
            errno = 0;
            // With WNOHANG a child still running gives 0 and a zombie gives its process id. Only a
            // process with no children at all gets -1 with ECHILD.
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of the run is left";
            EXPECT_EQ(errno, ECHILD);
        }
    }
    // Placed after the loop so that the runs are still checked where adopting orphans was refused;
    // the skip then tells that the orphan check was not complete.
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
}

TEST_F(Program, WritingToAClosedPipeFailsCleanly) {
    ProgramOptions o = options();
    o.close_stdout_early = true;
    ProgramRun run = runProgram(o);
    // By default a write to a closed pipe kills the process with SIGPIPE. The run has to survive
    // that and report the failed write as an ordinary error.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "error: WriteFailed\n");
}

TEST_F(Program, ArgumentsAndInputAreIgnored) {
    // Modules whose lines stay the same from one run to the next.
    writeConfig(R"({"modules": [
        {"type": "custom", "key": "k", "key_color": "#808080"},
        {"type": "os", "key": "OS", "key_color": "#ffaa00"},
        {"type": "kernel", "key": "Kernel", "key_color": "#ffaa00"},
        {"type": "shell", "key": "Sh", "key_color": "#ffaa00"},
        {"type": "terminal", "key": "T", "key_color": "#ffaa00"},
        {"type": "locale", "key": "L", "key_color": "#ffaa00"}]})");
    // Input that would be an error, were it read as a configuration, and
    // arguments that other tools take as options.
    const std::string input = home.write("input", "{\"modules\": [{\"type\": \"nonsense\"}]}\n--help\n");
    // Narrow, the picture is left out and the header comes first.
    for (unsigned short columns : {20, 120}) {
        SCOPED_TRACE(columns);
        ProgramOptions plain = options();
        plain.terminal_columns = columns;
        const ProgramRun expected = runProgram(plain);
        // Without this, two runs that failed in the same way would count as equal below.
        ASSERT_EQ(expected.exit_status, 0) << expected.err;
        // Compares two truth values: the header must come first at 20 columns and must not at 120.
        // This makes sure that both layouts are really covered.
        EXPECT_EQ(expected.out.rfind("\x1b[33mtester", 0) == 0, columns == 20);
        // Copied from the plain run, so arguments and input are the only differences.
        ProgramOptions o = plain;
        // The file named after --config does not exist, so a program that obeyed the option would
        // have nothing to read there.
        o.arguments = {"--help", "-v", "--config", home.at("missing.json"), "modules"};
        o.stdin_path = input;
        const ProgramRun run = runProgram(o);
        EXPECT_EQ(run.exit_status, expected.exit_status);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_EQ(run.out, expected.out);
    }
}

} // namespace
