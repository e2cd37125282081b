#pragma once

// A search for the first item of a listing that settles an answer, made
// while the listing is still being read. The calling thread reads the
// listing one batch after another; once the listing so far is long enough to
// be worth it, threads start and search the batches already read, in listing
// order, while the caller reads on. The answer is the item of the lowest
// index, exactly as one loop that reads and searches one item after another
// finds it: a batch past that item is never read.

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/threads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <new>
#include <optional>
#include <pthread.h>
#include <type_traits>
#include <utility>

// The lowest index at which any search has settled the answer so far. A
// search stops once every item left to it lies past that index; a search of
// items before it never stops for it.
class EarliestFound {
public:
    // Whether an item before `index` settled the answer, so that the item at
    // `index` can no longer matter.
    bool settledBefore(std::size_t index) const { return earliest_.load(std::memory_order_relaxed) < index; }
    // Whether anything settled the answer: nothing not yet listed can matter.
    bool any() const { return earliest_.load(std::memory_order_relaxed) != SIZE_MAX; }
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

// How many threads, the caller's included, a listing of `items` so far is
// worth searching with on `cpus` CPUs. One, however long the listing, means
// no thread ever starts: the caller searches each batch as soon as it is read.
using SearchThreadsFor = std::size_t (*)(std::size_t items, std::size_t cpus);

inline constexpr std::size_t max_search_threads = max_group_threads + 1;

namespace first_match_detail {

// A batch as read, linked to the next once that is read. Batches never move
// while the threads run.
template <class Batch> struct ListedBatch {
    Batch batch; // as `read` leaves it: only what it fills is looked at
    std::size_t first = 0;
    std::atomic<ListedBatch*> next{nullptr};
    std::atomic<bool> claimed{false};
};

// Where one searcher stopped: at what it found, or at the batch whose search
// ran out of memory.
template <class T> struct SearcherOutcome {
    std::optional<Found<T>> found;
    // The first index of the batch whose search ran out of memory.
    std::optional<std::size_t> out_of_memory_at;
    std::size_t stop() const { return found ? found->index : out_of_memory_at.value_or(SIZE_MAX); }
};

// The searchers' slots: the caller's, then the first thread's, which starts
// every other thread.
inline constexpr std::size_t caller_slot = 0;
inline constexpr std::size_t first_thread_slot = 1;

// In the count of batches read, set once no more will be: searchers at the
// end of what is read wait on that count.
inline constexpr std::uint32_t listing_done = 1u << 31;

// What a search thread is started with.
template <class Shared> struct Searcher {
    Shared* shared = nullptr;
    std::size_t slot = caller_slot;
    static void* run(void* context) {
        const Searcher& self = *static_cast<const Searcher*>(context);
        self.shared->searchAll(self.slot);
        return nullptr;
    }
};

// Everything the caller and the search threads share for one listing. When
// destroyed, however the listing ended, the searchers are told and joined
// before the batches they read go.
template <class Batch, class T, class Search> class FirstMatchSearch {
public:
    FirstMatchSearch(Allocator allocator, Search& search, SearchThreadsFor threads_for, std::size_t cpus,
                     StartThread start);
    FirstMatchSearch(const FirstMatchSearch&) = delete;
    FirstMatchSearch& operator=(const FirstMatchSearch&) = delete;
    ~FirstMatchSearch() { endAndJoin(); }

    // Reads the listing to its end or until anything is found, the batches
    // searched meanwhile; the error of the read that failed, if one did.
    template <class Read> std::optional<Error> listAndSearch(Read& read);
    // Every searcher told that the listing ended, and joined.
    void endAndJoin();
    // Each searcher went through its batches in listing order and stopped at
    // its first outcome, so the lowest index among them is the answer.
    Expected<std::optional<Found<T>>> answer(std::optional<Error> listing_error);

    void searchAll(std::size_t slot);

private:
    using Node = ListedBatch<Batch>;

    // Adds a read batch to the listing and wakes a searcher for it.
    void publish(Node& node, std::size_t first, std::size_t items);
    void startWanted();
    bool claimAndSearch(Node& node, SearcherOutcome<T>& outcome) noexcept;
    void endListing();

    Search& search_;
    SearchThreadsFor threads_for_;
    std::size_t cpus_;
    EarliestFound earliest_{};
    std::pmr::list<Node> nodes_;
    Node* head_ = nullptr;
    Node* last_ = nullptr;
    std::atomic<std::size_t> items_{0}; // listed so far
    std::atomic<std::uint32_t> batches_read_{0};
    std::array<SearcherOutcome<T>, max_search_threads> outcomes_{};
    std::array<Searcher<FirstMatchSearch>, max_search_threads> searchers_{};
    // Declared last, so that the threads go before what they read. At most
    // one thread adds at a time: the caller starts the first, and from then
    // on only the first starts the others.
    ThreadGroup threads_;
};

template <class Batch, class T, class Search>
FirstMatchSearch<Batch, T, Search>::FirstMatchSearch(Allocator allocator, Search& search, SearchThreadsFor threads_for,
                                                     std::size_t cpus, StartThread start)
    : search_(search), threads_for_(threads_for), cpus_(cpus), nodes_(allocator),
      threads_(std::clamp<std::size_t>(threads_for(SIZE_MAX, cpus), 1, max_search_threads) - 1, Stacks::one_mapping,
               start) {}

template <class Batch, class T, class Search> template <class Read>
std::optional<Error> FirstMatchSearch<Batch, T, Search>::listAndSearch(Read& read) {
    // No thread may ever start: the caller searches each batch as it is read.
    const bool alone = threads_for_(SIZE_MAX, cpus_) <= 1;
    bool first_started = false;
    std::size_t items = 0;
    std::optional<Error> listing_error;
    while (!earliest_.any()) {
        Node& node = nodes_.emplace_back();
        Expected<std::optional<std::size_t>> got = read(node.batch);
        if (!got || !*got) {
            if (!got) listing_error = got.error();
            nodes_.pop_back();
            break;
        }
        publish(node, items, **got);
        items += **got;
        if (alone) {
            (void)claimAndSearch(node, outcomes_[caller_slot]);
        } else if (!first_started && threads_for_(items, cpus_) > 1) {
            // Refused or not, it is asked once; refused, the caller searches
            // everything once the listing ends.
            first_started = true;
            searchers_[first_thread_slot] = {this, first_thread_slot};
            (void)threads_.add(&Searcher<FirstMatchSearch>::run, &searchers_[first_thread_slot]);
        }
    }
    endListing();
    if (!alone && outcomes_[caller_slot].stop() == SIZE_MAX) searchAll(caller_slot);
    return listing_error;
}

template <class Batch, class T, class Search>
void FirstMatchSearch<Batch, T, Search>::publish(Node& node, std::size_t first, std::size_t items) {
    node.first = first;
    items_.store(first + items, std::memory_order_relaxed);
    if (last_)
        last_->next.store(&node, std::memory_order_release);
    else
        head_ = &node;
    last_ = &node;
    batches_read_.fetch_add(1, std::memory_order_release);
    // One batch is work for one searcher: a searcher that is running walks on
    // to it before it would sleep.
    batches_read_.notify_one();
}

// Only the first searcher thread starts the others: starting a thread takes
// time that the caller, who lists, cannot spare.
template <class Batch, class T, class Search> void FirstMatchSearch<Batch, T, Search>::startWanted() {
    const std::size_t wanted =
        std::min(threads_for_(items_.load(std::memory_order_relaxed), cpus_), max_search_threads);
    while (threads_.size() + 1 < wanted) {
        const std::size_t slot = threads_.size() + 1;
        searchers_[slot] = {this, slot};
        if (threads_.add(&Searcher<FirstMatchSearch>::run, &searchers_[slot]) == ThreadGroup::none) return;
    }
}

// Searches `node` unless another searcher took it; false once this searcher
// found something, past which nothing it could claim matters. Any exception
// but bad_alloc ends the process here, on the caller's thread as on any
// other.
template <class Batch, class T, class Search>
bool FirstMatchSearch<Batch, T, Search>::claimAndSearch(Node& node, SearcherOutcome<T>& outcome) noexcept {
    if (node.claimed.exchange(true, std::memory_order_relaxed)) return true;
    if (earliest_.settledBefore(node.first)) return true;
    try {
        outcome.found = search_(std::as_const(node.batch), node.first, std::as_const(earliest_));
    } catch (const std::bad_alloc&) {
        // Somewhere in this batch, past anything an earlier one can find.
        outcome.out_of_memory_at = node.first;
        earliest_.settle(node.first);
        return false;
    } catch (...) {
        // Said, not left to noexcept: GCC's ThreadSanitizer instrumentation
        // lets an exception unwind through a noexcept function.
        std::terminate();
    }
    if (!outcome.found) return true;
    earliest_.settle(outcome.found->index);
    return false;
}

// Every batch from the first, each searched by whoever claims it first,
// waiting for the caller at the end of what is read so far.
template <class Batch, class T, class Search> void FirstMatchSearch<Batch, T, Search>::searchAll(std::size_t slot) {
    for (Node* node = head_; node;) {
        if (slot == first_thread_slot) startWanted();
        if (!claimAndSearch(*node, outcomes_[slot])) return;
        for (;;) {
            const std::uint32_t seen = batches_read_.load(std::memory_order_acquire);
            if (Node* next = node->next.load(std::memory_order_acquire)) {
                node = next;
                break;
            }
            if (seen & listing_done) return;
            batches_read_.wait(seen, std::memory_order_acquire);
        }
    }
}

template <class Batch, class T, class Search> void FirstMatchSearch<Batch, T, Search>::endListing() {
    batches_read_.fetch_or(listing_done, std::memory_order_release);
    batches_read_.notify_all();
}

// The first thread is joined before the others, since it is the one that
// starts them.
template <class Batch, class T, class Search> void FirstMatchSearch<Batch, T, Search>::endAndJoin() {
    endListing();
    threads_.joinAll();
}

template <class Batch, class T, class Search>
Expected<std::optional<Found<T>>> FirstMatchSearch<Batch, T, Search>::answer(std::optional<Error> listing_error) {
    SearcherOutcome<T>* best = nullptr;
    for (SearcherOutcome<T>& outcome : outcomes_)
        if (outcome.stop() < (best ? best->stop() : SIZE_MAX)) best = &outcome;
    if (best && best->out_of_memory_at) throw std::bad_alloc();
    if (best) return std::move(best->found);
    if (listing_error) return fail(*listing_error);
    return std::optional<Found<T>>();
}

} // namespace first_match_detail

// Reads a listing through `read` on the calling thread and returns the found
// item of the lowest index, none when the listing holds none, or the error of
// the read that failed when no item before it settled the answer.
//     Expected<std::optional<std::size_t>> read(Batch& batch)
// fills a new batch with the next part of the listing and returns how many
// items it holds, none at the end of the listing;
//     std::optional<Found<T>> search(const Batch& batch, std::size_t first, const EarliestFound& earliest)
// looks at the items of one batch in order, the first of them at index
// `first`, returns the first that settles the answer, and may stop once
// `earliest.settledBefore(i)` holds for the item i it is at. Searches run on
// the threads `threads_for` asks for as the listing grows (never past the
// CPUs' worth it says), on the calling thread where a thread is refused.
// std::bad_alloc thrown by a search is rethrown, after every thread is
// joined, unless an item before its batch settled the answer; thrown by read
// or by the batch's allocation, it is rethrown after the joins. Any other
// exception from a search ends the process (std::terminate), on whichever
// thread the search ran, the caller's included.
template <class Batch, class T, class Read, class Search>
Expected<std::optional<Found<T>>> findFirstWhileListing(Allocator allocator, std::size_t cpus,
                                                        SearchThreadsFor threads_for, Read&& read, Search&& search,
                                                        StartThread start = &pthread_create) {
    first_match_detail::FirstMatchSearch<Batch, T, std::remove_reference_t<Search>> shared(allocator, search,
                                                                                           threads_for, cpus, start);
    const std::optional<Error> listing_error = shared.listAndSearch(read);
    shared.endAndJoin();
    return shared.answer(listing_error);
}
