#include "formatters/formatters.hpp"

// Placeholder until the probe lands.
Expected<Result> getFormattedGpuInfo(Allocator a, std::string_view k, std::string_view c) {
    LineList lines(a);
    lines.push_back(plainLine(a, k, c, "Unknown"));
    return lines;
}
