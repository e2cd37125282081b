#include "ascii/measure.hpp"

#include "ascii/colors.hpp"
#include "utils/sys.hpp"

#include <algorithm>

namespace {

// Whether `lead` has the form of a byte that starts a sequence. A malformed
// sequence after such a byte is InvalidUtf8; any other byte is
// Utf8InvalidStartByte.
bool isLeadByte(unsigned char lead) { return lead <= 0x7F || (lead >= 0xC0 && lead <= 0xF7); }

} // namespace

Expected<std::size_t> countCodepoints(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t n = utf8SequenceAt(text, i);
        if (n == 0)
            return fail(isLeadByte(static_cast<unsigned char>(text[i])) ? Error::InvalidUtf8
                                                                         : Error::Utf8InvalidStartByte);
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
