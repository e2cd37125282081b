#pragma once

#include "utils/error.hpp"

#include <cstdint>
#include <string_view>

inline constexpr const char* flatpak_app_dir = "/var/lib/flatpak/app/";
inline constexpr const char* flatpak_runtime_dir = "/var/lib/flatpak/runtime/";

// Flatpak's name for this machine's architecture, which names its folder in
// every runtime built for it; empty for an architecture not listed here.
inline constexpr std::string_view flatpak_architecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i386";
#elif defined(__arm__)
    "arm";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64le";
#elif defined(__s390x__)
    "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "";
#endif

// Installed applications: app directories that hold a usable "current" deployment.
Expected<std::uint64_t> countFlatpakApps(const char* app_dir = flatpak_app_dir);
// Installed runtimes: the branch entries under every architecture of every
// runtime, not counting locale and debug extensions.
Expected<std::uint64_t> countFlatpakRuntimes(const char* runtime_dir = flatpak_runtime_dir);
Expected<std::uint64_t> countFlatpakPackages(const char* app_dir = flatpak_app_dir,
                                             const char* runtime_dir = flatpak_runtime_dir);
