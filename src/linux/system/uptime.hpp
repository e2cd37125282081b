#pragma once

#include "utils/error.hpp"

#include <cstdint>

// Time since boot in whole units; days are unbounded, hours 0-23, minutes 0-59.
struct Uptime {
    std::int64_t days;
    std::int64_t hours;
    std::int64_t minutes;

    bool operator==(const Uptime&) const = default;
};

// Seconds since boot (never negative) split into days, hours and minutes.
Uptime uptimeFromSeconds(std::int64_t seconds);

Expected<Uptime> getSystemUptime();
