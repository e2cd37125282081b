/*
 * Performs a whole run, from configuration to printed summary. The configuration yields the module
 * types, which become calls for a scheduler; the scheduler may start work at once, while the
 * header is still being built. The results are then collected in module order into one list of
 * lines, which is printed last. An error on the way returns before the printing, so no partial
 * summary appears.
 */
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

// The modules of the run in order. A module whose colour is invalid must fail
// the run in its own turn, so the list stops before it and its error is
// reported after the modules before it have run.
struct ModuleCalls {
    List<ModuleCall> calls;
    std::optional<Error> color_error;
};

ModuleCalls listModuleCalls(Allocator allocator, const Config* config, const List<ModuleType>& types) {
    ModuleCalls modules{List<ModuleCall>(allocator), std::nullopt};
    if (types.empty()) {
        modules.calls.reserve(default_module_count);
        for (const ModuleKind& kind : module_kinds)
            if (kind.default_label) modules.calls.push_back(defaultModuleCall(kind.type));
        return modules;
    }
    modules.calls.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        // A non-empty `types` needs a non-null config whose modules match it index by index.
        const Module& module = config->modules[i];
        const Expected<Rgb> rgb = hexColorToRgb(module.key_color);
        if (!rgb) {
            modules.color_error = rgb.error();
            break;
        }
        ColorEscape color;
        color.size = static_cast<std::uint8_t>(rgbToAnsiColor(color.bytes, *rgb).size());
        modules.calls.push_back(moduleCall(types[i], module.key, color));
    }
    return modules;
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
    // Declared outside the `if` because `color` may view these bytes until the header line is
    // built.
    std::array<char, 32> color_buffer;
    std::string_view color = Yellow;
    if (config && config->username_hostname_color)
        color = rgbToAnsiColor(color_buffer, TRY(hexColorToRgb(*config->username_hostname_color)));
    lines.push_back(getFormattedUsernameHostname(allocator, color, username, hostname));
    // One dash per shown column of both names plus one: names of 3 and 5 columns give 9 dashes.
    lines.push_back(Line(shownSize(username) + shownSize(hostname) + 1, '-', allocator));
    return {};
}

Expected<void> appendModules(LineList& lines, const ModuleCalls& modules, ModuleScheduler& scheduler) {
    for (std::size_t i = 0; i < modules.calls.size(); ++i) appendResult(lines, TRY(scheduler.take(i)));
    // With an invalid colour on the third module, two calls are taken first, and a failure in
    // either is returned instead of this error.
    if (modules.color_error) return fail(*modules.color_error);
    return {};
}

} // namespace

Expected<void> runKestrion(Allocator allocator) {
    LineList modules_list(allocator);
    const auto conf = TRY(readConfigFile(allocator));
    const Config* config = conf ? &conf->value() : nullptr;
    const List<ModuleType> modules_types = TRY(getModulesTypes(allocator, config));
    const ModuleCalls modules = listModuleCalls(allocator, config, modules_types);
    // The scheduler keeps a view of `modules.calls`, so `modules` is declared before it and
    // destroyed after it.
    ModuleScheduler scheduler(allocator, modules.calls);
    // A header error returns ahead of any module's error, even if a worker has already failed; the
    // scheduler's destructor joins the workers.
    TRY(appendHeader(allocator, modules_list, config));
    scheduler.runRest();
    TRY(appendModules(modules_list, modules, scheduler));
    TRY(printAsciiAndModules(allocator, getAsciiPath(config), modules_list));
    return {};
}
