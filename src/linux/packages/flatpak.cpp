#include "linux/packages/flatpak.hpp"

#include "utils/directory.hpp"
#include "utils/sys.hpp"

#include <fcntl.h>
#include <string_view>

namespace {

// Locale and debug extensions are installed alongside the runtime they serve
// and are not packages of their own.
bool isRuntimeExtension(std::string_view name) { return name.ends_with(".Locale") || name.ends_with(".Debug"); }

} // namespace

Expected<std::uint64_t> countFlatpakApps(const char* app_dir) {
    sys::Dir apps = TRY(sys::opendir(app_dir));
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<sys::DirEntry> entry = TRY(apps.next());
        if (!entry) break;
        if (entry->type != DT_DIR) continue;
        const sys::Fd app = TRY(sys::openat(apps.fd(), entry->name.data(), O_RDONLY | O_DIRECTORY));
        // An app whose "current" is missing or broken is half installed or
        // half removed; it is not counted, and the scan goes on.
        if (sys::openat(app.get(), "current", O_RDONLY | O_DIRECTORY)) ++count;
    }
    return count;
}

Expected<std::uint64_t> countFlatpakRuntimes(const char* runtime_dir) {
    sys::Dir runtimes = TRY(sys::opendir(runtime_dir));
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<sys::DirEntry> runtime_entry = TRY(runtimes.next());
        if (!runtime_entry) break;
        if (isRuntimeExtension(runtime_entry->name)) continue;
        sys::Dir runtime = TRY(sys::opendirat(runtimes.fd(), runtime_entry->name.data()));
        for (;;) {
            const std::optional<sys::DirEntry> arch = TRY(runtime.next());
            if (!arch) break;
            if (arch->type != DT_DIR) continue;
            count += TRY(countEntriesAt(runtime.fd(), arch->name.data()));
        }
    }
    return count;
}

Expected<std::uint64_t> countFlatpakPackages(const char* app_dir, const char* runtime_dir) {
    const std::uint64_t apps = TRY(countFlatpakApps(app_dir));
    const std::uint64_t runtimes = TRY(countFlatpakRuntimes(runtime_dir));
    return apps + runtimes;
}
