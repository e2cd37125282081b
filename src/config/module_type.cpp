/*
 * Converts between ModuleType values and their text by position: the names table expands from the
 * same macro list as the enum, so index i holds the name of value i.
 */
#include "config/module_type.hpp"

#include <array>

namespace {
constexpr std::array<std::string_view, module_type_count> names = {
#define KESTRION_MODULE_TYPE_NAME(name) #name,
    KESTRION_MODULE_TYPES(KESTRION_MODULE_TYPE_NAME)
#undef KESTRION_MODULE_TYPE_NAME
};
} // namespace

std::optional<ModuleType> moduleTypeFromName(std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<ModuleType>(i);
    return std::nullopt;
}

// The value is used as an index with no range check, so it must be a listed enumerator.
std::string_view moduleTypeName(ModuleType type) { return names[static_cast<std::size_t>(type)]; }
