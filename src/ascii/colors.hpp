#pragma once

#include "utils/error.hpp"

#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::string_view Reset = "\x1b[0m";
inline constexpr std::string_view Yellow = "\x1b[33m";

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// "#RRGGBB" or "RRGGBB", either letter case, nothing trimmed.
Expected<Rgb> hexColorToRgb(std::string_view text);
Expected<std::uint8_t> parseHexByte(std::string_view text);
Expected<std::uint8_t> parseHexChar(char c);

// Writes the 24-bit foreground escape of `rgb` at the start of `buf` and
// returns a view of it (13 to 19 bytes), valid as long as the buffer.
std::string_view rgbToAnsiColor(std::span<char, 32> buf, Rgb rgb);
