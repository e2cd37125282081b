#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct pci_dev;

struct GpuInfo {
    String gpu_name;
    double gpu_freq = 0;        // not measured
    std::int32_t gpu_cores = 0; // not measured
};

// Shortens the vendor of a "vendor device" name when it is AMD, Intel or
// NVIDIA: the first vendor whose long name begins `name` has every occurrence
// of that long name replaced by its short one. Other names are copied as they
// are.
String parseGpuName(Allocator allocator, std::string_view name);

// What the device walk asks the PCI library, so that the walk can also run
// over a hand-built device list.
class PciDeviceQueries {
public:
    // The device's mask of known fields after filling identity and class.
    virtual int fillInfo(pci_dev& device) = 0;
    // The NUL-terminated "vendor device" name, in `buffer` or elsewhere; it
    // must stay valid until the next query.
    virtual const char* lookupName(const pci_dev& device, std::span<char, 256> buffer) = 0;

protected:
    ~PciDeviceQueries() = default;
};

// One record per display controller (PCI base class 0x03) on the list that
// starts at `devices`, in list order; a single "Unknown" record when there is
// none. A device whose fields cannot be filled is NoLibpciFieldsFound.
Expected<List<GpuInfo>> collectGpuInfo(Allocator allocator, pci_dev* devices, PciDeviceQueries& queries);

// The display controllers on this machine's PCI bus, never an empty list.
// Where sysfs shows the bus plainly and libpci's default name database names
// every display controller on it, or libpci would find no way to the bus at
// all ("Unknown"), libpci is left alone. Otherwise libpci is loaded for the
// call and unloaded after it: LibpciNotLoaded when it cannot be.
Expected<List<GpuInfo>> getGpuInfo(Allocator allocator);
