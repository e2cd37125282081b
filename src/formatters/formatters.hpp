#pragma once

#include "ascii/line.hpp"
#include "utils/error.hpp"
#include "utils/pending.hpp"

#include <string_view>
#include <variant>

// What every formatter returns: one line, or a list of lines (possibly empty).
using Result = std::variant<Line, LineList>;

using Formatter = Expected<Result> (*)(Allocator allocator, std::string_view key, std::string_view key_color);

// A formatter split in two, for a kind whose probe waits on something slow
// that can be started before the module's turn: `start` starts it and returns
// what it started, `finish` makes the line from that when the turn comes.
struct EarlyStart {
    Pending (*start)() = nullptr;
    Expected<Result> (*finish)(Allocator allocator, std::string_view key, std::string_view key_color,
                               Pending started) = nullptr;
    explicit operator bool() const { return start && finish; }
};

// One formatter per fact; each calls its probe and builds its line(s).
// formatters/system.cpp
Expected<Result> getFormattedOsInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedKernelInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedUptimeInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedLocaleInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedWindowManagerInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/user.cpp
// Both halves below, one right after the other.
Expected<Result> getFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// Starts "$SHELL --version"; the finish half makes the line from its answer.
Pending startFormattedShellInfo();
Expected<Result> finishFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color,
                                          Pending started);
Expected<Result> getFormattedTerminalNameInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/hardware.cpp
Expected<Result> getFormattedCpuInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedRamInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedSwapInfo(Allocator allocator, std::string_view key, std::string_view key_color);
Expected<Result> getFormattedDiskInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/gpu.cpp
Expected<Result> getFormattedGpuInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/network.cpp
Expected<Result> getFormattedNetInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/packages.cpp
Expected<Result> getFormattedPackagesInfo(Allocator allocator, std::string_view key, std::string_view key_color);
// formatters/formatters.cpp
Expected<Result> getFormattedCustom(Allocator allocator, std::string_view key, std::string_view key_color);

// Colour, user name, reset, "@", colour, host name, reset.
Line getFormattedUsernameHostname(Allocator allocator, std::string_view color, std::string_view username,
                                  std::string_view hostname);
