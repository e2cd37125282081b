#pragma once

// A search for the first item of a listing that settles an answer, split
// over threads: consecutive ranges of the listing, one per thread, the
// earliest item found in listing order kept, exactly as one loop over the
// whole listing would find it.

#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <pthread.h>
#include <utility>

// The lowest index at which any range has settled the answer so far. A range
// stops once every item left to it lies past that index; a range before it
// never stops for it.
class EarliestFound {
public:
    // Whether an item before `index` settled the answer, so that the item at
    // `index` can no longer matter.
    bool settledBefore(std::size_t index) const { return earliest_.load(std::memory_order_relaxed) < index; }
    void settle(std::size_t index) {
        std::size_t seen = earliest_.load(std::memory_order_relaxed);
        while (index < seen && !earliest_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<std::size_t> earliest_{SIZE_MAX};
};

// What settled the answer, and where.
template <class T> struct Found {
    std::size_t index;
    T value;
};

inline constexpr std::size_t max_split_ranges = 16;

namespace split_detail {
// Calls run(context, r) for every r below `ranges`: 0 on the calling thread,
// the others on threads of their own; a range whose thread is refused runs on
// the calling thread after its own. Every thread is joined before it returns.
void runRanges(std::size_t ranges, void* context, void (*run)(void*, std::size_t) noexcept, sys::StartThread start);
} // namespace split_detail

// Splits [0, count) into `ranges` consecutive ranges of nearly equal size
// (fewer when there are fewer items) and calls
//     std::optional<Found<T>> search(std::size_t begin, std::size_t end, const EarliestFound& earliest)
// on each, each on a thread of its own but the first, which runs on the
// calling thread. Returns the found item of the lowest index, none
// when no range found anything. `search` looks at the items of its range in
// order, returns the first that settles the answer, and may stop early once
// `earliest.settledBefore(i)` holds for the item i it is at. One range is one
// call on the calling thread, with no thread started. std::bad_alloc thrown
// by a search is rethrown, after every thread is joined, unless an earlier
// range found something first; any other exception ends the process, as it
// would on a thread.
// `start` is pthread_create but where a test refuses threads.
template <class T, class Search> std::optional<Found<T>>
findFirstInRanges(std::size_t count, std::size_t ranges, Search&& search, sys::StartThread start = &pthread_create) {
    ranges = std::max<std::size_t>(1, std::min({ranges, count, max_split_ranges}));
    if (ranges <= 1) {
        const EarliestFound none;
        return search(std::size_t{0}, count, none);
    }
    struct Outcome {
        std::optional<Found<T>> found;
        bool out_of_memory = false;
    };
    struct Split {
        Search& search;
        std::size_t count;
        std::size_t ranges;
        EarliestFound earliest;
        std::array<Outcome, max_split_ranges> outcomes{};
    } split{search, count, ranges, {}, {}};
    split_detail::runRanges(
        ranges, &split,
        [](void* context, std::size_t r) noexcept {
            Split& s = *static_cast<Split*>(context);
            const std::size_t begin = s.count * r / s.ranges;
            const std::size_t end = s.count * (r + 1) / s.ranges;
            Outcome& outcome = s.outcomes[r];
            try {
                outcome.found = s.search(begin, end, std::as_const(s.earliest));
                if (outcome.found) s.earliest.settle(outcome.found->index);
            } catch (const std::bad_alloc&) {
                // Somewhere in this range, past anything an earlier range can find.
                outcome.out_of_memory = true;
                s.earliest.settle(begin);
            }
        },
        start);
    // Ranges in listing order: the first that settled holds the earliest item.
    for (std::size_t r = 0; r < ranges; ++r) {
        Outcome& outcome = split.outcomes[r];
        if (outcome.out_of_memory) throw std::bad_alloc();
        if (outcome.found) return std::move(outcome.found);
    }
    return std::nullopt;
}
