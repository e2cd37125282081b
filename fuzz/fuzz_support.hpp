#pragma once

// Shared by every fuzz target: a broken invariant aborts with its text (so
// libFuzzer keeps the input), each input runs on its own tracking resource
// with the default resource refusing, and nothing may be left alive after it.

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory_resource>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

[[noreturn]] inline void fuzzInvariantBroken(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzzInvariantBroken(__FILE__, __LINE__, #condition))

inline bool errorIsOneOf(Error error, std::initializer_list<Error> allowed) {
    for (Error e : allowed)
        if (e == error) return true;
    return false;
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Picks an allocation point from the input's bytes, so that over many inputs
// every point of every path is made to fail at some time.
inline std::size_t pickAllocation(std::string_view text, std::size_t count) {
    std::uint64_t hash = 14695981039346656037u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return 1 + static_cast<std::size_t>(hash % count);
}

// The tracking resource of one input; the default resource refuses meanwhile,
// so a container built without the allocator shows up as bad_alloc.
class TrackedInput {
public:
    TrackedInput() : previous_(std::pmr::set_default_resource(std::pmr::null_memory_resource())) {}
    TrackedInput(const TrackedInput&) = delete;
    TrackedInput& operator=(const TrackedInput&) = delete;
    ~TrackedInput() {
        FUZZ_CHECK(resource.liveCount() == 0);
        std::pmr::set_default_resource(previous_);
    }

    TrackingResource resource;
    Allocator allocator{&resource};

private:
    std::pmr::memory_resource* previous_;
};

// Runs `run(allocator)` again with allocation number `pickAllocation` of the
// `count` that a first run made failing: it must end in bad_alloc, leaving
// nothing alive.
template <class Run> void failOneAllocation(std::string_view text, std::size_t count, Run&& run) {
    if (count == 0) return;
    TrackedInput input;
    input.resource.failFrom(pickAllocation(text, count));
    bool thrown = false;
    try {
        run(input.allocator);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    FUZZ_CHECK(thrown);
}

// A file in memory that the probes open by path, refilled for every input, so
// that a probe's own reading limit and arithmetic run on the fuzzed bytes.
class ProbeFile {
public:
    ProbeFile() : fd_(::memfd_create("kestrion-fuzz", 0)) {
        FUZZ_CHECK(fd_ >= 0);
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    ProbeFile(const ProbeFile&) = delete;
    ProbeFile& operator=(const ProbeFile&) = delete;
    ~ProbeFile() { ::close(fd_); }

    // The path at which the file now holds exactly `text`.
    const char* hold(std::string_view text) {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        FUZZ_CHECK(::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
        return path_;
    }

private:
    int fd_;
    char path_[32];
};
