#include "utils/sys.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sys {

namespace {

std::unexpected<Error> failErrno() { return fail(errorFromErrno(errno)); }

// A call that a signal interrupted is made again: `call` returns a negative
// number and sets errno when it fails.
template <class Call> auto retried(Call call) -> Expected<decltype(call())> {
    for (;;) {
        const auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) return failErrno();
    }
}

// A call that returns 0 on success and -1 with errno set on failure.
Expected<void> checked(int result) {
    if (result != 0) return failErrno();
    return {};
}

// A call that returns 0 on success and the error number on failure.
Expected<void> checkedNumber(int error_number) {
    if (error_number != 0) return fail(errorFromErrno(error_number));
    return {};
}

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

Expected<void> checkPath(std::string_view path) {
    if (path.size() >= PATH_MAX) return fail(Error::NameTooLong);
    if (path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
    return {};
}

Expected<Fd> open(const char* path, int flags, unsigned mode) { return openat(AT_FDCWD, path, flags, mode); }

Expected<Fd> openat(int dir_fd, const char* path, int flags, unsigned mode) {
    return Fd(TRY(retried([&] { return ::openat(dir_fd, path, flags | O_CLOEXEC, mode); })));
}

Expected<struct stat> fstat(int fd) {
    struct stat st {};
    TRY(checked(::fstat(fd, &st)));
    return st;
}

Expected<void> closeRange(unsigned first, unsigned last, unsigned flags) {
    return checked(static_cast<int>(::syscall(SYS_close_range, first, last, flags)));
}

Expected<struct stat> fstatat(int dir_fd, const char* path, int flags) {
    struct stat st {};
    TRY(checked(::fstatat(dir_fd, path, &st, flags)));
    return st;
}

Expected<std::size_t> read(int fd, std::span<char> buffer) {
    return static_cast<std::size_t>(TRY(retried([&] { return ::read(fd, buffer.data(), buffer.size()); })));
}

Expected<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) {
    return static_cast<std::size_t>(
        TRY(retried([&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); })));
}

Expected<std::size_t> write(int fd, std::span<const char> bytes) {
    return static_cast<std::size_t>(TRY(retried([&] { return ::write(fd, bytes.data(), bytes.size()); })));
}

Expected<void> writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        std::size_t n = TRY(write(fd, bytes));
        bytes = bytes.subspan(n);
    }
    return {};
}

Expected<std::size_t> getdents64(int fd, std::span<char> buffer) {
    return static_cast<std::size_t>(TRY(retried([&] { return ::getdents64(fd, buffer.data(), buffer.size()); })));
}

Expected<void> access(const char* path, int mode) { return checked(::access(path, mode)); }

Expected<void> renameat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path) {
    return checked(::renameat(old_dir_fd, old_path, new_dir_fd, new_path));
}

Expected<void> unlinkat(int dir_fd, const char* path, int flags) { return checked(::unlinkat(dir_fd, path, flags)); }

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

Expected<std::uint64_t> effectiveCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    TRY(checked(static_cast<int>(::syscall(SYS_capget, &header, data))));
    return static_cast<std::uint64_t>(data[1].effective) << 32 | data[0].effective;
}

Expected<struct statfs> fstatfs(int fd) {
    struct statfs st {};
    TRY(checked(::fstatfs(fd, &st)));
    return st;
}

Expected<Fd> socket(int domain, int type, int protocol) {
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return failErrno();
    return Fd(fd);
}

Expected<void> ioctl(int fd, unsigned long request, void* argument) { return checked(::ioctl(fd, request, argument)); }

Expected<std::size_t> recv(int fd, std::span<char> buffer, int flags) {
    return static_cast<std::size_t>(TRY(retried([&] { return ::recv(fd, buffer.data(), buffer.size(), flags); })));
}

#if defined(__i386__) || defined(__x86_64__)
Expected<bool> ioperm(unsigned long from, unsigned long count, bool on) {
    if (::ioperm(from, count, on ? 1 : 0) == 0) return true;
    if (errno == EINVAL) return false;
    return failErrno();
}
#endif

Expected<void*> mmap(std::size_t bytes, int protection, int flags) {
    void* mapping = ::mmap(nullptr, bytes, protection, flags, -1, 0);
    if (mapping == MAP_FAILED) return failErrno();
    return mapping;
}

Expected<void> mprotect(void* address, std::size_t bytes, int protection) {
    return checked(::mprotect(address, bytes, protection));
}

Expected<void> munmap(void* address, std::size_t bytes) { return checked(::munmap(address, bytes)); }

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

Expected<long> sysconf(int name) {
    errno = 0;
    const long value = ::sysconf(name);
    if (value == -1 && errno != 0) return failErrno();
    return value;
}

Expected<struct rlimit> getrlimit(int resource) {
    struct rlimit limit {};
    TRY(checked(::getrlimit(static_cast<__rlimit_resource_t>(resource), &limit)));
    return limit;
}

Expected<cpu_set_t> schedGetaffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    TRY(checked(::sched_getaffinity(0, sizeof set, &set)));
    return set;
}

Expected<void> sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    return checked(::sigaction(signal, action, previous));
}

Expected<void> pthreadSigmask(int how, const sigset_t* set, sigset_t* previous) {
    return checkedNumber(::pthread_sigmask(how, set, previous));
}

Expected<void> raise(int signal) { return checked(::raise(signal)); }

Expected<void> onExit(void (*handler)(int status, void* argument), void* argument) {
    return checked(::on_exit(handler, argument));
}

Expected<std::pair<Fd, Fd>> pipe() {
    int fds[2];
    TRY(checked(::pipe2(fds, O_CLOEXEC)));
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

Expected<int> poll(std::span<pollfd> fds, int timeout_ms) {
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready >= 0) return ready;
    if (errno == EINTR) {
        for (pollfd& fd : fds) fd.revents = 0;
        return 0;
    }
    return failErrno();
}

Expected<pid_t> waitpid(pid_t pid, int* status, int options) {
    return retried([&] { return ::waitpid(pid, status, options); });
}

Expected<siginfo_t> waitid(idtype_t type, id_t id, int options) {
    siginfo_t info{};
    TRY(retried([&] { return ::waitid(type, id, &info, options); }));
    return info;
}

Expected<void> kill(pid_t pid, int signal) { return checked(::kill(pid, signal)); }

Expected<void> setpgid(pid_t pid, pid_t group) { return checked(::setpgid(pid, group)); }

// Through syscall(): the first <sys/pidfd.h> of Debian 12's glibc declares
// pidfd_open without C linkage, and the cross toolchains still ship that
// header.
Expected<Fd> pidfdOpen(pid_t pid) {
    return Fd(TRY(retried([&] { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); })));
}

timespec clockGettime(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

pid_t getpid() { return ::getpid(); }

Expected<pid_t> posixSpawnp(const char* const* argv, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes) {
    pid_t pid = 0;
    TRY(checkedNumber(::posix_spawnp(&pid, argv[0], actions, attributes, const_cast<char* const*>(argv), environ)));
    return pid;
}

void pauseForever() {
    for (;;) ::pause();
}

void exitNow(int status) { ::_exit(status); }

Expected<void> gethostname(std::span<char> buffer) { return checked(::gethostname(buffer.data(), buffer.size())); }

Expected<struct winsize> terminalSize(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == -1) return fail(Error::IoctlFailed);
    return size;
}

Expected<struct ifaddrs*> getifaddrs() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(Error::GetifaddrsFailed);
    return list;
}

Expected<void> mkdirat(int dir_fd, const char* path, unsigned mode) { return checked(::mkdirat(dir_fd, path, mode)); }

Expected<std::string_view> readlinkat(int dir_fd, const char* path, std::span<char> buffer) {
    const ssize_t n = ::readlinkat(dir_fd, path, buffer.data(), buffer.size());
    if (n < 0) return failErrno();
    if (static_cast<std::size_t>(n) >= buffer.size()) return fail(Error::NameTooLong);
    return std::string_view(buffer.data(), static_cast<std::size_t>(n));
}

unsigned geteuid() { return ::geteuid(); }
unsigned getuid() { return ::getuid(); }

Expected<std::optional<std::string_view>> homeOfUser(unsigned uid, std::span<char> buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found); error != 0)
        return fail(errorFromErrno(error));
    if (!found) return std::optional<std::string_view>();
    return std::optional<std::string_view>(found->pw_dir);
}
unsigned getegid() { return ::getegid(); }
Expected<void> fchmod(int fd, unsigned mode) { return checked(::fchmod(fd, mode)); }

} // namespace sys
