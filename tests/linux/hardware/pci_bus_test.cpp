// The view of the bus through sysfs, held against the real libpci: wherever
// the view is plain, libpci's sysfs access, pointed at the same tree, reads
// it with no error or warning and finds the same display controllers.
#include "linux/hardware/pci_bus.hpp"

#include "support/capabilities.hpp"
#include "support/libpci_oracle.hpp"
#include "support/namespace_child.hpp"
#include "support/temp_dir.hpp"

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

namespace {

// ---- entry names ----

TEST(ParsePciEntryName, TakesOnlyNamesLibpciPrintsBackAlike) {
    struct Case {
        std::string_view name;
        PciEntryName kind;
    };
    // A name is a device only if printing its parsed numbers gives the same bytes again: at least
    // four hex digits of domain, two of bus, two of slot, all lower case, and a decimal function
    // up to 255. So 0000:ff:ff.0 passes although PCI slots end at 1f, while 0000:00:1F.0 does not,
    // as it would come back as 1f. A leading dot is looked at first, which is why .0000:00:00.0 is
    // skipped and not odd.
    const Case cases[] = {
        {".", PciEntryName::skipped},
        {"..", PciEntryName::skipped},
        {".hidden", PciEntryName::skipped},
        {".0000:00:00.0", PciEntryName::skipped},
        {"0000:00:00.0", PciEntryName::device},
        {"0000:00:1f.7", PciEntryName::device},
        {"0000:ff:ff.0", PciEntryName::device},
        {"10000:e0:00.0", PciEntryName::device}, // a domain wider than four digits is printed whole
        {"7fffffff:00:00.0", PciEntryName::device},
        {"0000:00:00.10", PciEntryName::device},
        {"0000:00:00.255", PciEntryName::device},
        // libpci rejects these
        {"", PciEntryName::odd},
        {"garbage", PciEntryName::odd},
        {"0000:00:00", PciEntryName::odd},
        {"80000000:00:00.0", PciEntryName::odd},
        {"ffffffff:00:00.0", PciEntryName::odd},
        {"100000000:00:00.0", PciEntryName::odd},
        // libpci reads these, but opens another entry's files
        {"0:0:0.0", PciEntryName::odd},
        {"000:00:00.0", PciEntryName::odd},
        {"00000:00:00.0", PciEntryName::odd},
        {"00010000:00:00.0", PciEntryName::odd},
        {"0000:0:00.0", PciEntryName::odd},
        {"0000:000:00.0", PciEntryName::odd},
        {"0000:00:0.0", PciEntryName::odd},
        {"0000:00:1F.0", PciEntryName::odd},
        {"0000:0A:00.0", PciEntryName::odd},
        {"000A:00:00.0", PciEntryName::odd},
        {"0000:00:00.00", PciEntryName::odd},
        {"0000:00:00.256", PciEntryName::odd},
        {"0000:00:00.-1", PciEntryName::odd},
        {"0000:00:00.+1", PciEntryName::odd},
        {"0000:00:00.0x", PciEntryName::odd},
        {"0000:00:00.0 ", PciEntryName::odd},
        {" 0000:00:00.0", PciEntryName::odd},
        {"+0000:00:00.0", PciEntryName::odd},
        {"0x0000:00:00.0", PciEntryName::odd},
        {"0000:0x0:00.0", PciEntryName::odd},
        {"0000:00:00.", PciEntryName::odd},
        {"0000:00:00:0", PciEntryName::odd},
        {"0000.00:00.0", PciEntryName::odd},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePciEntryName(c.name), c.kind) << '"' << c.name << '"';
}

// ---- class files ----

TEST(ParsePciBaseClass, TakesOnlyTheKernelsOwnSpelling) {
    struct Case {
        std::string_view bytes;
        std::optional<std::uint8_t> base_class;
    };
    // Nine bytes are accepted: 0x, six lower-case hex digits and a line feed; the first two digits
    // are the result, so 0x0c0330 gives 0x0c. The length alone is no test: 03000000 with its line
    // feed also has nine bytes, but is octal to strtol. The last case splits its literal so that
    // the null escape does not swallow the zeros after it, and states the length to keep the null
    // byte inside the view.
    const Case cases[] = {
        {"0x030000\n", 0x03},
        {"0x030200\n", 0x03},
        {"0x038000\n", 0x03},
        {"0x060400\n", 0x06},
        {"0x000000\n", 0x00},
        {"0xffff00\n", 0xff},
        {"0x0c0330\n", 0x0c},
        // strtol reads all of these, some as other values than they seem
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"0x030000", std::nullopt},
        {"0x030000\r\n", std::nullopt},
        {"0x030000 ", std::nullopt},
        {"0x0300000", std::nullopt},
        {"0x030000\n\n", std::nullopt},
        {"0x30000\n", std::nullopt},
        {"0x0300000\n", std::nullopt},
        {"0x1030000\n", std::nullopt},
        {"0X030000\n", std::nullopt},
        {"0x03000A\n", std::nullopt},
        {"0x03000g\n", std::nullopt},
        {" 0x030000\n", std::nullopt},
        {"-0x030000\n", std::nullopt},
        {"00x30000\n", std::nullopt},
        {"196608\n\n", std::nullopt},
        {"03000000\n", std::nullopt},
        {std::string_view("0x03\0" "000\n", 9), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePciBaseClass(c.bytes), c.base_class) << '"' << c.bytes << '"';
}

TEST(ParsePciId, TakesOnlyTheKernelsOwnSpelling) {
    struct Case {
        std::string_view bytes;
        std::optional<std::uint16_t> id;
    };
    // The same strict form with four digits, seven bytes in all. 4318 is 0x10de in decimal and is
    // padded with line feeds to seven bytes, so a check of the length without one of the prefix
    // would let it through.
    const Case cases[] = {
        {"0x10de\n", 0x10de},
        {"0x0000\n", 0x0000},
        {"0xffff\n", 0xffff},
        // strtol reads these too, or would read them to other values
        {"", std::nullopt},
        {"0x10de", std::nullopt},
        {"0x10DE\n", std::nullopt},
        {"0X10de\n", std::nullopt},
        {"0x10d\n", std::nullopt},
        {"0x010de\n", std::nullopt},
        {"0x10de\r\n", std::nullopt},
        {"0x10de \n", std::nullopt},
        {" 0x10de\n", std::nullopt},
        {"4318\n\n\n", std::nullopt},
        {"0x1g2e\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePciId(c.bytes), c.id) << '"' << c.bytes << '"';
}

// ---- the sysfs view, against libpci's own reading of the same tree ----

// Writes `path` as "<name>" wherever it appears in `said`.
std::string withName(std::string said, const std::string& path, const std::string& name) {
    // Each round searches from the start again, so the loop ends only if path is not empty and
    // name does not contain it.
    for (std::size_t at; (at = said.find(path)) != std::string::npos;) said.replace(at, path.size(), name);
    return said;
}

// What libpci, with its sysfs access pointed at `base` and everything else
// left as it is, says of the bus when it fills every device's identity and
// class: the error that would end the process, or whether it found a display
// controller. `base` is written "<base>" in its messages.
std::string libpciOnTree(const std::string& base) {
    // pci_set_param takes a plain char pointer, so the text is copied into a string of its own,
    // declared outside the lambda to stay alive until libpci has answered.
    std::string path = base;
    return withName(
        askLibpci([&](pci_access* access) { pci_set_param(access, const_cast<char*>("sysfs.path"), path.data()); }),
        base, "<base>");
}

// The display controllers libpci finds with its sysfs access at `base`.
std::string libpciDisplaysOnTree(const std::string& base) {
    std::string path = base;
    return withName(libpciDisplayControllers([&](pci_access* access) {
                        pci_set_param(access, const_cast<char*>("sysfs.path"), path.data());
                    }),
                    base, "<base>");
}

// The view's display controllers, written as libpciDisplayControllers writes
// libpci's.
std::string displaysOf(const PciBus& bus) {
    // Gives "display controllers: 8086:3e92" for one device and the bare heading for none, so that
    // an empty list can be compared as well. A pair of 16-bit identifiers takes 10 characters and
    // a terminator, which fits the buffer.
    std::string list = "display controllers:";
    for (const PciIdentity& d : bus.display_controllers) {
        char identity[16];
        std::snprintf(identity, sizeof identity, " %04x:%04x", d.vendor_id, d.device_id);
        list += identity;
    }
    return list;
}

// One device's files as the kernel writes them.
void addDevice(const TempDir& dir, const std::string& devices, const std::string& name, const char* device_class,
               const char* vendor = "0x8086\n", const char* device = "0x1237\n") {
    dir.write(devices + "/" + name + "/vendor", vendor);
    dir.write(devices + "/" + name + "/device", device);
    dir.write(devices + "/" + name + "/class", device_class);
}

// Builds a bus below dir by paths relative to it. The temporary folder is held by reference and
// must outlive this object; the test then views dir.at(base), so a case that builds elsewhere
// leaves that path missing.
struct Bus {
    const TempDir& dir;
    std::string base = "bus";
    std::string devices() const { return base + "/devices"; }
    void device(const std::string& name, const char* device_class = "0x060000\n") const {
        addDevice(dir, devices(), name, device_class);
    }
    void display(const std::string& name, const char* vendor, const char* device,
                 const char* device_class = "0x030000\n") const {
        addDevice(dir, devices(), name, device_class, vendor, device);
    }
    std::string file(const std::string& entry, const std::string& name) const {
        return devices() + "/" + entry + "/" + name;
    }
    // A device of another class without the file `name`.
    void deviceWithout(const std::string& entry, const std::string& name) const {
        // The whole device is written first and one file then removed, so the other two stay valid
        // and the name is free for a folder, link or FIFO that a case puts in its place.
        device(entry);
        std::remove(dir.at(file(entry, name)).c_str());
    }
};

struct ViewCase {
    const char* what;
    std::function<void(const Bus&)> build;
    PciBusView view;
    // What libpci says of the same tree; none where it would go on to access
    // methods that read the machine itself.
    std::optional<std::string> libpci;
};

// Has to stay above the table: both are initialised at run time in the order of their definitions,
// and the cases copy this text.
const std::string none = "no display controller";

// Three outcomes are told apart. The view is plain when entry names, class files and display
// controllers' identities have the expected form and the other identity files can be read whole.
// It is ask_libpci when something is missing, spelt otherwise or too long, even where libpci copes
// with it, and not_regular_file when a file needed is a FIFO or a device.
const ViewCase view_cases[] = {
    {"no devices", [](const Bus& bus) { bus.dir.mkdir(bus.devices()); }, PciBusView::plain, none},
    {"devices of other classes",
     [](const Bus& bus) {
         bus.device("0000:00:00.0", "0x060000\n");
         bus.device("0000:00:1f.2", "0x010601\n");
         bus.device("10000:e0:00.0", "0x060400\n");
         bus.device("0000:01:00.1", "0x040300\n");
         bus.device("0000:02:00.0", "0xffff00\n");
     },
     PciBusView::plain, none},
    {"entries linked to the device folders, as the kernel has them",
     [](const Bus& bus) {
         addDevice(bus.dir, bus.base + "/real/pci0000:00", "0000:00:00.0", "0x060000\n");
         addDevice(bus.dir, bus.base + "/real/pci0000:00", "0000:00:02.0", "0x020000\n");
         // The target is resolved from the folder that holds the link, so ../real leads from
         // bus/devices to bus/real. The view has to follow such links and not demand real folders.
         bus.dir.symlink("../real/pci0000:00/0000:00:00.0", bus.devices() + "/0000:00:00.0");
         bus.dir.symlink("../real/pci0000:00/0000:00:02.0", bus.devices() + "/0000:00:02.0");
     },
     PciBusView::plain, none},
    {"names starting with a dot are passed over, whatever they are",
     [](const Bus& bus) {
         bus.device("0000:00:00.0");
         bus.dir.write(bus.devices() + "/.hidden", "");
         bus.dir.mkdir(bus.devices() + "/.0000:00:02.0");
         // A display class inside a dotted folder: were the name not passed over, this would show
         // up as a controller.
         bus.dir.write(bus.devices() + "/.0000:00:02.0/class", "0x030000\n");
     },
     PciBusView::plain, none},
    {"identity of any bytes that fit the library's buffer",
     [](const Bus& bus) {
         bus.device("0000:00:00.0");
         // With a terminator 1023 bytes just fill 1024, the most the library takes. The bytes need
         // not be an identifier, because the identity of a device that is no display controller is
         // never used.
         bus.dir.write(bus.file("0000:00:00.0", "vendor"), std::string(1023, 'x'));
         bus.dir.write(bus.file("0000:00:00.0", "device"), "");
     },
     PciBusView::plain, none},
    {"a display controller",
     [](const Bus& bus) {
         bus.device("0000:00:00.0");
         bus.display("0000:00:02.0", "0x8086\n", "0x3e92\n");
     },
     PciBusView::plain, "display controller"},
    {"a 3D controller", [](const Bus& bus) { bus.display("0000:01:00.0", "0x10de\n", "0x2484\n", "0x030200\n"); },
     PciBusView::plain, "display controller"},
    {"display controllers of every subclass among other devices",
     [](const Bus& bus) {
         // Subclasses 00, 02, 80 and 01 all count, since the base class 03 alone decides. Entries
         // are created out of sorted order, and the lists are compared as text, so the view has to
         // report them in the order libpci does.
         bus.display("0000:00:02.0", "0x8086\n", "0x3e92\n");
         bus.device("0000:00:00.0");
         bus.display("0000:01:00.0", "0x10de\n", "0x2484\n", "0x030200\n");
         bus.device("0000:01:00.1", "0x040300\n");
         bus.display("0000:03:00.0", "0x1002\n", "0x73bf\n", "0x038000\n");
         bus.display("10000:e0:00.0", "0x1af4\n", "0x1050\n", "0x030100\n");
     },
     PciBusView::plain, "display controller"},
    {"a display controller's vendor spelt otherwise",
     [](const Bus& bus) { bus.display("0000:00:02.0", "0x10DE\n", "0x2484\n"); }, PciBusView::ask_libpci,
     "display controller"},
    {"a display controller's device without its line feed",
     [](const Bus& bus) { bus.display("0000:00:02.0", "0x10de\n", "0x2484"); }, PciBusView::ask_libpci,
     "display controller"},
    {"a display controller's identity of any other bytes",
     [](const Bus& bus) { bus.display("0000:00:02.0", "vendor\n", ""); }, PciBusView::ask_libpci,
     "display controller"},
    {"a display controller without its device file",
     [](const Bus& bus) {
         bus.display("0000:00:02.0", "0x10de\n", "0x2484\n");
         // For a display controller the identity is part of the result, so a missing file cannot
         // be passed over.
         std::remove(bus.dir.at(bus.file("0000:00:02.0", "device")).c_str());
     },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices/0000:00:02.0/device: No such file or directory"},
    {"no bus folder", [](const Bus& bus) { bus.dir.mkdir("elsewhere"); }, PciBusView::ask_libpci, std::nullopt},
    {"no devices folder", [](const Bus& bus) { bus.dir.mkdir(bus.base); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices"},
    {"a devices file", [](const Bus& bus) { bus.dir.write(bus.devices(), ""); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices"},
    {"an entry name libpci cannot read", [](const Bus& bus) { bus.device("garbage"); }, PciBusView::ask_libpci,
     "error: sysfs_scan: Couldn't parse entry name garbage"},
    {"a domain above libpci's limit", [](const Bus& bus) { bus.device("80000000:00:00.0"); }, PciBusView::ask_libpci,
     "error: sysfs_scan: Invalid domain 80000000"},
    {"a name libpci reads as another device's",
     [](const Bus& bus) {
         // libpci parses 0:0:0.0 to the same numbers as 0000:00:00.0 and then opens that entry's
         // files. It reads class 06 twice and finds no display controller, although the odd
         // entry's own class file says 03; a view that read the entry directly would disagree.
         bus.device("0000:00:00.0");
         bus.device("0:0:0.0", "0x030000\n");
     },
     PciBusView::ask_libpci, none},
    {"an upper-case name", [](const Bus& bus) { bus.device("0000:00:1F.0"); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices/0000:00:1f.0/vendor: No such file or directory"},
    {"an entry that is a file", [](const Bus& bus) { bus.dir.write(bus.devices() + "/0000:00:00.0", ""); },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices/0000:00:00.0/vendor: Not a directory"},
    {"an entry linked to nowhere",
     [](const Bus& bus) { bus.dir.symlink("../nowhere", bus.devices() + "/0000:00:00.0"); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices/0000:00:00.0/vendor: No such file or directory"},
    {"no class file", [](const Bus& bus) { bus.deviceWithout("0000:00:00.0", "class"); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices/0000:00:00.0/class: No such file or directory"},
    {"a class folder",
     [](const Bus& bus) {
         bus.deviceWithout("0000:00:00.0", "class");
         // A folder can be opened for reading, and it is the read that fails, so a check of the
         // open alone would miss this case.
         bus.dir.mkdir(bus.file("0000:00:00.0", "class"));
     },
     PciBusView::ask_libpci, "error: Error reading <base>/devices/0000:00:00.0/class: Is a directory"},
    {"a class link that loops",
     [](const Bus& bus) {
         bus.deviceWithout("0000:00:00.0", "class");
         // The link names itself, so resolving it fails before a file type can be known; that is
         // left to libpci and not reported as not_regular_file.
         bus.dir.symlink("class", bus.file("0000:00:00.0", "class"));
     },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices/0000:00:00.0/class: Too many levels of symbolic links"},
    {"a class too long for the library",
     [](const Bus& bus) { bus.device("0000:00:00.0", ("0x060000\n" + std::string(1015, '\n')).c_str()); },
     PciBusView::ask_libpci, "error: Value in <base>/devices/0000:00:00.0/class too long"},
    {"a class spelt otherwise, of a display controller", [](const Bus& bus) { bus.device("0000:00:00.0", "0x30000"); },
     PciBusView::ask_libpci, "display controller"},
    {"a class spelt otherwise, of another device", [](const Bus& bus) { bus.device("0000:00:00.0", "6\n"); },
     PciBusView::ask_libpci, none},
    {"a class beyond an int, read as a display controller",
     [](const Bus& bus) { bus.device("0000:00:00.0", "0x1030000\n"); }, PciBusView::ask_libpci, "display controller"},
    {"no vendor file", [](const Bus& bus) { bus.deviceWithout("0000:00:00.0", "vendor"); }, PciBusView::ask_libpci,
     "error: Cannot open <base>/devices/0000:00:00.0/vendor: No such file or directory"},
    {"a device folder in place of the device file",
     [](const Bus& bus) {
         bus.deviceWithout("0000:00:00.0", "device");
         bus.dir.mkdir(bus.file("0000:00:00.0", "device"));
     },
     PciBusView::ask_libpci, "error: Error reading <base>/devices/0000:00:00.0/device: Is a directory"},
    {"a vendor too long for the library",
     [](const Bus& bus) {
         bus.device("0000:00:00.0");
         // One byte more than the identity case that still passes: 1024 bytes leave no room for
         // the terminator. The overlong class above is also 1024, from 9 + 1015.
         bus.dir.write(bus.file("0000:00:00.0", "vendor"), std::string(1024, 'x'));
     },
     PciBusView::ask_libpci, "error: Value in <base>/devices/0000:00:00.0/vendor too long"},
    // libpci's own open of these waits forever, or its read never ends.
    {"a class FIFO",
     [](const Bus& bus) {
         bus.display("0000:00:02.0", "0x10de\n", "0x2484\n");
         bus.deviceWithout("0000:00:00.0", "class");
         // ASSERT_EQ returns from this lambda only, not from the test, and it needs the lambda to
         // return void. The display controller beside the FIFO does not change the outcome: one
         // such file is enough for not_regular_file.
         ASSERT_EQ(::mkfifo(bus.dir.at(bus.file("0000:00:00.0", "class")).c_str(), 0644), 0);
     },
     PciBusView::not_regular_file, std::nullopt},
    {"a display controller's device file that is a device",
     [](const Bus& bus) {
         bus.display("0000:00:02.0", "0x10de\n", "0x2484\n");
         std::remove(bus.dir.at(bus.file("0000:00:02.0", "device")).c_str());
         // The path is a link, so the type that counts is that of its target; links to regular
         // files and folders are accepted elsewhere in the table.
         bus.dir.symlink("/dev/zero", bus.file("0000:00:02.0", "device"));
     },
     PciBusView::not_regular_file, std::nullopt},
    {"a vendor FIFO of another device, off the kernel's sysfs",
     [](const Bus& bus) {
         bus.deviceWithout("0000:00:00.0", "vendor");
         // This device is no display controller and its vendor is not needed for the result, yet
         // the file's type still has to be checked, because libpci would open it.
         ASSERT_EQ(::mkfifo(bus.dir.at(bus.file("0000:00:00.0", "vendor")).c_str(), 0644), 0);
     },
     PciBusView::not_regular_file, std::nullopt},
    {"a display controller after a device libpci gives up on",
     [](const Bus& bus) {
         // Directory order is not fixed, so the display controller may be met before or after the
         // empty folder. The expected answer is the same both ways: libpci's error wins, and the
         // view must drop any controller it had already found.
         bus.device("0000:00:02.0", "0x030000\n");
         bus.dir.mkdir(bus.devices() + "/0000:00:00.0");
     },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices/0000:00:00.0/vendor: No such file or directory"},
};

TEST(ViewPciBus, IsPlainOnlyWhereLibpciFindsTheSameDisplayControllersWithoutAWord) {
    for (const ViewCase& c : view_cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no entry of an earlier bus can be seen in a later one.
        TempDir dir;
        Bus bus{dir};
        c.build(bus);
        const std::string base = dir.at(bus.base);
        const PciBus seen = viewPciBus(Allocator(), base.c_str());
        EXPECT_EQ(seen.view, c.view);
        // Cases without an expected text never start libpci here, since it might hang on the file
        // or go on to the machine's own bus.
        if (c.libpci) {
            EXPECT_EQ(libpciOnTree(base), *c.libpci);
        }
        // Where the view is plain, its display controllers are libpci's, in
        // libpci's order.
        if (seen.view == PciBusView::plain) {
            EXPECT_EQ(displaysOf(seen), libpciDisplaysOnTree(base));
        } else {
            EXPECT_TRUE(seen.display_controllers.empty());
        }
    }
}

TEST(ViewPciBus, PathsTooLongForLibpciAreLeftToIt) {
    // libpci builds "<base>/devices/<entry>/<file>" in 1024 bytes; the base
    // itself is kept short enough for "<base>/devices".
    for (std::size_t padding : {0, 1}) {
        SCOPED_TRACE(padding);
        TempDir dir;
        // The suffix has 28 bytes, so the base gets 995, or 996 with padding. The whole path then
        // has 1023 bytes, which fit 1024 with the terminator, or 1024, which do not. vendor and
        // device are the longest of the three file names and so set the limit.
        const std::size_t wanted = 1023 - std::string_view("/devices/0000:00:00.0/vendor").size() + padding;
        std::string base = dir.path();
        while (wanted - base.size() > 200) base += "/" + std::string(150, 'd');
        // One component may not exceed 255 bytes on common file systems, hence the steps of 151
        // above. They stop once at most 200 bytes are missing and, having started above 200, leave
        // at least 50, so the last name is never empty and the length comes out exact.
        base += "/" + std::string(wanted - base.size() - 1, 'b');
        // addDevice takes paths relative to the temporary folder; the 1 skips the slash after it.
        const std::string relative = base.substr(dir.path().size() + 1);
        addDevice(dir, relative + "/devices", "0000:00:00.0", "0x060000\n");
        if (padding == 0) {
            // "<base>/devices/0000:00:00.0/vendor" has 1023 bytes: it fits.
            EXPECT_EQ(viewPciBus(Allocator(), base.c_str()).view, PciBusView::plain);
            EXPECT_EQ(libpciOnTree(base), none);
        } else {
            EXPECT_EQ(viewPciBus(Allocator(), base.c_str()).view, PciBusView::ask_libpci);
            EXPECT_EQ(libpciOnTree(base), "error: File name too long");
        }
    }
}

// On the kernel's own sysfs the view reads only each device's class, since
// the kernel gives every device its vendor and device files beside it.
TEST(ViewPciBus, ThisMachinesOwnSysfsBusAsLibpciReadsIt) {
    const std::string base = "/sys/bus/pci";
    struct statfs fs {};
    // A container may have no such folder or another file system mounted there, and then the
    // kernel's promise about the files does not hold, so the test is skipped.
    if (::statfs((base + "/devices").c_str(), &fs) != 0 || fs.f_type != SYSFS_MAGIC)
        GTEST_SKIP() << base << "/devices is not the kernel's sysfs here";
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir((base + "/devices").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') entries.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // Checks the assumption the view's shortcut rests on: if a device lacked a readable vendor or
    // device file, libpci would give up where the view, having read the class alone, would still
    // call the bus plain.
    for (const std::string& entry : entries)
        for (const char* file : {"vendor", "device"}) {
            const std::string path = base + "/devices/" + entry + "/" + file;
            EXPECT_EQ(::access(path.c_str(), R_OK), 0) << path;
        }
    const PciBus seen = viewPciBus(Allocator(), base.c_str());
    EXPECT_EQ(seen.view, PciBusView::plain);
    EXPECT_EQ(displaysOf(seen), libpciDisplaysOnTree(base));
}

// ---- where sysfs shows no bus: the access methods libpci tries after it ----

// A machine's two ways to its bus as libpci's Linux methods find them: the
// sysfs folder "bus" and the procfs folder "proc", either left out.
struct Ways {
    // Nothing is created by naming the two paths, so a case that builds neither folder is a
    // machine without sysfs and procfs.
    const TempDir& dir;
    std::string sysfs() const { return dir.at("bus"); }
    std::string procfs() const { return dir.at("proc"); }
    // Called after the contents are written, as a folder of mode 0 can no longer be entered by an
    // ordinary user.
    void unreadable(const std::string& path) const { ::chmod(dir.at(path).c_str(), 0); }
};

// The procfs files of one device on bus 1: a line of the devices list and
// the head of its configuration space, as the kernel serves them.
void addProcDevice(const TempDir& dir, unsigned vendor, unsigned device, unsigned base_class) {
    // The first field is the bus and the slot with function in hex, so 0100 matches the file
    // proc/01/00.0 written below. Vendor and device follow as one word: 0x10de and 0x2484 give
    // 10de2484.
    char line[64];
    std::snprintf(line, sizeof line, "0100\t%04x%04x\t0\t0\t0\t0\t0\t0\t0\n", vendor, device);
    std::string config(64, '\0');
    // Configuration space is little-endian, so 0x10de is stored as de 10. The base class is the
    // byte at 0x0b; the subclass and the rest of the 64 bytes stay 0.
    config[0] = static_cast<char>(vendor & 0xff);
    config[1] = static_cast<char>(vendor >> 8);
    config[2] = static_cast<char>(device & 0xff);
    config[3] = static_cast<char>(device >> 8);
    config[0x0b] = static_cast<char>(base_class);
    dir.write("proc/devices", line);
    dir.write("proc/01/00.0", config);
}

struct AccessCase {
    const char* what;
    std::function<void(const Ways&)> build;
    // Decided by the two folders alone only while the I/O ports are closed, which the test ensures
    // by dropping capabilities first.
    PciBusView view;
    // What libpci says, pointed at the same two folders, where the I/O
    // ports are closed to it.
    std::string libpci;
};

const std::string no_method = "warning: Cannot open <proc>; error: Cannot find any working access method.";

// no_access_method is expected only where neither folder can be read. One readable folder is
// enough for libpci to settle on that method, even if the bus below it then proves broken, so
// those cases are ask_libpci. A sysfs bus in good order stays plain without procfs.
const AccessCase access_cases[] = {
    {"neither folder", [](const Ways&) {}, PciBusView::no_access_method, no_method},
    {"both folders, neither readable",
     [](const Ways& ways) {
         // The tree must be complete before the modes change, since unreadable closes the folders
         // it would have to be written into.
         addDevice(ways.dir, "bus/devices", "0000:00:00.0", "0x060000\n");
         ways.dir.mkdir("proc");
         ways.unreadable("bus");
         ways.unreadable("proc");
     },
     PciBusView::no_access_method, no_method},
    {"a procfs folder only", [](const Ways& ways) { ways.dir.mkdir("proc"); }, PciBusView::ask_libpci,
     "error: Cannot open <proc>/devices"},
    {"a procfs bus with a display controller", [](const Ways& ways) { addProcDevice(ways.dir, 0x10de, 0x2484, 0x03); },
     PciBusView::ask_libpci, "display controller"},
    {"a procfs bus with another device", [](const Ways& ways) { addProcDevice(ways.dir, 0x8086, 0x1237, 0x06); },
     PciBusView::ask_libpci, none},
    {"an unreadable sysfs folder beside a readable procfs one",
     [](const Ways& ways) {
         addDevice(ways.dir, "bus/devices", "0000:00:00.0", "0x060000\n");
         ways.unreadable("bus");
         ways.dir.mkdir("proc");
     },
     PciBusView::ask_libpci, "error: Cannot open <proc>/devices"},
    {"a sysfs folder without its devices, and no procfs one", [](const Ways& ways) { ways.dir.mkdir("bus"); },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices"},
    {"a sysfs folder whose devices cannot be read, and no procfs one",
     [](const Ways& ways) {
         addDevice(ways.dir, "bus/devices", "0000:00:00.0", "0x060000\n");
         // Only the inner folder is closed. bus itself can still be read, so libpci chooses sysfs
         // and fails on its devices; the view must not take this for a machine without an access
         // method.
         ways.unreadable("bus/devices");
     },
     PciBusView::ask_libpci, "error: Cannot open <base>/devices"},
    {"a plain sysfs bus, and no procfs one",
     [](const Ways& ways) { addDevice(ways.dir, "bus/devices", "0000:00:00.0", "0x060000\n"); },
     PciBusView::plain, none},
};

std::string viewName(PciBusView view) {
    // Without a default label the compiler can warn when an enumerator is added and not named
    // here.
    switch (view) {
    case PciBusView::plain: return "plain";
    case PciBusView::no_access_method: return "no_access_method";
    case PciBusView::ask_libpci: return "ask_libpci";
    case PciBusView::not_regular_file: return "not_regular_file";
    }
    return "?";
}

// The view and libpci's answer, pointed at the same two folders, in a child
// without the capabilities `dropped`. libpci is asked only where the I/O
// ports are closed to it.
std::string viewAndLibpci(const Ways& ways, std::initializer_list<int> dropped) {
    const auto look = [&]() -> std::optional<std::string> {
        // Comes before the view and the port check, as both depend on the rights left. It runs in
        // the child, so the test process keeps its own capabilities for the next case and for
        // removing the closed folders.
        if (!dropCapabilities(dropped)) return std::nullopt;
        std::string sysfs = ways.sysfs();
        std::string procfs = ways.procfs();
        const std::string said = viewName(viewPciBus(Allocator(), sysfs.c_str(), procfs.c_str()).view);
        // The view is still reported, but libpci is not started, so the text ends in a marker that
        // matches no expected answer of the table.
        if (pciPortsMayOpen()) return said + " | ports open";
        const std::string libpci = askLibpci([&](pci_access* access) {
            pci_set_param(access, const_cast<char*>("sysfs.path"), sysfs.data());
            pci_set_param(access, const_cast<char*>("proc.path"), procfs.data());
        });
        // Temporary paths differ on every run, so both are replaced by fixed names before the text
        // is compared.
        return said + " | " + withName(withName(libpci, ways.procfs(), "<proc>"), ways.sysfs(), "<base>");
    };
    // An empty result becomes the word skipped, which the caller has to test for before it
    // compares.
    return runInNamespaces(0, look).value_or("skipped");
}

TEST(ViewPciBus, FindsNoAccessMethodOnlyWhereLibpciFindsNone) {
    // Without the right to open the I/O ports, libpci never reads the
    // machine's own hardware; without the right to pass file modes, a
    // folder's mode holds for root too.
    const auto dropped = {CAP_SYS_RAWIO, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    for (const AccessCase& c : access_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Ways ways{dir};
        c.build(ways);
        const std::string said = viewAndLibpci(ways, dropped);
        // Skips the whole test, not just this case: what cannot be dropped for one case cannot be
        // dropped for the others.
        if (said == "skipped") GTEST_SKIP() << "capabilities cannot be dropped here";
        // For the case with neither folder the child's answer is "no_access_method | " followed by
        // the text of no_method, so the view and libpci are checked in one comparison.
        EXPECT_EQ(said, viewName(c.view) + " | " + c.libpci);
    }
}

TEST(ViewPciBus, WithoutSysfsAndProcfsTheIoPortsDecide) {
    // As this test runs: where the ports might be granted, libpci would go
    // on to read the hardware through them, and is not asked.
    TempDir dir;
    // The folder is left empty and no capability is dropped, so the ports are the one way to the
    // bus that may remain.
    const std::string said = viewAndLibpci(Ways{dir}, {});
    // Asked in the test process, which has the same rights as the child here because nothing was
    // dropped there. Both therefore take the same branch, whether the tests run as root or not.
    if (pciPortsMayOpen())
        EXPECT_EQ(said, "ask_libpci | ports open");
    else
        EXPECT_EQ(said, "no_access_method | " + no_method);
}

} // namespace
