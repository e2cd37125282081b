/*
 * Runs a program in a forked child that has its own mount and UTS namespaces, so that fixtures can
 * cover parts of the real system without changing it. The child enters the namespaces, calls the
 * setup callback, runs the program, calls an optional inspect callback, and sends the whole result
 * back through a pipe as length-prefixed text. The parent reads that text to its end, reaps the
 * child and decodes it. Functions that mount, set the hostname or set the boot time act on the
 * calling process, so they belong inside the setup callback. Refused marks what the system does
 * not allow or lacks, as opposed to a broken test.
 */
#include "sandboxed/sandbox.hpp"

#include "support/read_all.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// These errors mean that permission or kernel support is lacking, so failWithErrno turns them into
// Refused and any other into a plain runtime_error.
bool refusal(int error) { return error == EPERM || error == EACCES || error == ENOSYS || error == EOPNOTSUPP; }

[[noreturn]] void failWithErrno(const std::string& what) {
    // Read errno first, since building the text below may change it.
    const int error = errno;
    const std::string text = what + ": " + std::strerror(error);
    if (refusal(error)) throw Refused(text);
    throw std::runtime_error(text);
}

// The file must already exist, as there is no O_CREAT. The content goes out in one write call
// because the kernel takes a uid_map or gid_map only in a single write.
void writeSmallFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) failWithErrno("open " + path);
    const ssize_t written = ::write(fd, content.data(), content.size());
    // close may overwrite errno, so it is kept here and put back for failWithErrno.
    const int error = errno;
    ::close(fd);
    errno = error;
    if (written != static_cast<ssize_t>(content.size())) failWithErrno("write " + path);
}

std::string fixtureBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::ostringstream out;
    // For an empty file this sets the fail bit on out, but str() still gives the empty string, so
    // an empty fixture is not an error.
    out << in.rdbuf();
    return out.str();
}

// CLONE_NEWNS | CLONE_NEWUTS gives "mount, uts". Flags that are not in the table are left out of
// the text.
std::string describeNamespaces(int flags) {
    std::string names;
    const std::pair<int, const char*> known[] = {{CLONE_NEWNS, "mount"},  {CLONE_NEWUTS, "uts"}, {CLONE_NEWNET, "net"},
                                                 {CLONE_NEWTIME, "time"}, {CLONE_NEWPID, "pid"}, {CLONE_NEWIPC, "ipc"}};
    for (const auto& [flag, name] : known)
        if (flags & flag) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

// In a chroot (as pbuilder builds packages, as root) "/" is a directory, not
// a mount, and the mount that holds it cannot be named from inside to be made
// private. Binding "/" onto itself first does not help: the process's root
// stays beneath the new mount, and that mount, like any other made before the
// tree is private, may propagate to the system outside the chroot and stay
// there. So the sandbox refuses there, and says why.
void makeMountsPrivate() {
    // A new mount namespace starts with copies of the old mounts, and shared ones still pass mount
    // events on. MS_REC makes the whole tree private, which has to happen before the first fixture
    // mount.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return;
    const int error = errno;
    struct statx root {};
    // EINVAL alone does not prove a chroot. The mask tells whether this kernel reports the
    // mount-root attribute at all; without it the general error below is used.
    if (error == EINVAL && ::statx(AT_FDCWD, "/", 0, 0, &root) == 0 &&
        (root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(root.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        throw Refused("making mounts private: / is not a mount point (a chroot), and mounts made there could "
                      "reach the system outside it");
    // statx may have changed errno, so the error from mount is restored.
    errno = error;
    failWithErrno("making mounts private");
}

// Without the privilege to make namespaces, a user namespace of the test's
// own, where it is root, gives it that privilege, for mounts and interfaces
// that only it sees.
void enterNamespaces(int flags) {
    // A new time or pid namespace takes in only children started after this call, not the caller.
    // In a pid namespace the first such child is pid 1, and once it ends no further process can
    // start there.
    if (::unshare(flags) == 0) return;
    const int error = errno;
    // The ids are read before the user namespace exists, because inside it they show as the
    // overflow ids until the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (error == EPERM && ::unshare(flags | CLONE_NEWUSER) == 0) {
        // Without privilege outside, the kernel accepts a gid_map only after setgroups is denied,
        // so this line must stay ahead of the gid_map write.
        writeSmallFile("/proc/self/setgroups", "deny");
        // For uid 1000 this writes "0 1000 1": root inside stands for 1000 outside, for a range of
        // one id.
        writeSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        return;
    }
    // The message gives the error from the first unshare, even when the second attempt failed too.
    throw Refused("namespaces refused (" + describeNamespaces(flags) + "): " + std::strerror(error));
}

void makeParents(const std::string& path) {
    // The search starts at 1 so that the leading slash does not yield an empty parent. "/etc/a/b"
    // makes "/etc" and "/etc/a" and leaves "b" to the caller.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) failWithErrno("mkdir " + parent);
    }
}

// Parents are made on demand, so a tree need not list them. An existing directory is accepted and
// an existing file is overwritten, but a link fails if its path is taken.
void createNode(const std::string& root, const TreeNode& node) {
    const std::string path = root + "/" + node.path;
    makeParents(path);
    switch (node.kind) {
    case TreeNode::Kind::directory:
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) failWithErrno("mkdir " + path);
        return;
    case TreeNode::Kind::link:
        if (::symlink(node.content.c_str(), path.c_str()) != 0) failWithErrno("symlink " + path);
        return;
    case TreeNode::Kind::file: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) failWithErrno("create " + path);
        const ssize_t written = ::write(fd, node.content.data(), node.content.size());
        ::close(fd);
        if (written != static_cast<ssize_t>(node.content.size())) failWithErrno("write " + path);
        return;
    }
    }
}

// A fixture mount that hides the program or its home would make every
// comparison fail for a reason that has nothing to do with the program.
void requireVisible(const ProgramOptions& options) {
    // access does not search PATH, so binary must be a path and not a bare command name.
    if (::access(options.binary.c_str(), X_OK) != 0)
        throw std::runtime_error("a fixture mount hides the program " + options.binary);
    const auto home = options.env.find("HOME");
    // A relative HOME names no fixed folder, so a mount cannot hide it.
    if (home != options.env.end() && home->second.starts_with('/') && ::access(home->second.c_str(), F_OK) != 0)
        throw std::runtime_error("a fixture mount hides HOME " + home->second);
}

// Writes "hello" as "5:hello". The length in front lets a field hold colons, newlines or zero
// bytes without escaping.
void appendField(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// Takes one field off the front and moves the view past it: "2:ab1:c" returns "ab" and leaves
// "1:c".
std::string takeField(std::string_view& in) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("truncated report from the sandbox");
    const std::size_t length = std::stoul(std::string(in.substr(0, colon)));
    if (in.size() < colon + 1 + length) throw std::runtime_error("truncated report from the sandbox");
    std::string field(in.substr(colon + 1, length));
    in.remove_prefix(colon + 1 + length);
    return field;
}

// The order of the fields is the format. decode reads them in the same order, so a new field has
// to be added to both at the same place.
std::string encode(const SandboxResult& result) {
    std::string out;
    appendField(out, std::to_string(static_cast<int>(result.outcome)));
    appendField(out, result.message);
    appendField(out, result.note);
    appendField(out, result.after);
    appendField(out, result.run.out);
    appendField(out, result.run.err);
    appendField(out, std::to_string(result.run.exit_status));
    appendField(out, std::to_string(result.run.signal));
    return out;
}

SandboxResult decode(std::string_view in) {
    SandboxResult result;
    result.outcome = static_cast<SandboxResult::Outcome>(std::stoi(takeField(in)));
    result.message = takeField(in);
    result.note = takeField(in);
    result.after = takeField(in);
    result.run.out = takeField(in);
    result.run.err = takeField(in);
    result.run.exit_status = std::stoi(takeField(in));
    result.run.signal = std::stoi(takeField(in));
    return result;
}

// The outcome becomes ran only after the last step. If a step throws, the fields filled so far are
// still sent, such as the note when requireVisible fails. It leaves through _exit, so the exit
// handlers and stdio buffers copied from the parent are not run or flushed a second time.
[[noreturn]] void sandboxChild(int report_fd, int flags, const SandboxSetup& setup, const ProgramOptions& options,
                               const SandboxSetup& inspect) {
    SandboxResult result;
    try {
        enterNamespaces(flags);
        makeMountsPrivate();
        setHostname(sandbox_host);
        result.note = setup();
        // Checked after setup, since it is the mounts made there that could hide the program.
        requireVisible(options);
        result.run = runProgram(options);
        // Must run here in the child, because the fixture mounts are not visible to the parent.
        if (inspect) result.after = inspect();
        result.outcome = SandboxResult::Outcome::ran;
    } catch (const Refused& refused) {
        result.outcome = SandboxResult::Outcome::refused;
        result.message = refused.what();
    } catch (const std::exception& broken) {
        result.outcome = SandboxResult::Outcome::broken;
        result.message = broken.what();
    }
    const std::string report = encode(result);
    bool written = true;
    // A pipe may take only part of a long report, so the loop goes on from where the last write
    // stopped and retries after a signal. Any other failure makes the exit status 1, and the
    // parent then drops the partial report.
    for (std::size_t at = 0; written && at < report.size();) {
        const ssize_t n = ::write(report_fd, report.data() + at, report.size() - at);
        written = n > 0 || (n < 0 && errno == EINTR);
        if (n > 0) at += static_cast<std::size_t>(n);
    }
    ::_exit(written ? 0 : 1);
}

} // namespace

SandboxResult runSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options) {
    return runSandboxed(extra_namespaces, setup, options, {});
}

namespace {

StartedSandbox startSandbox(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options,
                            const SandboxSetup& inspect) {
    int fds[2];
    // O_CLOEXEC keeps the pipe out of the programs the child starts; one that outlived the child
    // could otherwise hold the write end open and keep the parent reading.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The callbacks run in the copy made here, so variables they change keep their old values in
    // the parent. Only what is in the SandboxResult comes back.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        sandboxChild(fds[1], CLONE_NEWNS | CLONE_NEWUTS | extra_namespaces, setup, options, inspect);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so the report ends when the child does. The caller now
    // owns the pid and the descriptor and hands both to collectSandboxed once.
    return {pid, fds[0]};
}

} // namespace

StartedSandbox startSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options) {
    return startSandbox(extra_namespaces, setup, options, {});
}

SandboxResult collectSandboxed(StartedSandbox sandbox) {
    // Read before waiting: a report larger than the pipe's buffer would block the child in write
    // while the parent waited for it to exit.
    std::string report = readUntilEnd(sandbox.report_fd);
    ::close(sandbox.report_fd);
    int status = 0;
    while (::waitpid(sandbox.pid, &status, 0) < 0 && errno == EINTR) {
    }
    SandboxResult result;
    // A signal, a nonzero exit or an empty report means there is nothing complete to decode.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
        result.message = "the sandbox child died";
        return result;
    }
    return decode(report);
}

SandboxResult runSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options,
                           const SandboxSetup& inspect) {
    return collectSandboxed(startSandbox(extra_namespaces, setup, options, inspect));
}

namespace node {
TreeNode file(std::string path, std::string content) {
    return {TreeNode::Kind::file, std::move(path), std::move(content)};
}
TreeNode dir(std::string path) { return {TreeNode::Kind::directory, std::move(path), {}}; }
TreeNode link(std::string path, std::string target) {
    return {TreeNode::Kind::link, std::move(path), std::move(target)};
}
} // namespace node

// The target must exist. The new tmpfs hides everything below it, so only the given tree is seen
// there.
void mountTree(const std::string& target, const Tree& tree) {
    if (::mount("kestrion-fixture", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        failWithErrno("mounting a tmpfs over " + target);
    writeTree(target, tree);
}

// Mounts nothing itself: the nodes go into whatever is at target, which is the real file system
// unless a fixture mount covers it.
void writeTree(const std::string& target, const Tree& tree) {
    for (const TreeNode& node : tree) createNode(target, node);
}

// The target must exist and be a directory or a file as the source is. MS_REC brings along the
// mounts beneath the source.
void bindMount(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        failWithErrno("binding " + source + " over " + target);
}

void setHostname(std::string_view name) {
    if (::sethostname(name.data(), name.size()) != 0) failWithErrno("sethostname");
}

// argv must hold at least the program's name. Output is used only for the error text and dropped
// on success. A tool that is missing or fails counts as Refused, not as a broken test.
void runTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 do not inherit O_CLOEXEC, so they survive exec while the original
    // descriptors close. Sharing one pipe puts both streams in the error text.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    if (rc != 0) {
        ::close(fds[0]);
        throw Refused(command + ": cannot run: " + std::strerror(rc));
    }
    std::string output = readUntilEnd(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Refused(command + ": " + output);
}

// Call this before any child is started in the new time namespace, for instance by runTool: the
// kernel takes no offsets once a process has entered it. The caller's own clock does not change.
void setBootTime(std::int64_t seconds) {
    constexpr std::int64_t nanos_per_second = 1'000'000'000;
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) failWithErrno("clock_gettime");
    // For seconds = 100 the target is 99.001 s, so the clock reaches 100 s 999 ms after the
    // reading above.
    const std::int64_t wanted = (seconds - 1) * nanos_per_second + 1'000'000;
    const std::int64_t offset = wanted - (static_cast<std::int64_t>(now.tv_sec) * nanos_per_second + now.tv_nsec);
    std::int64_t offset_seconds = offset / nanos_per_second;
    std::int64_t offset_nanos = offset % nanos_per_second;
    // With now at 250.5 s and a target of 99.001 s the offset is -151.499 s. Division truncates
    // toward zero, giving -151 s and -499000000 ns, which becomes -152 s and 501000000 ns.
    if (offset_nanos < 0) { // the kernel wants the part second in [0, 1 s)
        offset_nanos += nanos_per_second;
        offset_seconds -= 1;
    }
    const int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // refusal does not cover ENOENT, so a kernel without this file is turned into Refused
        // here.
        if (errno == ENOENT) throw Refused("this kernel has no time namespaces");
        failWithErrno("open /proc/self/timens_offsets");
    }
    const std::string line = "boottime " + std::to_string(offset_seconds) + " " + std::to_string(offset_nanos) + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    if (written != static_cast<ssize_t>(line.size())) failWithErrno("setting the boot time offset");
}

// Names come in the order readdir gives them, which is not sorted. Hidden files are included.
std::vector<std::string> listDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) failWithErrno("opendir " + path);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string systemFixturePath(std::string_view name) {
    return std::string(KESTRION_FIXTURES) + "/system/" + std::string(name);
}

std::string systemFixture(std::string_view name) { return fixtureBytes(systemFixturePath(name)); }

// Yields only directories and files: is_directory and the file read follow links, so a link to a
// file turns into a copy of its content. File modes are not carried over.
Tree fixtureTree(std::string_view folder) {
    const std::filesystem::path root = std::filesystem::path(KESTRION_FIXTURES) / folder;
    if (!std::filesystem::is_directory(root)) throw std::runtime_error("missing fixture " + root.string());
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.push_back(entry.path());
    // Parents before their children, and the same tree from every listing order.
    std::sort(paths.begin(), paths.end());
    Tree tree;
    for (const std::filesystem::path& path : paths) {
        // Paths are kept relative to the folder, such as "etc/hostname", so the tree can be
        // written under any target.
        std::string relative = path.lexically_relative(root).string();
        if (std::filesystem::is_directory(path))
            tree.push_back(node::dir(std::move(relative)));
        else
            tree.push_back(node::file(std::move(relative), fixtureBytes(path.string())));
    }
    return tree;
}
