#include "ascii/line.hpp"

#include "ascii/colors.hpp"

namespace {

constexpr std::string_view key_colon = ":";
constexpr std::string_view qualifier_open = " (";
constexpr std::string_view qualifier_close = "):";
constexpr std::string_view value_gap = " ";

// A piece of a line. Text from the configuration is copied as it is; text
// from the system goes through appendShown.
struct Piece {
    Piece(std::string_view text, bool shown = false) : text(text), shown(shown) {}
    std::string_view text;
    bool shown;
};

Piece shown(std::string_view text) { return {text, true}; }

// Builds the line with a single allocation. The sum of the pieces' sizes is
// enough room because appendShown never makes a text longer.
template <class Pieces> Line buildLine(Allocator allocator, const Pieces& pieces) {
    std::size_t size = 0;
    for (const Piece piece : pieces) size += piece.text.size();
    Line line(allocator);
    line.reserve(size);
    for (const Piece piece : pieces) {
        if (piece.shown)
            appendShown(line, piece.text);
        else
            line.append(piece.text);
    }
    return line;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// U+0080 to U+009F, the C1 controls, in UTF-8.
bool isC1(std::string_view sequence) {
    return sequence.size() == 2 && sequence[0] == '\xc2' && static_cast<unsigned char>(sequence[1]) <= 0x9f;
}

// The bytes at `i` that a terminal treats as one unit: a well-formed UTF-8
// sequence, or else the single byte at `i`, which is not printable.
struct Unit {
    std::size_t size;
    bool printable;
};

Unit unitAt(std::string_view text, std::size_t i) {
    const std::size_t size = utf8SequenceAt(text, i);
    if (size == 0) return {1, false};
    if (size > 1) return {size, !isC1(text.substr(i, size))};
    const auto byte = static_cast<unsigned char>(text[i]);
    return {1, byte >= 0x20 && byte != 0x7f};
}

} // namespace

std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead (Unicode's Table 3-7): the
    // bounds leave out overlong forms, surrogates and code points past
    // U+10FFFF.
    std::size_t size = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (inRange(lead, 0xc2, 0xdf)) {
        size = 2;
    } else if (inRange(lead, 0xe0, 0xef)) {
        size = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (inRange(lead, 0xf0, 0xf4)) {
        size = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    if (size == 0 || i + size > text.size() || !inRange(byte(1), low, high)) return 0;
    for (std::size_t k = 2; k < size; ++k)
        if (!inRange(byte(k), 0x80, 0xbf)) return 0;
    return size;
}

Line concatLine(Allocator allocator, std::initializer_list<std::string_view> pieces) {
    return buildLine(allocator, pieces);
}

void appendShown(Line& line, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        Unit unit{};
        while (i < text.size() && (unit = unitAt(text, i)).printable) i += unit.size;
        line.append(text.substr(start, i - start));
        if (i == text.size()) return;
        line.push_back('?');
        i += unit.size;
    }
}

std::size_t shownSize(std::string_view text) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Unit unit = unitAt(text, i);
        size += unit.printable ? unit.size : 1;
        i += unit.size;
    }
    return size;
}

Line plainLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return buildLine(allocator, std::initializer_list<Piece>{key_color, key, key_colon, Reset, value_gap, shown(value)});
}

Line qualifiedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view qualifier,
                   std::string_view value) {
    return buildLine(allocator, std::initializer_list<Piece>{key_color, key, qualifier_open, shown(qualifier),
                                                             qualifier_close, Reset, value_gap, shown(value)});
}

Line unspacedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return buildLine(allocator, std::initializer_list<Piece>{key_color, key, key_colon, Reset, shown(value)});
}
