#include "linux/system/window_manager.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::array<std::string_view, 9> window_manager_names = {
    "i3", "dwm", "niri", "sway", "bspwm", "river", "openbox", "awesome", "hyprland",
};

constexpr std::string_view comm_suffix = "/comm";

// Enough for the process table of a busy desktop in one getdents64 call, and
// small enough for any thread's stack.
constexpr std::size_t listing_buffer_size = 16 * 1024;

// Most tables hold a few hundred processes; the list grows past this if not.
constexpr std::size_t expected_processes = 512;

// Measured on a 15-CPU machine, whole runs against each other: below about
// 200 processes the shell's child is the longer wait and threads gain
// nothing; from there a thread for every 50 processes pays, up to about twelve
// at 600 and more, past which they only wait on each other in the kernel.
constexpr std::size_t split_from_processes = 200;
constexpr std::size_t processes_per_thread = 50;
constexpr std::size_t max_scan_threads = 12;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isProcessId(std::string_view name) {
    // Most other entries of a process table start with a letter.
    if (name.empty() || !(name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))) return false;
    std::int32_t pid = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, pid);
    return ec == std::errc() && ptr == end;
}

// A process may exit between the listing and the read of its command name.
bool processIsGone(Error error) { return error == Error::FileNotFound || error == Error::ProcessNotFound; }

// None when the process is gone.
Expected<std::optional<CommandName>> readCommandName(int proc_fd, const char* comm_path) {
    Expected<sys::Fd> file = sys::openat(proc_fd, comm_path, O_RDONLY);
    if (!file) {
        if (processIsGone(file.error())) return std::nullopt;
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

std::string_view ProcessList::name(std::size_t i) const {
    const std::string_view path(commPath(i));
    return path.substr(0, path.size() - comm_suffix.size());
}

void ProcessList::reserve(std::size_t entries) {
    starts_.reserve(entries);
    paths_.reserve(entries * (sizeof "4194304/comm"));
}

void ProcessList::add(std::string_view name) {
    const std::size_t at = paths_.size();
    const std::size_t size = at + name.size() + comm_suffix.size() + 1;
    starts_.push_back(static_cast<std::uint32_t>(at));
    // g++ 12 may hand the operation more room than asked for: it writes `size`.
    paths_.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::memcpy(data + at, name.data(), name.size());
        std::memcpy(data + at + name.size(), comm_suffix.data(), comm_suffix.size());
        data[size - 1] = '\0';
        return size;
    });
}

Expected<ProcessTable> listProcessTable(Allocator allocator, const char* proc_dir) {
    ProcessTable table{TRY(sys::open(proc_dir, O_RDONLY | O_DIRECTORY)), ProcessList(allocator)};
    table.processes.reserve(expected_processes);
    alignas(8) char buffer[listing_buffer_size];
    sys::DirEntries entries(table.dir.get(), buffer);
    for (;;) {
        const std::optional<sys::DirEntry> entry = TRY(entries.next());
        if (!entry) return table;
        if (entry->type == DT_DIR && isProcessId(entry->name)) table.processes.add(entry->name);
    }
}

std::optional<ScanStop> findWindowManager(const ProcessTable& table, std::size_t begin, std::size_t end,
                                          const EarliestFound& earliest) {
    for (std::size_t i = begin; i < end && !earliest.settledBefore(i); ++i) {
        Expected<std::optional<CommandName>> name = readCommandName(table.dir.get(), table.processes.commPath(i));
        if (!name) return ScanStop{i, fail(name.error())};
        if (*name && isWindowManagerName((*name)->view())) return ScanStop{i, **name};
    }
    return std::nullopt;
}

std::size_t scanRanges(std::size_t processes, std::size_t cpus) {
    if (cpus <= 1 || processes < split_from_processes) return 1;
    return std::min({cpus, max_scan_threads, processes / processes_per_thread});
}

Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir) {
    const ProcessTable table = TRY(listProcessTable(allocator, proc_dir));
    const std::size_t n = table.processes.size();
    const std::optional<ScanStop> stop = findFirstInRanges<Expected<CommandName>>(
        n, scanRanges(n, sys::allowedCpuCount()),
        [&](std::size_t begin, std::size_t end, const EarliestFound& earliest) {
            return findWindowManager(table, begin, end, earliest);
        });
    if (!stop) return String("Unknown", allocator);
    const CommandName name = TRY(stop->value);
    return String(name.view(), allocator);
}
