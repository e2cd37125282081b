#include "utils/file.hpp"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <optional>

Expected<String> readFile(Allocator allocator, const sys::Fd& file, std::size_t size) {
    String bytes(allocator);
    if (size == 0) return bytes;
    Expected<void> status;
    // The string may hand over more room than asked for; read no more than `size`.
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) -> std::size_t {
        auto n = sys::read(file.get(), {data, size});
        if (!n) {
            status = fail(n.error());
            return 0;
        }
        return *n;
    });
    TRY(status);
    return bytes;
}

namespace {
Expected<String> readOpened(Allocator allocator, const sys::Fd& file, std::optional<std::size_t> limit) {
    if (limit) return readFile(allocator, file, *limit);
    const struct stat st = TRY(sys::fstat(file.get()));
    return readFile(allocator, file, static_cast<std::size_t>(st.st_size));
}
} // namespace

Expected<String> readFileAt(Allocator allocator, const char* path) {
    sys::Fd file = TRY(sys::open(path, O_RDONLY));
    return readOpened(allocator, file, std::nullopt);
}

Expected<String> readFileAt(Allocator allocator, const char* path, std::size_t limit) {
    sys::Fd file = TRY(sys::open(path, O_RDONLY));
    return readOpened(allocator, file, limit);
}

Expected<String> readFileAt(Allocator allocator, int dir_fd, const char* path) {
    sys::Fd file = TRY(sys::openat(dir_fd, path, O_RDONLY));
    return readOpened(allocator, file, std::nullopt);
}

namespace {

// A mapped count in progress on this thread: the bus-error handler turns a
// fault inside [begin, end) into a jump back to `resume`.
struct MappedCount {
    const char* begin;
    const char* end;
    sigjmp_buf* resume;
};

thread_local MappedCount* mapped_count = nullptr;

struct sigaction previous_bus_action;

// Whatever would have happened without us: another handler, or the default
// action (the process ends by the signal).
void passBusErrorOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previous_bus_action;
    if (previous.sa_flags & SA_SIGINFO) return previous.sa_sigaction(signal, info, context);
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return; // sent, not a fault: ignored as before
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) return previous.sa_handler(signal);
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const MappedCount* count = mapped_count;
    const auto* address = static_cast<const char*>(info->si_addr);
    if (count && info->si_code > 0 && address >= count->begin && address < count->end) siglongjmp(*count->resume, 1);
    passBusErrorOn(signal, info, context);
}

// Once per process; every later count finds it in place.
bool catchBusErrors() {
    static const bool caught = [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // Not blocked while handled, so that the jump out leaves the signal mask as it was.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    }();
    return caught;
}

// None when the file shrank under the mapping.
std::optional<std::uint64_t> countMapped(const sys::Mapping& mapping, ByteCount count) {
    const std::string_view bytes = mapping.bytes();
    sigjmp_buf resume;
    MappedCount guard{bytes.data(), bytes.data() + bytes.size(), &resume};
    if (sigsetjmp(resume, 0) != 0) {
        mapped_count = nullptr;
        return std::nullopt;
    }
    mapped_count = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint64_t result = count(bytes);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapped_count = nullptr;
    return result;
}

} // namespace

Expected<std::uint64_t> countInFileAt(Allocator allocator, int dir_fd, const char* path, ByteCount count) {
    const sys::Fd file = TRY(sys::openat(dir_fd, path, O_RDONLY));
    const struct stat st = TRY(sys::fstat(file.get()));
    if (S_ISREG(st.st_mode) && st.st_size > 0 && catchBusErrors()) {
        if (Expected<sys::Mapping> mapping = sys::mmapFile(file.get(), static_cast<std::size_t>(st.st_size))) {
            if (const std::optional<std::uint64_t> counted = countMapped(*mapping, count)) return *counted;
        }
    }
    // The one read sees the file as it is now.
    const struct stat now = TRY(sys::fstat(file.get()));
    const String bytes = TRY(readFile(allocator, file, static_cast<std::size_t>(now.st_size)));
    return count(bytes);
}
