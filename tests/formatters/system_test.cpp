/*
 * Compares whole lines of the locale, kernel, uptime, OS and window manager formatters with text
 * built here. Where a value can be controlled, through LANG or a made-up /proc, the expected bytes
 * are fixed; elsewhere the test reads the same source itself and joins label and value by hand.
 * Results are first turned into plain strings, with errors spelled out, so that one comparison
 * covers success, failure and the wrong kind of result.
 */
#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "linux/system/os.hpp"
#include "linux/system/uptime.hpp"
#include "linux/system/window_manager.hpp"
#include "support/memory.hpp"
#include "support/namespace_child.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// Text without a newline comes back whole, because find then gives npos and substr takes
// everything.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Builds the expected line apart from the formatters' own code, so that a change in their layout
// shows up as a mismatch.
std::string yellowLine(std::string_view key, std::string_view value) {
    return std::string(Yellow) + std::string(key) + ":" + std::string(Reset) + " " + std::string(value);
}

// The one line of a single-line formatter's result, as plain bytes.
std::string lineOf(const Expected<Result>& result) {
    if (!result) return "error " + std::string(errorName(result.error()));
    if (!std::holds_alternative<Line>(*result)) return "a list of lines";
    return std::string(std::string_view(std::get<Line>(*result)));
}

class SystemFormatters : public TrackedTest {
protected:
    // The locale test changes LANG with plain setenv and unsetenv calls, so the variable is held
    // by this guard for the length of each test.
    ScopedEnv saved_{"LANG"};
};

TEST_F(SystemFormatters, LocaleLineBytes) {
    struct Case {
        const char* lang; // none: unset
        std::string_view key;
        std::string_view key_color;
        std::string_view line;
    };
    // An unset LANG reads "Unknown", while one set to an empty string gives an empty value and the
    // line ends in the space after the reset. An empty key still leaves its colon, and the bytes
    // of a non-ASCII key pass through unchanged.
    const Case cases[] = {
        {"en_US.UTF-8", "Locale", Yellow, "\x1b[33mLocale:\x1b[0m en_US.UTF-8"},
        {nullptr, "Locale", Yellow, "\x1b[33mLocale:\x1b[0m Unknown"},
        {"", "Locale", Yellow, "\x1b[33mLocale:\x1b[0m "},
        {"C", "", Yellow, "\x1b[33m:\x1b[0m C"},
        {"de_DE.UTF-8", "Sprache \xc3\xa4", "\x1b[38;2;1;2;3m", "\x1b[38;2;1;2;3mSprache \xc3\xa4:\x1b[0m de_DE.UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.lang) ::setenv("LANG", c.lang, 1);
        else ::unsetenv("LANG");
        EXPECT_EQ(lineOf(getFormattedLocaleInfo(allocator, c.key, c.key_color)), c.line);
    }
}

TEST_F(SystemFormatters, KernelLineIsNameSpaceRelease) {
    // Both files end in a newline that must not reach the line: "Linux\n" and "6.1.0\n" would give
    // "Linux 6.1.0".
    const std::string value = firstLine(readWholeFile("/proc/sys/kernel/ostype")) + " " +
                              firstLine(readWholeFile("/proc/sys/kernel/osrelease"));
    EXPECT_EQ(lineOf(getFormattedKernelInfo(allocator, "Kernel", Yellow)), yellowLine("Kernel", value));
}

// Units stay plural and zeros are kept, so one day and one minute read "1 days, 0 hours, 1
// minutes".
std::string uptimeText(const Uptime& u) {
    return std::to_string(u.days) + " days, " + std::to_string(u.hours) + " hours, " + std::to_string(u.minutes) +
           " minutes";
}

TEST_F(SystemFormatters, UptimeLineSpellsEveryUnit) {
    // The probe is read on both sides so that a minute turning over in
    // between does not count as a mismatch.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto before = getSystemUptime();
        const std::string line = lineOf(getFormattedUptimeInfo(allocator, "Uptime", Yellow));
        auto after = getSystemUptime();
        ASSERT_TRUE(before && after);
        // Equal readings on both sides mean that the formatter, running between them, saw the same
        // minute. Otherwise the line could match either one, and the round is repeated.
        if (*before != *after) continue;
        EXPECT_EQ(line, yellowLine("Uptime", uptimeText(*before)));
        return;
    }
    // Reached only if the reading changed in all three rounds.
    FAIL() << "uptime kept changing";
}

TEST_F(SystemFormatters, OsLineShowsTheDisplayName) {
    if (::access("/etc/os-release", R_OK) != 0) GTEST_SKIP() << "no /etc/os-release here";
    const std::string content = readWholeFile("/etc/os-release");
    // A file without a usable name is no failure: the line is then expected to say "Unknown".
    const std::string_view name = parseOsRelease(content).value_or("Unknown");
    EXPECT_EQ(lineOf(getFormattedOsInfo(allocator, "OS", Yellow)), yellowLine("OS", name));
}

// The line from a fixture /proc of its own: the host's changes while the
// sandboxed tests beside this one start processes with window managers' names.
TEST_F(SystemFormatters, WindowManagerLineShowsTheProbesName) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> processes; // pid, comm
        const char* shown;
    };
    // The last case holds a process whose name merely begins with "sway", so a prefix match would
    // be wrong. The names end in a newline, as the kernel writes them.
    const Case cases[] = {
        {{{"1", "systemd\n"}, {"812", "sway\n"}, {"901", "bash\n"}}, "sway"},
        {{{"1", "init\n"}, {"7", "Hyprland\n"}}, "Hyprland"},
        {{{"1", "systemd\n"}, {"44", "swayidle\n"}}, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::optional<std::string> line = runInNamespaces(CLONE_NEWNS, [&]() -> std::optional<std::string> {
            // The mount tree is made private before the tmpfs goes over /proc; with shared
            // propagation the new mount could spread back to the host.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("kestrion-fixture", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
                return std::nullopt;
            for (const auto& [pid, comm] : c.processes) {
                const std::string folder = std::string("/proc/") + pid;
                // A refused mount skips the test, but a folder that cannot be made returns text,
                // which fails the comparison in the parent.
                if (::mkdir(folder.c_str(), 0755) != 0) return "cannot make " + folder;
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement, before the formatter reads the file.
                std::ofstream(folder + "/comm") << comm;
            }
            TrackingResource child_resource;
            return lineOf(getFormattedWindowManagerInfo(Allocator(&child_resource), "WM", Yellow));
        });
        if (!line) GTEST_SKIP() << "mount namespaces are refused here";
        EXPECT_EQ(*line, yellowLine("WM", c.shown));
    }
}

TEST_F(SystemFormatters, AllocationFailureLeaksNothing) {
    const std::pair<const char*, Formatter> cases[] = {
        {"os", getFormattedOsInfo},
        {"kernel", getFormattedKernelInfo},
        {"uptime", getFormattedUptimeInfo},
        {"wm", getFormattedWindowManagerInfo},
    };
    for (const auto& [label, formatter] : cases) {
        SCOPED_TRACE(label);
        // A key too long for inline storage, so the line always allocates.
        EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)formatter(a, "A label of some length", Yellow); }),
                  1u);
    }
}

} // namespace
