#include "formatters/formatters.hpp"

// Placeholder until the counters land.
Expected<Result> getFormattedPackagesInfo(Allocator a, std::string_view k, std::string_view c) { return unspacedLine(a, k, c, ""); }
