/*
 * Checks the split of a second count into whole days, hours and minutes on fixed values, then the
 * live uptime against two readings of /proc/uptime taken around the call.
 */
#include "linux/system/uptime.hpp"

#include "support/temp_dir.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

struct UptimeCase {
    std::int64_t seconds;
    Uptime uptime;
};

constexpr std::int64_t day = 86400;

// Seconds left over are dropped. 200000 is 2 days (172800) with 27200 left, 7 hours (25200) with
// 2000 left, then 33 minutes (1980) and 20 unused seconds.
const UptimeCase uptime_cases[] = {
    {0, {0, 0, 0}},
    {59, {0, 0, 0}},
    {60, {0, 0, 1}},
    {3599, {0, 0, 59}},
    {3660, {0, 1, 1}}, // an exact minute boundary that fractional arithmetic misses
    {86399, {0, 23, 59}},
    {86400, {1, 0, 0}},
    {200000, {2, 7, 33}},
    {127 * day + 86399, {127, 23, 59}},
    {128 * day + 3660, {128, 1, 1}}, // beyond a signed 8-bit day count
    {3650 * day + 7 * 3600 + 5 * 60 + 9, {3650, 7, 5}},
};

TEST(UptimeFromSeconds, Cases) {
    for (const UptimeCase& c : uptime_cases) {
        SCOPED_TRACE(c.seconds);
        const Uptime got = uptimeFromSeconds(c.seconds);
        EXPECT_EQ(got.days, c.uptime.days);
        EXPECT_EQ(got.hours, c.uptime.hours);
        EXPECT_EQ(got.minutes, c.uptime.minutes);
    }
}

// One number makes two uptimes comparable; field by field, 1 hour 0 minutes would look smaller
// than 0 hours 59 minutes in the minutes.
std::int64_t totalMinutes(const Uptime& uptime) { return (uptime.days * 24 + uptime.hours) * 60 + uptime.minutes; }

// stod stops at the first blank, so the second figure in the file is ignored.
double procUptimeSeconds() { return std::stod(readWholeFile("/proc/uptime")); }

TEST(GetSystemUptime, LiesWithinTheKernelsUptimeReadBeforeAndAfter) {
    // sysinfo rounds partial seconds up, /proc/uptime shows them cut.
    const double before = procUptimeSeconds();
    auto uptime = getSystemUptime();
    const double after = procUptimeSeconds();
    ASSERT_TRUE(uptime);
    EXPECT_GE(totalMinutes(*uptime), totalMinutes(uptimeFromSeconds(static_cast<std::int64_t>(std::floor(before)))));
    EXPECT_LE(totalMinutes(*uptime), totalMinutes(uptimeFromSeconds(static_cast<std::int64_t>(std::ceil(after)) + 1)));
}

} // namespace
