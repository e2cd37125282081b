#pragma once

// One thin wrapper per system call the program uses: each returns Expected,
// with errno (or the error number the call returns) turned into its Error,
// so call sites stay one TRY line. The few that cannot fail (pageSize,
// clockGettime, getpid, geteuid, and the two that never return) give their
// value as it is, and say so.

#include "utils/error.hpp"

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ifaddrs.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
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

// Paths handed to the kernel must be NUL-terminated and shorter than PATH_MAX.
Expected<void> checkPath(std::string_view path);

Expected<Fd> open(const char* path, int flags, unsigned mode = 0);
Expected<Fd> openat(int dir_fd, const char* path, int flags, unsigned mode = 0);
Expected<struct stat> fstat(int fd);
// Closes descriptors `first` to `last`; with CLOSE_RANGE_UNSHARE in `flags`,
// in a copy of the descriptor table made the calling thread's own first.
Expected<void> closeRange(unsigned first, unsigned last, unsigned flags);
Expected<struct stat> fstatat(int dir_fd, const char* path, int flags);
Expected<std::size_t> read(int fd, std::span<char> buffer);
Expected<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset);
Expected<std::size_t> write(int fd, std::span<const char> bytes);
Expected<void> writeAll(int fd, std::span<const char> bytes);
// One getdents64 call: the bytes of whole records written, 0 at the end.
Expected<std::size_t> getdents64(int fd, std::span<char> buffer);
Expected<void> access(const char* path, int mode);
Expected<void> renameat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path);
Expected<void> unlinkat(int dir_fd, const char* path, int flags);
// The canonical absolute path, written into `buffer`.
Expected<std::string_view> realpath(const char* path, std::span<char, PATH_MAX> buffer);

Expected<struct utsname> uname();
Expected<struct sysinfo> sysinfo();
Expected<struct statvfs> statvfs(const char* path);
Expected<struct statfs> fstatfs(int fd);
// The calling thread's effective capabilities, one bit each (CAP_* numbers).
Expected<std::uint64_t> effectiveCapabilities();
Expected<Fd> socket(int domain, int type, int protocol);
Expected<void> ioctl(int fd, unsigned long request, void* argument);
// One datagram's bytes into `buffer`; with MSG_TRUNC in `flags`, the
// datagram's whole length, which is more than the buffer where it was cut.
Expected<std::size_t> recv(int fd, std::span<char> buffer, int flags);
#if defined(__i386__) || defined(__x86_64__)
// Grants or gives back the I/O ports [from, from + count): true where done.
// EINVAL, from a kernel that cannot grant these ports at all, is false rather
// than an error, because a caller must treat it differently from a refusal.
Expected<bool> ioperm(unsigned long from, unsigned long count, bool on);
#endif

// Anonymous private memory of `bytes`, for a thread's stack.
Expected<void*> mmap(std::size_t bytes, int protection, int flags);
Expected<void> mprotect(void* address, std::size_t bytes, int protection);
Expected<void> munmap(void* address, std::size_t bytes);
// Cannot fail.
std::size_t pageSize();
// -1 where sysconf(3) calls the value indeterminate or unlimited.
Expected<long> sysconf(int name);
Expected<struct rlimit> getrlimit(int resource);
// The CPUs this process may run on.
Expected<cpu_set_t> schedGetaffinity();

Expected<void> sigaction(int signal, const struct sigaction* action, struct sigaction* previous = nullptr);
// The calling thread's signal mask.
Expected<void> pthreadSigmask(int how, const sigset_t* set, sigset_t* previous = nullptr);
// Safe in a signal handler.
Expected<void> raise(int signal);
// `handler` runs at exit() with its status, before the static destructors
// registered earlier.
Expected<void> onExit(void (*handler)(int status, void* argument), void* argument);
// Both ends close on exec.
Expected<std::pair<Fd, Fd>> pipe(); // read end, write end
// How many descriptors are ready. A wait a signal interrupted ends with none
// ready, so that the caller looks again with its time left counted afresh.
Expected<int> poll(std::span<pollfd> fds, int timeout_ms);
Expected<pid_t> waitpid(pid_t pid, int* status, int options);
Expected<siginfo_t> waitid(idtype_t type, id_t id, int options);
// Safe in a signal handler.
Expected<void> kill(pid_t pid, int signal);
Expected<void> setpgid(pid_t pid, pid_t group);
// A descriptor that becomes readable when the process ends.
Expected<Fd> pidfdOpen(pid_t pid);
// Cannot fail, for a clock the system has.
timespec clockGettime(clockid_t clock);
// Cannot fail.
pid_t getpid();
// argv[0] looked up on PATH, with the environment of this process.
Expected<pid_t> posixSpawnp(const char* const* argv, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes);
// Waits for a signal that ends the process.
[[noreturn]] void pauseForever();
// Ends the process at once: no exit handler, no static destructor.
[[noreturn]] void exitNow(int status);
Expected<void> gethostname(std::span<char> buffer);
// The size of the terminal on `fd` (TIOCGWINSZ); IoctlFailed where `fd` is not
// a terminal.
Expected<struct winsize> terminalSize(int fd);
// The list to be released with freeifaddrs.
Expected<struct ifaddrs*> getifaddrs();

// Walking a folder chain one component at a time, without following links
// the kernel would not: the folder made or read through the descriptor of
// the one above it.
Expected<void> mkdirat(int dir_fd, const char* path, unsigned mode);
// The link's target, written into `buffer`; NameTooLong where it fills it.
Expected<std::string_view> readlinkat(int dir_fd, const char* path, std::span<char> buffer);

// Cannot fail.
unsigned geteuid();
// Cannot fail.
unsigned getuid();
// The home folder that the password database gives the user `uid`, its
// record written into `buffer`; none where the user has no entry there.
Expected<std::optional<std::string_view>> homeOfUser(unsigned uid, std::span<char> buffer);
// Who a cache file and the folders on its way must belong to.
unsigned getegid();
Expected<void> fchmod(int fd, unsigned mode);

} // namespace sys
