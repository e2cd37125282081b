// The code point counter against a decoder that works from code point values
// (no overlong form, no surrogate, nothing past U+10FFFF) rather than from the
// table of byte ranges the counter uses; both must agree on the count and on
// which error the first malformed sequence gives. Text shown as system text
// is always well-formed UTF-8 without a control character, and as long as
// shownSize says.
#include "ascii/measure.hpp"
#include "fuzz_support.hpp"

namespace {

Expected<std::size_t> decodeCount(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const unsigned char lead = s[i];
        std::size_t length;
        std::uint32_t value;
        if (lead < 0x80) length = 1, value = lead;
        else if ((lead & 0xE0) == 0xC0) length = 2, value = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, value = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, value = lead & 0x07;
        else return fail(Error::Utf8InvalidStartByte); // a continuation byte, or 0xF8 to 0xFF
        if (i + length > text.size()) return fail(Error::InvalidUtf8);
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return fail(Error::InvalidUtf8);
            value = value << 6 | (s[i + k] & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return fail(Error::InvalidUtf8);
        i += length;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const Expected<std::size_t> counted = countCodepoints(text);
    const Expected<std::size_t> expected = decodeCount(text);
    FUZZ_CHECK(counted.has_value() == expected.has_value());
    if (counted) {
        FUZZ_CHECK(*counted == *expected);
        FUZZ_CHECK(*counted <= size);
        std::size_t leads = 0;
        for (char c : text) leads += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        FUZZ_CHECK(*counted == leads);
    } else {
        FUZZ_CHECK(counted.error() == expected.error());
    }

    {
        const TrackedInput input;
        Line shown(input.allocator);
        appendShown(shown, text);
        FUZZ_CHECK(shown.size() == shownSize(text));
        FUZZ_CHECK(shown.size() <= text.size());
        FUZZ_CHECK(countCodepoints(shown).has_value());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto byte = static_cast<unsigned char>(shown[i]);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
            FUZZ_CHECK(!(byte == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xa0));
        }
        // Well-formed text without controls is shown as it is.
        bool controls = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0;
            controls = controls || byte < 0x20 || byte == 0x7f || c1;
        }
        if (counted && !controls) FUZZ_CHECK(shown == text);
    }
    return 0;
}
