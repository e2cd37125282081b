#include "linux/packages/nix.hpp"

#include "utils/env.hpp"
#include "utils/file.hpp"
#include "utils/hash.hpp"
#include "utils/number.hpp"
#include "utils/process.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <fcntl.h>
#include <time.h>

namespace {

constexpr const char* cache_file_name = "nix_cache";

// Always the running system: the path countNixPackages is given only chooses
// what the cache is keyed on.
constexpr const char* store_query = "nix-store --query --requisites /run/current-system | wc -l";

Expected<String> resolvePath(Allocator allocator, const char* path) {
    std::array<char, PATH_MAX> buffer;
    return String(TRY(sys::realpath(path, buffer)), allocator);
}

// The new contents go to a file of their own beside the cache and are then
// renamed over it, so that a run reading the cache while another writes it
// sees the old file or the new one, never a part of either. Unless kept, the
// file is removed again.
class TemporaryCacheFile {
public:
    TemporaryCacheFile(int dir_fd, String name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    TemporaryCacheFile(const TemporaryCacheFile&) = delete;
    TemporaryCacheFile& operator=(const TemporaryCacheFile&) = delete;
    ~TemporaryCacheFile() {
        if (!kept_) (void)sys::unlinkat(dir_fd_, name_.c_str(), 0);
    }
    Expected<void> replace(const char* target) {
        TRY(sys::renameat(dir_fd_, name_.c_str(), dir_fd_, target));
        kept_ = true;
        return {};
    }

private:
    int dir_fd_;
    String name_;
    bool kept_ = false;
};

// Unique among the runs writing at the same moment: the process id tells
// runs of one system apart, the clock those of containers that share a home.
String temporaryCacheName(Allocator allocator, std::uint64_t attempt) {
    const timespec now = sys::clockGettime(CLOCK_MONOTONIC);
    String name(cache_file_name, allocator);
    name.push_back('.');
    appendDecimal(name, static_cast<std::uint64_t>(sys::getpid()));
    name.push_back('.');
    appendDecimal(name, static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                            static_cast<std::uint64_t>(now.tv_nsec) + attempt);
    return name;
}

// Created exclusively, so that no other run's file is ever written into.
Expected<sys::Fd> createTemporaryCacheFile(int dir_fd, const String& name) {
    return sys::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
}

// A run ended between making its temporary file and the rename leaves that
// file behind. One older than a minute is no other run's to finish: a run
// writes its file as soon as it has made it. Only regular files named as
// temporary files go, looked at and removed through the open folder without
// following links. This is housekeeping: a listing that fails, or a file
// that cannot be removed (another run took it first, another user's), costs
// the count nothing.
void removeLeftoverTemporaryFiles(int dir_fd) {
    constexpr time_t left_for = 60;
    const timespec now = sys::clockGettime(CLOCK_REALTIME);
    // The walk's descriptor only names the folder; this one lists it.
    const Expected<sys::Fd> folder = sys::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    if (!folder) return;
    alignas(8) std::array<char, 2048> listing;
    sys::DirEntries entries(folder->get(), listing);
    for (;;) {
        const Expected<std::optional<sys::DirEntry>> entry = entries.next();
        if (!entry || !*entry) return;
        const sys::DirEntry& found = **entry;
        if (found.type != DT_REG && found.type != DT_UNKNOWN) continue;
        if (!isTemporaryCacheName(found.name)) continue;
        // The name points into the listing's own record, which ends in a NUL.
        const char* name = found.name.data();
        const Expected<struct stat> st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISREG(st->st_mode) || st->st_mtim.tv_sec + left_for >= now.tv_sec) continue;
        (void)sys::unlinkat(dir_fd, name, 0);
    }
}

} // namespace

bool isTemporaryCacheName(std::string_view name) {
    const std::string_view prefix = "nix_cache.";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    auto digits = [&name] {
        const std::size_t n = std::min(name.find_first_not_of("0123456789"), name.size());
        name.remove_prefix(n);
        return n > 0;
    };
    if (!digits() || !name.starts_with('.')) return false;
    name.remove_prefix(1);
    return digits() && name.empty();
}

Expected<std::uint64_t> parseNixCache(std::string_view contents, std::string_view hash_text) {
    const std::size_t newline = contents.find('\n');
    // Without a newline there is no count line to trust, whatever the first line holds.
    if (newline == std::string_view::npos) return fail(Error::InvalidCache);
    if (contents.substr(0, newline) != hash_text) return fail(Error::InvalidCache);
    return parseU64(*secondPiece(contents, '\n'));
}

Expected<std::uint64_t> parseNixStoreCount(std::string_view output) { return parseU64(trim(output, "\n")); }

String formatNixCache(Allocator allocator, std::string_view hash_text, std::uint64_t count) {
    String contents(allocator);
    contents.reserve(hash_text.size() + 1 + 20);
    contents.append(hash_text);
    contents.push_back('\n');
    appendDecimal(contents, count);
    return contents;
}

Expected<String> getNixCachePath(Allocator allocator) {
    const std::optional<std::string_view> xdg_cache_home = getEnv("XDG_CACHE_HOME");
    if (xdg_cache_home && !xdg_cache_home->empty()) return joinPath(allocator, {*xdg_cache_home, "kestrion", "nix"});
    const std::optional<std::string_view> home = getEnv("HOME");
    if (!home) return fail(Error::EnvironmentVariableNotFound);
    return joinPath(allocator, {*home, ".cache", "kestrion", "nix"});
}

Expected<std::uint64_t> checkNixCache(Allocator allocator, int dir_fd, std::string_view hash_text) {
    Expected<sys::Fd> file = sys::openat(dir_fd, cache_file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // A link, and a socket, which no open reads (ENXIO), are no cache.
    if (!file && (file.error() == Error::SymLinkLoop || file.error() == Error::NoDevice))
        return fail(Error::InvalidCache);
    if (!file) return fail(file.error());
    const struct stat st = TRY(sys::fstat(file->get()));
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(nix_cache_read_limit)) return fail(Error::InvalidCache);
    const String contents = TRY(readFile(allocator, *file, sizeToRead(st)));
    return parseNixCache(contents, hash_text);
}

Expected<void> writeNixCache(Allocator allocator, OwnedFolder& folder, std::string_view hash_text,
                             std::uint64_t count) {
    TRY(makeDirectories(folder, 0755));
    if (folder.reached != OwnedFolder::Reached::folder) return {};
    const int dir_fd = folder.fd.get();
    removeLeftoverTemporaryFiles(dir_fd);
    const String contents = formatNixCache(allocator, hash_text, count);
    for (std::uint64_t attempt = 0;; ++attempt) {
        String name = temporaryCacheName(allocator, attempt);
        Expected<sys::Fd> file = createTemporaryCacheFile(dir_fd, name);
        if (!file && file.error() == Error::PathAlreadyExists && attempt < 16) continue;
        if (!file) return fail(file.error());
        TemporaryCacheFile temporary(dir_fd, std::move(name));
        TRY(sys::writeAll(file->get(), contents));
        return temporary.replace(cache_file_name);
    }
}

Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path) {
    const String resolved = TRY(resolvePath(allocator, system_path));
    const HashText hash = hashText(resolved);
    const std::string_view hash_view(hash.data(), hash.size());

    const String path = TRY(getNixCachePath(allocator));
    // A missing folder, inside a link's target too, is no cache: the count is
    // taken afresh and then cannot be stored.
    Expected<OwnedFolder> folder = openOwnedFolder(allocator, path);
    if (!folder && folder.error() != Error::FileNotFound) return fail(folder.error());
    if (folder && folder->reached == OwnedFolder::Reached::folder) {
        Expected<std::uint64_t> cached = checkNixCache(allocator, folder->fd.get(), hash_view);
        if (cached) return cached;
        if (cached.error() != Error::InvalidCache && cached.error() != Error::FileNotFound) return cached;
    }

    const char* const argv[] = {"sh", "-c", store_query, nullptr};
    const ChildOutput output = TRY(runChild(allocator, argv));
    const std::uint64_t count = TRY(parseNixStoreCount(output.stdout_bytes));
    if (!folder) return fail(folder.error());
    TRY(writeNixCache(allocator, *folder, hash_view, count));
    return count;
}
