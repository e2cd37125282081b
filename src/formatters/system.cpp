#include "formatters/formatters.hpp"

// Placeholder until the probes land.
Expected<Result> getFormattedOsInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedKernelInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedUptimeInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedLocaleInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedWindowManagerInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
