#include "utils/sys.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {
std::unexpected<Error> failErrno() { return fail(errorFromErrno(errno)); }
} // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (dir_) ::closedir(dir_);
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

Dir::~Dir() {
    if (dir_) ::closedir(dir_);
}

int Dir::fd() const { return ::dirfd(dir_); }

Expected<std::optional<DirEntry>> Dir::next() {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            if (errno != 0) return failErrno();
            return std::nullopt;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        return DirEntry{name, entry->d_type};
    }
}

std::optional<DirEntry> DirRecords::next() {
    while (at_ < records_.size()) {
        const auto* record = reinterpret_cast<const struct dirent64*>(records_.data() + at_);
        at_ += record->d_reclen;
        std::string_view name(record->d_name);
        if (name == "." || name == "..") continue;
        return DirEntry{name, record->d_type};
    }
    return std::nullopt;
}

Expected<std::optional<DirEntry>> DirEntries::next() {
    for (;;) {
        if (std::optional<DirEntry> entry = records_.next()) return entry;
        if (done_) return std::nullopt;
        const std::size_t filled = TRY(getdents64(fd_, buffer_));
        records_ = DirRecords(buffer_.first(filled));
        if (filled == 0) done_ = true;
    }
}

Expected<void> checkPath(std::string_view path) {
    if (path.size() >= PATH_MAX) return fail(Error::NameTooLong);
    if (path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
    return {};
}

Expected<Fd> open(const char* path, int flags, unsigned mode) { return openat(AT_FDCWD, path, flags, mode); }

Expected<Fd> openat(int dir_fd, const char* path, int flags, unsigned mode) {
    for (;;) {
        int fd = ::openat(dir_fd, path, flags | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return failErrno();
    }
}

Expected<struct stat> fstat(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failErrno();
    return st;
}

Expected<struct stat> fstatat(int dir_fd, const char* path, int flags) {
    struct stat st {};
    if (::fstatat(dir_fd, path, &st, flags) != 0) return failErrno();
    return st;
}

Expected<std::size_t> read(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failErrno();
    }
}

Expected<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failErrno();
    }
}

Expected<std::size_t> write(int fd, std::span<const char> bytes) {
    for (;;) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failErrno();
    }
}

Expected<void> writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        std::size_t n = TRY(write(fd, bytes));
        bytes = bytes.subspan(n);
    }
    return {};
}

Expected<std::size_t> getdents64(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failErrno();
    }
}

Expected<Dir> opendir(const char* path) { return opendirat(AT_FDCWD, path); }

Expected<Dir> opendirat(int dir_fd, const char* path) {
    Fd fd = TRY(openat(dir_fd, path, O_RDONLY | O_DIRECTORY));
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return failErrno();
    fd.release(); // the stream owns the descriptor now
    return Dir(dir);
}

Expected<void> access(const char* path, int mode) {
    if (::access(path, mode) != 0) return failErrno();
    return {};
}

Expected<void> mkdir(const char* path, unsigned mode) {
    if (::mkdir(path, mode) != 0) return failErrno();
    return {};
}

Expected<void> renameat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path) {
    if (::renameat(old_dir_fd, old_path, new_dir_fd, new_path) != 0) return failErrno();
    return {};
}

Expected<void> unlinkat(int dir_fd, const char* path, int flags) {
    if (::unlinkat(dir_fd, path, flags) != 0) return failErrno();
    return {};
}

Expected<std::string_view> realpath(const char* path, std::span<char, PATH_MAX> buffer) {
    if (!::realpath(path, buffer.data())) return failErrno();
    return std::string_view(buffer.data());
}

Expected<struct utsname> uname() {
    struct utsname uts {};
    if (::uname(&uts) != 0) return fail(Error::UnameFailed);
    return uts;
}

Expected<struct sysinfo> sysinfo() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return fail(Error::SysinfoFailed);
    return info;
}

Expected<struct statvfs> statvfs(const char* path) {
    struct statvfs st {};
    if (::statvfs(path, &st) != 0) return fail(Error::StatvfsFailed);
    return st;
}

ThreadAttributes::ThreadAttributes() {
    initialised_ = ::pthread_attr_init(&attributes_) == 0;
    made_ = initialised_ && ::pthread_attr_setstacksize(&attributes_, thread_stack_bytes) == 0;
}

ThreadAttributes::~ThreadAttributes() {
    if (initialised_) ::pthread_attr_destroy(&attributes_);
}

void callWithThreadStack(void (*body)(void*), void* context) {
    struct rlimit limit {};
    const bool short_stack = ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                             limit.rlim_cur < thread_stack_bytes;
    if (short_stack) {
        struct Call {
            void (*body)(void*);
            void* context;
            static void* run(void* call) {
                const Call& self = *static_cast<const Call*>(call);
                self.body(self.context);
                return nullptr;
            }
        } call{body, context};
        const ThreadAttributes attributes;
        pthread_t thread;
        if (attributes.get() && ::pthread_create(&thread, attributes.get(), &Call::run, &call) == 0) {
            ::pthread_join(thread, nullptr);
            return;
        }
    }
    body(context);
}

std::size_t allowedCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return CPU_SETSIZE;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

Expected<void> mkdirat(int dir_fd, const char* path, unsigned mode) {
    if (::mkdirat(dir_fd, path, mode) != 0) return failErrno();
    return {};
}

Expected<std::string_view> readlinkat(int dir_fd, const char* path, std::span<char> buffer) {
    const ssize_t n = ::readlinkat(dir_fd, path, buffer.data(), buffer.size());
    if (n < 0) return failErrno();
    if (static_cast<std::size_t>(n) >= buffer.size()) return fail(Error::NameTooLong);
    return std::string_view(buffer.data(), static_cast<std::size_t>(n));
}

unsigned geteuid() { return ::geteuid(); }

} // namespace sys
