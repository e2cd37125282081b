#include "linux/packages/flatpak.hpp"

#include "utils/directory.hpp"
#include "utils/sys.hpp"
#include "utils/threads.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// Locale and debug extensions are installed alongside the runtime they serve
// and are not packages of their own.
bool isRuntimeExtension(std::string_view name) { return name.ends_with(".Locale") || name.ends_with(".Debug"); }

// Where the process may read and search every folder (CAP_DAC_READ_SEARCH),
// opening an app's folder and then its "current" as folders fails exactly
// where a stat of "current" through the folder fails or finds no folder, so
// one stat can stand in for both opens. Without the capability, a folder
// that may be searched but not read passes the stat and fails the open.
bool readsEveryFolder() {
    const Expected<std::uint64_t> capabilities = sys::effectiveCapabilities();
    return capabilities && (*capabilities >> CAP_DAC_READ_SEARCH & 1) != 0;
}

// Whether the app `name` in the folder `apps_fd` has a usable "current". An
// error opening the app's folder is passed on, unless the folder is gone.
Expected<bool> hasUsableCurrent(int apps_fd, std::string_view name, bool reads_every_folder) {
    constexpr std::string_view current = "/current";
    std::array<char, 256 + current.size() + 1> path;
    if (reads_every_folder && name.size() < 256) {
        *std::copy(current.begin(), current.end(), std::copy(name.begin(), name.end(), path.begin())) = '\0';
        // A failed stat may mean the app's folder was removed since the
        // listing, which is no error; the opens below find out which it is.
        if (const Expected<struct stat> found = sys::fstatat(apps_fd, path.data(), 0)) return S_ISDIR(found->st_mode);
    }
    const std::optional<sys::Fd> app =
        TRY(unlessGone(apps_fd, name.data(), sys::openat(apps_fd, name.data(), O_RDONLY | O_DIRECTORY)));
    if (!app) return false;
    // An app whose "current" is missing or broken is half installed or
    // half removed; it is not counted, and the scan goes on.
    return sys::openat(app->get(), "current", O_RDONLY | O_DIRECTORY).has_value();
}

// Where a file system gives a folder a link count of two plus one for each
// subfolder, a runtime's folder with a count of 3 holds one subfolder. Where
// that is this machine's architecture, the runtime's other entries (files
// and links) need not be listed, since they add nothing to the count. btrfs
// gives every folder a count of 1, overlayfs does so for its merged folders,
// and other file systems may count differently, so only the file systems
// countsSubfolders names are trusted, and only for a runtime on the same
// file system as the folder of runtimes.
struct LinkCounts {
    // Where the process may read every folder, a runtime's folder is looked
    // up by its path; otherwise it is opened first, so that a folder that
    // may not be read fails just as its listing would.
    enum class Use { never, by_path, by_folder } use = Use::never;
    dev_t device = 0;
};

// Whether the file system of the open folder `fd` is one known to count a
// folder's subfolders in its link count.
bool countsSubfolders(int fd) {
    const Expected<struct statfs> fs = sys::fstatfs(fd);
    if (!fs) return false;
    switch (static_cast<std::uint32_t>(fs->f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

// How the link counts of the runtimes in `runtimes_fd` may be used.
LinkCounts linkCountsOf(int runtimes_fd, bool reads_every_folder) {
    if (flatpak_architecture.empty() || !countsSubfolders(runtimes_fd)) return {};
    const Expected<struct stat> folder = sys::fstat(runtimes_fd);
    if (!folder) return {};
    return {reads_every_folder ? LinkCounts::Use::by_path : LinkCounts::Use::by_folder, folder->st_dev};
}

// The number of entries in this machine's architecture folder, opened as
// `arch_path` under `dir_fd`, where `runtime` (the stat of the runtime's
// folder) shows that it holds no other subfolder. std::nullopt where that is
// not so or a step fails; the caller then lists the runtime's folder.
std::optional<std::uint64_t> ownArchitectureAlone(const struct stat& runtime, int dir_fd, const char* arch_path,
                                                  const LinkCounts& links) {
    if (!S_ISDIR(runtime.st_mode) || runtime.st_nlink != 3 || runtime.st_dev != links.device) return std::nullopt;
    // A symbolic link of that name is not a subfolder, and the listing skips
    // it.
    Expected<sys::Fd> arch = sys::openat(dir_fd, arch_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!arch) return std::nullopt;
    Dir listing(std::move(*arch));
    const Expected<std::uint64_t> count = countEntriesIn(listing);
    return count ? std::optional(*count) : std::nullopt;
}

// The same, with the runtime's folder looked up by path from `runtimes_fd`
// rather than opened.
std::optional<std::uint64_t> ownArchitectureAloneByPath(int runtimes_fd, std::string_view name,
                                                        const LinkCounts& links) {
    std::array<char, 256 + 1 + flatpak_architecture.size() + 1> path;
    if (name.size() >= 256) return std::nullopt;
    const Expected<struct stat> runtime = sys::fstatat(runtimes_fd, name.data(), 0);
    if (!runtime) return std::nullopt;
    char* const end = std::copy(name.begin(), name.end(), path.begin());
    *end = '/';
    *std::copy(flatpak_architecture.begin(), flatpak_architecture.end(), end + 1) = '\0';
    return ownArchitectureAlone(*runtime, runtimes_fd, path.data(), links);
}

// The branches of every architecture of the runtime `name` in `runtimes_fd`.
// The listing of a folder removed while it is read fails with FileNotFound.
Expected<std::uint64_t> countBranches(int runtimes_fd, std::string_view name, const LinkCounts& links) {
    if (links.use == LinkCounts::Use::by_path)
        if (const std::optional<std::uint64_t> count = ownArchitectureAloneByPath(runtimes_fd, name, links))
            return *count;
    Dir runtime = TRY(openDirAt(runtimes_fd, name.data()));
    if (links.use == LinkCounts::Use::by_folder)
        if (const Expected<struct stat> folder = sys::fstat(runtime.fd()))
            if (const std::optional<std::uint64_t> count =
                    ownArchitectureAlone(*folder, runtime.fd(), flatpak_architecture.data(), links))
                return *count;
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<DirEntry> arch = TRY(runtime.next());
        if (!arch) return count;
        if (TRY(entryType(runtime.fd(), *arch)) != DT_DIR) continue;
        const char* const arch_name = arch->name.data();
        count += TRY(unlessGone(runtime.fd(), arch_name, countEntriesAt(runtime.fd(), arch_name))).value_or(0);
    }
}

// Counts the apps in the open app folder `apps`.
Expected<std::uint64_t> countApps(Dir& apps) {
    const bool reads_every_folder = readsEveryFolder();
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<DirEntry> entry = TRY(apps.next());
        if (!entry) break;
        if (TRY(entryType(apps.fd(), *entry)) != DT_DIR) continue;
        if (TRY(hasUsableCurrent(apps.fd(), entry->name, reads_every_folder))) ++count;
    }
    return count;
}

// With fewer apps (and, as a rule, fewer runtimes) the count is not the
// longest work of a run, and a thread would only add the cost of starting it.
constexpr nlink_t apps_for_a_thread = 100;

// Whether the apps in the open app folder `apps_fd` are worth a thread of
// their own beside the runtimes: only where the process may run on more than
// one CPU and the folder's link count shows enough apps. Where the file
// system's link count does not count subfolders, one thread counts both.
bool appsWorthAThread(int apps_fd) {
    if (allowedCpuCount() < 2 || !countsSubfolders(apps_fd)) return false;
    const Expected<struct stat> folder = sys::fstat(apps_fd);
    return folder && folder->st_nlink >= 2 + apps_for_a_thread;
}

struct AppsCount {
    Dir* apps;
    Expected<std::uint64_t> count{0};
};

void* countAppsOnThread(void* context) {
    AppsCount& apps = *static_cast<AppsCount*>(context);
    apps.count = countApps(*apps.apps);
    return nullptr;
}

} // namespace

Expected<std::uint64_t> countFlatpakApps(const char* app_dir) {
    Dir apps = TRY(openDir(app_dir));
    return countApps(apps);
}

Expected<std::uint64_t> countFlatpakRuntimes(const char* runtime_dir) {
    Dir runtimes = TRY(openDir(runtime_dir));
    const LinkCounts links = linkCountsOf(runtimes.fd(), readsEveryFolder());
    std::uint64_t count = 0;
    for (;;) {
        const std::optional<DirEntry> runtime = TRY(runtimes.next());
        if (!runtime) break;
        if (isRuntimeExtension(runtime->name)) continue;
        const char* const name = runtime->name.data();
        count += TRY(unlessGone(runtimes.fd(), name, countBranches(runtimes.fd(), runtime->name, links))).value_or(0);
    }
    return count;
}

// Where both counts fail, the apps' error is returned, as it is when the apps
// are counted first on this thread.
Expected<std::uint64_t> countFlatpakPackages(const char* app_dir, const char* runtime_dir) {
    Dir apps = TRY(openDir(app_dir));
    if (appsWorthAThread(apps.fd())) {
        AppsCount on_thread{&apps};
        ThreadGroup thread(1, Stacks::of_the_system);
        if (thread.add(&countAppsOnThread, &on_thread) != ThreadGroup::none) {
            const Expected<std::uint64_t> runtimes = countFlatpakRuntimes(runtime_dir);
            thread.joinAll();
            const std::uint64_t app_count = TRY(on_thread.count);
            return app_count + TRY(runtimes);
        }
    }
    const std::uint64_t app_count = TRY(countApps(apps));
    return app_count + TRY(countFlatpakRuntimes(runtime_dir));
}
