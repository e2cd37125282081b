#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <string_view>

// Whole-text parsers: anything but a number filling the text (the empty text
// included) is InvalidCharacter; an integer too large is Overflow.
Expected<float> parseFloat32(std::string_view text);
Expected<double> parseFloat64(std::string_view text);
Expected<std::uint64_t> parseU64(std::string_view text);

// Appends the value with exactly two decimals: its shortest round-trip decimal
// form, rounded at the third decimal digit alone (5 and up rounds up).
void appendTwoDecimals(String& out, double value);
void appendTwoDecimals(String& out, float value);

void appendDecimal(String& out, std::int64_t value);
void appendDecimal(String& out, std::uint64_t value);
