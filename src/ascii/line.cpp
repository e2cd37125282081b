#include "ascii/line.hpp"

#include "ascii/colors.hpp"

#include <algorithm>

Line concatLine(Allocator allocator, std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    Line line(allocator);
    line.reserve(size);
    for (auto piece : pieces) line.append(piece);
    return line;
}

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// The length of the control character at `i`, 0 where there is none.
std::size_t controlAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isControl(byte)) return 1;
    if (byte == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

// Reserves for the shown value as it stands: showing never lengthens it.
Line valueLine(Allocator allocator, std::initializer_list<std::string_view> head, std::string_view value) {
    std::size_t size = value.size();
    for (auto piece : head) size += piece.size();
    Line line(allocator);
    line.reserve(size);
    for (auto piece : head) line.append(piece);
    appendShown(line, value);
    return line;
}

} // namespace

void appendShown(Line& line, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        std::size_t control = 0;
        while (i < text.size() && (control = controlAt(text, i)) == 0) ++i;
        line.append(text.substr(start, i - start));
        if (i == text.size()) return;
        line.push_back('?');
        i += control;
    }
}

std::size_t shownSize(std::string_view text) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++size) i += std::max<std::size_t>(controlAt(text, i), 1);
    return size;
}

Line plainLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return valueLine(allocator, {key_color, key, ":", Reset, " "}, value);
}

Line qualifiedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view qualifier,
                   std::string_view value) {
    std::size_t size = key_color.size() + key.size() + 2 + qualifier.size() + 2 + Reset.size() + 1 + value.size();
    Line line(allocator);
    line.reserve(size);
    line.append(key_color);
    line.append(key);
    line.append(" (");
    appendShown(line, qualifier);
    line.append("):");
    line.append(Reset);
    line.push_back(' ');
    appendShown(line, value);
    return line;
}

Line unspacedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return valueLine(allocator, {key_color, key, ":", Reset}, value);
}
