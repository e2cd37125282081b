#include "utils/first_match.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace first_match_detail {

namespace {

// A batch as read, linked to the next once that is read; the caller's batch
// follows in the same allocation. Batches never move while the threads run.
struct ListedBatch {
    std::size_t first = 0;
    std::atomic<ListedBatch*> next{nullptr};
    std::atomic<bool> claimed{false};
};

// Where one searcher stopped: at what it found, or at the batch whose search
// ran out of memory.
struct SearcherOutcome {
    std::optional<std::size_t> found;
    // The first index of the batch whose search ran out of memory.
    std::optional<std::size_t> out_of_memory_at;
    std::size_t stop() const { return found ? *found : out_of_memory_at.value_or(SIZE_MAX); }
};

// The searchers' slots: the caller's, then the first thread's, which starts
// every other thread.
constexpr std::size_t caller_slot = 0;
constexpr std::size_t first_thread_slot = 1;

// In the count of batches read, set once no more will be: searchers at the
// end of what is read wait on that count.
constexpr std::uint32_t listing_done = 1u << 31;

class FirstMatchSearch;

// What a search thread is started with.
struct Searcher {
    FirstMatchSearch* shared = nullptr;
    std::size_t slot = caller_slot;
    static void* run(void* context);
};

// Everything the caller and the search threads share for one listing. When
// destroyed, however the listing ended, the searchers are told and joined
// before the batches they read go.
class FirstMatchSearch {
public:
    FirstMatchSearch(Allocator allocator, const BatchCalls& calls, void* context, SearchThreadsFor threads_for,
                     std::size_t cpus, StartThread start, int search_fd)
        : allocator_(allocator), calls_(calls), context_(context), threads_for_(threads_for), cpus_(cpus),
          search_fd_(search_fd), threads_(std::clamp<std::size_t>(threads_for(SIZE_MAX, cpus), 1, max_search_threads) - 1,
                   Stacks::one_mapping, start) {}
    FirstMatchSearch(const FirstMatchSearch&) = delete;
    FirstMatchSearch& operator=(const FirstMatchSearch&) = delete;
    ~FirstMatchSearch();

    // Reads the listing to its end or until anything is found, the batches
    // searched meanwhile; the error of the read that failed, if one did.
    std::optional<Error> listAndSearch();
    std::optional<Error> listAndSearchAlone();
    // Every searcher told that the listing ended, and joined.
    void endAndJoin();
    // Each searcher went through its batches in listing order and stopped at
    // its first outcome, so the lowest index among them is the answer.
    Expected<std::optional<std::size_t>> answer(std::optional<Error> listing_error);

    void searchAll(std::size_t slot);
    // On a search thread, before its first search.
    void enterDescriptorTable(std::size_t slot);

private:
    std::size_t batchOffset() const {
        return (sizeof(ListedBatch) + calls_.alignment - 1) / calls_.alignment * calls_.alignment;
    }
    std::size_t nodeAlignment() const { return std::max(alignof(ListedBatch), calls_.alignment); }
    void* batchOf(ListedBatch& node) const { return reinterpret_cast<char*>(&node) + batchOffset(); }
    ListedBatch& newNode();
    void dropNode(ListedBatch& node) noexcept;
    // The node's memory, its batch already destroyed.
    void freeNode(ListedBatch& node) noexcept;
    // Adds a read batch to the listing and wakes a searcher for it.
    void publish(ListedBatch& node, std::size_t first, std::size_t items);
    void startWanted();
    bool claimAndSearch(ListedBatch& node, std::size_t slot) noexcept;
    void endListing();

    Allocator allocator_;
    const BatchCalls& calls_;
    void* context_;
    SearchThreadsFor threads_for_;
    std::size_t cpus_;
    int search_fd_;
    // Asked once, by the first thread, before it starts any other.
    bool own_tables_ = false;
    EarliestFound earliest_{};
    ListedBatch* head_ = nullptr;
    ListedBatch* last_ = nullptr;
    std::atomic<std::size_t> items_{0}; // listed so far
    std::atomic<std::uint32_t> batches_read_{0};
    std::array<SearcherOutcome, max_search_threads> outcomes_{};
    std::array<Searcher, max_search_threads> searchers_{};
    // Declared last, so that the threads go before what they read. At most
    // one thread adds at a time: the caller starts the first, and from then
    // on only the first starts the others.
    ThreadGroup threads_;
};

void* Searcher::run(void* context) {
    const Searcher& self = *static_cast<const Searcher*>(context);
    self.shared->enterDescriptorTable(self.slot);
    self.shared->searchAll(self.slot);
    return nullptr;
}

FirstMatchSearch::~FirstMatchSearch() {
    endAndJoin();
    for (ListedBatch* node = head_; node;) {
        ListedBatch* next = node->next.load(std::memory_order_relaxed);
        dropNode(*node);
        node = next;
    }
}

ListedBatch& FirstMatchSearch::newNode() {
    void* memory = allocator_.allocate_bytes(batchOffset() + calls_.size, nodeAlignment());
    auto* node = ::new (memory) ListedBatch;
    calls_.make(batchOf(*node));
    return *node;
}

void FirstMatchSearch::dropNode(ListedBatch& node) noexcept {
    calls_.destroy(batchOf(node));
    freeNode(node);
}

void FirstMatchSearch::freeNode(ListedBatch& node) noexcept {
    node.~ListedBatch();
    allocator_.deallocate_bytes(&node, batchOffset() + calls_.size, nodeAlignment());
}

// No thread may ever start: the caller searches each batch as soon as it is
// read, and the next is read into the same memory, however long the listing.
std::optional<Error> FirstMatchSearch::listAndSearchAlone() {
    struct Dropped {
        FirstMatchSearch& search;
        ListedBatch& node;
        bool made = true; // false while the batch is being made again
        ~Dropped() {
            if (made) search.calls_.destroy(search.batchOf(node));
            search.freeNode(node);
        }
    } batch{*this, newNode()};
    std::size_t items = 0;
    std::optional<Error> listing_error;
    while (!earliest_.any()) {
        if (items > 0) {
            calls_.destroy(batchOf(batch.node));
            batch.made = false;
            calls_.make(batchOf(batch.node));
            batch.made = true;
            batch.node.claimed.store(false, std::memory_order_relaxed);
        }
        const Expected<std::optional<std::size_t>> got = calls_.read(context_, batchOf(batch.node));
        if (!got || !*got) {
            if (!got) listing_error = got.error();
            break;
        }
        batch.node.first = items;
        items += **got;
        (void)claimAndSearch(batch.node, caller_slot);
    }
    endListing();
    return listing_error;
}

std::optional<Error> FirstMatchSearch::listAndSearch() {
    const bool alone = threads_for_(SIZE_MAX, cpus_) <= 1;
    if (alone) return listAndSearchAlone();
    bool first_started = false;
    std::size_t items = 0;
    std::optional<Error> listing_error;
    while (!earliest_.any()) {
        ListedBatch& node = newNode();
        Expected<std::optional<std::size_t>> got;
        try {
            got = calls_.read(context_, batchOf(node));
        } catch (...) {
            dropNode(node);
            throw;
        }
        if (!got || !*got) {
            if (!got) listing_error = got.error();
            dropNode(node);
            break;
        }
        publish(node, items, **got);
        items += **got;
        if (!first_started && threads_for_(items, cpus_) > 1) {
            // Refused or not, it is asked once; refused, the caller searches
            // everything once the listing ends.
            first_started = true;
            searchers_[first_thread_slot] = {this, first_thread_slot};
            (void)threads_.add(&Searcher::run, &searchers_[first_thread_slot]);
        }
    }
    endListing();
    if (outcomes_[caller_slot].stop() == SIZE_MAX) searchAll(caller_slot);
    return listing_error;
}

void FirstMatchSearch::publish(ListedBatch& node, std::size_t first, std::size_t items) {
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
void FirstMatchSearch::startWanted() {
    const std::size_t wanted =
        std::min(threads_for_(items_.load(std::memory_order_relaxed), cpus_), max_search_threads);
    while (threads_.size() + 1 < wanted) {
        const std::size_t slot = threads_.size() + 1;
        searchers_[slot] = {this, slot};
        if (threads_.add(&Searcher::run, &searchers_[slot]) == ThreadGroup::none) return;
    }
}

// Searches `node` unless another searcher took it; false once this searcher
// found something, past which nothing it could claim matters. Any exception
// but bad_alloc ends the process here, on the caller's thread as on any
// other.
bool FirstMatchSearch::claimAndSearch(ListedBatch& node, std::size_t slot) noexcept {
    if (node.claimed.exchange(true, std::memory_order_relaxed)) return true;
    if (earliest_.settledBefore(node.first)) return true;
    SearcherOutcome& outcome = outcomes_[slot];
    try {
        outcome.found = calls_.search(context_, batchOf(node), node.first, earliest_, slot);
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
    earliest_.settle(*outcome.found);
    return false;
}

// Every batch from the first, each searched by whoever claims it first,
// waiting for the caller at the end of what is read so far.
void FirstMatchSearch::searchAll(std::size_t slot) {
    for (ListedBatch* node = head_; node;) {
        if (slot == first_thread_slot) startWanted();
        if (!claimAndSearch(*node, slot)) return;
        for (;;) {
            const std::uint32_t seen = batches_read_.load(std::memory_order_acquire);
            if (ListedBatch* next = node->next.load(std::memory_order_acquire)) {
                node = next;
                break;
            }
            if (seen & listing_done) return;
            batches_read_.wait(seen, std::memory_order_acquire);
        }
    }
}

void FirstMatchSearch::enterDescriptorTable(std::size_t slot) {
    if (search_fd_ < 0) return;
    if (slot == first_thread_slot) own_tables_ = threadsMayOwnDescriptorTables();
    if (own_tables_) (void)ownDescriptorTableWith(search_fd_);
}

void FirstMatchSearch::endListing() {
    batches_read_.fetch_or(listing_done, std::memory_order_release);
    batches_read_.notify_all();
}

// The first thread is joined before the others, since it is the one that
// starts them.
void FirstMatchSearch::endAndJoin() {
    endListing();
    threads_.joinAll();
}

Expected<std::optional<std::size_t>> FirstMatchSearch::answer(std::optional<Error> listing_error) {
    std::optional<std::size_t> best;
    for (std::size_t slot = 0; slot < outcomes_.size(); ++slot)
        if (outcomes_[slot].stop() < (best ? outcomes_[*best].stop() : SIZE_MAX)) best = slot;
    if (best && outcomes_[*best].out_of_memory_at) throw std::bad_alloc();
    if (best) return best;
    if (listing_error) return fail(*listing_error);
    return std::optional<std::size_t>();
}

} // namespace

Expected<std::optional<std::size_t>> findFirst(Allocator allocator, std::size_t cpus, SearchThreadsFor threads_for,
                                               StartThread start, int search_fd, const BatchCalls& calls,
                                               void* context) {
    FirstMatchSearch shared(allocator, calls, context, threads_for, cpus, start, search_fd);
    const std::optional<Error> listing_error = shared.listAndSearch();
    shared.endAndJoin();
    return shared.answer(listing_error);
}

} // namespace first_match_detail
