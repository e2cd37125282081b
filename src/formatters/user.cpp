#include "formatters/formatters.hpp"

// Placeholder until the probes land.
Expected<Result> getFormattedShellInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
Expected<Result> getFormattedTerminalNameInfo(Allocator a, std::string_view k, std::string_view c) { return plainLine(a, k, c, "Unknown"); }
