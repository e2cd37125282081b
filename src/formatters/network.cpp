#include "formatters/formatters.hpp"

// Placeholder until the probe lands.
Expected<Result> getFormattedNetInfo(Allocator a, std::string_view, std::string_view) { return LineList(a); }
