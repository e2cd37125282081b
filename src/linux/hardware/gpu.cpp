#include "linux/hardware/gpu.hpp"

#include "linux/hardware/gpu_detail.hpp"
#include "linux/hardware/libpci.hpp"
#include "linux/hardware/pci_bus.hpp"
#include "linux/hardware/pci_ids.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <array>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct VendorRule {
    std::string_view long_name;
    std::string_view short_name;
};

constexpr std::array<VendorRule, 3> vendor_rules = {{
    {"Advanced Micro Devices, Inc. [AMD/ATI]", "AMD"},
    {"Intel Corporation", "Intel"},
    {"NVIDIA Corporation", "NVIDIA"},
}};

List<GpuInfo> unknownGpu(Allocator allocator) {
    List<GpuInfo> gpus(allocator);
    gpus.push_back(GpuInfo{String("Unknown", allocator), 0, 0});
    return gpus;
}

String replaceAll(Allocator allocator, std::string_view text, const VendorRule& rule) {
    std::size_t count = countOccurrences(text, rule.long_name);
    String result(allocator);
    result.reserve(text.size() - count * (rule.long_name.size() - rule.short_name.size()));
    for (std::size_t at = text.find(rule.long_name); at != std::string_view::npos; at = text.find(rule.long_name)) {
        result.append(text.substr(0, at)).append(rule.short_name);
        text.remove_prefix(at + rule.long_name.size());
    }
    result.append(text);
    return result;
}

struct PciCleanup {
    decltype(&::pci_cleanup) cleanup;
    void operator()(pci_access* access) const { cleanup(access); }
};
using PciAccess = std::unique_ptr<pci_access, PciCleanup>;

class LibpciQueries final : public PciDeviceQueries {
public:
    LibpciQueries(const LibpciFunctions& libpci, pci_access* access, Allocator allocator)
        : libpci_(libpci), access_(access), allocator_(allocator) {}

    int fillInfo(pci_dev& device) override { return libpci_.fill_info(&device, PCI_FILL_IDENT | PCI_FILL_CLASS); }

    const char* lookupName(const pci_dev& device, std::span<char, 256> buffer) override {
        return lookupGpuName(libpci_, access_, allocator_, device.vendor_id, device.device_id, buffer);
    }

private:
    const LibpciFunctions& libpci_;
    pci_access* access_;
    Allocator allocator_;
};

} // namespace

String parseGpuName(Allocator allocator, std::string_view name) {
    for (const VendorRule& rule : vendor_rules)
        if (name.starts_with(rule.long_name)) return replaceAll(allocator, name, rule);
    return String(name, allocator);
}

Expected<List<GpuInfo>> collectGpuInfo(Allocator allocator, pci_dev* devices, PciDeviceQueries& queries) {
    List<GpuInfo> gpus(allocator);
    for (pci_dev* device = devices; device; device = device->next) {
        if (queries.fillInfo(*device) <= 0) return fail(Error::NoLibpciFieldsFound);
        if ((device->device_class >> 8) != display_controller_class) continue;
        std::array<char, 256> buffer;
        std::string_view name = queries.lookupName(*device, buffer);
        // The name is copied here, while the library still owns its buffers.
        gpus.push_back(GpuInfo{parseGpuName(allocator, name), 0, 0});
    }
    if (gpus.empty()) return unknownGpu(allocator);
    return gpus;
}

namespace {

// The user's record in the password database usually fits in this.
constexpr std::size_t password_entry_size = 16 * 1024;

// Whether the cache of network lookups that libpci opens, where a name is
// not in pci.ids, is there and is not a regular file. libpci opens it with
// a plain fopen, which waits forever on a FIFO. It opens a name "~/..." in
// the real user's home from the password database, or the name unchanged
// where the user has no entry there. Where the home cannot be found, the
// cache is taken to be unsafe.
bool cacheIsUnsafe(const char* name, Allocator allocator) {
    String path(allocator);
    if (std::string_view(name).starts_with("~/")) {
        String record(allocator);
        record.resize_and_overwrite(password_entry_size, [](char*, std::size_t size) { return size; });
        const Expected<std::optional<std::string_view>> home = sys::homeOfUser(sys::getuid(), record);
        if (!home) return true;
        if (*home) path.append(**home).append(name + 1);
    }
    if (path.empty()) path = name;
    const Expected<struct stat> found = sys::fstatat(AT_FDCWD, path.c_str(), 0);
    return found && !S_ISREG(found->st_mode);
}

// Turns libpci's cache off where opening it is unsafe.
void leaveOutUnsafeCache(const LibpciFunctions& libpci, pci_access* access, Allocator allocator) {
    // The library reads its cache once, the first time a name is not in
    // pci.ids; once it has, nothing more is opened.
    if ((access->id_lookup_mode & PCI_LOOKUP_CACHE) == 0 || access->id_cache_status != 0) return;
    const char* name = libpci.get_param(access, const_cast<char*>("net.cache_name"));
    if (name && *name && cacheIsUnsafe(name, allocator)) access->id_lookup_mode &= ~PCI_LOOKUP_CACHE;
}

} // namespace

const char* lookupGpuName(const LibpciFunctions& libpci, pci_access* access, Allocator allocator, std::uint16_t vendor,
                          std::uint16_t device, std::span<char, 256> buffer) {
    // libpci's own lookup reads and files the whole database first, which
    // costs far more. Asked for numbers, or told not to use the database, it
    // answers differently, so then it alone is asked.
    constexpr unsigned other_answers = PCI_LOOKUP_NUMERIC | PCI_LOOKUP_MIXED | PCI_LOOKUP_SKIP_LOCAL;
    bool names_as_filed = access->numeric_ids == 0 && (access->id_lookup_mode & other_answers) == 0;
    if (names_as_filed && readPciIdsName(allocator, access->id_file_name, vendor, device, buffer)) return buffer.data();
    leaveOutUnsafeCache(libpci, access, allocator);
    return libpci.lookup_name(access, buffer.data(), static_cast<int>(buffer.size()),
                              PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, vendor, device);
}

namespace {

// The lines libpci's answer would give for `displays`, named from the
// database it reads by default; none where a name is not certain there.
std::optional<List<GpuInfo>> nameDirectly(Allocator allocator, const List<PciIdentity>& displays) {
    if (displays.empty()) return unknownGpu(allocator);
    if (*libpci_id_file_name == '\0') return std::nullopt;
    List<GpuInfo> gpus(allocator);
    gpus.reserve(displays.size());
    for (const PciIdentity& display : displays) {
        std::array<char, 256> buffer;
        const std::optional<std::string_view> name =
            readPciIdsName(allocator, libpci_id_file_name, display.vendor_id, display.device_id, buffer);
        if (!name) return std::nullopt;
        gpus.push_back(GpuInfo{parseGpuName(allocator, *name), 0, 0});
    }
    return gpus;
}

} // namespace

Expected<List<GpuInfo>> getGpuInfo(Allocator allocator) {
    // Loading the library costs more than the rest of the line, and where
    // sysfs shows the bus plainly the library's answer would be made of what
    // the sysfs view has already read. Where the library could reach no bus
    // at all, it would end the whole run, when a machine without a bus simply
    // has no display controller; where a device's file is a FIFO, it would
    // wait on it forever.
    {
        const PciBus bus = viewPciBus(allocator);
        if (bus.view == PciBusView::no_access_method || bus.view == PciBusView::not_regular_file)
            return unknownGpu(allocator);
        if (bus.view == PciBusView::plain)
            if (std::optional<List<GpuInfo>> gpus = nameDirectly(allocator, bus.display_controllers))
                return std::move(*gpus);
    }
    Libpci libpci = TRY(loadLibpci());
    // The library's defaults stay: its own access method, name database and
    // error handling.
    PciAccess access(libpci->alloc(), PciCleanup{libpci->cleanup});
    libpci->init(access.get());
    libpci->scan_bus(access.get());
    LibpciQueries queries(libpci.functions(), access.get(), allocator);
    return collectGpuInfo(allocator, access->devices, queries);
}
