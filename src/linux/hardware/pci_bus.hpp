#pragma once

#include "utils/memory.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

// What the PCI bus looks like through sysfs, read the way libpci's Linux
// sysfs access reads it, so that where sysfs shows the bus plainly the
// library need not be loaded; and where sysfs shows no bus, whether the
// library has any other way to one.
enum class PciBusView {
    // libpci would scan it and fill every device's identity and class with no
    // error or warning, and find exactly the display controllers read here.
    plain,
    // libpci would find no access method at all and end the process for it:
    // this machine shows no PCI bus to this process.
    no_access_method,
    // Anything the library may read, report or reject differently from the
    // way it is read here, a display controller's files among them: only the
    // library itself can give the answer.
    ask_libpci,
    // A device's file that libpci reads is a FIFO, a device or a socket,
    // which its open or read would wait on forever: no name can be read
    // safely, just as where pci.ids is one.
    not_regular_file,
};

// How libpci's scan of the devices folder takes an entry's name.
enum class PciEntryName {
    skipped, // a name starting with '.'
    device,  // a device that libpci names back exactly so when it opens its files
    odd,     // anything else: libpci rejects it, or opens other files than this entry's
};
PciEntryName parsePciEntryName(std::string_view name);

// The base class in a device's `class` file, from its bytes as the kernel
// writes them: "0x", six lower-case hex digits and a line feed. None for any
// other bytes, even those libpci would read a number from.
std::optional<std::uint8_t> parsePciBaseClass(std::string_view bytes);

// The ID in a device's `vendor` or `device` file, from its bytes as the
// kernel writes them: "0x", four lower-case hex digits and a line feed. None
// for any other bytes.
std::optional<std::uint16_t> parsePciId(std::string_view bytes);

struct PciIdentity {
    std::uint16_t vendor_id;
    std::uint16_t device_id;
    bool operator==(const PciIdentity&) const = default;
};

struct PciBus {
    PciBusView view;
    // Where the view is plain: the display controllers, in the order of
    // libpci's device list.
    List<PciIdentity> display_controllers;
};

inline constexpr std::uint8_t display_controller_class = 0x03;
inline constexpr const char* pci_bus_path = "/sys/bus/pci";
inline constexpr const char* proc_bus_pci_path = "/proc/bus/pci";

// The bus under `base` as libpci's sysfs access would find it: the folder it
// detects, the listing of its devices folder, and each device's files that
// filling identity and class reads. Where that access finds no folder, the
// library's further methods in the order it tries them: the procfs one at
// `proc_base`, then the I/O ports. Only the list of display controllers is
// allocated.
PciBus viewPciBus(Allocator allocator, const char* base = pci_bus_path, const char* proc_base = proc_bus_pci_path);
