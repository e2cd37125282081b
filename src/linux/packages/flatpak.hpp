#pragma once

#include "utils/error.hpp"

#include <cstdint>

inline constexpr const char* flatpak_app_dir = "/var/lib/flatpak/app/";
inline constexpr const char* flatpak_runtime_dir = "/var/lib/flatpak/runtime/";

// Installed applications: app directories that hold a usable "current" deployment.
Expected<std::uint64_t> countFlatpakApps(const char* app_dir = flatpak_app_dir);
// Installed runtimes: the branch entries under every architecture of every
// runtime, locale and debug extensions left out.
Expected<std::uint64_t> countFlatpakRuntimes(const char* runtime_dir = flatpak_runtime_dir);
Expected<std::uint64_t> countFlatpakPackages(const char* app_dir = flatpak_app_dir,
                                             const char* runtime_dir = flatpak_runtime_dir);
