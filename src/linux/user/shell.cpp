#include "linux/user/shell.hpp"

#include "utils/env.hpp"
#include "utils/process.hpp"

namespace {

constexpr std::string_view unknown = "Unknown";
constexpr std::string_view version_keyword = "version ";

} // namespace

std::optional<std::string_view> parseBashVersion(std::string_view text) {
    std::size_t end_index = text.find('(');
    if (end_index == std::string_view::npos) return std::nullopt;
    // Only a keyword before the first parenthesis counts: the version is
    // whatever lies between the two.
    std::size_t version_keyword_index = text.substr(0, end_index).find(version_keyword);
    if (version_keyword_index == std::string_view::npos) return std::nullopt;
    std::size_t start = version_keyword_index + version_keyword.size();
    return text.substr(start, end_index - start);
}

ShellQuery startShellQuery() {
    std::optional<std::string_view> shell = getEnv("SHELL");
    if (!shell) return std::nullopt;
    // getenv's value is NUL-terminated and stays put while the child runs.
    const char* argv[] = {shell->data(), "--version", nullptr};
    return StartedShell{*shell, startChild(argv)};
}

Expected<String> finishShellQuery(Allocator allocator, ShellQuery query) {
    if (!query) return String(unknown, allocator);
    const std::string_view shell = query->path;
    ChildOutput output = TRY(collectChild(allocator, TRY(std::move(query->child))));

    String& out = output.stdout_bytes;
    // A shell that rejects "--version" may say so on stderr only.
    if (out.empty()) return String(unknown, allocator);

    // Whether it is bash is decided by the path, not by what it prints.
    if (shell.find("bash") != std::string_view::npos) {
        if (std::optional<std::string_view> bash_version = parseBashVersion(out)) {
            String text(allocator);
            text.reserve(5 + bash_version->size());
            text.append("bash ").append(*bash_version);
            return text;
        }
        // A banner with no version to cut from it is shown as any other shell's.
    }
    out.pop_back(); // normally the newline that ends the output
    return std::move(out);
}
