#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <string_view>

// Whole-text parsers: anything but a number filling the text (the empty text,
// spaces and a leading "+" of an integer included) is InvalidCharacter; an
// integer too large is Overflow. A floating-point number may carry either
// sign and an exponent, "inf" and "nan" read as themselves, and a number
// beyond the type's range becomes infinity or zero.
Expected<float> parseFloat32(std::string_view text);
Expected<double> parseFloat64(std::string_view text);
Expected<std::uint64_t> parseU64(std::string_view text);

// Appends the value with exactly two decimals: its shortest round-trip decimal
// form, rounded at the third decimal digit alone (5 and up rounds up).
void appendTwoDecimals(String& out, double value);
void appendTwoDecimals(String& out, float value);

void appendDecimal(String& out, std::int64_t value);
void appendDecimal(String& out, std::uint64_t value);
