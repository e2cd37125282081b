#include "formatters/formatters.hpp"

// Placeholder until the probes land.
Expected<Result> getFormattedCpuInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedRamInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedSwapInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedDiskInfo(Allocator a, std::string_view k, std::string_view c) { return qualifiedLine(a, k, c, "/", "Unknown"); }
