#pragma once

// The machinery under findFirstWhileListing, over batches and answers whose
// types it does not know: the caller's template hands it the calls that make,
// read and search one batch.

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/threads.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

class EarliestFound;

// The caller's and every thread's.
inline constexpr std::size_t max_search_threads = max_group_threads + 1;

namespace first_match_detail {

// A batch of the caller's type, made in memory of its size and alignment.
struct BatchCalls {
    std::size_t size;
    std::size_t alignment;
    void (*make)(void* batch);
    void (*destroy)(void* batch) noexcept;
    Expected<std::optional<std::size_t>> (*read)(void* context, void* batch);
    // Searches one batch for the searcher of `slot`, which keeps what it
    // found; the index of that, none where nothing in the batch settles it.
    std::optional<std::size_t> (*search)(void* context, const void* batch, std::size_t first,
                                         const EarliestFound& earliest, std::size_t slot);
};

// The slot of the searcher whose find is the answer, none where no batch
// holds one, or the error of the read that failed first.
// `threads_for` and `search_fd` as findFirstWhileListing takes them.
Expected<std::optional<std::size_t>> findFirst(Allocator allocator, std::size_t cpus,
                                               std::size_t (*threads_for)(std::size_t items, std::size_t cpus),
                                               StartThread start, int search_fd, const BatchCalls& calls,
                                               void* context);

} // namespace first_match_detail
