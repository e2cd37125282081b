#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/split.hpp"
#include "utils/sys.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Whether a command name, already trimmed, is one of the known window
// managers or compositors, ignoring ASCII letter case.
bool isWindowManagerName(std::string_view name);

// The process folders of a process table, in listing order, kept as the
// paths of their command-name files so that a scan opens them as they are.
class ProcessList {
public:
    explicit ProcessList(Allocator allocator) : paths_(allocator), starts_(allocator) {}

    std::size_t size() const { return starts_.size(); }
    // The folder's name as listed.
    std::string_view name(std::size_t i) const;
    // "<name>/comm", NUL-terminated, relative to the process table.
    const char* commPath(std::size_t i) const { return paths_.data() + starts_[i]; }

    void reserve(std::size_t entries);
    void add(std::string_view name);

private:
    String paths_;
    List<std::uint32_t> starts_;
};

// The open process table and its process folders.
struct ProcessTable {
    sys::Fd dir;
    ProcessList processes;
};

// A command name as read, newlines trimmed from both ends; the kernel keeps at
// most 15 bytes of one, so it fits without an allocation.
struct CommandName {
    std::array<char, 16> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// What ends a scan at one process: the command name of a known window
// manager, or the error that reading its name gave.
using ScanStop = Found<Expected<CommandName>>;

// Opens the process table and lists the folders whose names are process ids,
// in listing order.
Expected<ProcessTable> listProcessTable(Allocator allocator, const char* proc_dir);

// The first process of the range [begin, end) of the list that ends the
// scan: one whose command name is a known window manager, or one whose name
// cannot be read. None when no process of the range does, or once the scan
// reaches a process past what `earliest` holds. A process that ended after the
// listing is passed over.
std::optional<ScanStop> findWindowManager(const ProcessTable& table, std::size_t begin, std::size_t end,
                                          const EarliestFound& earliest = EarliestFound());

// How many ranges a scan of `processes` processes is split into, on a
// machine where this process may run on `cpus` CPUs: one (no thread at all)
// on one CPU or for a short listing.
std::size_t scanRanges(std::size_t processes, std::size_t cpus);

// The command name of the first process (in listing order) that is a known
// window manager, spelled as the process spells it; "Unknown" when none is.
Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir = "/proc/");
