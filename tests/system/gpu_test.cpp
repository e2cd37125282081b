// The Gpu lines from the real libpci, scanning a fixture sysfs PCI tree
// mounted over /sys/bus/pci, with names from the system's PCI ID database.
#include "system/sandbox.hpp"
#include "system/screen.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace {

constexpr const char* pci_ids = "/usr/share/misc/pci.ids";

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
                for (const std::string& name : listDirectory("/sys/bus/pci/devices"))
                    listing += name + "\n";
                return listing;
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);

        // libpci puts each device it reads at the head of its list, so its
        // order is the reverse of the directory's.
        std::vector<std::string> slots;
        for (std::size_t at = 0, end; (end = result.note.find('\n', at)) != std::string::npos; at = end + 1)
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
    }
}

} // namespace
