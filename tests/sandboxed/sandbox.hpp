#pragma once

// Runs build/kestrion on a made-up machine: a forked child enters new
// namespaces, covers the parts of the file system a test cares about with
// fixture files and trees, and runs the program there. Everything it mounts,
// names or configures lives in those namespaces and vanishes with the child.

#include "support/program.hpp"

#include <cstdint>
#include <functional>
#include <sched.h> // the CLONE_NEW* flags for runSandboxed
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The host name every sandbox starts with, so that the header line is known.
inline constexpr std::string_view sandbox_host = "kestrion-test";

// Thrown by a setup step that the machine refuses (no privilege, a kernel
// without the feature); the test is then skipped with this text. Any other
// exception from a setup step is a broken test and fails it.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SandboxResult {
    enum class Outcome { ran, refused, broken };
    Outcome outcome = Outcome::broken;
    std::string message; // why it was refused or broke
    std::string note;    // what the setup handed back
    std::string after;   // what the inspection handed back
    ProgramRun run;
};

using SandboxSetup = std::function<std::string()>;

// Enters new mount and UTS namespaces and `extra_namespaces` (CLONE_NEWNET,
// CLONE_NEWTIME, ...), falling back to a user namespace of its own where the
// process lacks the privilege, makes every mount private, sets the host name
// to `sandbox_host`, runs `setup` and then the program with `options`.
SandboxResult runSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options);
// The same, then `inspect` in those namespaces once the program has ended, to
// look at what it left in the fixture mounts.
SandboxResult runSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options,
                           const SandboxSetup& inspect);

// runSandboxed in two steps, for many sandboxes at once: the child of a
// process with other threads may find the allocator locked by one of them
// for good (ASan's is not released at fork), so every sandbox is started from
// one thread, before any other starts, and collected afterwards.
struct StartedSandbox {
    pid_t pid;
    int report_fd;
};
StartedSandbox startSandboxed(int extra_namespaces, const SandboxSetup& setup, const ProgramOptions& options);
SandboxResult collectSandboxed(StartedSandbox sandbox);

// Setup steps, for use inside `setup` only. Each throws `Refused` when the
// kernel refuses for want of privilege or support, std::runtime_error otherwise.

// One node of a fixture tree, its path relative to the tree's root.
struct TreeNode {
    enum class Kind { file, directory, link };
    Kind kind;
    std::string path;
    std::string content; // a file's bytes, or a link's target
};
namespace node {
TreeNode file(std::string path, std::string content);
TreeNode dir(std::string path);
TreeNode link(std::string path, std::string target);
} // namespace node
using Tree = std::vector<TreeNode>;

// Covers `target` with a fresh tmpfs holding `tree`, parents made as needed.
void mountTree(const std::string& target, const Tree& tree);
// Makes `tree` in the folder `target`, parents made as needed.
void writeTree(const std::string& target, const Tree& tree);
void bindMount(const std::string& source, const std::string& target);
void setHostname(std::string_view name);
// Runs a tool such as ip(8); a failure refuses, naming the tool's complaint,
// since it means a kernel without that kind of interface.
void runTool(const std::vector<std::string>& argv);
// Makes the boot-time clock of the children's time namespace read just past
// `seconds - 1`, so that the uptime a child reads within the next 0.99 s is
// exactly `seconds` (the kernel rounds a part second up).
void setBootTime(std::int64_t seconds);
// A directory's entry names in the order the kernel lists them.
std::vector<std::string> listDirectory(const std::string& path);

// The contents of a fixture file under tests/fixtures/system.
std::string systemFixture(std::string_view name);
std::string systemFixturePath(std::string_view name);
// A folder under tests/fixtures as a tree: its folders and its files' bytes.
Tree fixtureTree(std::string_view folder);
