#include "utils/first_match.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace first_match_detail {

namespace {

// A batch as read, with the index of its first item; the caller's batch
// follows it in the same allocation.
struct ListedBatch {
    std::size_t first = 0;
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

// How many batches the caller reads before it searches any, unless it asks
// for the first thread sooner.
constexpr std::size_t read_ahead_batches = 8;

class FirstMatchSearch;

// What a search thread is started with.
struct Searcher {
    FirstMatchSearch* shared = nullptr;
    std::size_t slot = caller_slot;
    static void* run(void* context);
};

// Everything the caller and the search threads share for one listing. The
// destructor joins the searchers first, however the listing ended, so that
// no thread outlives what it reads.
class FirstMatchSearch {
public:
    FirstMatchSearch(Allocator allocator, const BatchCalls& calls, void* context, SearchThreadsFor threads_for,
                     std::size_t cpus, StartThread start, int search_fd)
        : allocator_(allocator), calls_(calls), context_(context), threads_for_(threads_for), cpus_(cpus),
          search_fd_(search_fd),
          threads_(std::clamp<std::size_t>(threads_for(SIZE_MAX, cpus), 1, max_search_threads) - 1, Stacks::one_mapping,
                   start) {}
    FirstMatchSearch(const FirstMatchSearch&) = delete;
    FirstMatchSearch& operator=(const FirstMatchSearch&) = delete;
    ~FirstMatchSearch() { threads_.joinAll(); }

    // Reads the listing to its end or until anything is found, each batch
    // searched by whoever read it.
    void listAndSearch();
    void join() { threads_.joinAll(); }
    // Each searcher went through its batches in listing order and stopped at
    // its first outcome, so the lowest index among them is the answer.
    Expected<std::optional<std::size_t>> answer();

    // Reads a batch and searches it, one after another, until the listing
    // ends or anything settles the answer.
    void readAndSearch(std::size_t slot) noexcept;
    // Called on a search thread before its first read.
    void enterDescriptorTable(std::size_t slot);

    ListedBatch& newNode();
    // Destroys the node's batch where one was made in it, and releases its
    // memory.
    void dropNode(ListedBatch& node, bool made) noexcept;

private:
    std::size_t batchOffset() const {
        return (sizeof(ListedBatch) + calls_.alignment - 1) / calls_.alignment * calls_.alignment;
    }
    std::size_t nodeAlignment() const { return std::max(alignof(ListedBatch), calls_.alignment); }
    void* batchOf(ListedBatch& node) const { return reinterpret_cast<char*>(&node) + batchOffset(); }
    // Makes a new batch in `node`, reads the next part of the listing into it
    // and records its first index; false once the listing has ended.
    bool readNext(ListedBatch& node, bool& made);
    void startThreads(std::size_t slot);
    void startWanted();
    bool search(ListedBatch& node, std::size_t slot) noexcept;

    Allocator allocator_;
    const BatchCalls& calls_;
    void* context_;
    SearchThreadsFor threads_for_;
    std::size_t cpus_;
    int search_fd_;
    // Set once, by the first thread, before it starts any other, so that the
    // others read it without a race.
    bool own_tables_ = false;
    // Used only on the caller's thread, so it needs no atomic.
    bool first_started_ = false;
    EarliestFound earliest_{};
    // The listing is read by one searcher at a time, each read given the
    // next indexes. Whoever reads a batch also searches it, on the CPU where
    // the kernel has just produced the listing's entries: searching it on
    // another CPU would move each entry's kernel data between the caches.
    std::mutex listing_mutex_;
    bool listing_ended_ = false;
    std::optional<Error> listing_error_;
    bool read_out_of_memory_ = false;
    std::atomic<std::size_t> items_{0}; // listed so far, written under the mutex
    std::array<SearcherOutcome, max_search_threads> outcomes_{};
    std::array<Searcher, max_search_threads> searchers_{};
    // Declared last, so that the threads are joined before the members they
    // read are destroyed. Only one thread adds at a time, as ThreadGroup
    // requires: the caller starts the first, and only the first starts the
    // others.
    ThreadGroup threads_;
};

// One searcher's batches. A batch is made anew for every read into it; all
// are released when the searcher is done.
class OwnBatches {
public:
    explicit OwnBatches(FirstMatchSearch& search) : search_(search) {}
    OwnBatches(const OwnBatches&) = delete;
    OwnBatches& operator=(const OwnBatches&) = delete;
    ~OwnBatches() {
        for (std::size_t i = 0; i < count_; ++i) search_.dropNode(*nodes_[i], made_[i]);
    }
    // Batch `i`, allocated at its first use.
    ListedBatch& at(std::size_t i) {
        for (; count_ <= i; ++count_) nodes_[count_] = &search_.newNode();
        return *nodes_[i];
    }
    bool& made(std::size_t i) { return made_[i]; }

private:
    FirstMatchSearch& search_;
    std::array<ListedBatch*, read_ahead_batches> nodes_{};
    std::array<bool, read_ahead_batches> made_{};
    std::size_t count_ = 0;
};

void* Searcher::run(void* context) {
    const Searcher& self = *static_cast<const Searcher*>(context);
    self.shared->enterDescriptorTable(self.slot);
    self.shared->readAndSearch(self.slot);
    return nullptr;
}

ListedBatch& FirstMatchSearch::newNode() {
    void* memory = allocator_.allocate_bytes(batchOffset() + calls_.size, nodeAlignment());
    return *::new (memory) ListedBatch;
}

void FirstMatchSearch::dropNode(ListedBatch& node, bool made) noexcept {
    if (made) calls_.destroy(batchOf(node));
    node.~ListedBatch();
    allocator_.deallocate_bytes(&node, batchOffset() + calls_.size, nodeAlignment());
}

bool FirstMatchSearch::readNext(ListedBatch& node, bool& made) {
    std::lock_guard lock(listing_mutex_);
    if (listing_ended_) return false;
    if (made) calls_.destroy(batchOf(node));
    made = false;
    calls_.make(batchOf(node));
    made = true;
    const Expected<std::optional<std::size_t>> got = calls_.read(context_, batchOf(node));
    if (!got || !*got) {
        if (!got) listing_error_ = got.error();
        listing_ended_ = true;
        return false;
    }
    node.first = items_.load(std::memory_order_relaxed);
    items_.store(node.first + **got, std::memory_order_relaxed);
    return true;
}

// Where no thread may ever start, the caller searches each batch as soon as
// it is read and reads the next into the same memory, however long the
// listing. Otherwise every searcher reads and searches.
void FirstMatchSearch::listAndSearch() {
    if (threads_for_(SIZE_MAX, cpus_) > 1) {
        readAndSearch(caller_slot);
        return;
    }
    OwnBatches batches(*this);
    while (!earliest_.any() && readNext(batches.at(0), batches.made(0))) (void)search(batches.at(0), caller_slot);
}

// Running out of memory in a batch's allocation or its read fails the whole
// run, whatever was found: it ends the listing and is rethrown once every
// searcher is joined. Any other exception ends the process.
void FirstMatchSearch::readAndSearch(std::size_t slot) noexcept {
    try {
        OwnBatches batches(*this);
        if (slot == caller_slot) {
            // Until it asks for the first thread, the caller reads without
            // searching, so that it starts that thread as early as if it only
            // read; then it searches what it has read.
            std::size_t ahead = 0;
            while (ahead < read_ahead_batches && !first_started_ && readNext(batches.at(ahead), batches.made(ahead))) {
                ++ahead;
                startThreads(slot);
            }
            const bool listing_ended = ahead < read_ahead_batches && !first_started_;
            for (std::size_t i = 0; i < ahead; ++i)
                if (!search(batches.at(i), slot)) return;
            if (listing_ended) return;
        }
        while (!earliest_.any() && readNext(batches.at(0), batches.made(0))) {
            startThreads(slot);
            if (!search(batches.at(0), slot)) return;
        }
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(listing_mutex_);
        read_out_of_memory_ = true;
        listing_ended_ = true;
    } catch (...) {
        // Called here rather than left to noexcept, because GCC's
        // ThreadSanitizer instrumentation lets an exception unwind through a
        // noexcept function.
        std::terminate();
    }
}

// The caller asks for the first thread only once; where it is refused, the
// caller reads and searches alone. Only the first thread starts the others.
void FirstMatchSearch::startThreads(std::size_t slot) {
    if (slot == first_thread_slot) {
        startWanted();
    } else if (slot == caller_slot && !first_started_ &&
               threads_for_(items_.load(std::memory_order_relaxed), cpus_) > 1) {
        first_started_ = true;
        searchers_[first_thread_slot] = {this, first_thread_slot};
        (void)threads_.add(&Searcher::run, &searchers_[first_thread_slot]);
    }
}

// Runs on the first thread, so that the time spent starting threads is not
// taken from the caller's reading.
void FirstMatchSearch::startWanted() {
    const std::size_t wanted =
        std::min(threads_for_(items_.load(std::memory_order_relaxed), cpus_), max_search_threads);
    while (threads_.size() + 1 < wanted) {
        const std::size_t slot = threads_.size() + 1;
        searchers_[slot] = {this, slot};
        if (threads_.add(&Searcher::run, &searchers_[slot]) == ThreadGroup::none) return;
    }
}

// Searches `node`; false once this searcher found something or an earlier
// item settled the answer, since nothing it could read next can matter. Any
// exception other than bad_alloc ends the process here, on the caller's
// thread as on any other.
bool FirstMatchSearch::search(ListedBatch& node, std::size_t slot) noexcept {
    if (earliest_.settledBefore(node.first)) return false;
    SearcherOutcome& outcome = outcomes_[slot];
    try {
        outcome.found = calls_.search(context_, batchOf(node), node.first, earliest_, slot);
    } catch (const std::bad_alloc&) {
        // The answer may lie anywhere in this batch, so it counts as found at
        // the batch's first index: only a find in an earlier batch beats it.
        outcome.out_of_memory_at = node.first;
        earliest_.settle(node.first);
        return false;
    } catch (...) {
        std::terminate();
    }
    if (!outcome.found) return true;
    earliest_.settle(*outcome.found);
    return false;
}

void FirstMatchSearch::enterDescriptorTable(std::size_t slot) {
    if (search_fd_ < 0) return;
    if (slot == first_thread_slot) own_tables_ = threadsMayOwnDescriptorTables();
    if (own_tables_) (void)ownDescriptorTableWith(search_fd_);
}

Expected<std::optional<std::size_t>> FirstMatchSearch::answer() {
    if (read_out_of_memory_) throw std::bad_alloc();
    std::optional<std::size_t> best;
    for (std::size_t slot = 0; slot < outcomes_.size(); ++slot)
        if (outcomes_[slot].stop() < (best ? outcomes_[*best].stop() : SIZE_MAX)) best = slot;
    if (best && outcomes_[*best].out_of_memory_at) throw std::bad_alloc();
    if (best) return best;
    if (listing_error_) return fail(*listing_error_);
    return std::optional<std::size_t>();
}

} // namespace

Expected<std::optional<std::size_t>> findFirst(Allocator allocator, std::size_t cpus, SearchThreadsFor threads_for,
                                               StartThread start, int search_fd, const BatchCalls& calls,
                                               void* context) {
    FirstMatchSearch shared(allocator, calls, context, threads_for, cpus, start, search_fd);
    shared.listAndSearch();
    shared.join();
    return shared.answer();
}

} // namespace first_match_detail
