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
#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <new>
#include <optional>
#include <pthread.h>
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

inline constexpr std::size_t max_search_threads = 16;

namespace split_detail {

// Threads started one at a time, each on a stack of one mapping made at the
// first start, all joined when this is destroyed. One thread at a time may
// add: the caller starts the first thread, and from then on only that thread
// adds, so the first is joined before the others are looked at.
class SearchThreads {
public:
    // At most `most` threads (and never more than max_search_threads - 1).
    SearchThreads(sys::StartThread start, std::size_t most)
        : start_(start), most_(std::min(most, max_search_threads - 1)) {}
    SearchThreads(const SearchThreads&) = delete;
    SearchThreads& operator=(const SearchThreads&) = delete;
    ~SearchThreads() { joinAll(); }

    // Starts run(context) on a thread of its own; false when the system
    // refuses it (and from then on), or the most there may be run already.
    bool add(void* (*run)(void*), void* context);
    std::size_t size() const { return count_.load(std::memory_order_relaxed); }
    void joinAll();

private:
    // Attributes with the stack of thread `i`, its own size whatever
    // RLIMIT_STACK says; false where there is none to give.
    bool prepareStack(std::size_t i, pthread_attr_t& attributes);
    std::size_t mappingBytes() const { return most_ * (guard_bytes_ + sys::thread_stack_bytes); }

    sys::StartThread start_;
    std::size_t most_;
    std::array<pthread_t, max_search_threads - 1> threads_{};
    std::atomic<std::size_t> count_{0};
    bool refused_ = false;
    // The mapping of every stack, made at the first start.
    char* stacks_ = nullptr;
    bool mapping_tried_ = false;
    std::size_t guard_bytes_ = 0;
};

} // namespace split_detail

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
// exception from a search ends the process, as it would on a thread.
template <class Batch, class T, class Read, class Search>
Expected<std::optional<Found<T>>> findFirstWhileListing(Allocator allocator, std::size_t cpus,
                                                        SearchThreadsFor threads_for, Read&& read, Search&& search,
                                                        sys::StartThread start = &pthread_create) {
    // A read batch, linked to the next once that is read. Nodes never move
    // while the threads run.
    struct Node {
        Batch batch; // as `read` leaves it: only what it fills is looked at
        std::size_t first = 0;
        std::atomic<Node*> next{nullptr};
        std::atomic<bool> claimed{false};
    };
    struct Outcome {
        std::optional<Found<T>> found;
        // The first index of the batch whose search ran out of memory.
        std::optional<std::size_t> out_of_memory_at;
        std::size_t stop() const { return found ? found->index : out_of_memory_at.value_or(SIZE_MAX); }
    };
    // The number of batches read so far, with the top bit set once no more
    // will be: searchers at the end of what is read wait on it.
    constexpr std::uint32_t listing_done = 1u << 31;

    struct Shared;
    struct Searcher {
        Shared* shared;
        std::size_t slot; // in outcomes; 0 is the caller's
        static void* run(void* context) {
            const Searcher& self = *static_cast<const Searcher*>(context);
            self.shared->searchAll(self.slot);
            return nullptr;
        }
    };
    struct Shared {
        Search& search;
        SearchThreadsFor threads_for;
        std::size_t cpus;
        split_detail::SearchThreads threads;
        EarliestFound earliest{};
        Node* head = nullptr;
        std::atomic<std::size_t> items{0}; // listed so far
        std::atomic<std::uint32_t> batches_read{0};
        std::array<Outcome, max_search_threads> outcomes{};
        std::array<Searcher, max_search_threads> searchers{};

        // Starts the searchers the listing so far is worth. Only the first
        // searcher thread calls this: starting a thread costs tens of
        // microseconds that the caller, who lists, cannot spare.
        void startWanted() {
            const std::size_t wanted =
                std::min(threads_for(items.load(std::memory_order_relaxed), cpus), max_search_threads);
            while (threads.size() + 1 < wanted) {
                Searcher& searcher = searchers[threads.size() + 1];
                searcher = Searcher{this, threads.size() + 1};
                if (!threads.add(&Searcher::run, &searcher)) return;
            }
        }

        // Searches `node` unless another searcher took it; false once this
        // searcher found something, past which nothing it could claim matters.
        bool claimAndSearch(Node& node, Outcome& outcome) {
            if (node.claimed.exchange(true, std::memory_order_relaxed)) return true;
            if (earliest.settledBefore(node.first)) return true;
            try {
                outcome.found = search(std::as_const(node.batch), node.first, std::as_const(earliest));
            } catch (const std::bad_alloc&) {
                // Somewhere in this batch, past anything an earlier one can find.
                outcome.out_of_memory_at = node.first;
                earliest.settle(node.first);
                return false;
            }
            if (!outcome.found) return true;
            earliest.settle(outcome.found->index);
            return false;
        }

        // Every batch from the first, each searched by whoever claims it
        // first, waiting for the caller at the end of what is read so far.
        void searchAll(std::size_t slot) {
            for (Node* node = head; node;) {
                if (slot == 1) startWanted();
                if (!claimAndSearch(*node, outcomes[slot])) return;
                for (;;) {
                    const std::uint32_t seen = batches_read.load(std::memory_order_acquire);
                    if (Node* next = node->next.load(std::memory_order_acquire)) {
                        node = next;
                        break;
                    }
                    if (seen & listing_done) return;
                    batches_read.wait(seen, std::memory_order_acquire);
                }
            }
        }

        void endListing() {
            batches_read.fetch_or(listing_done, std::memory_order_release);
            batches_read.notify_all();
        }
    };

    // The caller is one of the searchers.
    const std::size_t most_threads = std::clamp<std::size_t>(threads_for(SIZE_MAX, cpus), 1, max_search_threads) - 1;
    Shared shared{search, threads_for, cpus, split_detail::SearchThreads(start, most_threads)};
    std::pmr::list<Node> nodes(allocator);
    std::optional<Error> listing_error;
    {
        // Whatever way the listing ends, the searchers are told and joined
        // before the nodes they read go: the first thread before the others,
        // since it is the one that starts them.
        struct Finish {
            Shared& shared;
            ~Finish() {
                shared.endListing();
                shared.threads.joinAll();
            }
        } finish{shared};

        const bool alone = most_threads == 0;
        bool first_started = false;
        Node* last = nullptr;
        std::size_t items = 0;
        while (!shared.earliest.any()) {
            Node& node = nodes.emplace_back();
            Expected<std::optional<std::size_t>> got = read(node.batch);
            if (!got || !*got) {
                if (!got) listing_error = got.error();
                nodes.pop_back();
                break;
            }
            node.first = items;
            items += **got;
            shared.items.store(items, std::memory_order_relaxed);
            if (last)
                last->next.store(&node, std::memory_order_release);
            else
                shared.head = &node;
            last = &node;
            shared.batches_read.fetch_add(1, std::memory_order_release);
            // One batch is work for one searcher: a searcher that is running
            // walks on to it before it would sleep.
            shared.batches_read.notify_one();
            if (alone) {
                (void)shared.claimAndSearch(node, shared.outcomes[0]);
            } else if (!first_started && threads_for(items, cpus) > 1) {
                // Refused or not, it is asked once; refused, the caller
                // searches everything once the listing ends.
                first_started = true;
                shared.searchers[1] = Searcher{&shared, 1};
                (void)shared.threads.add(&Searcher::run, &shared.searchers[1]);
            }
        }
        shared.endListing();
        if (!alone && shared.outcomes[0].stop() == SIZE_MAX) shared.searchAll(0);
    }
    // Each searcher went through its batches in listing order and stopped at
    // its first outcome, so the lowest index among them is the answer.
    Outcome* best = nullptr;
    for (Outcome& outcome : shared.outcomes)
        if (outcome.stop() < (best ? best->stop() : SIZE_MAX)) best = &outcome;
    if (best && best->out_of_memory_at) throw std::bad_alloc();
    if (best) return std::move(best->found);
    if (listing_error) return fail(*listing_error);
    return std::optional<Found<T>>();
}
