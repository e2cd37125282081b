// The colour parser: it accepts exactly "#RRGGBB" and "RRGGBB" in either
// letter case, names the first fault in the order length, red digits, green
// digits, blue length, blue digits; an accepted colour's escape is 13 to 19
// bytes and spells the same three components.
#include "ascii/colors.hpp"
#include "fuzz_support.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Error> expectedError(std::string_view text) {
    if (text.size() != 6 && text.size() != 7) return Error::InvalidHexColorLength;
    const std::size_t start = text.front() == '#' ? 1 : 0;
    for (std::size_t i = start; i < start + 4; ++i)
        if (!isHex(text[i])) return Error::InvalidHexChar;
    if (text.size() - (start + 4) != 2) return Error::InvalidHexByteLength;
    for (std::size_t i = start + 4; i < text.size(); ++i)
        if (!isHex(text[i])) return Error::InvalidHexChar;
    return std::nullopt;
}

unsigned hexValue(char c) {
    return c <= '9' ? unsigned(c - '0') : (c | 0x20) - 'a' + 10u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const Expected<Rgb> rgb = hexColorToRgb(text);
    const std::optional<Error> expected = expectedError(text);
    FUZZ_CHECK(rgb.has_value() == !expected.has_value());
    if (!rgb) {
        FUZZ_CHECK(rgb.error() == *expected);
        return 0;
    }
    const std::string_view digits = text.substr(text.size() - 6);
    FUZZ_CHECK(rgb->r == hexValue(digits[0]) * 16 + hexValue(digits[1]));
    FUZZ_CHECK(rgb->g == hexValue(digits[2]) * 16 + hexValue(digits[3]));
    FUZZ_CHECK(rgb->b == hexValue(digits[4]) * 16 + hexValue(digits[5]));

    std::array<char, 32> buffer;
    buffer.fill('\x7f');
    const std::string_view escape = rgbToAnsiColor(buffer, *rgb);
    FUZZ_CHECK(escape.size() >= 13 && escape.size() <= 19);
    FUZZ_CHECK(escape.data() == buffer.data());
    FUZZ_CHECK(escape.starts_with("\x1b[38;2;") && escape.ends_with("m"));
    // The components read back, in decimal without leading zeros.
    std::string_view rest = escape.substr(7, escape.size() - 8);
    for (unsigned component : {unsigned(rgb->r), unsigned(rgb->g), unsigned(rgb->b)}) {
        unsigned value = 256;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        FUZZ_CHECK(ec == std::errc() && value == component);
        const std::size_t used = static_cast<std::size_t>(end - rest.data());
        FUZZ_CHECK(used == 1 || rest.front() != '0');
        rest.remove_prefix(used);
        if (!rest.empty()) {
            FUZZ_CHECK(rest.front() == ';');
            rest.remove_prefix(1);
        }
    }
    FUZZ_CHECK(rest.empty());
    return 0;
}
