#include "linux/hardware/pci_bus.hpp"

#include "utils/directory.hpp"
#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#define KESTRION_PCI_PORTS 1
#endif

namespace {

// libpci builds each path and reads each file into a buffer of this size,
// and gives up on a path or a file that does not fit.
constexpr std::size_t libpci_buffer_size = 1024;

// The files that filling a device's identity and class reads. Each one is
// mandatory: the library ends the process when it cannot read one.
constexpr std::string_view class_file = "class";
constexpr std::array<std::string_view, 2> identity_files = {"vendor", "device"};
constexpr std::size_t longest_device_file = 6;

constexpr std::string_view devices_folder = "/devices";

#ifdef KESTRION_PCI_PORTS
// The address and data ports of both configuration mechanisms, which libpci
// asks for first.
constexpr unsigned long pci_config_ports = 0xcf8;
constexpr unsigned long pci_config_port_count = 8;
#endif

// Sysfs lists about 128 devices in one call into this.
constexpr std::size_t listing_buffer_size = 4 * 1024;

// The value of 1 to 8 lower-case hex digits.
std::optional<std::uint32_t> parseLowerHex(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// A decimal number of 1 to 3 digits without a leading zero, at most 255.
bool isFunctionNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

// What reading one of a device's files gave: its bytes where `view` is
// plain, and otherwise what that says of the whole bus.
struct DeviceFile {
    PciBusView view;
    std::string_view bytes;
};

constexpr DeviceFile ask_libpci = {PciBusView::ask_libpci, {}};

// The bytes of one of a device's files, read as libpci reads a mandatory
// one: a single read, which must leave room in the library's buffer. Where
// the library would give up, it is asked. The file is opened without
// blocking, as every system file is here, so that a FIFO there cannot stop
// the run; libpci's own open would wait on it.
DeviceFile readDeviceFile(int devices_fd, std::string_view entry, std::string_view file,
                          std::span<char, libpci_buffer_size> buffer) {
    // An entry name holds at most 255 bytes.
    std::array<char, 256 + 1 + longest_device_file + 1> path;
    if (entry.size() > 255 || file.size() > longest_device_file) return ask_libpci;
    char* end = std::copy(entry.begin(), entry.end(), path.data());
    *end++ = '/';
    end = std::copy(file.begin(), file.end(), end);
    *end = '\0';
    Expected<sys::Fd> fd = sys::openat(devices_fd, path.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return ask_libpci;
    // libpci fails at once to read a folder.
    const Expected<struct stat> st = sys::fstat(fd->get());
    if (!st) return ask_libpci;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return {PciBusView::not_regular_file, {}};
    Expected<std::size_t> got = sys::read(fd->get(), buffer);
    if (!got || *got >= buffer.size()) return ask_libpci;
    return {PciBusView::plain, std::string_view(buffer.data(), *got)};
}

// The value libpci reads from the device's `vendor` or `device` file, where
// the kernel's own spelling leaves no doubt about it.
PciBusView readId(int devices_fd, std::string_view entry, std::string_view file,
                  std::span<char, libpci_buffer_size> buffer, std::uint16_t& id) {
    const DeviceFile read = readDeviceFile(devices_fd, entry, file, buffer);
    if (read.view != PciBusView::plain) return read.view;
    const std::optional<std::uint16_t> value = parsePciId(read.bytes);
    if (!value) return PciBusView::ask_libpci;
    id = *value;
    return PciBusView::plain;
}

// Whether libpci reads the identity of the device at `entry` with no error
// or warning. Only the files are read here, not their values: libpci reads a
// number from any bytes, and only a display controller's identity is used.
PciBusView readIdentity(int devices_fd, std::string_view entry, std::span<char, libpci_buffer_size> buffer) {
    for (std::string_view file : identity_files)
        if (const DeviceFile read = readDeviceFile(devices_fd, entry, file, buffer); read.view != PciBusView::plain)
            return read.view;
    return PciBusView::plain;
}

// The kernel makes every PCI device's folder with its vendor and device files
// beside its class, all readable by anyone and read without fail, so on its
// own sysfs a readable class says the identity is readable too. Elsewhere (a
// tree of plain files standing in for the bus) each file is read.
bool identityGoesWithClass(int devices_fd) {
    const Expected<struct statfs> fs = sys::fstatfs(devices_fd);
    return fs && fs->f_type == SYSFS_MAGIC;
}

// Reads the files of the device at `entry` that filling its identity and
// class reads, adding it to `displays` when it is a display controller. Plain
// where libpci reads it with no error or warning, to the values read here.
PciBusView readDevice(int devices_fd, std::string_view entry, bool read_identity,
                      std::span<char, libpci_buffer_size> buffer, List<PciIdentity>& displays) {
    const DeviceFile class_file_read = readDeviceFile(devices_fd, entry, class_file, buffer);
    if (class_file_read.view != PciBusView::plain) return class_file_read.view;
    const std::optional<std::uint8_t> base_class = parsePciBaseClass(class_file_read.bytes);
    if (!base_class) return PciBusView::ask_libpci;
    if (*base_class != display_controller_class)
        return read_identity ? readIdentity(devices_fd, entry, buffer) : PciBusView::plain;
    PciIdentity identity{};
    if (const PciBusView view = readId(devices_fd, entry, identity_files[0], buffer, identity.vendor_id);
        view != PciBusView::plain)
        return view;
    if (const PciBusView view = readId(devices_fd, entry, identity_files[1], buffer, identity.device_id);
        view != PciBusView::plain)
        return view;
    displays.push_back(identity);
    return PciBusView::plain;
}

// Lists the devices folder `devices_path` once, as libpci's scan does, and
// reads each device's files that filling its identity and class reads,
// keeping the display controllers in `displays`. Plain where libpci would
// list and read all of it with no error or warning, to the values read here.
PciBusView viewDevices(const char* devices_path, std::size_t devices_path_size, List<PciIdentity>& displays) {
    Expected<sys::Fd> devices = sys::open(devices_path, O_RDONLY | O_DIRECTORY);
    if (!devices) return PciBusView::ask_libpci;
    const bool read_identity = !identityGoesWithClass(devices->get());
    std::array<char, libpci_buffer_size> file_buffer;
    alignas(8) char listing[listing_buffer_size];
    DirEntries entries(devices->get(), listing);
    for (;;) {
        const Expected<std::optional<DirEntry>> entry = entries.next();
        if (!entry) return PciBusView::ask_libpci;
        if (!*entry) break;
        const std::string_view name = (*entry)->name;
        const PciEntryName kind = parsePciEntryName(name);
        if (kind == PciEntryName::skipped) continue;
        if (kind == PciEntryName::odd) return PciBusView::ask_libpci;
        // "<base>/devices/<name>/<file>"
        if (devices_path_size + 1 + name.size() + 1 + longest_device_file >= libpci_buffer_size)
            return PciBusView::ask_libpci;
        if (const PciBusView view = readDevice(devices->get(), name, read_identity, file_buffer, displays);
            view != PciBusView::plain)
            return view;
    }
    // libpci puts each device it lists at the head of its list.
    std::reverse(displays.begin(), displays.end());
    return PciBusView::plain;
}

// Whether libpci's methods that reach the configuration space through the
// processor's I/O ports could get the ports: on x86, where the library has
// those methods, the same permission it asks the kernel for, asked the same
// way and given back at once; elsewhere never.
bool mayOpenPciPorts() {
#ifdef KESTRION_PCI_PORTS
    // EINVAL comes from a kernel whose ioperm cannot grant these ports at
    // all, and libpci then raises the I/O privilege level instead, which may
    // still be allowed. Any other refusal ends the library's try.
    const Expected<bool> granted = sys::ioperm(pci_config_ports, pci_config_port_count, true);
    if (granted && *granted) (void)sys::ioperm(pci_config_ports, pci_config_port_count, false);
    return granted.has_value();
#else
    return false;
#endif
}

// What libpci finds once its sysfs access has found no folder, trying the
// rest in its order: the procfs access where it may read `proc_base`, then
// the I/O ports. Its methods through /dev/mem take only addresses given to
// the library by hand, and the program gives it none.
PciBusView viewBeyondSysfs(const char* proc_base) {
    if (sys::access(proc_base, R_OK) || mayOpenPciPorts()) return PciBusView::ask_libpci;
    return PciBusView::no_access_method;
}

} // namespace

PciEntryName parsePciEntryName(std::string_view name) {
    if (name.starts_with('.')) return PciEntryName::skipped;
    // libpci reads the name with "%x:%x:%x.%d" and opens the files under the
    // name "%04x:%02x:%02x.%d" prints from what it read; it rejects a name it
    // cannot read four numbers from, and a domain above 0x7fffffff.
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return PciEntryName::odd;
    const std::string_view domain = name.substr(0, colon);
    if (domain.size() < 4 || (domain.size() > 4 && domain[0] == '0')) return PciEntryName::odd;
    const std::optional<std::uint32_t> domain_value = parseLowerHex(domain);
    if (!domain_value || *domain_value > 0x7fffffff) return PciEntryName::odd;
    const std::string_view rest = name.substr(colon); // ":bb:dd.f"
    if (rest.size() < 8 || rest[0] != ':' || rest[3] != ':' || rest[6] != '.') return PciEntryName::odd;
    if (!parseLowerHex(rest.substr(1, 2)) || !parseLowerHex(rest.substr(4, 2))) return PciEntryName::odd;
    return isFunctionNumber(rest.substr(7)) ? PciEntryName::device : PciEntryName::odd;
}

std::optional<std::uint16_t> parsePciId(std::string_view bytes) {
    // The kernel writes "0x%04x\n"; strtol would read other spellings too.
    if (bytes.size() != 7 || !bytes.starts_with("0x") || bytes.back() != '\n') return std::nullopt;
    const std::optional<std::uint32_t> value = parseLowerHex(bytes.substr(2, 4));
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint8_t> parsePciBaseClass(std::string_view bytes) {
    // libpci reads the number with strtol, which takes many other spellings,
    // and reads some of them as other values than they appear to be.
    if (bytes.size() != 9 || !bytes.starts_with("0x") || bytes.back() != '\n') return std::nullopt;
    const std::optional<std::uint32_t> value = parseLowerHex(bytes.substr(2, 6));
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value >> 16);
}

PciBus viewPciBus(Allocator allocator, const char* base, const char* proc_base) {
    PciBus bus{PciBusView::ask_libpci, List<PciIdentity>(allocator)};
    // libpci tries its sysfs access first of all and takes it when it may
    // read this folder, whatever it then finds in it; otherwise it goes on
    // to others.
    if (!sys::access(base, R_OK)) {
        bus.view = viewBeyondSysfs(proc_base);
        return bus;
    }
    const std::size_t base_size = std::strlen(base);
    if (base_size + devices_folder.size() >= libpci_buffer_size) return bus;
    std::array<char, libpci_buffer_size> path;
    std::memcpy(path.data(), base, base_size);
    std::memcpy(path.data() + base_size, devices_folder.data(), devices_folder.size());
    const std::size_t path_size = base_size + devices_folder.size();
    path[path_size] = '\0';

    bus.view = viewDevices(path.data(), path_size, bus.display_controllers);
    if (bus.view != PciBusView::plain) bus.display_controllers.clear();
    return bus;
}
