#pragma once

// The work under findFirstWhileListing, written once for every batch and
// answer type: the template hands it the calls that make, destroy, read and
// search one batch.

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/threads.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

class EarliestFound;

// One searcher slot for the caller and one for each thread of a group.
inline constexpr std::size_t max_search_threads = max_group_threads + 1;

namespace first_match_detail {

// How to handle a batch of the caller's type, which is made in memory of
// `size` and `alignment`.
struct BatchCalls {
    std::size_t size;
    std::size_t alignment;
    void (*make)(void* batch);
    void (*destroy)(void* batch) noexcept;
    Expected<std::optional<std::size_t>> (*read)(void* context, void* batch);
    // Searches one batch for the searcher of `slot` and keeps what it found
    // in that slot; returns the found item's index, or std::nullopt where
    // nothing in the batch settles the answer.
    std::optional<std::size_t> (*search)(void* context, const void* batch, std::size_t first,
                                         const EarliestFound& earliest, std::size_t slot);
};

// Returns the slot of the searcher whose find is the answer, std::nullopt
// where no batch holds one, or the error of the read that failed.
// `threads_for` and `search_fd` are as findFirstWhileListing takes them.
Expected<std::optional<std::size_t>> findFirst(Allocator allocator, std::size_t cpus,
                                               std::size_t (*threads_for)(std::size_t items, std::size_t cpus),
                                               StartThread start, int search_fd, const BatchCalls& calls,
                                               void* context);

} // namespace first_match_detail
