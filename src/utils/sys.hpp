#pragma once

// One thin wrapper per system call the program uses: each returns Expected,
// with errno turned into its Error, so call sites stay one TRY line.

#include "utils/error.hpp"

#include <climits>
#include <cstdint>
#include <dirent.h>
#include <optional>
#include <pthread.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <utility>

namespace sys {

// An open file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct DirEntry {
    std::string_view name;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
};

// The entries in the records one getdents64 call wrote, "." and ".." left
// out; the names point into those records.
class DirRecords {
public:
    DirRecords() = default;
    explicit DirRecords(std::span<const char> records) : records_(records) {}
    std::optional<DirEntry> next();

private:
    std::span<const char> records_;
    std::size_t at_ = 0;
};

// An open directory stream, closed when it goes out of scope.
class Dir {
public:
    Dir() = default;
    explicit Dir(DIR* dir) : dir_(dir) {}
    Dir(Dir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    int fd() const;
    // The next entry other than "." and "..", none at the end of the listing.
    // The name is valid until the next call.
    Expected<std::optional<DirEntry>> next();

private:
    DIR* dir_ = nullptr;
};

// The entries of an open directory, read with getdents64 straight into a
// buffer the caller lends (8-byte aligned, large enough for one entry): no
// allocation and no set-up calls, where a glibc stream costs both. The
// descriptor stays the caller's.
class DirEntries {
public:
    DirEntries(int dir_fd, std::span<char> buffer) : fd_(dir_fd), buffer_(buffer) {}

    // The next entry other than "." and "..", none at the end of the listing.
    // The name is valid until the next call.
    Expected<std::optional<DirEntry>> next();

private:
    int fd_;
    std::span<char> buffer_;
    DirRecords records_;
    bool done_ = false;
};

// Paths handed to the kernel must be NUL-terminated and shorter than PATH_MAX.
Expected<void> checkPath(std::string_view path);

Expected<Fd> open(const char* path, int flags, unsigned mode = 0);
Expected<Fd> openat(int dir_fd, const char* path, int flags, unsigned mode = 0);
Expected<struct stat> fstat(int fd);
Expected<struct stat> fstatat(int dir_fd, const char* path, int flags);
Expected<std::size_t> read(int fd, std::span<char> buffer);
Expected<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset);
Expected<std::size_t> write(int fd, std::span<const char> bytes);
Expected<void> writeAll(int fd, std::span<const char> bytes);
// One getdents64 call: the bytes of whole records written, 0 at the end.
Expected<std::size_t> getdents64(int fd, std::span<char> buffer);
Expected<Dir> opendir(const char* path);
Expected<Dir> opendirat(int dir_fd, const char* path);
Expected<void> access(const char* path, int mode);
Expected<void> mkdir(const char* path, unsigned mode);
Expected<void> renameat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path);
Expected<void> unlinkat(int dir_fd, const char* path, int flags);
// The canonical absolute path, written into `buffer`.
Expected<std::string_view> realpath(const char* path, std::span<char, PATH_MAX> buffer);

Expected<struct utsname> uname();
Expected<struct sysinfo> sysinfo();
Expected<struct statvfs> statvfs(const char* path);

// How a thread is started: pthread_create, but where a test refuses threads.
using StartThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The stack of every thread the program starts, whatever RLIMIT_STACK says:
// threads take their default stack size from it, and a limit of a few KiB
// leaves a thread less than libpci's load or a spawn needs, where one of
// gigabytes maps that much for each thread.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps its state in each thread's static TLS, which takes
// its room from the stack, and refuses a stack that leaves it too little.
inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;
#else
inline constexpr std::size_t thread_stack_bytes = 256 * 1024;
#endif

// Attributes that give a thread a stack of thread_stack_bytes of the
// system's making, above a guard page (the default guard size is one page).
class ThreadAttributes {
public:
    ThreadAttributes();
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes();

    // None where they could not be made: a thread started without them
    // would take its stack from RLIMIT_STACK again.
    const pthread_attr_t* get() const { return made_ ? &attributes_ : nullptr; }

private:
    pthread_attr_t attributes_;
    bool initialised_ = false;
    bool made_ = false;
};

// Calls `body(context)` on the calling thread or, where RLIMIT_STACK is
// below thread_stack_bytes, on a thread with that stack, and waits for it.
// The main thread's stack is RLIMIT_STACK itself, and the environment with
// the kernel's random gap below it can take most of a small limit before the
// first call. Where that thread is refused, it is called here all the
// same.
void callWithThreadStack(void (*body)(void*), void* context);

// How many CPUs this process may run on (sched_getaffinity). Where the kernel
// cannot say within a cpu_set_t (more CPUs than it holds), that many.
std::size_t allowedCpuCount();

} // namespace sys
