#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// The hash text as the b3sum tool prints it, an oracle beside the library;
// none when the tool is missing.
inline std::optional<std::string> b3sum(std::string_view text) {
    if (std::system("command -v b3sum >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string command = "printf %s '" + std::string(text) + "' | b3sum --no-names";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::array<char, 128> buffer{};
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe);
    ::pclose(pipe);
    std::string out(buffer.data(), n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
