#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <vector>

using Allocator = std::pmr::polymorphic_allocator<>;
using String = std::pmr::string;
template <class T> using List = std::pmr::vector<T>;

// The run's general-purpose allocator: counts every live allocation, refuses
// to release one twice and, when destroyed, reports each one never released
// as "error(gpa): memory address 0x... leaked: N bytes" on standard error.
class TrackingResource final : public std::pmr::memory_resource {
public:
    TrackingResource() = default;
    TrackingResource(const TrackingResource&) = delete;
    TrackingResource& operator=(const TrackingResource&) = delete;
    ~TrackingResource() override;

    std::size_t liveCount() const;
    std::size_t totalAllocations() const;

    // Makes allocation number n (counted from 1 since this call) and every
    // later one fail with std::bad_alloc; 0 turns failing off. For tests
    // that walk every allocation point of a run.
    void failFrom(std::size_t n);

private:
    struct Header;

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    mutable std::mutex mutex_;
    Header* live_ = nullptr;
    std::size_t live_count_ = 0;
    std::size_t total_ = 0;
    std::size_t fail_from_ = 0;
    std::size_t since_fail_set_ = 0;
};

// Throws std::bad_alloc. Where memory is so short that not even the
// exception can be made, the C++ runtime calls std::terminate at once,
// before anything unwinds: until then outOfMemoryUnthrown() is true on this
// thread, so that a terminate handler can tell that end from any other.
[[noreturn]] void throwOutOfMemory();
bool outOfMemoryUnthrown();

// Deleter for an object made with an Allocator, so that a single object can
// be owned by std::unique_ptr and still be counted by the run's allocator.
template <class T> struct AllocatorDelete {
    Allocator allocator;
    void operator()(T* p) const { Allocator(allocator).delete_object(p); }
};
template <class T> using Owned = std::unique_ptr<T, AllocatorDelete<T>>;

template <class T, class... Args> Owned<T> makeOwned(Allocator allocator, Args&&... args) {
    return Owned<T>(allocator.new_object<T>(std::forward<Args>(args)...), AllocatorDelete<T>{allocator});
}
