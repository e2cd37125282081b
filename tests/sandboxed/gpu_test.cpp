// The Gpu lines from the real libpci, scanning a fixture sysfs PCI tree
// mounted over /sys/bus/pci, with names from the system's PCI ID database.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"
#include "support/capabilities.hpp"
#include "support/libpci_oracle.hpp"
#include "support/scoped_env.hpp"
#include "linux/hardware/gpu.hpp"
#include "linux/hardware/libpci.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory_resource>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

namespace {

const std::string pci_ids = libpciIdsFile();

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// A vendor's name and one of its device's names as the database spells them,
// empty where it has none.
struct DatabaseNames {
    std::string vendor;
    std::string device;
};

DatabaseNames lookUp(unsigned vendor, unsigned device) {
    std::ifstream in(pci_ids);
    DatabaseNames names;
    const std::string vendor_prefix = hex(vendor, 4) + "  ";
    const std::string device_prefix = "\t" + hex(device, 4) + "  ";
    bool in_vendor = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            if (in_vendor) break;
            in_vendor = line.starts_with(vendor_prefix);
            if (in_vendor) names.vendor = line.substr(vendor_prefix.size());
        } else if (in_vendor && line.starts_with(device_prefix)) {
            names.device = line.substr(device_prefix.size());
        }
    }
    return names;
}

struct PciDevice {
    std::string slot;
    unsigned vendor;
    unsigned device;
    unsigned device_class;              // base class, subclass, programming interface
    const char* shown_vendor = nullptr; // none: not a display controller, no line
};

// What the kernel's sysfs gives for each device, as far as libpci reads it.
Tree pciTree(const std::vector<PciDevice>& devices) {
    Tree tree = {node::dir("devices"), node::dir("drivers")};
    for (const PciDevice& d : devices) {
        const std::string folder = "devices/" + d.slot + "/";
        tree.push_back(node::file(folder + "vendor", "0x" + hex(d.vendor, 4) + "\n"));
        tree.push_back(node::file(folder + "device", "0x" + hex(d.device, 4) + "\n"));
        tree.push_back(node::file(folder + "class", "0x" + hex(d.device_class, 6) + "\n"));
    }
    return tree;
}

const PciDevice host_bridge = {"0000:00:00.0", 0x8086, 0x3ec2, 0x060000};
const PciDevice sata = {"0000:00:17.0", 0x8086, 0xa282, 0x010601};
const PciDevice hd_audio = {"0000:01:00.1", 0x10de, 0x228b, 0x040300};

// What the real libpci names as its display controllers with its defaults,
// on the machine the caller sees, in its list order: one name per line.
std::string libpciGpuNames() {
    pci_access* access = pci_alloc();
    pci_init(access);
    pci_scan_bus(access);
    std::string names;
    for (pci_dev* device = access->devices; device; device = device->next) {
        pci_fill_info(device, PCI_FILL_IDENT | PCI_FILL_CLASS);
        if ((device->device_class >> 8) != 0x03) continue;
        std::array<char, 256> buffer;
        names += pci_lookup_name(access, buffer.data(), static_cast<int>(buffer.size()),
                                 PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, device->vendor_id, device->device_id);
        names += "\n";
    }
    pci_cleanup(access);
    return names;
}

const std::string libpci_marker = "-- libpci --\n";

// The Gpu lines a run shows for libpci's names, one per line.
std::vector<std::string> gpuLines(const std::string& names) {
    std::vector<std::string> lines;
    std::pmr::monotonic_buffer_resource memory;
    for (std::size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(plainLine("Gpu", std::string(parseGpuName(&memory, names.substr(at, end - at)))));
    if (lines.empty()) lines.push_back(plainLine("Gpu", "Unknown"));
    return lines;
}

struct GpuCase {
    const char* what;
    std::vector<PciDevice> devices;
};

TEST(SandboxedGpu, OneLinePerDisplayControllerInTheLibrarysOrder) {
    ASSERT_TRUE(std::ifstream(pci_ids)) << "no PCI ID database at " << pci_ids;
    // The database must still spell the vendors as the program shortens them.
    EXPECT_EQ(lookUp(0x1002, 0x73bf).vendor, "Advanced Micro Devices, Inc. [AMD/ATI]");
    EXPECT_EQ(lookUp(0x8086, 0x3e92).vendor, "Intel Corporation");
    EXPECT_EQ(lookUp(0x10de, 0x2484).vendor, "NVIDIA Corporation");

    const GpuCase cases[] = {
        {"one VGA controller among other devices",
         {host_bridge, {"0000:00:02.0", 0x8086, 0x3e92, 0x030000, "Intel"}, sata}},
        {"a VGA and a 3D controller",
         {host_bridge,
          {"0000:01:00.0", 0x10de, 0x2484, 0x030200, "NVIDIA"},
          hd_audio,
          {"0000:03:00.0", 0x1002, 0x73bf, 0x030000, "AMD"}}},
        {"another vendor's other display controller stays whole",
         {host_bridge, {"0000:00:01.0", 0x1af4, 0x1050, 0x038000, "Red Hat, Inc."}}},
        {"no display controller", {host_bridge, sata, hd_audio}},
        {"no devices", {}},
    };
    TempDir home;
    writeConfig(home, {{"gpu", "Gpu"}});
    for (const GpuCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/sys/bus/pci", pciTree(c.devices));
                std::string listing;
                for (const std::string& name : listDirectory("/sys/bus/pci/devices")) listing += name + "\n";
                return listing + libpci_marker + libpciGpuNames();
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        const std::size_t marker = result.note.find(libpci_marker);
        ASSERT_NE(marker, std::string::npos) << result.note;
        const std::string libpci_names = result.note.substr(marker + libpci_marker.size());

        // libpci puts each device it reads at the head of its list, so its
        // order is the reverse of the directory's.
        std::vector<std::string> slots;
        for (std::size_t at = 0, end; (end = result.note.find('\n', at)) < marker; at = end + 1)
            slots.push_back(result.note.substr(at, end - at));
        std::reverse(slots.begin(), slots.end());
        std::vector<std::string> lines;
        for (const std::string& slot : slots) {
            for (const PciDevice& d : c.devices) {
                if (d.slot != slot || !d.shown_vendor) continue;
                const DatabaseNames names = lookUp(d.vendor, d.device);
                ASSERT_FALSE(names.device.empty()) << hex(d.vendor, 4) << ":" << hex(d.device, 4);
                lines.push_back(plainLine("Gpu", std::string(d.shown_vendor) + " " + names.device));
            }
        }
        if (lines.empty()) lines.push_back(plainLine("Gpu", "Unknown"));
        expectRun(result.run, screen(lines));
        // And libpci's own answer on the same bus gives the same lines.
        EXPECT_EQ(gpuLines(libpci_names), lines);
    }
}

// The display controller of the fixture bus that the bench runs on too, read
// from the files that make it.
const PciDevice& nvidiaVga() {
    static const PciDevice device = [] {
        const std::string slot = "0000:01:00.0";
        const Tree bus = fixtureTree("pci/display-bus");
        const auto number = [&](const std::string& name) {
            const std::string path = "devices/" + slot + "/" + name;
            const auto file = std::find_if(bus.begin(), bus.end(), [&](const TreeNode& n) { return n.path == path; });
            if (file == bus.end()) throw std::runtime_error("no " + path + " in the fixture bus");
            return static_cast<unsigned>(std::stoul(file->content, nullptr, 16));
        };
        return PciDevice{slot, number("vendor"), number("device"), number("class")};
    }();
    return device;
}

// libpci opens its database without O_NONBLOCK and reads it to its end: a
// FIFO there would hold the run forever, and a device such as /dev/zero
// would feed it bytes that never end. No name can be read safely from
// either, so the name is "Unknown".
TEST(SandboxedGpu, ADatabaseThatIsAFifoOrADeviceGivesUnknown) {
    TempDir home;
    writeConfig(home, {{"gpu", "Gpu"}});
    const std::string fifo = home.at("pci.ids");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ProgramOptions options = sandboxOptions(home);
    options.time_limit = std::chrono::seconds(12);
    for (const std::string& database : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(database);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/sys/bus/pci", pciTree({nvidiaVga()}));
                bindMount(database, pci_ids);
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({plainLine("Gpu", "Unknown")}));
    }
}

// A bus that is not the kernel's sysfs (a container's bind mount, a fixture)
// may hold a FIFO where a device's file should be: libpci's open of it would
// wait forever, so the library is not asked.
TEST(SandboxedGpu, ADevicesFileThatIsAFifoGivesUnknown) {
    TempDir home;
    writeConfig(home, {{"gpu", "Gpu"}});
    ProgramOptions options = sandboxOptions(home);
    options.time_limit = std::chrono::seconds(12);
    for (const char* file : {"class", "vendor"}) {
        SCOPED_TRACE(file);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/sys/bus/pci", pciTree({host_bridge, nvidiaVga()}));
                const std::string path = "/sys/bus/pci/devices/" + nvidiaVga().slot + "/" + file;
                if (::unlink(path.c_str()) != 0 || ::mkfifo(path.c_str(), 0644) != 0)
                    throw std::runtime_error("cannot make the FIFO " + path);
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({plainLine("Gpu", "Unknown")}));
    }
}

// The file this libpci keeps its cache of network lookups in, for a user
// whose home is `home`, where XDG_CACHE_HOME is `xdg_cache_home`:
// ~/.pciids-cache in pciutils 3.9 (Debian 12), $XDG_CACHE_HOME/pci-ids in
// 3.13 (Debian 13). libpci takes the name when the access is made.
std::string libpciCacheFile(const std::string& home, const std::string& xdg_cache_home) {
    const ScopedEnv xdg("XDG_CACHE_HOME", xdg_cache_home);
    pci_access* access = pci_alloc();
    char key[] = "net.cache_name";
    const std::string name = pci_get_param(access, key) ? pci_get_param(access, key) : "";
    pci_cleanup(access);
    return name.starts_with("~/") ? home + name.substr(1) : name;
}

// Where a device is not in pci.ids, libpci opens its cache of network
// lookups (~/.pciids-cache in the home the password database gives the
// user, or $XDG_CACHE_HOME/pci-ids, by its version) with a plain fopen: a FIFO there would stop the run forever, so the
// library is asked without it. A regular file is read as libpci reads it.
TEST(SandboxedGpu, ACacheOfNetworkLookupsThatIsNotARegularFileIsLeftOut) {
    // A known vendor: libpci 3.9 loses a udev handle where it asks udev's
    // hardware database for both names.
    const PciDevice unnamed = {"0000:00:02.0", 0x10de, 0x0002, 0x030000};
    ASSERT_TRUE(lookUp(unnamed.vendor, unnamed.device).device.empty()) << "pci.ids names 10de:0002";
    TempDir home;
    writeConfig(home, {{"gpu", "Gpu"}});
    ProgramOptions options = sandboxOptions(home);
    options.time_limit = std::chrono::seconds(12);
    struct CacheCase {
        const char* what;
        std::function<void(const std::string& cache)> make;
        const char* shown;
    };
    const CacheCase cases[] = {
        {"no cache", [](const std::string&) {}, "NVIDIA Device 0002"},
        {"a FIFO", [](const std::string& cache) { ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0); }, "NVIDIA Device 0002"},
        {"a link to a FIFO",
         [](const std::string& cache) {
             ASSERT_EQ(::mkfifo((cache + "-fifo").c_str(), 0644), 0);
             ASSERT_EQ(::symlink((cache + "-fifo").c_str(), cache.c_str()), 0);
         },
         "NVIDIA Device 0002"},
        {"a regular file with the device's name",
         [](const std::string& cache) { std::ofstream(cache) << "#PCI-CACHE-1.0\n2 10de 2 0 0 Cached Device\n"; },
         "NVIDIA Cached Device"},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir user_home;
        options.env["XDG_CACHE_HOME"] = user_home.at(".cache");
        const std::string cache = libpciCacheFile(user_home.path(), user_home.at(".cache"));
        ASSERT_FALSE(cache.empty()) << "libpci keeps no cache";
        std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
        c.make(cache);
        const std::string passwd =
            user_home.write("passwd", "root:x:0:0:root:" + user_home.path() + ":/bin/sh\n" +
                                          "tester:x:" + std::to_string(::getuid()) + ":0::" + user_home.path() +
                                          ":/bin/sh\n");
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/sys/bus/pci", pciTree({host_bridge, unnamed}));
                bindMount(passwd, "/etc/passwd");
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({plainLine("Gpu", c.shown)}));
    }
}

// The file the dynamic loader opens for libpci.so.3, as this test process has it.
std::string libpciFile() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pci_alloc), &info) || !info.dli_fname) return {};
    std::array<char, PATH_MAX> path;
    return realpath(info.dli_fname, path.data()) ? path.data() : "";
}

TEST(SandboxedGpu, LibraryThatCannotBeLoadedEndsOnlyAGpuModule) {
    const std::string library = libpciFile();
    ASSERT_FALSE(library.empty());
    TempDir home;
    const std::string empty = home.write("empty.so", "");
    struct RunCase {
        const char* what;
        std::vector<ModuleChoice> modules;
    };
    const RunCase cases[] = {{"a gpu module", {{"custom", "before"}, {"gpu", "Gpu"}}},
                             {"no gpu module", {{"custom", "before"}, {"custom", "after"}}}};
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(home, c.modules);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                // A vendor written differently from the kernel's spelling:
                // only libpci knows what it reads from it.
                Tree bus = pciTree({nvidiaVga()});
                for (TreeNode& n : bus)
                    if (n.path.ends_with("/vendor")) n.content.pop_back();
                mountTree("/sys/bus/pci", bus);
                bindMount(empty, library);
                return std::string();
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        if (c.modules[1].type == "gpu")
            expectError(result.run, "LibpciNotLoaded");
        else
            expectRun(result.run, screen({customLine("before"), customLine("after")}));
    }
}

// ---- the bus as sysfs shows it, before libpci is loaded ----

// The files of one device as the kernel writes them, `device_class` as given.
Tree deviceNodes(const std::string& folder, const std::string& device_class = "0x060000\n") {
    return {node::file(folder + "/vendor", "0x8086\n"), node::file(folder + "/device", "0x1237\n"),
            node::file(folder + "/class", device_class)};
}

// `tree` with every node under `path` left out and `extra` added.
Tree changed(Tree tree, const std::string& path, const Tree& extra = {}) {
    std::erase_if(tree, [&](const TreeNode& n) { return n.path == path || n.path.starts_with(path + "/"); });
    tree.insert(tree.end(), extra.begin(), extra.end());
    return tree;
}

void changeMode(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

// Root reads whatever it likes; the program then starts without that right,
// so that the kernel's permission checks hold for it.
void dropReadOverride() {
    if (!dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})) throw Refused("cannot drop a capability");
}

// Without its sysfs access, libpci goes on to /proc/bus/pci, and then to
// methods that read the machine itself: an empty /proc/bus/pci makes it stop
// there with a message of its own.
void emptyProcBus() { mountTree("/proc/bus", {node::dir("pci")}); }

const std::string slot = "devices/0000:00:00.0";
const Tree plain_bus = changed(pciTree({sata}), slot, deviceNodes(slot));

// A plain bus but for `path`, which the program may not read.
std::function<void()> withUnreadable(std::string path) {
    return [path] {
        mountTree("/sys/bus/pci", plain_bus);
        changeMode(path, 0);
        dropReadOverride();
    };
}

// What a run of a custom line and the Gpu line shows with the real libpci: the
// Gpu line's value, or libpci's own message on standard error when it ends the
// run. Where the program leaves the bus to libpci, a libpci that cannot be
// loaded ends the run with LibpciNotLoaded, as it always did.
struct GpuOutcome {
    std::string shown;
    std::string libpci_error;
    bool needs_libpci;
};

using MachineSetup = std::function<std::string(const std::function<void()>& hide_libpci)>;

// Runs the program with `options` on the machine `setup` makes, once with
// libpci loadable and once with `setup` calling `hide_libpci` to put an empty
// file from `home` in its place; each run is held to `outcome`, and what
// `setup` hands back to `note`.
void expectWithAndWithoutLibpci(const TempDir& home, const ProgramOptions& options, const std::string& what,
                                const MachineSetup& setup, const GpuOutcome& outcome, const std::string& note = "") {
    const std::string library = libpciFile();
    ASSERT_FALSE(library.empty());
    const std::string empty = home.write("empty.so", "");
    for (bool loadable : {true, false}) {
        SCOPED_TRACE(what + (loadable ? ", libpci loadable" : ", libpci not loadable"));
        const auto hide_libpci = [&] {
            if (!loadable) bindMount(empty, library);
        };
        const SandboxResult result = runSandboxed(
            0, [&] { return setup(hide_libpci); }, options);
        ASSERT_SANDBOX_RAN(result);
        EXPECT_EQ(result.note, note);
        if (!loadable && outcome.needs_libpci)
            expectError(result.run, "LibpciNotLoaded");
        else if (outcome.libpci_error.empty())
            expectRun(result.run, screen({customLine("before"), plainLine("Gpu", outcome.shown)}));
        else
            expectRun(result.run, "", outcome.libpci_error, 1);
    }
}

// The name the program gives the fixture's NVIDIA VGA controller.
std::string nvidiaVgaName() {
    const DatabaseNames nvidia = lookUp(0x10de, 0x2484);
    EXPECT_FALSE(nvidia.device.empty());
    return "NVIDIA " + nvidia.device;
}

struct BusCase {
    const char* what;
    std::function<void()> setup;
    // With the real libpci: the Gpu line's value, or libpci's own message on
    // standard error when it ends the run.
    std::string shown;
    std::string libpci_error;
    // Whether the sysfs view leaves the bus to libpci: then a libpci that
    // cannot be loaded ends the run with LibpciNotLoaded, as it always did.
    bool needs_libpci;
};

TEST(SandboxedGpu, LibpciIsLoadedWhereverSysfsDoesNotPlainlyShowNoDisplayController) {
    const std::string nvidia_name = nvidiaVgaName();
    const std::string pcilib = "pcilib: Cannot open /sys/bus/pci/devices";
    const std::string unreadable = ": Permission denied\n";
    const BusCase cases[] = {
        {"no devices", [] { mountTree("/sys/bus/pci", pciTree({})); }, "Unknown", "", false},
        {"devices of other classes, linked as the kernel links them, beside names starting with a dot",
         [] {
             Tree tree = pciTree({});
             for (const char* name : {"0000:00:00.0", "0000:00:1f.2", "10000:e0:00.0"}) {
                 const std::string real = std::string("real/") + name;
                 const Tree files = deviceNodes(real);
                 tree.insert(tree.end(), files.begin(), files.end());
                 tree.push_back(node::link(std::string("devices/") + name, "../" + real));
             }
             tree.push_back(node::file("devices/.hidden", "0x030000\n"));
             mountTree("/sys/bus/pci", tree);
         },
         "Unknown", "", false},
        {"a display controller",
         [] {
             mountTree("/sys/bus/pci", pciTree({host_bridge, nvidiaVga()}));
         },
         nvidia_name, "", false},
        {"a display controller's identity spelt otherwise",
         [] {
             mountTree("/sys/bus/pci", changed(pciTree({nvidiaVga()}), "devices/0000:01:00.0/device",
                                               {node::file("devices/0000:01:00.0/device", "0x2484")}));
         },
         nvidia_name, "", true},
        {"a display controller without its device file",
         [] { mountTree("/sys/bus/pci", changed(pciTree({nvidiaVga()}), "devices/0000:01:00.0/device")); }, "",
         pcilib + "/0000:01:00.0/device: No such file or directory\n", true},
        {"no /sys/bus/pci",
         [] {
             mountTree("/sys/bus", {});
             emptyProcBus();
         },
         "", "pcilib: Cannot open /proc/bus/pci/devices\n", true},
        {"a /sys/bus/pci that cannot be read",
         [] {
             mountTree("/sys/bus/pci", plain_bus);
             changeMode("/sys/bus/pci", 0);
             emptyProcBus();
             dropReadOverride();
         },
         "", "pcilib: Cannot open /proc/bus/pci/devices\n", true},
        {"no devices folder", [] { mountTree("/sys/bus/pci", {node::dir("drivers")}); }, "", pcilib + "\n", true},
        {"a devices folder that cannot be read", withUnreadable("/sys/bus/pci/devices"), "", pcilib + "\n", true},
        {"an entry name libpci cannot read",
         [] { mountTree("/sys/bus/pci", changed(plain_bus, "devices/garbage", deviceNodes("devices/garbage"))); }, "",
         "pcilib: sysfs_scan: Couldn't parse entry name garbage\n", true},
        {"a domain above libpci's limit",
         [] {
             mountTree("/sys/bus/pci",
                       changed(plain_bus, "devices/80000000:00:00.0", deviceNodes("devices/80000000:00:00.0")));
         },
         "", "pcilib: sysfs_scan: Invalid domain 80000000\n", true},
        {"a name libpci reads as another device's",
         [] {
             mountTree("/sys/bus/pci",
                       changed(plain_bus, "devices/0:0:0.0", deviceNodes("devices/0:0:0.0", "0x030000\n")));
         },
         "Unknown", "", true},
        {"no class file", [] { mountTree("/sys/bus/pci", changed(plain_bus, slot + "/class")); }, "",
         pcilib + "/0000:00:00.0/class: No such file or directory\n", true},
        {"a class file that cannot be read", withUnreadable("/sys/bus/pci/" + slot + "/class"), "",
         pcilib + "/0000:00:00.0/class" + unreadable, true},
        {"a class folder",
         [] { mountTree("/sys/bus/pci", changed(plain_bus, slot + "/class", {node::dir(slot + "/class")})); }, "",
         "pcilib: Error reading /sys/bus/pci/devices/0000:00:00.0/class: Is a directory\n", true},
        {"a class too long for libpci",
         [] { mountTree("/sys/bus/pci", changed(plain_bus, slot, deviceNodes(slot, std::string(1024, '0')))); }, "",
         "pcilib: Value in /sys/bus/pci/devices/0000:00:00.0/class too long\n", true},
        {"a class spelt otherwise, of a display controller",
         [] {
             Tree tree = changed(pciTree({nvidiaVga()}), "devices/0000:01:00.0/class",
                                 {node::file("devices/0000:01:00.0/class", "0x30000")});
             mountTree("/sys/bus/pci", tree);
         },
         nvidia_name, "", true},
        {"a class spelt otherwise, of another device",
         [] { mountTree("/sys/bus/pci", changed(plain_bus, slot, deviceNodes(slot, "6\n"))); }, "Unknown", "", true},
        {"no vendor file", [] { mountTree("/sys/bus/pci", changed(plain_bus, slot + "/vendor")); }, "",
         pcilib + "/0000:00:00.0/vendor: No such file or directory\n", true},
        {"a vendor file that cannot be read", withUnreadable("/sys/bus/pci/" + slot + "/vendor"), "",
         pcilib + "/0000:00:00.0/vendor" + unreadable, true},
        {"a device file too long for libpci",
         [] {
             mountTree("/sys/bus/pci",
                       changed(plain_bus, slot + "/device", {node::file(slot + "/device", std::string(1024, 'x'))}));
         },
         "", "pcilib: Value in /sys/bus/pci/devices/0000:00:00.0/device too long\n", true},
    };
    TempDir home;
    writeConfig(home, {{"custom", "before"}, {"gpu", "Gpu"}});
    // Some cases take root's right to read past permissions: the build may
    // sit in another user's home (a packager's), so root runs a copy of its own.
    ProgramOptions options = sandboxOptions(home);
    options.binary = home.write("bin/kestrion", readWholeFile(KESTRION_BINARY), 0755);
    for (const BusCase& c : cases) {
        const MachineSetup setup = [&](const std::function<void()>& hide_libpci) {
            c.setup();
            hide_libpci();
            return std::string();
        };
        expectWithAndWithoutLibpci(home, options, c.what, setup, {c.shown, c.libpci_error, c.needs_libpci});
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

// ---- names, from the database libpci opens by default ----

struct NameCase {
    const char* what;
    PciDevice device;
    Tree database; // the folder of libpci's default database
    std::string name; // as pci_lookup_name gives it
    bool needs_libpci;
};

TEST(SandboxedGpu, NamesFromTheDefaultDatabaseAreLibpcisOwn) {
    const std::string ids_file = libpci_id_file_name;
    ASSERT_FALSE(ids_file.empty());
    const std::string folder = ids_file.substr(0, ids_file.rfind('/'));
    const std::string own_name = ids_file.substr(folder.size() + 1);
    const bool compressed_name = own_name.ends_with(".gz");
    const std::string plain_name = compressed_name ? own_name.substr(0, own_name.size() - 3) : own_name;
    const std::string text = "# fixture\n10de  NVIDIA Corporation\n"
                             "\t2484  Fixture name of the GA104\n"
                             "\t\t10de 146b  A subsystem\n"
                             "1af4  Red Hat, Inc.\n";
    const std::string compressed = readWholeFile(std::string(KESTRION_FIXTURES) + "/pci/compressed.ids.gz");
    const PciDevice virtio_gpu = {"0000:02:00.0", 0x1af4, 0x1050, 0x038000};
    std::vector<NameCase> cases = {
        {"found in the file", nvidiaVga(), {node::file(plain_name, text)}, "NVIDIA Corporation Fixture name of the GA104",
         false},
        // libpci then asks its other sources, and gives the number.
        {"not in the file", virtio_gpu, {node::file(plain_name, text)}, "Red Hat, Inc. Device 1050", true},
    };
    if (compressed_name) {
        cases.push_back({"a compressed database under the library's own name", nvidiaVga(),
                         {node::file(own_name, compressed), node::file(plain_name, text)},
                         "NVIDIA Corporation GA104 [GeForce RTX 3070]", true});
        cases.push_back({"plain text under the compressed name, before the plain one", nvidiaVga(),
                         {node::file(own_name, text), node::file(plain_name, "10de  Not this one\n")},
                         "NVIDIA Corporation Fixture name of the GA104", false});
    }
    TempDir home;
    writeConfig(home, {{"custom", "before"}, {"gpu", "Gpu"}});
    for (const NameCase& c : cases) {
        const MachineSetup setup = [&](const std::function<void()>& hide_libpci) {
            mountTree("/sys/bus/pci", pciTree({c.device}));
            mountTree(folder, c.database);
            const std::string names = libpciGpuNames();
            hide_libpci();
            return names;
        };
        std::pmr::monotonic_buffer_resource memory;
        const std::string shown(parseGpuName(&memory, c.name));
        expectWithAndWithoutLibpci(home, sandboxOptions(home), c.what, setup, {shown, "", c.needs_libpci},
                                   c.name + "\n");
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

#ifdef KESTRION_OOM_BINARY
// The program with a failing allocator, on a bus whose display controllers
// sysfs shows plainly: every allocation of the direct path and its names
// ends in OutOfMemory, with libpci never needed.
TEST(SandboxedGpu, EveryAllocationOfTheDirectPathEndsInOutOfMemory) {
    const std::string library = libpciFile();
    ASSERT_FALSE(library.empty());
    TempDir home;
    const std::string empty = home.write("empty.so", "");
    writeConfig(home, {{"gpu", "Gpu"}});
    ProgramOptions options = sandboxOptions(home);
    options.binary = KESTRION_OOM_BINARY;
    const std::vector<PciDevice> bus = {
        host_bridge, {"0000:00:02.0", 0x8086, 0x3e92, 0x030000}, nvidiaVga(), {"0000:03:00.0", 0x1002, 0x73bf, 0x030000}};
    for (std::size_t n = 1; n <= 1000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        options.env["KESTRION_FAIL_ALLOCATION"] = std::to_string(n);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                mountTree("/sys/bus/pci", pciTree(bus));
                bindMount(empty, library);
                return std::string();
            },
            options);
        ASSERT_SANDBOX_RAN(result);
        if (result.run.exit_status == 0) {
            EXPECT_EQ(result.run.err, "");
            std::size_t lines = 0;
            for (std::size_t at = 0; (at = result.run.out.find("Gpu:", at)) != std::string::npos; ++at) ++lines;
            EXPECT_EQ(lines, 3u) << result.run.out;
            EXPECT_GT(n, 8u);
            return;
        }
        ASSERT_EQ(result.run.err, "error: OutOfMemory\n");
        ASSERT_EQ(result.run.exit_status, 1);
        ASSERT_EQ(result.run.out, "");
    }
    ADD_FAILURE() << "the allocation walk did not end";
}
#endif

// ---- a machine where libpci finds no way to a bus ----

// No test lets libpci read the machine's own hardware through the I/O ports.
void closePorts() {
    if (!dropCapabilities({CAP_SYS_RAWIO})) throw Refused("cannot drop a capability");
}

// The rest of the sandbox, the program and libpci's scan included, runs as
// the ordinary user nobody, with no capabilities at all. `home` holds what
// the user must reach.
void becomeOrdinaryUser(const TempDir& home) {
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        throw Refused("cannot become the user nobody");
    if (::access(home.path().c_str(), R_OK | X_OK) != 0) throw Refused("the user nobody cannot reach " + home.path());
}

// The procfs files of one device at 01:00.0, as the kernel serves them: its
// line in the devices list and the head of its configuration space.
Tree procTree(const PciDevice& d) {
    std::string config(64, '\0');
    config[0] = static_cast<char>(d.vendor & 0xff);
    config[1] = static_cast<char>(d.vendor >> 8);
    config[2] = static_cast<char>(d.device & 0xff);
    config[3] = static_cast<char>(d.device >> 8);
    config[0x0a] = static_cast<char>(d.device_class >> 8 & 0xff);
    config[0x0b] = static_cast<char>(d.device_class >> 16);
    return {node::file("pci/devices", "0100\t" + hex(d.vendor, 4) + hex(d.device, 4) + "\t0\t0\t0\t0\t0\t0\t0\n"),
            node::file("pci/01/00.0", config)};
}

// Root, without the right to open the I/O ports.
void rootWithoutPorts(const TempDir&) { closePorts(); }

const std::string no_access_method =
    "warning: Cannot open /proc/bus/pci; error: Cannot find any working access method.";

struct AccessCase {
    const char* what;
    std::function<void()> mount;
    std::function<void(const TempDir& home)> become; // who looks and runs, once everything is mounted
    // What the real libpci says of the same machine, as the same user.
    std::string libpci;
    // The Gpu line's value, or libpci's own message on standard error.
    std::string shown;
    std::string libpci_error;
    bool needs_libpci;
};

TEST(SandboxedGpu, WhereLibpciFindsNoWayToABusTheLineIsUnknownWithoutIt) {
    const std::string nvidia_name = nvidiaVgaName();
    const AccessCase cases[] = {
        {"no /sys/bus and no /proc/bus",
         [] {
             mountTree("/sys/bus", {});
             mountTree("/proc/bus", {});
         },
         rootWithoutPorts, no_access_method, "Unknown", "", false},
        {"a /sys/bus/pci and a /proc/bus/pci that an ordinary user may not read",
         [] {
             mountTree("/sys/bus/pci", plain_bus);
             changeMode("/sys/bus/pci", 0);
             emptyProcBus();
             changeMode("/proc/bus/pci", 0);
         },
         becomeOrdinaryUser, no_access_method, "Unknown", "", false},
        // libpci's own answers stay wherever one of its methods may work.
        {"no /sys/bus/pci, and a /proc/bus/pci with a display controller",
         [] {
             mountTree("/sys/bus", {});
             mountTree("/proc/bus", procTree({"", 0x10de, 0x2484, 0x030000}));
         },
         rootWithoutPorts, "display controller", nvidia_name, "", true},
        {"no /sys/bus/pci, and an empty /proc/bus/pci",
         [] {
             mountTree("/sys/bus", {});
             emptyProcBus();
         },
         rootWithoutPorts, "error: Cannot open /proc/bus/pci/devices", "",
         "pcilib: Cannot open /proc/bus/pci/devices\n", true},
        {"a /sys/bus/pci without its devices folder, and no /proc/bus",
         [] {
             mountTree("/sys/bus/pci", {node::dir("drivers")});
             mountTree("/proc/bus", {});
         },
         rootWithoutPorts, "error: Cannot open /sys/bus/pci/devices", "", "pcilib: Cannot open /sys/bus/pci/devices\n",
         true},
        {"a display controller in /sys/bus/pci, and no /proc/bus",
         [] {
             mountTree("/sys/bus/pci", pciTree({host_bridge, nvidiaVga()}));
             mountTree("/proc/bus", {});
         },
         rootWithoutPorts, "display controller", nvidia_name, "", false},
    };
    TempDir home;
    // The ordinary user reads the configuration and runs the program from
    // here, wherever the build is.
    changeMode(home.path(), 0755);
    writeConfig(home, {{"custom", "before"}, {"gpu", "Gpu"}});
    ProgramOptions options = sandboxOptions(home);
    options.binary = home.write("kestrion", readWholeFile(KESTRION_BINARY), 0755);
    for (const AccessCase& c : cases) {
        const MachineSetup setup = [&](const std::function<void()>& hide_libpci) {
            c.mount();
            hide_libpci();
            c.become(home);
            return askLibpci();
        };
        expectWithAndWithoutLibpci(home, options, c.what, setup, {c.shown, c.libpci_error, c.needs_libpci}, c.libpci);
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

std::vector<std::string> rowsOf(const std::string& text) {
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(text.substr(at, end - at));
    return rows;
}

TEST(SandboxedGpu, AWholeDefaultRunWithoutAPciBus) {
    TempDir home; // no configuration: the default modules
    const SandboxResult result = runSandboxed(
        0,
        [] {
            mountTree("/sys/bus", {});
            mountTree("/proc/bus", {});
            // As root with every capability, unless root may open the I/O
            // ports here: libpci would then read the hardware through them.
            if (pciPortsMayOpen()) closePorts();
            return askLibpci();
        },
        sandboxOptions(home));
    ASSERT_SANDBOX_RAN(result);
    EXPECT_EQ(result.note, no_access_method);
    ASSERT_EQ(result.run.exit_status, 0) << result.run.err;
    EXPECT_EQ(result.run.err, "");

    // The header and the swatches as always, and every default line in its
    // order between them, the Gpu line saying "Unknown".
    const std::vector<std::string> rows = rowsOf(result.run.out);
    const std::vector<std::string> frame = rowsOf(screen({}));
    ASSERT_GE(rows.size(), frame.size() + 13);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 2, rows.begin()));
    EXPECT_TRUE(std::equal(frame.end() - 3, frame.end(), rows.end() - 3));
    const std::vector<std::string> labels = {"OS",  "Kernel", "Uptime", "Packages", "Shell", "Cpu",      "Gpu",
                                             "Ram", "Swap",   "Disk",   "Local IP", "WM",    "Terminal", "Locale"};
    std::vector<std::string> gpu_rows;
    std::size_t label = 0;
    for (auto row = rows.begin() + 2; row != rows.end() - 3; ++row) {
        while (label < labels.size() && !row->starts_with("\x1b[33m" + labels[label])) ++label;
        ASSERT_LT(label, labels.size()) << "unexpected line " << *row;
        if (labels[label] == "Gpu") gpu_rows.push_back(*row);
    }
    EXPECT_EQ(labels[label], "Locale");
    EXPECT_EQ(gpu_rows, std::vector<std::string>{"\x1b[33mGpu:\x1b[0m Unknown"});
}

} // namespace
