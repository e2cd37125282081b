#include "main/run.hpp"

#include "ascii/colors.hpp"
#include "ascii/render.hpp"
#include "config/config.hpp"
#include "formatters/formatters.hpp"
#include "linux/system/hostname.hpp"
#include "linux/user/username.hpp"

#include <array>
#include <variant>

namespace {

void appendResult(LineList& lines, Result&& result) {
    if (auto* line = std::get_if<Line>(&result)) {
        lines.push_back(std::move(*line));
        return;
    }
    for (Line& line : std::get<LineList>(result)) lines.push_back(std::move(line));
}

Expected<void> appendHeader(Allocator allocator, LineList& lines, const Config* config) {
    const String username = TRY(getUsername(allocator));
    const String hostname = TRY(getHostname(allocator));
    std::array<char, 32> color_buffer;
    std::string_view color = Yellow;
    if (config && config->username_hostname_color)
        color = rgbToAnsiColor(color_buffer, TRY(hexColorToRgb(*config->username_hostname_color)));
    lines.push_back(getFormattedUsernameHostname(allocator, color, username, hostname));
    lines.push_back(Line(username.size() + hostname.size() + 1, '-', allocator));
    return {};
}

Expected<void> appendModules(Allocator allocator, LineList& lines, const Config* config,
                             const List<ModuleType>& types) {
    if (types.empty()) {
        for (DefaultFormatter format : default_formatters) appendResult(lines, TRY(format(allocator)));
        return {};
    }
    std::array<char, 32> formatted_color;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Module& module = config->modules[i];
        std::string_view color = rgbToAnsiColor(formatted_color, TRY(hexColorToRgb(module.key_color)));
        Formatter format = formatters[static_cast<std::size_t>(types[i])];
        appendResult(lines, TRY(format(allocator, module.key, color)));
    }
    return {};
}

} // namespace

Expected<void> runKestrion(Allocator allocator) {
    LineList modules_list(allocator);
    const auto conf = TRY(readConfigFile(allocator));
    const Config* config = conf ? &conf->value() : nullptr;
    const List<ModuleType> modules_types = TRY(getModulesTypes(allocator, config));
    TRY(appendHeader(allocator, modules_list, config));
    TRY(appendModules(allocator, modules_list, config, modules_types));
    TRY(printAsciiAndModules(allocator, getAsciiPath(config), modules_list));
    return {};
}
