/*
 * Puts a Header directly in front of the bytes it hands out and links the live ones in a list, so
 * a release finds its record from the pointer alone and the destructor can walk what is left. One
 * mutex guards the list and counters; the destructor takes no lock, so no other thread may still
 * use the resource by then. Misuse found here ends the process through die, while running out of
 * memory is thrown.
 */
#include "utils/memory.hpp"

#include "utils/sys.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string_view>

namespace {
constexpr std::uint64_t kLiveMagic = 0x6b657374726c6976; // "kestrliv"
constexpr std::uint64_t kFreedMagic = 0x6b65737466726565;

void die(const char* message) {
    (void)sys::write(2, {message, __builtin_strlen(message)});
    std::abort();
}

// One line per block never released, made with to_chars but with the same
// bytes printf would give.
void reportLeak(const void* user, std::size_t bytes) {
    constexpr std::string_view head = "error(gpa): memory address 0x";
    constexpr std::string_view middle = " leaked: ";
    constexpr std::string_view tail = " bytes\n";
    // With 64-bit values the text needs at most 81 characters: 45 of fixed text, 16 hexadecimal
    // digits and 20 decimal ones.
    char line[128];
    char* at = std::copy(head.begin(), head.end(), line);
    at = std::to_chars(at, std::end(line), reinterpret_cast<std::uintptr_t>(user), 16).ptr;
    at = std::copy(middle.begin(), middle.end(), at);
    at = std::to_chars(at, std::end(line), bytes).ptr;
    at = std::copy(tail.begin(), tail.end(), at);
    (void)sys::write(2, {line, static_cast<std::size_t>(at - line)});
}
} // namespace

// The alignment makes sizeof(Header) a multiple of it, so the user pointer just past the header is
// aligned as well as malloc's own block.
struct alignas(std::max_align_t) TrackingResource::Header {
    Header* prev;
    Header* next;
    std::size_t bytes;
    std::size_t offset; // from the start of the block to the user pointer
    std::uint64_t magic;
};

TrackingResource::~TrackingResource() {
    for (Header* h = live_; h; h = h->next) reportLeak(reinterpret_cast<const char*>(h) + sizeof(Header), h->bytes);
    // The leaked blocks are reported, not freed: the process ends right after.
}

std::size_t TrackingResource::liveCount() const {
    std::lock_guard lock(mutex_);
    return live_count_;
}

std::size_t TrackingResource::totalAllocations() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void TrackingResource::failFrom(std::size_t n) {
    std::lock_guard lock(mutex_);
    fail_from_ = n;
    since_fail_set_ = 0;
}

namespace {
thread_local bool out_of_memory_unthrown = false;

// Marks the throw from before the exception is made until the stack unwinds,
// so that a terminate in between can be told apart as out of memory.
struct UnthrownMark {
    UnthrownMark() { out_of_memory_unthrown = true; }
    UnthrownMark(const UnthrownMark&) = delete;
    UnthrownMark& operator=(const UnthrownMark&) = delete;
    ~UnthrownMark() { out_of_memory_unthrown = false; }
};
} // namespace

void throwOutOfMemory() {
    const UnthrownMark mark;
    throw std::bad_alloc();
}

bool outOfMemoryUnthrown() { return out_of_memory_unthrown; }

void* TrackingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    std::lock_guard lock(mutex_);
    // Refused attempts count here too: after failFrom(3) two attempts may pass and the third and
    // later ones throw. total_ and live_count_ move only on success.
    ++since_fail_set_;
    if (fail_from_ != 0 && since_fail_set_ >= fail_from_) throwOutOfMemory();
    if (alignment > alignof(Header)) die("error(gpa): over-aligned allocation\n");
    void* block = std::malloc(sizeof(Header) + bytes);
    if (!block) throwOutOfMemory();
    auto* h = static_cast<Header*>(block);
    *h = Header{nullptr, live_, bytes, sizeof(Header), kLiveMagic};
    // New blocks go in at the head, so leaks are reported newest first.
    if (live_) live_->prev = h;
    live_ = h;
    ++live_count_;
    ++total_;
    return reinterpret_cast<char*>(h) + sizeof(Header);
}

void TrackingResource::do_deallocate(void* p, std::size_t bytes, std::size_t) {
    if (!p) return;
    std::lock_guard lock(mutex_);
    auto* h = reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header));
    if (h->magic == kFreedMagic) die("error(gpa): double free detected\n");
    if (h->magic != kLiveMagic) die("error(gpa): invalid free detected\n");
    if (h->bytes != bytes) die("error(gpa): free with a size other than allocated\n");
    h->magic = kFreedMagic;
    // A block without a prev is the head, so live_ itself must move on; releasing the only block
    // leaves it null.
    if (h->prev)
        h->prev->next = h->next;
    else
        live_ = h->next;
    if (h->next) h->next->prev = h->prev;
    --live_count_;
    std::free(h);
}

// Each tracker has its own list and counts, so a block must go back to the very resource that gave
// it out.
bool TrackingResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept { return this == &other; }
