#include "config/module_type.hpp"

#include <array>

namespace {
constexpr std::array<std::string_view, module_type_count> names = {
    "os",   "kernel", "uptime", "packages", "shell",    "cpu",    "gpu",    "ram",
    "swap", "disk",   "net",    "wm",       "terminal", "locale", "custom",
};

// A name missing from the list would be left empty.
static_assert(
    [] {
        for (std::string_view name : names)
            if (name.empty()) return false;
        return true;
    }(),
    "one name per ModuleType");
} // namespace

std::optional<ModuleType> moduleTypeFromName(std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<ModuleType>(i);
    return std::nullopt;
}

std::string_view moduleTypeName(ModuleType type) { return names[static_cast<std::size_t>(type)]; }
