// The WM line from a scan of a fixture process table: a tmpfs over /proc
// holding process folders with their command names.
#include "system/sandbox.hpp"
#include "system/screen.hpp"

#include <gtest/gtest.h>

namespace {

// A desktop's processes around the ones each case adds: the scan must pass
// over them all.
Tree withDesktop(Tree tree) {
    // The numeric folders hold command names that are not window managers, and `cpuinfo` and
    // `meminfo` are plain files beside them, so the scan meets both other processes and entries
    // that are no process. The two files also feed the Cpu, Ram and Swap lines of the last test.
    const Tree desktop = {
        node::file("1/comm", "systemd\n"),
        node::file("2/comm", "kthreadd\n"),
        node::file("612/comm", "dbus-daemon\n"),
        node::file("700/comm", "pipewire\n"),
        node::file("cpuinfo", systemFixture("cpuinfo-intel")),
        node::file("meminfo", systemFixture("meminfo-laptop")),
    };
    tree.insert(tree.begin(), desktop.begin(), desktop.end());
    return tree;
}

// Each row sets one of `shown` and `error`: a row that expects a failure gives a null `shown`,
// which the loop never reads because it looks at `error` first.
struct WindowManagerCase {
    const char* what;
    Tree processes;
    const char* shown; // none: the run fails with `error`
    const char* error = nullptr;
};

// The callback mounts the table before the program runs and returns what the mounted folder lists.
// That string comes back as the result's `note`, from which a test can learn the order the scan
// met the entries in.
SandboxResult runWithProc(const Tree& proc, const ProgramOptions& options) {
    return runSandboxed(
        0,
        [&] {
            mountTree("/proc", proc);
            std::string listing;
            // Every name gets its own newline, so that a caller can search for a whole line and
            // not find 900 inside 1900.
            for (const std::string& name : listDirectory("/proc"))
                listing += name + "\n";
            return listing;
        },
        options);
}

TEST(SandboxedWindowManager, FirstProcessNamedLikeAWindowManager) {
    // Names match whole and whatever their case, yet are shown as the process wrote them. Only the
    // final newline is dropped: "sway " with its space is no match. 4294967296 is 2^32, one more
    // than 32 bits hold, so an id that wrapped round to 0 would wrongly count as a process. A
    // missing `comm` means the process has ended and the scan goes on to 1200, while a `comm` that
    // is a folder fails with IsDir and ends the run.
    const WindowManagerCase cases[] = {
        {"a compositor among other processes", withDesktop({node::file("812/comm", "Hyprland\n")}), "Hyprland"},
        {"a name in capitals keeps them", withDesktop({node::file("900/comm", "SWAY\n")}), "SWAY"},
        {"a command name without its newline", withDesktop({node::file("900/comm", "i3")}), "i3"},
        {"only whole names count",
         withDesktop({node::file("900/comm", "swaybg\n"), node::file("901/comm", "i3bar\n"),
                      node::file("902/comm", "sway \n"), node::file("903/comm", "gnome-shell\n"),
                      node::file("904/comm", "kwin_wayland\n")}),
         "Unknown"},
        {"only folders named by a process id are processes",
         withDesktop({node::file("sys/comm", "sway\n"), node::link("self", "sys"),
                      node::file("4294967296/comm", "sway\n"), node::file("77", "sway\n")}),
         "Unknown"},
        {"no process folders at all",
         {node::file("cpuinfo", systemFixture("cpuinfo-intel")),
          node::file("meminfo", systemFixture("meminfo-laptop"))},
         "Unknown"},
        {"a process that ended before its name was read is passed over",
         withDesktop({node::dir("900"), node::file("1200/comm", "openbox\n")}), "openbox"},
        {"a command name that cannot be read ends the run", withDesktop({node::dir("900/comm")}), nullptr, "IsDir"},
    };
    TempDir home;
    // Only the WM line is configured, so the whole expected screen is that one line.
    writeConfig(home, {{"wm", "WM"}});
    for (const WindowManagerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxResult result = runWithProc(c.processes, sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        if (c.error) expectError(result.run, c.error);
        else expectRun(result.run, screen({plainLine("WM", c.shown)}));
    }
}

// Both processes are window managers, so the answer depends on the listing order alone. The test
// reads that order from the note instead of assuming 900 comes before 1200.
TEST(SandboxedWindowManager, TwoWindowManagersShowTheOneListedFirst) {
    TempDir home;
    writeConfig(home, {{"wm", "WM"}});
    const SandboxResult result = runWithProc(
        withDesktop({node::file("900/comm", "i3\n"), node::file("1200/comm", "openbox\n")}), sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    // A tmpfs lists its entries in an order of its own, not by process id.
    const std::string listing = "\n" + result.note;
    // The newline put before the note lets the first entry match too: a listing that starts with
    // 900 holds "\n900\n" only because of it.
    const std::size_t i3 = listing.find("\n900\n");
    const std::size_t openbox = listing.find("\n1200\n");
    // `npos` is the largest `size_t`, so without these checks a missing name would pass for one
    // listed last and the comparison below would still pick an answer.
    ASSERT_NE(i3, std::string::npos) << listing;
    ASSERT_NE(openbox, std::string::npos) << listing;
    expectRun(result.run, screen({plainLine("WM", i3 < openbox ? "i3" : "openbox")}));
}

TEST(SandboxedWindowManager, AFixtureProcServesEveryProbeThatReadsIt) {
    TempDir home;
    writeConfig(home, {{"cpu", "Cpu"}, {"ram", "Ram"}, {"swap", "Swap"}, {"wm", "WM"}});
    const SandboxResult result = runSandboxed(
        0,
        [&] {
            mountTree("/proc", withDesktop({node::file("1500/comm", "niri\n")}));
            // The range 0-7 includes both ends, eight CPUs, which is the (8) expected in the Cpu
            // line.
            mountTree("/sys/devices/system/cpu", {node::file("online", "0-7\n")});
            return std::string();
        },
        sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    // The percentage is used over total: 11.25 / 31.25 = 0.36, shown as 36%.
    expectRun(result.run, screen({plainLine("Cpu", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8) @ 3.59 GHz"),
                                  plainLine("Ram", "11.25 / 31.25 GiB (36%)"), plainLine("Swap", "Disabled"),
                                  plainLine("WM", "niri")}));
}

} // namespace
