/*
 * Turns hex colour text into an Rgb, and an Rgb into a terminal escape. Parsing runs from
 * hexColorToRgb through parseHexByte to parseHexChar, and the first failure on the way ends it.
 * The escape is built in the caller's buffer, so nothing is allocated.
 */
#include "ascii/colors.hpp"

#include <charconv>

Expected<std::uint8_t> parseHexChar(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return fail(Error::InvalidHexChar);
}

Expected<std::uint8_t> parseHexByte(std::string_view text) {
    if (text.size() != 2) return fail(Error::InvalidHexByteLength);
    std::uint8_t hi = TRY(parseHexChar(text[0]));
    std::uint8_t lo = TRY(parseHexChar(text[1]));
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

Expected<Rgb> hexColorToRgb(std::string_view text) {
    if (text.size() != 6 && text.size() != 7) return fail(Error::InvalidHexColorLength);
    std::size_t start = text.front() == '#' ? 1 : 0;
    std::uint8_t r = TRY(parseHexByte(text.substr(start, 2)));
    std::uint8_t g = TRY(parseHexByte(text.substr(start + 2, 2)));
    // Without a length, substr takes all that is left, so parseHexByte also catches a length that
    // does not suit the prefix: "#12345" leaves "5" and "1234567" leaves "567", both
    // InvalidHexByteLength.
    std::uint8_t b = TRY(parseHexByte(text.substr(start + 4)));
    return Rgb{r, g, b};
}

std::string_view rgbToAnsiColor(std::span<char, 32> buf, Rgb rgb) {
    char* out = buf.data();
    auto put = [&](std::string_view piece) {
        for (char c : piece) *out++ = c;
    };
    auto number = [&](std::uint8_t value) { out = std::to_chars(out, buf.data() + buf.size(), value).ptr; };
    put("\x1b[38;2;");
    number(rgb.r);
    put(";");
    number(rgb.g);
    put(";");
    number(rgb.b);
    put("m");
    return {buf.data(), static_cast<std::size_t>(out - buf.data())};
}
