#include "linux/system/uptime.hpp"

#include "utils/sys.hpp"

namespace {
constexpr std::int64_t seconds_per_minute = 60;
constexpr std::int64_t seconds_per_hour = 60 * seconds_per_minute;
constexpr std::int64_t seconds_per_day = 24 * seconds_per_hour;
} // namespace

// Integer arithmetic throughout: carrying fractions in floating point loses a
// minute on exact boundaries (3660 s would show 0 minutes).
Uptime uptimeFromSeconds(std::int64_t seconds) {
    const std::int64_t within_day = seconds % seconds_per_day;
    return Uptime{
        .days = seconds / seconds_per_day,
        .hours = within_day / seconds_per_hour,
        .minutes = within_day % seconds_per_hour / seconds_per_minute,
    };
}

Expected<Uptime> getSystemUptime() {
    const struct sysinfo info = TRY(sys::sysinfo());
    return uptimeFromSeconds(info.uptime);
}
