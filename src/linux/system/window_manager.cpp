#include "linux/system/window_manager.hpp"

#include "linux/system/window_manager_scan.hpp"
#include "utils/directory.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::array<std::string_view, 9> window_manager_names = {
    "i3", "dwm", "niri", "sway", "bspwm", "river", "openbox", "awesome", "hyprland",
};

constexpr std::string_view comm_suffix = "/comm";

// A short listing gains nothing from threads (and the shell's child is the
// longer wait of a run). From there threads start as the listing grows, so
// that the first batches are read while the kernel lists the rest. More
// threads than the most here only wait on each other in the kernel.
constexpr std::size_t threads_from_processes = 200;
constexpr std::size_t processes_per_thread = 40;
constexpr std::size_t max_scan_threads = 8;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isProcessId(std::string_view name) {
    // A process folder's name reads as a signed 32-bit number, sign and all;
    // the kernel's own are digits alone. Most other entries start with a letter.
    if (name.empty() || !(name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))) return false;
    std::int32_t pid = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, pid);
    return ec == std::errc() && ptr == end;
}

// procfs gives every entry its kind, so an entry of unknown kind is no
// process folder, where a listing of any other file system (as the cache
// folder's) may leave a kind unknown.
bool isProcessFolder(const DirEntry& entry) { return entry.type == DT_DIR && isProcessId(entry.name); }

// A process may exit between the listing and the read of its command name.
bool processIsGone(Error error) { return error == Error::FileNotFound || error == Error::ProcessNotFound; }

// None when the process is gone.
Expected<std::optional<CommandName>> readCommandName(int proc_fd, const char* comm_path) {
    // Not waited for where a FIFO stands in for it, in a /proc of someone's
    // making: its one read is short and never waits either. A check that the
    // file is a regular one would cost a call for every process.
    Expected<sys::Fd> file = sys::openat(proc_fd, comm_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        // Under hidepid another user's process is listed but may not be
        // opened: for this user it is as good as gone.
        const bool hidden = file.error() == Error::AccessDenied || file.error() == Error::PermissionDenied;
        if (hidden || processIsGone(file.error())) return std::nullopt;
        return fail(file.error());
    }
    // One read of at most 16 bytes: the kernel keeps 15 bytes of a command
    // name plus its newline.
    std::array<char, sizeof(CommandName::bytes)> read_bytes;
    Expected<std::size_t> got = sys::read(file->get(), read_bytes);
    if (!got) {
        if (processIsGone(got.error())) return std::nullopt;
        return fail(got.error());
    }
    std::size_t begin = 0;
    std::size_t end = *got;
    while (begin < end && read_bytes[begin] == '\n') ++begin;
    while (end > begin && read_bytes[end - 1] == '\n') --end;
    CommandName name;
    std::memcpy(name.bytes.data(), read_bytes.data() + begin, end - begin);
    name.size = end - begin;
    return name;
}

} // namespace

bool isWindowManagerName(std::string_view name) {
    constexpr std::size_t longest = std::ranges::max(window_manager_names, {}, &std::string_view::size).size();
    if (name.size() > longest) return false;
    char lower[longest];
    for (std::size_t i = 0; i < name.size(); ++i) lower[i] = asciiLower(name[i]);
    const std::string_view folded(lower, name.size());
    for (std::string_view known : window_manager_names)
        if (folded == known) return true;
    return false;
}

Expected<std::optional<std::size_t>> readListingBatch(int proc_fd, ListingBatch& batch) {
    batch.filled = TRY(sys::getdents64(proc_fd, batch.bytes));
    if (batch.filled == 0) return std::nullopt;
    std::size_t processes = 0;
    DirRecords records(std::span(batch.bytes).first(batch.filled));
    while (std::optional<DirEntry> entry = records.next()) processes += isProcessFolder(*entry);
    return processes;
}

std::optional<ScanStop> findWindowManager(int proc_fd, const ListingBatch& batch, std::size_t first,
                                          const EarliestFound& earliest) {
    DirRecords records(std::span(batch.bytes).first(batch.filled));
    std::size_t index = first;
    while (std::optional<DirEntry> entry = records.next()) {
        if (!isProcessFolder(*entry)) continue;
        if (earliest.settledBefore(index)) return std::nullopt;
        // A record's name is at most NAME_MAX bytes: "<name>/comm" always fits.
        std::array<char, NAME_MAX + comm_suffix.size() + 1> path;
        std::memcpy(path.data(), entry->name.data(), entry->name.size());
        std::memcpy(path.data() + entry->name.size(), comm_suffix.data(), comm_suffix.size());
        path[entry->name.size() + comm_suffix.size()] = '\0';
        Expected<std::optional<CommandName>> name = readCommandName(proc_fd, path.data());
        if (!name) return ScanStop{index, fail(name.error())};
        if (*name && isWindowManagerName((*name)->view())) return ScanStop{index, **name};
        ++index;
    }
    return std::nullopt;
}

std::size_t scanThreads(std::size_t processes, std::size_t cpus) {
    if (cpus <= 1 || processes < threads_from_processes) return 1;
    return std::min({cpus, max_scan_threads, processes / processes_per_thread});
}

Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir) {
    const sys::Fd dir = TRY(sys::open(proc_dir, O_RDONLY | O_DIRECTORY));
    const std::optional<ScanStop> stop = TRY((findFirstWhileListing<ListingBatch, Expected<CommandName>>(
        allocator, allowedCpuCount(), &scanThreads,
        [&](ListingBatch& batch) { return readListingBatch(dir.get(), batch); },
        [&](const ListingBatch& batch, std::size_t first, const EarliestFound& earliest) {
            return findWindowManager(dir.get(), batch, first, earliest);
        })));
    if (!stop) return String("Unknown", allocator);
    const CommandName name = TRY(stop->value);
    return String(name.view(), allocator);
}
