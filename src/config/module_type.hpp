#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class ModuleType : std::uint8_t {
    os,
    kernel,
    uptime,
    packages,
    shell,
    cpu,
    gpu,
    ram,
    swap,
    disk,
    net,
    wm,
    terminal,
    locale,
    custom,
};

inline constexpr std::size_t module_type_count = 15;

// The kind whose name is exactly `text` (byte for byte, case-sensitive).
std::optional<ModuleType> moduleTypeFromName(std::string_view text);
std::string_view moduleTypeName(ModuleType type);
