#include "main/modules.hpp"

#include "ascii/colors.hpp"

#include <algorithm>

ColorEscape ColorEscape::of(std::string_view escape) {
    ColorEscape color;
    color.size = static_cast<std::uint8_t>(std::min(escape.size(), color.bytes.size()));
    escape.copy(color.bytes.data(), color.size);
    return color;
}

Expected<Result> ModuleCall::run(Allocator allocator) const {
    if (stand_in) return stand_in(allocator);
    return moduleKind(type).format(allocator, key, key_color.view());
}

Expected<Result> ModuleCall::run(Allocator allocator, ShellQuery started) const {
    String shell = TRY(finishShellQuery(allocator, std::move(started)));
    return formatShellLine(allocator, key, key_color.view(), shell);
}

ModuleCall defaultModuleCall(ModuleType type) {
    return ModuleCall{type, moduleKind(type).default_label.value_or(""), ColorEscape::of(Yellow)};
}
