#include "utils/text.hpp"

std::string_view trim(std::string_view text, std::string_view set) {
    std::size_t begin = text.find_first_not_of(set);
    if (begin == std::string_view::npos) return text.substr(text.size());
    std::size_t end = text.find_last_not_of(set);
    return text.substr(begin, end - begin + 1);
}

std::optional<std::string_view> secondPiece(std::string_view text, char separator) {
    std::size_t first = text.find(separator);
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(first + 1);
    return rest.substr(0, rest.find(separator));
}

std::size_t countOccurrences(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

String joinPath(Allocator allocator, std::initializer_list<std::string_view> parts) {
    String path(allocator);
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!path.empty()) {
            const bool left_slash = path.back() == '/';
            const bool right_slash = part.front() == '/';
            if (left_slash && right_slash)
                part.remove_prefix(1);
            else if (!left_slash && !right_slash)
                path.push_back('/');
        }
        path.append(part);
    }
    return path;
}
