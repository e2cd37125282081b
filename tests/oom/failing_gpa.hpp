#pragma once

// Force-included into src/main/main.cpp for the test-only kestrion_oom binary
// (cmake/fuzz.cmake), never into build/kestrion. main's own `gpa` becomes a
// tracking resource that fails from the allocation KESTRION_FAIL_ALLOCATION
// names, so the whole process, error report included, can be watched running
// out of memory at every allocation point. It also reports any descriptor the
// run opened and left open, which a leak of the allocator alone would not show.

#include "utils/memory.hpp"

#include <bitset>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory_resource>
#include <unistd.h>

class FailingTrackingResource final : public std::pmr::memory_resource {
public:
    FailingTrackingResource() : open_at_start_(openDescriptors()) {
        const char* value = std::getenv("KESTRION_FAIL_ALLOCATION");
        if (!value) return;
        std::size_t n = 0;
        const char* end = value + std::strlen(value);
        if (std::from_chars(value, end, n).ptr == end) inner_.failFrom(n);
    }
    FailingTrackingResource(const FailingTrackingResource&) = delete;
    FailingTrackingResource& operator=(const FailingTrackingResource&) = delete;

    ~FailingTrackingResource() override {
        const Descriptors left = openDescriptors() & ~open_at_start_;
        for (std::size_t fd = 0; fd < left.size(); ++fd) {
            if (!left[fd]) continue;
            char line[64];
            int n = std::snprintf(line, sizeof line, "error(fd): descriptor %zu left open\n", fd);
            if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
        }
        // inner_ reports its own leaks as it is destroyed, as in the shipped program.
    }

private:
    using Descriptors = std::bitset<1024>;

    static Descriptors openDescriptors() {
        Descriptors open;
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return open;
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            int fd = -1;
            const char* name = entry->d_name;
            const char* end = name + std::strlen(name);
            if (std::from_chars(name, end, fd).ptr != end || fd == own || fd < 0) continue;
            if (static_cast<std::size_t>(fd) < open.size()) open.set(static_cast<std::size_t>(fd));
        }
        ::closedir(dir);
        return open;
    }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override { return inner_.allocate(bytes, alignment); }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        inner_.deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    TrackingResource inner_;
    Descriptors open_at_start_;
};

// main.cpp's includes of utils/memory.hpp are already done, so only its own
// `TrackingResource gpa;` is renamed.
#define TrackingResource FailingTrackingResource
