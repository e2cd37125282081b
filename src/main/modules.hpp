#pragma once

// The one table of module kinds: each row holds a kind's label in the
// default list, its formatter and, for a kind whose slow part can begin
// before any worker starts, its formatter's two halves. Beside it,
// ahead_kinds lists the kinds that run ahead of their turn, each on a worker
// of its own. The default list, the kinds that run ahead and the number of
// workers all come from here, so a new kind is one row and one probe with
// its formatter.

#include "config/module_type.hpp"
#include "formatters/formatters.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct ModuleKind {
    ModuleType type;
    // The key of the kind's line in the default list, in yellow; none for a
    // kind the default list leaves out.
    std::optional<std::string_view> default_label;
    Formatter format;
    // Set where the kind's wait can begin before its worker starts.
    EarlyStart early{};
};

// In the order of ModuleType, which is the order of the default list.
inline constexpr std::array<ModuleKind, module_type_count> module_kinds = {{
    {.type = ModuleType::os, .default_label = "OS", .format = getFormattedOsInfo},
    {.type = ModuleType::kernel, .default_label = "Kernel", .format = getFormattedKernelInfo},
    {.type = ModuleType::uptime, .default_label = "Uptime", .format = getFormattedUptimeInfo},
    {.type = ModuleType::packages, .default_label = "Packages", .format = getFormattedPackagesInfo},
    {.type = ModuleType::shell,
     .default_label = "Shell",
     .format = getFormattedShellInfo,
     .early = {.start = startFormattedShellInfo, .finish = finishFormattedShellInfo}},
    {.type = ModuleType::cpu, .default_label = "Cpu", .format = getFormattedCpuInfo},
    {.type = ModuleType::gpu, .default_label = "Gpu", .format = getFormattedGpuInfo},
    {.type = ModuleType::ram, .default_label = "Ram", .format = getFormattedRamInfo},
    {.type = ModuleType::swap, .default_label = "Swap", .format = getFormattedSwapInfo},
    {.type = ModuleType::disk, .default_label = "Disk", .format = getFormattedDiskInfo},
    {.type = ModuleType::net, .default_label = "Local IP", .format = getFormattedNetInfo},
    {.type = ModuleType::wm, .default_label = "WM", .format = getFormattedWindowManagerInfo},
    {.type = ModuleType::terminal, .default_label = "Terminal", .format = getFormattedTerminalNameInfo},
    {.type = ModuleType::locale, .default_label = "Locale", .format = getFormattedLocaleInfo},
    // Its line is its configured key alone: nothing to show by default.
    {.type = ModuleType::custom, .default_label = std::nullopt, .format = getFormattedCustom},
}};

constexpr const ModuleKind& moduleKind(ModuleType type) { return module_kinds[static_cast<std::size_t>(type)]; }

namespace module_table {

constexpr bool rowsInTypeOrder() {
    for (std::size_t i = 0; i < module_kinds.size(); ++i)
        if (module_kinds[i].type != static_cast<ModuleType>(i)) return false;
    return true;
}

constexpr std::size_t countRows(bool (*counted)(const ModuleKind&)) {
    std::size_t n = 0;
    for (const ModuleKind& kind : module_kinds) n += counted(kind);
    return n;
}

} // namespace module_table

// A row missing from the table would be zero-filled as an os row without a
// formatter, out of its place. (Under the sanitizers, whether a formatter's
// address is null is not a constant expression, so the table's test checks
// that each is set.)
static_assert(module_table::rowsInTypeOrder(), "one row per ModuleType, in its order");

inline constexpr std::size_t default_module_count =
    module_table::countRows([](const ModuleKind& kind) { return kind.default_label.has_value(); });

// The kinds slow enough to start ahead of their turn, in the order their
// workers start; a kind's worker is its place in this list. The shell's
// child is the longest wait of a run, so its worker starts first; then the
// scan of every process, the package databases with the Nix query, and
// libpci's load with its bus scan.
inline constexpr std::array ahead_kinds = {ModuleType::shell, ModuleType::wm, ModuleType::packages, ModuleType::gpu};
inline constexpr std::size_t ahead_worker_count = ahead_kinds.size();

// Whether a module kind's work is slow enough to start ahead of its turn.
constexpr bool runsAhead(ModuleType type) { return std::ranges::find(ahead_kinds, type) != ahead_kinds.end(); }

// The longest work of a run, begun once every wait is under way; on a few
// CPUs the main thread does it itself (main/run_plan.hpp), so on many it
// needs a worker of its own.
inline constexpr ModuleType longest_kind = ModuleType::wm;
static_assert(runsAhead(longest_kind), "the longest kind runs ahead");

// A module's 24-bit colour escape, held by value so that a call can be moved.
struct ColorEscape {
    std::array<char, 32> bytes{};
    std::uint8_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
    static ColorEscape of(std::string_view escape);
};

// One module of the run as the driver calls it: a formatter with its key
// and colour, and the formatter's two halves where its kind has them. The
// driver takes both from the module table; a test may give its own.
struct ModuleCall {
    ModuleType type;
    std::string_view key;
    ColorEscape key_color;
    Formatter format;
    EarlyStart early{};

    Expected<Result> run(Allocator allocator) const { return format(allocator, key, key_color.view()); }
    // The line from what early.start began.
    Expected<Result> finish(Allocator allocator, Pending started) const {
        return early.finish(allocator, key, key_color.view(), std::move(started));
    }
};

// The call of a module of kind `type`, as its row of the table makes it.
ModuleCall moduleCall(ModuleType type, std::string_view key, ColorEscape key_color);
// The call of a kind of the default list: its label, in yellow.
ModuleCall defaultModuleCall(ModuleType type);
