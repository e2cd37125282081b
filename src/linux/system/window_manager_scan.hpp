#pragma once

// The parts of the window-manager scan, declared apart from its one public
// function so that its tests can reach them: the name check, the listing
// read one batch at a time, the search of one batch and how many threads
// share the scan.

#include "utils/error.hpp"
#include "utils/first_match.hpp"
#include "utils/sys.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Whether a command name, already trimmed, is one of the known window
// managers or compositors, ignoring ASCII letter case.
bool isWindowManagerName(std::string_view name);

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

// One part of the listing of a process table: the records of one getdents64
// call, read as the scan goes.
struct ListingBatch {
    alignas(8) std::array<char, 2048> bytes;
    std::size_t filled = 0;
};

// Reads the next part of the listing of the open process table into `batch`
// and returns how many process folders it holds; std::nullopt at the end.
Expected<std::optional<std::size_t>> readListingBatch(int proc_fd, ListingBatch& batch);

// The first process folder of `batch` that ends the scan: one whose command
// name is a known window manager, or one whose name cannot be read. The
// batch's first process is at index `first`. std::nullopt when no process of
// the batch ends the scan, or once the scan reaches a process past the index
// `earliest` holds. A process that exited after the listing is skipped.
std::optional<ScanStop> findWindowManager(int proc_fd, const ListingBatch& batch, std::size_t first,
                                          const EarliestFound& earliest = EarliestFound());

// How many threads, the caller's included, scan a process table of which
// `processes` are listed so far, on a machine where this process may run on
// `cpus` CPUs: one (no thread at all) on one CPU or for a short listing.
std::size_t scanThreads(std::size_t processes, std::size_t cpus);
