// The bash version cutter: the version ends right before the text's first
// "(", starts right after the first "version " before it, and there is a
// version exactly when both are there.
#include "fuzz_support.hpp"
#include "linux/user/shell.hpp"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const std::optional<std::string_view> version = parseBashVersion(text);
    const std::size_t paren = text.find('(');
    const std::size_t keyword = paren == std::string_view::npos ? paren : text.substr(0, paren).find("version ");
    FUZZ_CHECK(version.has_value() == (keyword != std::string_view::npos));
    if (!version) return 0;
    const std::size_t start = keyword + 8;
    FUZZ_CHECK(version->size() == paren - start);
    FUZZ_CHECK(version->empty() || version->data() == text.data() + start);
    FUZZ_CHECK(version->find('(') == std::string_view::npos);
    return 0;
}
