#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"

Expected<Result> getFormattedCustom(Allocator allocator, std::string_view key, std::string_view key_color) {
    return concatLine(allocator, {key_color, key, Reset});
}

Line getFormattedUsernameHostname(Allocator allocator, std::string_view color, std::string_view username,
                                  std::string_view hostname) {
    return concatLine(allocator, {color, username, Reset, "@", color, hostname, Reset});
}

const std::array<Formatter, module_type_count> formatters = {
    getFormattedOsInfo,           getFormattedKernelInfo, getFormattedUptimeInfo, getFormattedPackagesInfo,
    getFormattedShellInfo,        getFormattedCpuInfo,    getFormattedGpuInfo,    getFormattedRamInfo,
    getFormattedSwapInfo,         getFormattedDiskInfo,   getFormattedNetInfo,    getFormattedWindowManagerInfo,
    getFormattedTerminalNameInfo, getFormattedLocaleInfo, getFormattedCustom,
};

namespace {
template <ModuleType type> Expected<Result> withDefaultLabel(Allocator allocator, std::string_view label) {
    return formatters[static_cast<std::size_t>(type)](allocator, label, Yellow);
}
} // namespace

Expected<Result> getDefaultFormattedOsInfo(Allocator a) { return withDefaultLabel<ModuleType::os>(a, "OS"); }
Expected<Result> getDefaultFormattedKernelInfo(Allocator a) {
    return withDefaultLabel<ModuleType::kernel>(a, "Kernel");
}
Expected<Result> getDefaultFormattedUptimeInfo(Allocator a) {
    return withDefaultLabel<ModuleType::uptime>(a, "Uptime");
}
Expected<Result> getDefaultFormattedPackagesInfo(Allocator a) {
    return withDefaultLabel<ModuleType::packages>(a, "Packages");
}
Expected<Result> getDefaultFormattedShellInfo(Allocator a) { return withDefaultLabel<ModuleType::shell>(a, "Shell"); }
// The same label as the line above: the shell tests of the driver compare the two.
Expected<Result> getDefaultFormattedStartedShellInfo(Allocator a, ShellQuery query) {
    return getFormattedStartedShellInfo(a, "Shell", Yellow, std::move(query));
}
Expected<Result> getDefaultFormattedCpuInfo(Allocator a) { return withDefaultLabel<ModuleType::cpu>(a, "Cpu"); }
Expected<Result> getDefaultFormattedGpuInfo(Allocator a) { return withDefaultLabel<ModuleType::gpu>(a, "Gpu"); }
Expected<Result> getDefaultFormattedRamInfo(Allocator a) { return withDefaultLabel<ModuleType::ram>(a, "Ram"); }
Expected<Result> getDefaultFormattedSwapInfo(Allocator a) { return withDefaultLabel<ModuleType::swap>(a, "Swap"); }
Expected<Result> getDefaultFormattedDiskInfo(Allocator a) { return withDefaultLabel<ModuleType::disk>(a, "Disk"); }
Expected<Result> getDefaultFormattedNetInfo(Allocator a) { return withDefaultLabel<ModuleType::net>(a, "Local IP"); }
Expected<Result> getDefaultFormattedWindowManagerInfo(Allocator a) { return withDefaultLabel<ModuleType::wm>(a, "WM"); }
Expected<Result> getDefaultFormattedTerminalNameInfo(Allocator a) {
    return withDefaultLabel<ModuleType::terminal>(a, "Terminal");
}
Expected<Result> getDefaultFormattedLocaleInfo(Allocator a) {
    return withDefaultLabel<ModuleType::locale>(a, "Locale");
}

const std::array<DefaultFormatter, 14> default_formatters = {
    getDefaultFormattedOsInfo,           getDefaultFormattedKernelInfo, getDefaultFormattedUptimeInfo,
    getDefaultFormattedPackagesInfo,     getDefaultFormattedShellInfo,  getDefaultFormattedCpuInfo,
    getDefaultFormattedGpuInfo,          getDefaultFormattedRamInfo,    getDefaultFormattedSwapInfo,
    getDefaultFormattedDiskInfo,         getDefaultFormattedNetInfo,    getDefaultFormattedWindowManagerInfo,
    getDefaultFormattedTerminalNameInfo, getDefaultFormattedLocaleInfo,
};
