// Runs under the limits a login, a container or a CI job may set, where a
// desktop sets none: a stack of a few KiB, a process limit, and an exit()
// inside libpci on the GPU worker. Each gives what a run without the limit
// gives, or libpci's own message, and never a signal or a child left behind.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/descendants.hpp"
#include "support/emulator.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program that runs build/kestrion through `launcher` (prlimit, setpriv,
// ...), each of which ends by executing the next, so that the limits are the
// program's own and the test's stay as they were.
std::string launchedThrough(const TempDir& dir, const std::string& name, const std::string& launcher,
                            const std::string& binary = KESTRION_BINARY) {
    return dir.write("bin/" + name, "#!/bin/sh\nexec " + launcher + " " + binary + "\n", 0755);
}

const std::string nvidia_vga = "devices/0000:01:00.0/";

// The bus with one display controller that the bench runs on too, so that
// libpci is loaded and scans it; without its device file the library ends the
// process with its own message.
Tree displayControllerBus(bool with_device_file) {
    Tree tree = fixtureTree("pci/display-bus");
    tree.push_back(node::dir("drivers"));
    if (!with_device_file) std::erase_if(tree, [](const TreeNode& n) { return n.path == nvidia_vga + "device"; });
    return tree;
}

constexpr std::size_t listed_processes = 600;

// Enough processes that the window-manager scan starts its threads, one of
// them a window manager.
Tree processTable() {
    Tree tree = {node::file("cpuinfo", systemFixture("cpuinfo-intel")),
                 node::file("meminfo", systemFixture("meminfo-laptop"))};
    for (std::size_t pid = 1; pid <= listed_processes; ++pid)
        tree.push_back(node::file(std::to_string(pid) + "/comm", pid == 450 ? "sway\n" : "kworker/0:1\n"));
    return tree;
}

// The stack a thread gets by default is RLIMIT_STACK, and so is the main
// thread's: a limit of a few KiB must not cost a run anything, on one CPU,
// where every module runs on the main thread, or on all, where the workers
// and the scan's threads run too, libpci loaded on one of them.
TEST(SandboxedSmallStack, ARunPrintsWhatAnUnlimitedRunPrints) {
    if (!stackLimitReachesTheSystem()) GTEST_SKIP() << stack_limit_emulated;
    TempDir home;
    writeConfig(home, {{"packages", "Packages"},
                       {"shell", "Shell"},
                       {"cpu", "Cpu"},
                       {"gpu", "Gpu"},
                       {"wm", "WM"},
                       {"custom", "after"}});
    const auto setup = [] {
        mountTree("/proc", processTable());
        mountTree("/sys/bus/pci", displayControllerBus(true));
        // The machine's own may change while the test runs.
        mountTree("/var/lib/dpkg", {node::file("status", systemFixture("dpkg-status"))});
        return std::string();
    };
    for (const std::optional<int> cpus : {std::optional<int>(1), std::optional<int>()}) {
        ProgramOptions options = sandboxOptions(home);
        options.cpus = cpus;
        const SandboxResult unlimited = runSandboxed(0, setup, options);
        ASSERT_SANDBOX_RAN(unlimited);
        ASSERT_EQ(unlimited.run.exit_status, 0) << unlimited.run.err;
        ASSERT_NE(unlimited.run.out.find(plainLine("WM", "sway")), std::string::npos) << unlimited.run.out;
        ASSERT_NE(unlimited.run.out.find(plainLine("Packages", "Dpkg: 3")), std::string::npos) << unlimited.run.out;
        ASSERT_EQ(unlimited.run.out.find(plainLine("Gpu", "Unknown")), std::string::npos) << unlimited.run.out;
        for (const std::size_t bytes : {std::size_t{16384}, std::size_t{32768}}) {
            const std::string stack = std::to_string(bytes);
            SCOPED_TRACE(testing::Message()
                         << "a stack of " << stack << " bytes, " << (cpus ? "on one CPU" : "on all CPUs"));
            options.binary = launchedThrough(home, "stack-" + stack, "prlimit --stack=" + stack + " --");
            for (int round = 0; round < 5; ++round) {
                const SandboxResult limited = runSandboxed(0, setup, options);
                ASSERT_SANDBOX_RAN(limited);
                ASSERT_EQ(limited.run.signal, 0);
                expectRun(limited.run, unlimited.run.out);
            }
        }
    }
}

// libpci's error handler, kept as it is, calls exit(1) on the GPU worker
// while the shell's child still runs, and the main thread and the other
// workers run on: the child's group goes with the run, and nothing crashes
// on the way out.
TEST(SandboxedThreadLimits, LibpcisExitOnTheGpuWorkerLeavesNoChildAndNothingCrashes) {
    const Subreaper subreaper;
    TempDir home;
    writeConfig(home, {{"shell", "Shell"}, {"wm", "WM"}, {"gpu", "Gpu"}});
    ProgramOptions options = sandboxOptions(home);
    options.env["SHELL"] = home.write("bin/slowsh", "#!/bin/sh\nexec sleep 30\n", 0755);
#if defined(__SANITIZE_THREAD__)
    // The exit handler kills the shell's child and ends the process at once,
    // joining no worker: the shell's worker may see its child die and return
    // first, and ThreadSanitizer would call that finished, unjoined thread a
    // leak of a process that is ending anyway.
    options.env["TSAN_OPTIONS"] = "report_thread_leaks=0";
#endif
    const std::string message =
        "pcilib: Cannot open /sys/bus/pci/" + nvidia_vga + "device: No such file or directory\n";
    // Two CPUs start the shell's child before any worker; all of them start
    // it on a worker of its own, beside the GPU's.
    for (int round = 0; round < 60; ++round) {
        options.cpus = round % 2 ? std::optional<int>(2) : std::nullopt;
        SCOPED_TRACE(testing::Message() << "round " << round << (options.cpus ? ", two CPUs" : ", all CPUs"));
        const SandboxResult result = runSandboxed(
            0,
            [] {
                mountTree("/sys/bus/pci", displayControllerBus(false));
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        ASSERT_EQ(result.run.signal, 0);
        expectRun(result.run, "", message, 1);
        if (subreaper) {
            ASSERT_FALSE(descendantsLeft()) << "the shell's child outlived the run";
        }
    }
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime starts a thread of its own beside the first one
// the program starts, and keeps it to the end.
constexpr int runtime_threads = 1;
#else
constexpr int runtime_threads = 0;
#endif

// RLIMIT_NPROC counts every thread of a user as a process. Root is exempt
// from it, so the run is made by a user of its own, that no other process
// runs as.
// The window-manager scan is left out: the real process table changes as the
// other tests run.
TEST(SandboxedThreadLimits, UnderAProcessLimitManyCpusGiveWhatOneCpuGives) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as a user of its own";
    if (!processLimitCountsOnlyTheProgram()) GTEST_SKIP() << process_limit_emulated;
    const std::string uid = std::to_string(1'900'000'000 + ::getpid());
    TempDir home;
    writeConfig(home, {{"shell", "Shell"}, {"packages", "Packages"}, {"gpu", "Gpu"}, {"custom", "after"}});
    for (const char* dir : {"", ".config", ".config/kestrion"})
        ASSERT_EQ(::chmod(home.at(dir).c_str(), 0755), 0) << dir;
    // The build may sit in a folder only root may enter: the user runs a copy.
    const std::string binary = home.write("bin/kestrion", readWholeFile(KESTRION_BINARY), 0755);
    ProgramOptions options = sandboxOptions(home);
    options.env["SHELL"] = "/bin/bash";
    const auto run = [&](int limit, std::optional<int> cpus) {
        options.binary = launchedThrough(home, "nproc-" + std::to_string(limit),
                                         "prlimit --nproc=" + std::to_string(limit) + " -- setpriv --reuid=" + uid +
                                             " --regid=" + uid + " --clear-groups --",
                                         binary);
        options.cpus = cpus;
        return runSandboxed(
            0,
            [] {
                mountTree("/var/lib/dpkg", {node::file("status", systemFixture("dpkg-status"))});
                return std::string();
            },
            options);
    };
    int fitting_limits = 0;
    for (int limit = 1; limit <= 8; ++limit) {
        // Where the sandbox is refused (a chroot), the test skips as the others do.
        const SandboxResult one = run(limit, 1);
        ASSERT_SANDBOX_RAN(one);
        if (one.run.exit_status != 0) continue;
        ++fitting_limits;
        EXPECT_NE(one.run.out.find(plainLine("Shell", "bash ")), std::string::npos) << one.run.out;
        for (const std::optional<int> cpus : {std::optional<int>(2), std::optional<int>()}) {
            SCOPED_TRACE(testing::Message()
                         << "a limit of " << limit << " processes, " << (cpus ? "two CPUs" : "all CPUs"));
            const SandboxResult many = run(limit + runtime_threads, cpus);
            ASSERT_SANDBOX_RAN(many);
            expectRun(many.run, one.run.out);
        }
    }
    // The program and the shell's child: every limit from two fits.
    EXPECT_EQ(fitting_limits, 7);
}

} // namespace
