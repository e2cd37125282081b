// Text that a container image, a network namespace or the environment
// controls reaches the terminal with its control characters shown as "?":
// the host name, os-release's name, TERM_PROGRAM, the shell's banner and an
// interface name, each carrying OSC 52 (write the clipboard) ended by BEL, a
// CSI in its C1 form and DEL; and os-release's name carrying bytes of no
// well-formed UTF-8, a raw 8-bit CSI among them.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

// 12 bytes: short enough for an interface name.
const std::string hostile = "\x1b]52;c;x\x07\xc2\x9b\x7f";
const std::string shown = "?]52;c;x???";

struct ControlBytesCase {
    const char* what;
    int namespaces;
    std::function<void(const TempDir& home)> setup; // in the sandbox
    std::map<std::string, std::string> env;
    std::vector<ModuleChoice> modules;
    std::vector<std::string> lines;
    std::string host = std::string(sandbox_host);
};

TEST(SandboxedControlBytes, SystemTextShowsItsControlCharactersAsQuestionMarks) {
    TempDir tools;
    const std::string shell =
        tools.write("bin/hostile-sh", "#!/bin/sh\nprintf 'hsh %s 1.0\\n' '" + hostile + "'\n", 0755);
    const std::string os_release = tools.write("os-release", "NAME=x\nPRETTY_NAME=\"Debian " + hostile + "\"\n");
    const std::string malformed_os_release =
        tools.write("malformed-os-release", "PRETTY_NAME=\"Debian \x9b" "2J \xff \xc0\x9b" "2J \xed\xa0\x80 caf\xc3\xa9\"\n");
    const ControlBytesCase cases[] = {
        {"a host name set in the UTS namespace",
         0,
         [](const TempDir&) { setHostname("h" + hostile); },
         {},
         {{"custom", "kestrion"}},
         {customLine("kestrion")},
         "h" + shown},
        {"the image's os-release",
         0,
         [&](const TempDir&) { bindMount(os_release, "/etc/os-release"); },
         {},
         {{"os", "OS"}},
         {plainLine("OS", "Debian " + shown)}},
        // To a terminal not in UTF-8 mode, a raw 0x9B is CSI.
        {"bytes of no well-formed UTF-8 in the image's os-release",
         0,
         [&](const TempDir&) { bindMount(malformed_os_release, "/etc/os-release"); },
         {},
         {{"os", "OS"}},
         {plainLine("OS", "Debian ?2J ? ??2J ??? caf\xc3\xa9")}},
        {"TERM_PROGRAM",
         0,
         [](const TempDir&) {},
         {{"TERM_PROGRAM", "term" + hostile}},
         {{"terminal", "Terminal"}},
         {plainLine("Terminal", "term" + shown)}},
        {"the shell's banner",
         0,
         [](const TempDir&) {},
         {{"SHELL", shell}},
         {{"shell", "Shell"}},
         {plainLine("Shell", "hsh " + shown + " 1.0")}},
        {"an interface name",
         CLONE_NEWNET,
         [](const TempDir&) {
             runTool({"ip", "link", "add", hostile, "type", "veth", "peer", "name", "peer0"});
             runTool({"ip", "addr", "add", "10.0.0.5/8", "dev", hostile});
         },
         {},
         {{"net", "Local IP"}},
         {qualifiedLine("Local IP", shown, "10.0.0.5")}},
    };
    for (const ControlBytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        writeConfig(home, c.modules);
        ProgramOptions options = sandboxOptions(home);
        for (const auto& [name, value] : c.env) options.env[name] = value;
        const SandboxResult result = runSandboxed(
            c.namespaces,
            [&] {
                c.setup(home);
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen(c.lines, c.host));
    }
}

} // namespace
