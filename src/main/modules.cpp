/*
 * Joins a module's key and colour to the formatters in its kind's table row.
 */
#include "main/modules.hpp"

#include "ascii/colors.hpp"

#include <algorithm>

ColorEscape ColorEscape::of(std::string_view escape) {
    ColorEscape color;
    // An escape longer than 32 bytes is cut to 32, so the copy stays inside the array.
    color.size = static_cast<std::uint8_t>(std::min(escape.size(), color.bytes.size()));
    escape.copy(color.bytes.data(), color.size);
    return color;
}

ModuleCall moduleCall(ModuleType type, std::string_view key, ColorEscape key_color) {
    const ModuleKind& kind = moduleKind(type);
    return ModuleCall{.type = type, .key = key, .key_color = key_color, .format = kind.format, .early = kind.early};
}

ModuleCall defaultModuleCall(ModuleType type) {
    // A kind without a label, such as custom, gets an empty key.
    return moduleCall(type, moduleKind(type).default_label.value_or(""), ColorEscape::of(Yellow));
}
