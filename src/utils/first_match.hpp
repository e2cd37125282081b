#pragma once

// A search for the first item of a listing that settles an answer, made
// while the listing is still being read. The calling thread reads the
// listing one batch after another; once the listing so far is long enough to
// be worth it, threads start, and from then on every searcher (the caller
// too) reads the next batch in its turn and searches it. The answer is the
// item of the lowest index, the same item one loop that reads and searches
// one item after another finds. Once an item has settled the answer, no
// search begins on a batch past it, and no searcher that has seen it reads
// another batch. Batches past the answer may still be read (the caller reads
// ahead before the first thread starts, and other searchers go on reading
// while the answer's batch is searched), and with several searchers they may
// be searched in part or whole while the batch that holds the answer is
// still being searched; their finds lose to the lower index.

#include "utils/error.hpp"
#include "utils/first_match_detail.hpp"
#include "utils/memory.hpp"
#include "utils/threads.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <pthread.h>
#include <type_traits>
#include <utility>

// The lowest index at which any search has settled the answer so far. A
// search may stop once every item left to it lies past that index, since
// none of them can be the answer; items before it must still be searched.
class EarliestFound {
public:
    // Whether an item before `index` settled the answer, so that the item at
    // `index` can no longer matter.
    bool settledBefore(std::size_t index) const { return earliest_.load(std::memory_order_relaxed) < index; }
    // Whether any item settled the answer; if so, no item not yet read can
    // matter, since it comes later.
    bool any() const { return earliest_.load(std::memory_order_relaxed) != SIZE_MAX; }
    void settle(std::size_t index) {
        std::size_t seen = earliest_.load(std::memory_order_relaxed);
        while (index < seen && !earliest_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<std::size_t> earliest_{SIZE_MAX};
};

// How many threads, the caller's included, are worth searching a listing of
// `items` so far with, on `cpus` CPUs. Where it gives one even for SIZE_MAX
// items, no thread ever starts and the caller searches each batch as soon as
// it is read.
using SearchThreadsFor = std::size_t (*)(std::size_t items, std::size_t cpus);

// The item that settled the answer, and its index.
template <class T> struct Found {
    std::size_t index;
    T value;
};

// Reads a listing through `read` and returns the found item of the lowest
// index; std::nullopt when no item settles the answer; or the error of the
// read that failed, when no item before it settled the answer.
//     Expected<std::optional<std::size_t>> read(Batch& batch)
// fills a new batch with the next part of the listing and returns how many
// items it holds, std::nullopt at the end of the listing;
//     std::optional<Found<T>> search(const Batch& batch, std::size_t first, const EarliestFound& earliest)
// looks at the items of one batch in order, the first of them at index
// `first`, returns the first that settles the answer, and may stop once
// `earliest.settledBefore(i)` holds for the item i it is at. Reads and
// searches run on as many threads as `threads_for` asks for as the listing
// grows (never more than it gives for SIZE_MAX items), the reads one at a
// time in listing order. Where the system refuses a thread, they run on the
// threads already started, or on the calling thread alone.
// std::bad_alloc thrown by a search is rethrown, after every thread is
// joined, unless an item before its batch settled the answer; thrown by read
// or by the batch's allocation, it is rethrown after the joins. Any other
// exception from a search ends the process (std::terminate), on whichever
// thread it ran, the caller's included. So does one from a read, unless
// `threads_for` never asks for a thread: then it passes to the caller.
// Where `search_fd` is a descriptor and threadsMayOwnDescriptorTables allows
// it, every search thread gets a descriptor table of its own holding that
// descriptor and those below it, so read and search must use no descriptor
// above it. A search thread then opens and closes files without taking a
// lock or reference count that the caller's thread also takes.
template <class Batch, class T, class Read, class Search>
Expected<std::optional<Found<T>>> findFirstWhileListing(Allocator allocator, std::size_t cpus,
                                                        SearchThreadsFor threads_for, Read&& read, Search&& search,
                                                        StartThread start = &pthread_create, int search_fd = -1) {
    // What each searcher found, by slot. A slot is written only by its own
    // searcher and read only once every searcher is joined, so it needs no
    // lock.
    struct Context {
        std::remove_reference_t<Read>& read;
        std::remove_reference_t<Search>& search;
        std::array<std::optional<Found<T>>, max_search_threads> found{};
    } context{read, search};
    const first_match_detail::BatchCalls calls{
        sizeof(Batch),
        alignof(Batch),
        [](void* batch) { ::new (batch) Batch; },
        [](void* batch) noexcept { static_cast<Batch*>(batch)->~Batch(); },
        [](void* c, void* batch) { return static_cast<Context*>(c)->read(*static_cast<Batch*>(batch)); },
        [](void* c, const void* batch, std::size_t first, const EarliestFound& earliest,
           std::size_t slot) -> std::optional<std::size_t> {
            Context& self = *static_cast<Context*>(c);
            self.found[slot] = self.search(*static_cast<const Batch*>(batch), first, earliest);
            if (!self.found[slot]) return std::nullopt;
            return self.found[slot]->index;
        },
    };
    const std::optional<std::size_t> slot =
        TRY(first_match_detail::findFirst(allocator, cpus, threads_for, start, search_fd, calls, &context));
    if (!slot) return std::optional<Found<T>>();
    return std::move(context.found[*slot]);
}
