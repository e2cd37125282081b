// The uptime line, read through sysinfo in a time namespace whose boot time
// the test chooses.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"

#include <ctime>
#include <gtest/gtest.h>

namespace {

double bootClock() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The chosen uptime holds for just under a second after the namespace is set
// up; a run slowed past that (a loaded machine) is made once more.
SandboxResult runWithUptime(std::int64_t seconds, const ProgramOptions& options) {
    for (int attempt = 0;; ++attempt) {
        const double start = bootClock();
        SandboxResult result = runSandboxed(
            CLONE_NEWTIME,
            [&] {
                setBootTime(seconds);
                return std::string();
            },
            options);
        if (bootClock() - start < 0.9 || attempt == 1) return result;
    }
}

struct UptimeCase {
    std::int64_t seconds;
    const char* shown;
};

TEST(SandboxedUptime, DaysHoursAndMinutesSinceBoot) {
    const UptimeCase cases[] = {
        {59, "0 days, 0 hours, 0 minutes"},
        {60, "0 days, 0 hours, 1 minutes"},
        {3660, "0 days, 1 hours, 1 minutes"}, // a whole minute is not lost to rounding
        {86399, "0 days, 23 hours, 59 minutes"},
        {86400, "1 days, 0 hours, 0 minutes"},
        {200000, "2 days, 7 hours, 33 minutes"},
        {128L * 86400, "128 days, 0 hours, 0 minutes"}, // past what a signed byte holds
        {400L * 86400 + 86399, "400 days, 23 hours, 59 minutes"},
    };
    TempDir home;
    writeConfig(home, {{"uptime", "Up"}});
    for (const UptimeCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        const SandboxResult result = runWithUptime(c.seconds, sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({plainLine("Up", c.shown)}));
    }
}

} // namespace
