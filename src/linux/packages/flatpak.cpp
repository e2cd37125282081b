#include "linux/packages/flatpak.hpp"

#include "utils/directory.hpp"
#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <string_view>

namespace {

// Locale and debug extensions are installed alongside the runtime they serve
// and are not packages of their own.
bool isRuntimeExtension(std::string_view name) { return name.ends_with(".Locale") || name.ends_with(".Debug"); }

// Where the process may read and search every folder, opening an app's
// folder and then its "current" as folders fails only where looking "current"
// up through the folder fails or finds no folder: one look answers for both
// opens. Elsewhere a folder that may be searched but not read tells them
// apart.
bool readsEveryFolder() {
    const Expected<std::uint64_t> capabilities = sys::effectiveCapabilities();
    return capabilities && (*capabilities >> CAP_DAC_READ_SEARCH & 1) != 0;
}

// Whether the app `name` in the folder `apps_fd` has a usable "current";
// the error of opening its folder passed on.
Expected<bool> hasUsableCurrent(int apps_fd, std::string_view name, bool reads_every_folder) {
    constexpr std::string_view current = "/current";
    std::array<char, 256 + current.size() + 1> path;
    if (reads_every_folder && name.size() < 256) {
        *std::copy(current.begin(), current.end(), std::copy(name.begin(), name.end(), path.begin())) = '\0';
        // A failed look may be an app folder gone since the listing: the
        // opens tell that apart.
        if (const Expected<struct stat> found = sys::fstatat(apps_fd, path.data(), 0)) return S_ISDIR(found->st_mode);
    }
    const std::optional<sys::Fd> app =
        TRY(unlessGone(apps_fd, name.data(), sys::openat(apps_fd, name.data(), O_RDONLY | O_DIRECTORY)));
    if (!app) return false;
    // An app whose "current" is missing or broken is half installed or
    // half removed; it is not counted, and the scan goes on.
    return sys::openat(app->get(), "current", O_RDONLY | O_DIRECTORY).has_value();
}

// The branches of every architecture of the runtime `name` in `runtimes_fd`.
// The listing of a folder removed while it is read fails with FileNotFound.
Expected<std::uint64_t> countBranches(int runtimes_fd, const char* name) {
    sys::Dir runtime = TRY(sys::opendirat(runtimes_fd, name));
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<sys::DirEntry> arch = TRY(runtime.next());
        if (!arch) return count;
        if (TRY(entryType(runtime.fd(), *arch)) != DT_DIR) continue;
        const char* const arch_name = arch->name.data();
        count += TRY(unlessGone(runtime.fd(), arch_name, countEntriesAt(runtime.fd(), arch_name))).value_or(0);
    }
}

} // namespace

Expected<std::uint64_t> countFlatpakApps(const char* app_dir) {
    sys::Dir apps = TRY(sys::opendir(app_dir));
    const bool reads_every_folder = readsEveryFolder();
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<sys::DirEntry> entry = TRY(apps.next());
        if (!entry) break;
        if (TRY(entryType(apps.fd(), *entry)) != DT_DIR) continue;
        if (TRY(hasUsableCurrent(apps.fd(), entry->name, reads_every_folder))) ++count;
    }
    return count;
}

Expected<std::uint64_t> countFlatpakRuntimes(const char* runtime_dir) {
    sys::Dir runtimes = TRY(sys::opendir(runtime_dir));
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<sys::DirEntry> runtime = TRY(runtimes.next());
        if (!runtime) break;
        if (isRuntimeExtension(runtime->name)) continue;
        const char* const name = runtime->name.data();
        count += TRY(unlessGone(runtimes.fd(), name, countBranches(runtimes.fd(), name))).value_or(0);
    }
    return count;
}

Expected<std::uint64_t> countFlatpakPackages(const char* app_dir, const char* runtime_dir) {
    const std::uint64_t apps = TRY(countFlatpakApps(app_dir));
    const std::uint64_t runtimes = TRY(countFlatpakRuntimes(runtime_dir));
    return apps + runtimes;
}
