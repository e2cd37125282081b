#include "ascii/measure.hpp"

#include "ascii/colors.hpp"
#include "utils/sys.hpp"

#include <algorithm>

namespace {

std::size_t sequenceLength(unsigned char lead) {
    if (lead <= 0x7F) return 1;
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 0;
}

// Well-formed byte sequences (Unicode Table 3-7).
bool wellFormed(const unsigned char* s, std::size_t n) {
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    unsigned char lead = s[0];
    if (n == 1) return true;
    if (lead == 0xC0 || lead == 0xC1 || lead >= 0xF5) return false;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead == 0xE0)
        lo = 0xA0;
    else if (lead == 0xED)
        hi = 0x9F;
    else if (lead == 0xF0)
        lo = 0x90;
    else if (lead == 0xF4)
        hi = 0x8F;
    if (!in(s[1], lo, hi)) return false;
    for (std::size_t i = 2; i < n; ++i)
        if (!in(s[i], 0x80, 0xBF)) return false;
    return true;
}

} // namespace

Expected<std::size_t> countCodepoints(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        std::size_t n = sequenceLength(bytes[i]);
        if (n == 0) return fail(Error::Utf8InvalidStartByte);
        if (i + n > text.size() || !wellFormed(bytes + i, n)) return fail(Error::InvalidUtf8);
        i += n;
    }
    return count;
}

std::size_t getLongestSysInfoStringLen(const LineList& lines) {
    std::size_t longest = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t reset = line.find(Reset);
        std::size_t start = reset == std::string_view::npos ? 0 : reset + Reset.size() + 1;
        if (start > line.size()) continue;
        longest = std::max(longest, line.size() - start);
    }
    return longest;
}

Expected<std::uint16_t> getTerminalSize() {
    const struct winsize size = TRY(sys::terminalSize(1));
    return size.ws_col;
}
