#include "linux/system/window_manager.hpp"

#include "linux/system/window_manager_scan.hpp"
#include "utils/directory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::array<std::string_view, 9> window_manager_names = {
    "i3", "dwm", "niri", "sway", "bspwm", "river", "openbox", "awesome", "hyprland",
};

constexpr std::string_view comm_suffix = "/comm";

// A short listing gains nothing from threads (and the shell's child is the
// longer wait of a run anyway). Above that, threads start as the listing
// grows, so that the first batches are searched while the kernel lists the
// rest. More than max_scan_threads threads only wait on each other in the
// kernel.
constexpr std::size_t threads_from_processes = 200;
constexpr std::size_t processes_per_thread = 40;
constexpr std::size_t max_scan_threads = 8;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isProcessId(std::string_view name) {
    // A process folder's name is taken to be a signed 32-bit number, with
    // any sign and leading zeros (the kernel's own names are digits alone,
    // and most other entries start with a letter): digits after an optional
    // minus sign, with a value that fits in 32 bits.
    const bool negative = !name.empty() && name[0] == '-';
    std::size_t at = negative ? 1 : 0;
    if (at == name.size()) return false;
    for (std::size_t i = at; i < name.size(); ++i)
        if (!isDigit(name[i])) return false;
    while (at + 1 < name.size() && name[at] == '0') ++at;
    const std::string_view digits = name.substr(at);
    constexpr std::size_t most_digits = 10;
    if (digits.size() != most_digits) return digits.size() < most_digits;
    return digits <= (negative ? std::string_view("2147483648") : std::string_view("2147483647"));
}

// Packs a name of up to eight bytes into one word, first byte lowest, so
// that a known name and a command name give the same word whatever the
// machine's byte order.
constexpr std::size_t packed_bytes = sizeof(std::uint64_t);

constexpr std::uint64_t packName(std::string_view name) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < name.size(); ++i) word |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return word;
}

// A known name's word, and a mask with the ASCII case bit (0x20) at each of
// its letters but not its digits: setting that bit turns an upper-case
// letter into lower case.
struct PackedName {
    std::uint64_t word = 0;
    std::uint64_t fold = 0;
};

// The known names grouped by length; no length has more than this many.
constexpr std::size_t most_names_of_a_length = 2;

struct NamesOfALength {
    std::array<PackedName, most_names_of_a_length> names{};
    std::size_t count = 0;
};

constexpr std::array<NamesOfALength, packed_bytes + 1> names_by_length = [] {
    std::array<NamesOfALength, packed_bytes + 1> by_length{};
    for (std::string_view name : window_manager_names) {
        NamesOfALength& same = by_length[name.size()];
        PackedName& packed = same.names[same.count++];
        packed.word = packName(name);
        for (std::size_t i = 0; i < name.size(); ++i)
            if (name[i] >= 'a' && name[i] <= 'z') packed.fold |= std::uint64_t{0x20} << (8 * i);
    }
    return by_length;
}();

static_assert(std::ranges::all_of(window_manager_names, [](std::string_view name) {
    return name.size() <= packed_bytes &&
           static_cast<std::size_t>(std::ranges::count(window_manager_names, name.size(), &std::string_view::size)) <=
               most_names_of_a_length;
}));

// Unlike other file systems (the cache folder's, for one), procfs gives
// every entry its type in the listing, so an entry of unknown type is not a
// process folder.
bool isProcessFolder(const DirEntry& entry) { return entry.type == DT_DIR && isProcessId(entry.name); }

// A process may exit between the listing and the read of its command name.
bool processIsGone(Error error) { return error == Error::FileNotFound || error == Error::ProcessNotFound; }

// std::nullopt when the process is gone or hidden from this user.
Expected<std::optional<CommandName>> readCommandName(int proc_fd, const char* comm_path) {
    // O_NONBLOCK, so that a FIFO in its place (in a fake /proc) does not
    // block the open; the single read below does not wait either. Checking
    // that the file is a regular one would cost a call for every process.
    Expected<sys::Fd> file = sys::openat(proc_fd, comm_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        // Under hidepid another user's process is listed but may not be
        // opened, so it is treated as gone.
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
    if (name.size() > packed_bytes) return false;
    // Setting the case bit at the known name's letters turns an upper-case
    // letter into lower case, so a byte matches that letter in either case.
    const NamesOfALength& same = names_by_length[name.size()];
    if (same.count == 0) return false;
    const std::uint64_t word = packName(name);
    for (std::size_t i = 0; i < same.count; ++i)
        if ((word | same.names[i].fold) == same.names[i].word) return true;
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
        },
        &pthread_create, dir.get())));
    if (!stop) return String("Unknown", allocator);
    const CommandName name = TRY(stop->value);
    return String(name.view(), allocator);
}
