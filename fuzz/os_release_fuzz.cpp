// The os-release scanner: the name it finds lies on the first line that
// begins with PRETTY_NAME and holds an "=", right after that line's first
// "=", holds no "=" or LF and no double quote at either end; with no such
// line it finds no name. getOsInfo on the same bytes shows that name or Unknown.
#include "fuzz_support.hpp"
#include "linux/system/os.hpp"

#include <optional>

namespace {

bool qualifies(std::string_view line) {
    return line.starts_with("PRETTY_NAME") && line.find('=') != std::string_view::npos;
}

// The first qualifying line, as a view into `text`.
std::optional<std::string_view> firstQualifyingLine(std::string_view text) {
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (qualifies(line)) return line;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProbeFile file;
    const std::string_view text = asText(data, size);
    const std::optional<std::string_view> name = parseOsRelease(text);
    const std::optional<std::string_view> line = firstQualifyingLine(text);
    FUZZ_CHECK(name.has_value() == line.has_value());
    if (name) {
        FUZZ_CHECK(name->data() >= line->data() && name->data() + name->size() <= line->data() + line->size());
        FUZZ_CHECK(name->find_first_of("=\n") == std::string_view::npos);
        FUZZ_CHECK(name->empty() || (name->front() != '"' && name->back() != '"'));
        // Only quotes lie between the line's first "=" and the name.
        const std::size_t after_equals = line->find('=') + 1;
        const std::size_t offset = static_cast<std::size_t>(name->data() - line->data());
        if (!name->empty()) {
            FUZZ_CHECK(offset >= after_equals);
            FUZZ_CHECK(line->substr(after_equals, offset - after_equals).find_first_not_of('"') == std::string_view::npos);
        }
    }

    TrackedInput input;
    Expected<String> shown = getOsInfo(input.allocator, file.hold(text));
    FUZZ_CHECK(shown.has_value());
    FUZZ_CHECK(std::string_view(*shown) == name.value_or("Unknown"));
    return 0;
}
