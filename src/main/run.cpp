#include "main/run.hpp"

#include "ascii/colors.hpp"
#include "ascii/line.hpp"
#include "ascii/render.hpp"
#include "config/config.hpp"
#include "formatters/formatters.hpp"
#include "linux/system/hostname.hpp"
#include "linux/user/username.hpp"
#include "main/scheduler.hpp"

#include <array>
#include <variant>

namespace {

// The modules of the run in order. A module whose colour is invalid ends the
// run in its turn, so the calls stop before it and its error comes after them.
struct ModulePlan {
    List<ModuleCall> calls;
    std::optional<Error> color_error;
};

ModulePlan planModules(Allocator allocator, const Config* config, const List<ModuleType>& types) {
    ModulePlan plan{List<ModuleCall>(allocator), std::nullopt};
    if (types.empty()) {
        plan.calls.reserve(default_module_count);
        for (const ModuleKind& kind : module_kinds)
            if (kind.default_label) plan.calls.push_back(defaultModuleCall(kind.type));
        return plan;
    }
    plan.calls.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Module& module = config->modules[i];
        const Expected<Rgb> rgb = hexColorToRgb(module.key_color);
        if (!rgb) {
            plan.color_error = rgb.error();
            break;
        }
        ColorEscape color;
        color.size = static_cast<std::uint8_t>(rgbToAnsiColor(color.bytes, *rgb).size());
        plan.calls.push_back(moduleCall(types[i], module.key, color));
    }
    return plan;
}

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
    lines.push_back(Line(shownSize(username) + shownSize(hostname) + 1, '-', allocator));
    return {};
}

Expected<void> appendModules(LineList& lines, const ModulePlan& plan, ModuleScheduler& scheduler) {
    for (std::size_t i = 0; i < plan.calls.size(); ++i) appendResult(lines, TRY(scheduler.take(i)));
    if (plan.color_error) return fail(*plan.color_error);
    return {};
}

} // namespace

Expected<void> runKestrion(Allocator allocator) {
    LineList modules_list(allocator);
    const auto conf = TRY(readConfigFile(allocator));
    const Config* config = conf ? &conf->value() : nullptr;
    const List<ModuleType> modules_types = TRY(getModulesTypes(allocator, config));
    const ModulePlan plan = planModules(allocator, config, modules_types);
    ModuleScheduler scheduler(allocator, plan.calls);
    TRY(appendHeader(allocator, modules_list, config));
    scheduler.runRest();
    TRY(appendModules(modules_list, plan, scheduler));
    TRY(printAsciiAndModules(allocator, getAsciiPath(config), modules_list));
    return {};
}
