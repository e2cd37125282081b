// The WM line from a scan of a fixture process table: a tmpfs over /proc
// holding process folders with their command names.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/emulator.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A desktop's processes around the ones each case adds: the scan must pass
// over them all.
Tree withDesktop(Tree tree) {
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

struct WindowManagerCase {
    const char* what;
    Tree processes;
    const char* shown; // none: the run fails with `error`
    const char* error = nullptr;
};

SandboxResult runWithProc(const Tree& proc, const ProgramOptions& options) {
    return runSandboxed(
        0,
        [&] {
            mountTree("/proc", proc);
            std::string listing;
            for (const std::string& name : listDirectory("/proc"))
                listing += name + "\n";
            return listing;
        },
        options);
}

TEST(SandboxedWindowManager, FirstProcessNamedLikeAWindowManager) {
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
    writeConfig(home, {{"wm", "WM"}});
    for (const WindowManagerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxResult result = runWithProc(c.processes, sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        if (c.error) expectError(result.run, c.error);
        else expectRun(result.run, screen({plainLine("WM", c.shown)}));
    }
}

TEST(SandboxedWindowManager, TwoWindowManagersShowTheOneListedFirst) {
    TempDir home;
    writeConfig(home, {{"wm", "WM"}});
    const SandboxResult result = runWithProc(
        withDesktop({node::file("900/comm", "i3\n"), node::file("1200/comm", "openbox\n")}), sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    // A tmpfs lists its entries in an order of its own, not by process id.
    const std::string listing = "\n" + result.note;
    const std::size_t i3 = listing.find("\n900\n");
    const std::size_t openbox = listing.find("\n1200\n");
    ASSERT_NE(i3, std::string::npos) << listing;
    ASSERT_NE(openbox, std::string::npos) << listing;
    expectRun(result.run, screen({plainLine("WM", i3 < openbox ? "i3" : "openbox")}));
}

TEST(SandboxedWindowManager, AFixtureProcServesEveryProbeThatReadsIt) {
    // Where the fixture cpuinfo cannot reach the program, every other probe
    // is still checked.
    LeftOutCases left_out;
    const bool cpu_shown = !left_out.needsCpuinfoFixture("the Cpu line");
    TempDir home;
    if (cpu_shown) writeConfig(home, {{"cpu", "Cpu"}, {"ram", "Ram"}, {"swap", "Swap"}, {"wm", "WM"}});
    else writeConfig(home, {{"ram", "Ram"}, {"swap", "Swap"}, {"wm", "WM"}});
    const SandboxResult result = runSandboxed(
        0,
        [&] {
            mountTree("/proc", withDesktop({node::file("1500/comm", "niri\n")}));
            mountTree("/sys/devices/system/cpu", {node::file("online", "0-7\n")});
            return std::string();
        },
        sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    std::vector<std::string> lines = {plainLine("Ram", "11.25 / 31.25 GiB (36%)"), plainLine("Swap", "Disabled"),
                                      plainLine("WM", "niri")};
    if (cpu_shown)
        lines.insert(lines.begin(), plainLine("Cpu", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8) @ 3.59 GHz"));
    expectRun(result.run, screen(lines));
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

// The CPUs the program may run on: one, where the scan stays one loop, or
// every one the test may use, where a long listing is split over threads.
enum class Cpus { one, all };
const Cpus both_cpu_counts[] = {Cpus::one, Cpus::all};
const char* describe(Cpus cpus) { return cpus == Cpus::one ? "on one CPU" : "on all CPUs"; }

// In the sandbox child, so that the program inherits it.
void restrictTo(Cpus cpus) {
    if (cpus == Cpus::all) return;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::trunc);
    file << content;
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// A change to the process at one position of the listing.
struct ListedProcess {
    std::size_t position;
    enum class Kind { named, vanished, unreadable } kind;
    std::string name; // for a named one
};
ListedProcess named(std::size_t position, std::string name) {
    return {position, ListedProcess::Kind::named, std::move(name)};
}
ListedProcess vanished(std::size_t position) { return {position, ListedProcess::Kind::vanished, {}}; }
ListedProcess unreadable(std::size_t position) { return {position, ListedProcess::Kind::unreadable, {}}; }

constexpr std::size_t long_listing = 3000;

// A fixture process table of `long_listing` processes named like no window
// manager; the changes of a case go by position in the listing, since a
// tmpfs lists in an order of its own.
void mountLongTable(const std::vector<ListedProcess>& changes) {
    Tree tree;
    for (std::size_t pid = 1; pid <= long_listing; ++pid)
        tree.push_back(node::file(std::to_string(pid) + "/comm", pid % 2 ? "bash\n" : "kworker/3:1\n"));
    mountTree("/proc", tree);
    const std::vector<std::string> listing = listDirectory("/proc");
    if (listing.size() != long_listing) throw std::runtime_error("the fixture table lists wrongly");
    for (const ListedProcess& change : changes) {
        const std::string comm = "/proc/" + listing.at(change.position) + "/comm";
        if (change.kind == ListedProcess::Kind::named) {
            writeFile(comm, change.name + "\n");
            continue;
        }
        if (::unlink(comm.c_str()) != 0) throw std::runtime_error("cannot remove " + comm);
        if (change.kind == ListedProcess::Kind::unreadable && ::mkdir(comm.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make " + comm);
    }
}

std::vector<ListedProcess> vanishedEvery(std::size_t step, std::size_t below) {
    std::vector<ListedProcess> changes;
    for (std::size_t position = 0; position < below; position += step) changes.push_back(vanished(position));
    return changes;
}

std::vector<ListedProcess> with(std::vector<ListedProcess> changes, const ListedProcess& more) {
    changes.push_back(more);
    return changes;
}

// However the listing is split, the first process in listing order that is a
// window manager, or whose name cannot be read, settles the line.
TEST(SandboxedWindowManager, ALongListingGivesTheAnswerOfOneLoopOnAnyNumberOfCpus) {
    const WindowManagerCase cases[] = {
        {"matches in several ranges: the earliest in the listing wins", {}, "Sway"},
        {"a match only in the last entry", {}, "niri"},
        {"no match at all", {}, "Unknown"},
        {"vanished entries among them", {}, "river"},
        {"upper case", {}, "HYPRLAND"},
        {"an unreadable name before the first match", {}, nullptr, "IsDir"},
        {"an unreadable name after the first match", {}, "dwm"},
        {"an unreadable name in the last entry", {}, nullptr, "IsDir"},
    };
    const std::vector<ListedProcess> changes[] = {
        {named(2900, "i3"), named(700, "Sway"), named(1800, "openbox"), named(701, "sway")},
        {named(long_listing - 1, "niri")},
        {},
        with(vanishedEvery(7, long_listing), named(2801, "river")),
        {named(1200, "HYPRLAND")},
        {unreadable(1000), named(2000, "sway")},
        {named(1000, "dwm"), unreadable(2000)},
        {unreadable(long_listing - 1)},
    };
    TempDir home;
    writeConfig(home, {{"wm", "WM"}});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const WindowManagerCase& c = cases[i];
        for (Cpus cpus : both_cpu_counts) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << describe(cpus));
            const SandboxResult result = runSandboxed(
                0,
                [&] {
                    restrictTo(cpus);
                    mountLongTable(changes[i]);
                    return std::string();
                },
                sandboxOptions(home));
            ASSERT_SANDBOX_RAN(result);
            if (c.error) expectError(result.run, c.error);
            else expectRun(result.run, screen({plainLine("WM", c.shown)}));
        }
    }
}

// The kernel's own process table: a PID namespace whose first process
// mounts its /proc and starts a thousand processes, two of them named like
// window managers, one after the other; the one started first is listed
// first.
TEST(SandboxedWindowManager, ARealProcessTableOfAThousandShowsTheWindowManagerStartedFirst) {
    constexpr int processes = 1000;
    TempDir home;
    writeConfig(home, {{"wm", "WM"}});
    for (Cpus cpus : both_cpu_counts) {
        SCOPED_TRACE(describe(cpus));
        const SandboxResult result = runSandboxed(
            CLONE_NEWPID,
            [&] {
                restrictTo(cpus);
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
                const pid_t first = ::fork();
                if (first < 0) throw std::runtime_error("fork failed");
                if (first == 0) {
                    // The namespace, and everything in it, ends with the sandbox.
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    const bool mounted = ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
                    const char report[] = {mounted ? 'M' : 'F', static_cast<char>(errno)};
                    if (::write(fds[1], report, sizeof report) != sizeof report || !mounted) ::_exit(1);
                    for (int i = 0; i < processes; ++i) {
                        if (::fork() != 0) continue;
                        const char* name = i == 300 ? "openbox" : i == 700 ? "sway" : "worker";
                        ::prctl(PR_SET_NAME, name);
                        if (::write(fds[1], "c", 1) != 1) ::_exit(1);
                        for (;;) ::pause();
                    }
                    for (;;) ::pause();
                }
                ::close(fds[1]);
                char report[2];
                if (::read(fds[0], report, sizeof report) != sizeof report) throw std::runtime_error("no report");
                if (report[0] != 'M') {
                    errno = report[1];
                    if (errno == EPERM || errno == EACCES) throw Refused("mounting /proc in a PID namespace refused");
                    throw std::runtime_error(std::string("mounting /proc: ") + std::strerror(errno));
                }
                for (int started = 0; started < processes;) {
                    char c;
                    if (::read(fds[0], &c, 1) != 1) throw std::runtime_error("a process did not start");
                    ++started;
                }
                ::close(fds[0]);
                return std::string();
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({plainLine("WM", "openbox")}));
    }
}

// A process of `uid` named `name`, asleep until killed or until the sandbox
// child that started it ends; returned once it has its name and its user.
pid_t startProcessOf(uid_t uid, const char* name) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(ready[0]);
        const bool made = ::prctl(PR_SET_NAME, name) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                          ::setresuid(uid, uid, uid) == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
                          // Dumpable, as a process the user started would be: the change of user made it
                          // undumpable, and /proc would then hide it from the user too.
                          ::prctl(PR_SET_DUMPABLE, 1) == 0 && ::getppid() == parent;
        if (!made) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) {
        ::waitpid(pid, nullptr, 0);
        throw Refused(std::string("cannot start a process of another user named ") + name);
    }
    return pid;
}

// With /proc mounted hidepid=1, an ordinary user sees other users' process
// folders listed but may not open what is in them. The scan passes over
// them as over vanished ones and finds the window manager this user runs.
TEST(SandboxedWindowManager, UnderHidepidOtherUsersProcessesArePassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run processes as other users";
    constexpr uid_t nobody = 65534;
    constexpr uid_t someone_else = 4242;
    TempDir home;
    writeConfig(home, {{"wm", "WM"}});
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    TempDir tools;
    ProgramOptions options = sandboxOptions(home);
    // The build may sit in a folder only root may enter (and an emulator
    // opens the program as the user), so nobody runs a copy in the home
    // folder.
    const std::string binary = home.write("bin/kestrion", readWholeFile(KESTRION_BINARY), 0755);
    options.binary = tools.write("bin/as-nobody",
                                 "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '" + binary +
                                     "'\n",
                                 0755);
    std::vector<pid_t> processes;
    const SandboxResult result = runSandboxed(
        0,
        [&] {
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=1") != 0)
                throw Refused(std::string("mounting /proc with hidepid=1: ") + std::strerror(errno));
            // Listed before the visible one, and named like a window manager too.
            processes.push_back(startProcessOf(someone_else, "openbox"));
            processes.push_back(startProcessOf(nobody, "sway"));
            return std::string();
        },
        options,
        [&] {
            for (pid_t pid : processes) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            return std::string();
        });
    ASSERT_SANDBOX_RAN(result);
    expectRun(result.run, screen({plainLine("WM", "sway")}));
}

} // namespace
