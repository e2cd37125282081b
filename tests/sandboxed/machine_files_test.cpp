// OS, CPU, memory and swap lines read from fixture files bind-mounted over
// /etc/os-release, /proc/cpuinfo and /proc/meminfo, with a fixture CPU folder
// in sysfs that has a cpufreq folder or not.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/emulator.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct MachineCase {
    const char* what;
    const char* os_release;
    const char* cpuinfo;
    const char* online;   // the kernel's list of processors online
    const char* max_freq; // cpu0's cpufreq maximum in kHz; none: no cpufreq folder
    const char* meminfo;
    std::vector<std::string> lines; // the four module lines, or none with `error`
    const char* error = nullptr;
};

void mountMachine(const MachineCase& c) {
    bindMount(systemFixturePath(c.os_release), "/etc/os-release");
    bindMount(systemFixturePath(c.cpuinfo), "/proc/cpuinfo");
    bindMount(systemFixturePath(c.meminfo), "/proc/meminfo");
    Tree cpus = {node::file("online", c.online), node::dir("cpu0"), node::dir("cpu1")};
    if (c.max_freq) cpus.push_back(node::file("cpu0/cpufreq/cpuinfo_max_freq", c.max_freq));
    mountTree("/sys/devices/system/cpu", cpus);
}

TEST(SandboxedMachineFiles, LinesComeFromTheFilesTheKernelServes) {
    const MachineCase cases[] = {
        {"cpufreq maximum wins over the current clock",
         "os-release-debian",
         "cpuinfo-ryzen",
         "0-15\n",
         "4850000\n",
         "meminfo-desktop",
         {plainLine("OS", "Debian GNU/Linux 12 (bookworm)"),
          plainLine("Cpu", "AMD Ryzen 7 5800X 8-Core Processor (16) @ 4.85 GHz"),
          plainLine("Ram", "6.00 / 16.00 GiB (37%)"), plainLine("Swap", "1.00 / 8.00 GiB (12%)")}},
        {"without cpufreq the first processor's clock is shown",
         "os-release-void",
         "cpuinfo-ryzen",
         "0-15\n",
         nullptr,
         "meminfo-laptop",
         {plainLine("OS", "Void Linux"), plainLine("Cpu", "AMD Ryzen 7 5800X 8-Core Processor (16) @ 2.20 GHz"),
          plainLine("Ram", "11.25 / 31.25 GiB (36%)"), plainLine("Swap", "Disabled")}},
        {"processors online counted from the kernel's ranges",
         "os-release-bare",
         "cpuinfo-intel",
         "0-3,6-7\n",
         nullptr,
         "meminfo-idle-swap",
         {plainLine("OS", "Unknown"), plainLine("Cpu", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (6) @ 3.59 GHz"),
          plainLine("Ram", "3.91 / 15.63 GiB (25%)"), plainLine("Swap", "0.00 / 8.00 GiB (0%)")}},
        {"no model name and no clock line",
         "os-release-debian",
         "cpuinfo-arm",
         "0-3\n",
         nullptr,
         "meminfo-desktop",
         {plainLine("OS", "Debian GNU/Linux 12 (bookworm)"), plainLine("Cpu", "Unknown (4) @ 0.00 GHz"),
          plainLine("Ram", "6.00 / 16.00 GiB (37%)"), plainLine("Swap", "1.00 / 8.00 GiB (12%)")}},
        {"a cpufreq maximum rounds from its shortest form",
         "os-release-debian",
         "cpuinfo-arm",
         "0-3\n",
         "2675000\n",
         "meminfo-desktop",
         {plainLine("OS", "Debian GNU/Linux 12 (bookworm)"), plainLine("Cpu", "Unknown (4) @ 2.68 GHz"),
          plainLine("Ram", "6.00 / 16.00 GiB (37%)"), plainLine("Swap", "1.00 / 8.00 GiB (12%)")}},
        {"with cpufreq a clock line that is no number is never read",
         "os-release-debian",
         "cpuinfo-bad-mhz",
         "0-7\n",
         "3500000\n",
         "meminfo-desktop",
         {plainLine("OS", "Debian GNU/Linux 12 (bookworm)"),
          plainLine("Cpu", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8) @ 3.50 GHz"),
          plainLine("Ram", "6.00 / 16.00 GiB (37%)"), plainLine("Swap", "1.00 / 8.00 GiB (12%)")}},
        {"without cpufreq a clock line that is no number ends the run",
         "os-release-debian",
         "cpuinfo-bad-mhz",
         "0-7\n",
         nullptr,
         "meminfo-desktop",
         {},
         "InvalidCharacter"},
    };
    // Where the fixture cpuinfo cannot reach the program, the other lines
    // are still checked, without the Cpu line; a case that only the CPU
    // line ends is left out.
    LeftOutCases left_out;
    const bool cpu_shown = !left_out.needsCpuinfoFixture("the Cpu line of each case");
    TempDir home;
    if (cpu_shown) writeConfig(home, {{"os", "OS"}, {"cpu", "Cpu"}, {"ram", "Ram"}, {"swap", "Swap"}});
    else writeConfig(home, {{"os", "OS"}, {"ram", "Ram"}, {"swap", "Swap"}});
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error && left_out.needsCpuinfoFixture(c.what)) continue;
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountMachine(c);
                return std::string();
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        std::vector<std::string> lines = c.lines;
        if (!cpu_shown && !lines.empty()) lines.erase(lines.begin() + 1);
        if (c.error) expectError(result.run, c.error);
        else expectRun(result.run, screen(lines));
    }
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

// A FIFO or a device in the place of a file the probes read, as a container
// image or a root's bind mount may put there: no open of it waits, and it is
// a file that cannot be read, so the run ends at once with NotRegularFile
// (where a FIFO without a writer held it forever, and /dev/zero was read
// as far as the probe's limit). The GPU line's case is among the GPU tests.
TEST(SandboxedMachineFiles, NoSystemFileIsWaitedFor) {
    TempDir home;
    const std::string fifo = home.at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct SystemFileCase {
        const char* path;
        const char* module;
        const char* key;
    };
    const SystemFileCase cases[] = {
        {"/etc/os-release", "os", "OS"},
        {"/proc/cpuinfo", "cpu", "Cpu"},
        {"/proc/meminfo", "ram", "Ram"},
        {"/var/lib/dpkg/status", "packages", "Packages"},
    };
    LeftOutCases left_out;
    for (const SystemFileCase& c : cases) {
        if (std::string_view(c.path) == "/proc/cpuinfo" &&
            left_out.needsCpuinfoFixture("/proc/cpuinfo as a FIFO or a device"))
            continue;
        for (const std::string& stand_in : {fifo, std::string("/dev/zero")}) {
            SCOPED_TRACE(std::string(c.path) + " as " + stand_in);
            writeConfig(home, {{c.module, c.key}});
            ProgramOptions options = sandboxOptions(home);
            options.time_limit = std::chrono::seconds(12);
            const SandboxResult result = runSandboxed(
                0,
                [&] {
                    if (std::string_view(c.path).starts_with("/var/"))
                        mountTree("/var", {node::file("lib/dpkg/status", "")});
                    bindMount(stand_in, c.path);
                    return std::string();
                },
                options);
            ASSERT_SANDBOX_RAN(result);
            expectError(result.run, "NotRegularFile");
        }
    }
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

} // namespace
