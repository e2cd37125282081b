#include "ascii/line.hpp"

#include "ascii/colors.hpp"

Line concatLine(Allocator allocator, std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    Line line(allocator);
    line.reserve(size);
    for (auto piece : pieces) line.append(piece);
    return line;
}

Line plainLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return concatLine(allocator, {key_color, key, ":", Reset, " ", value});
}

Line qualifiedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view qualifier,
                   std::string_view value) {
    return concatLine(allocator, {key_color, key, " (", qualifier, "):", Reset, " ", value});
}

Line unspacedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value) {
    return concatLine(allocator, {key_color, key, ":", Reset, value});
}
