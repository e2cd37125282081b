// The direct name lookup in pci.ids, held against the real libpci: the same
// bytes as pci_lookup_name wherever it gives a name, and libpci's own answer
// through lookupGpuName wherever it gives none.
#include "linux/hardware/gpu.hpp"
#include "linux/hardware/gpu_detail.hpp"
#include "linux/hardware/libpci.hpp"
#include "linux/hardware/pci_ids.hpp"
#include "linux/hardware/pci_ids_detail.hpp"

#include "support/libpci_oracle.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// libpci 3.9 loses a udev handle each time it asks udev's hardware database
// again while none is installed (a vendor and its device both unknown): a
// leak of the library's own, not to be reported as one of this program's.
struct LibpciLeaks {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
};

const std::string installed_ids = libpciIdsFile();
const std::string fixtures = std::string(KESTRION_FIXTURES) + "/pci/";

using Name = std::optional<std::string>;
constexpr std::nullopt_t cant_tell = std::nullopt;

// Both ways of passing lines over must give the same answer.
Name fastName(std::string_view text, std::uint16_t vendor, std::uint16_t device) {
    std::array<char, 256> narrow;
    const std::optional<std::string_view> plain =
        pci_ids_detail::lookupPciIdsName(text, vendor, device, narrow, pci_ids_detail::LineSteps::plain);
    std::array<char, 256> buffer;
    std::optional<std::string_view> name = lookupPciIdsName(text, vendor, device, buffer);
    EXPECT_EQ(plain, name) << std::hex << vendor << ":" << device;
    if (!name) return std::nullopt;
    EXPECT_EQ(buffer[name->size()], '\0');
    return std::string(*name);
}

// An access of the real libpci with `path` for its name database and the
// library's defaults otherwise: a file it rejects ends the process.
class RealAccess {
public:
    explicit RealAccess(std::string path) : path_(std::move(path)), access_(pci_alloc()) {
        pci_set_name_list_path(access_, path_.data(), 0);
        pci_init(access_);
    }
    RealAccess(const RealAccess&) = delete;
    RealAccess& operator=(const RealAccess&) = delete;
    ~RealAccess() { pci_cleanup(access_); }

    pci_access* get() const { return access_; }

    std::string name(std::uint16_t vendor, std::uint16_t device) const {
        [[maybe_unused]] LibpciLeaks leaks;
        std::array<char, 256> buffer;
        return pci_lookup_name(access_, buffer.data(), static_cast<int>(buffer.size()),
                               PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, vendor, device);
    }

private:
    std::string path_;
    pci_access* access_;
};

const LibpciFunctions& realLibpci() {
    static const Expected<Libpci> libpci = loadLibpci();
    EXPECT_TRUE(libpci.has_value());
    return libpci->functions();
}

// What the probe gives for the pair with `path` as the name database.
std::string probeName(Allocator allocator, const std::string& path, std::uint16_t vendor, std::uint16_t device) {
    RealAccess access(path);
    std::array<char, 256> buffer;
    [[maybe_unused]] LibpciLeaks leaks;
    return lookupGpuName(realLibpci(), access.get(), allocator, vendor, device, buffer);
}

// ---- small texts, each looked up directly and by libpci ----

struct TextCase {
    const char* what;
    std::string text;
    std::uint16_t vendor;
    std::uint16_t device;
    Name fast;          // the direct lookup's answer
    std::string libpci; // pci_lookup_name's, or its complaint where it rejects the text
    bool rejected = false;
};

const std::string vendor_line = "10de  NVIDIA Corporation\n";
const std::string device_line = "\t2484  GA104 [GeForce RTX 3070]\n";
const std::string both = "NVIDIA Corporation GA104 [GeForce RTX 3070]";

// A subsystem line of `size` bytes, as long as libpci takes (1022) or longer.
std::string subsystemLine(std::size_t size) {
    std::string line = "\t\t1111 2222  ";
    return line + std::string(size - line.size(), 'n') + "\n";
}

// A line that libpci reads in two: `start` and a carriage return, filled to
// the 1,023 bytes of its buffer, then `rest`, which it reads as a line.
std::string piecesOf(const std::string& start, const std::string& rest) {
    return start + "\r" + std::string(1023 - start.size() - 1, 'c') + rest;
}

std::vector<TextCase> textCases() {
    const std::string long_device(250, 'd');
    return {
        {"the plain case", vendor_line + device_line, 0x10de, 0x2484, both, both},
        {"no newline at the end", vendor_line + "\t2484  GA104", 0x10de, 0x2484, "NVIDIA Corporation GA104",
         "NVIDIA Corporation GA104"},
        {"carriage returns end the lines", "10de  NVIDIA Corporation\r\n\t2484  GA104 \r junk\r\n", 0x10de, 0x2484,
         "NVIDIA Corporation GA104", "NVIDIA Corporation GA104"},
        {"tabs and runs of blanks; one blank at the end is dropped", "10de\t \tNVIDIA  \t\n\t2484 \t GA104  \n", 0x10de,
         0x2484, "NVIDIA   GA104 ", "NVIDIA   GA104 "},
        {"upper-case hex digits", "10DE  NVIDIA Corporation\n\t24A4  Upper\n", 0x10de, 0x24a4,
         "NVIDIA Corporation Upper", "NVIDIA Corporation Upper"},
        {"an upper-case device among others, with subsystems after it",
         "10de  NVIDIA Corporation\n\t1234  Another device of the vendor\n\tA4A4  Upper\n"
         "\t\t1043 87b8  A subsystem of it\n\tb4a4  Later\n",
         0x10de, 0xa4a4, "NVIDIA Corporation Upper", "NVIDIA Corporation Upper"},
        {"the device under another vendor only", "1002  AMD\n" + device_line + vendor_line, 0x10de, 0x2484, cant_tell,
         "NVIDIA Corporation Device 2484"},
        {"the vendor missing", "1002  AMD\n" + device_line, 0x10de, 0x2484, cant_tell, "Device 10de:2484"},
        {"an empty text", "", 0x10de, 0x2484, cant_tell, "Device 10de:2484"},
        {"the pair as a subsystem only", vendor_line + "\t1234  Other\n\t\t10de 2484  Subsystem\n", 0x10de, 0x2484,
         cant_tell, "NVIDIA Corporation Device 2484"},
        {"a generic subsystem block after the vendor",
         vendor_line + device_line + "S 10de\n\t2485  Generic subsystem\n", 0x10de, 0x2484, both, both},
        {"a device in a generic subsystem block is not found", vendor_line + "S 10de\n\t2484  Generic subsystem\n",
         0x10de, 0x2484, cant_tell, "NVIDIA Corporation Device 2484"},
        {"a comment and blank lines in the block", vendor_line + "\t# note\n\n  \t\n" + device_line, 0x10de, 0x2484,
         both, both},
        {"the longest name that fits", "10de  V\n\t2484  " + std::string(253, 'd') + "\n", 0x10de, 0x2484,
         "V " + std::string(253, 'd'), "V " + std::string(253, 'd')},
        {"a name too long for the buffer is cut by libpci", "10de  NVIDIA\n\t2484  " + long_device + "\n", 0x10de,
         0x2484, cant_tell, ("NVIDIA " + long_device).substr(0, 252) + "..."},
        {"a comment in the block as long as libpci takes",
         vendor_line + "#" + std::string(1021, 'c') + "\n" + device_line, 0x10de, 0x2484, both, both},
        {"a line as long as libpci takes, passed over", vendor_line + "\t1234  x\n" + subsystemLine(1022) + device_line,
         0x10de, 0x2484, both, both},

        // Texts libpci rejects: it ends the process at its first lookup.
        {"the vendor twice, the device in the second block", vendor_line + "10de  Again\n" + device_line, 0x10de,
         0x2484, cant_tell, "Duplicate entry at .*, line 2", true},
        {"a vendor line without a name", "10de  \n" + device_line, 0x10de, 0x2484, cant_tell,
         "Parse error at .*, line 1", true},
        {"the device line without a name", vendor_line + "\t2484\n", 0x10de, 0x2484, cant_tell,
         "Parse error at .*, line 2", true},
        {"a comment in the block longer than libpci takes",
         vendor_line + "#" + std::string(1022, 'c') + "\n" + device_line, 0x10de, 0x2484, cant_tell,
         "Line too long at .*, line 2", true},
        {"a NUL in the vendor's line", std::string("10de  NVIDIA\0x\n", 15) + device_line, 0x10de, 0x2484, cant_tell,
         "Line too long at .*, line 1", true},
        // Nothing past the answer is read, and before it only lines that can
        // be the vendor's or the device's are, so faults elsewhere go unseen.
        {"a repeat after the answer", vendor_line + device_line + vendor_line, 0x10de, 0x2484, both,
         "Duplicate entry at .*, line 3", true},
        {"a malformed line of another vendor", "1002  AMD\n\tzzzz  bad\n" + vendor_line + device_line, 0x10de, 0x2484,
         both, "Parse error at .*, line 2", true},
        {"a malformed line in the block", vendor_line + "\t248  short id\n" + device_line, 0x10de, 0x2484, both,
         "Parse error at .*, line 2", true},
        // libpci refuses a line longer than it takes, or reads it in pieces
        // where a carriage return cuts the first; in the vendor's block a
        // piece may end the block, so all the block's lines are measured.
        {"a line longer than libpci takes, passed over",
         vendor_line + "\t1234  x\n" + subsystemLine(1023) + device_line, 0x10de, 0x2484, cant_tell,
         "Line too long at .*, line 3", true},
        {"a long indented comment whose piece after 1,023 bytes starts a block of its own",
         "4624  k\n" + piecesOf("\t# c", "X rfu\n") + "\tde01  E\n", 0x4624, 0xde01, cant_tell, "k Device de01"},
        {"a long subsystem passed over whose piece after 1,023 bytes is a vendor",
         "4624  k\n\t1234  x\n" + piecesOf("\t\t1111 2222  n", "4625  other\n") + "\tde01  E\n", 0x4624, 0xde01,
         cant_tell, "k Device de01"},
        {"a long line of another device passed over, its piece a block of its own",
         "4624  k\n" + piecesOf("\t1234  x", "X rfu\n") + "\tde01  E\n", 0x4624, 0xde01, cant_tell, "k Device de01"},
        {"a line as long as libpci takes with a carriage return, passed over",
         vendor_line + "\t1234  x\n" + piecesOf("\t\t1111 2222  n", "").substr(0, 1022) + "\n" + device_line, 0x10de,
         0x2484, both, both},
    };
}

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }

class PciIdsText : public TrackedTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(PciIdsText, DirectLookupAnswersOnlyAsLibpciDoes) {
    const TextCase& c = GetParam();
    EXPECT_EQ(fastName(c.text, c.vendor, c.device), c.fast);

    TempDir dir;
    const std::string path = dir.write("pci.ids", c.text);
    // The file read in pieces of every size gives the same answer.
    for (std::size_t read_size : {1, 2, 3, 5, 16, 100, 4096}) {
        std::array<char, 256> buffer;
        std::optional<std::string_view> name =
            pci_ids_detail::readPciIdsName(allocator, path.c_str(), c.vendor, c.device, buffer, read_size);
        EXPECT_EQ(name ? Name(std::string(*name)) : cant_tell, c.fast) << "read " << read_size << " bytes at a time";
    }

    if (c.rejected) {
        EXPECT_EXIT(RealAccess(path).name(c.vendor, c.device), ::testing::ExitedWithCode(1), "pcilib: " + c.libpci);
        // Where the direct lookup gives no name, the probe asks libpci, and
        // the process ends just as it does above.
        if (!c.fast) {
            EXPECT_EXIT(probeName(allocator, path, c.vendor, c.device), ::testing::ExitedWithCode(1),
                        "pcilib: " + c.libpci);
        }
        return;
    }
    EXPECT_EQ(RealAccess(path).name(c.vendor, c.device), c.libpci);
    EXPECT_EQ(probeName(allocator, path, c.vendor, c.device), c.libpci);
}

INSTANTIATE_TEST_SUITE_P(, PciIdsText, ::testing::ValuesIn(textCases()), [](const auto& info) {
    std::string name;
    for (char c : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// ---- the fixture file, every pair it holds and some it does not ----

struct SampleCase {
    std::uint16_t vendor;
    std::uint16_t device;
    bool direct; // answered without libpci's lookup
};

TEST(PciIdsSample, EveryLookupGivesLibpcisName) {
    const std::string path = fixtures + "sample.ids";
    const std::string text = readWholeFile(path);
    const SampleCase cases[] = {
        {0x8086, 0x9a49, true},  // the first vendor's first device
        {0x8086, 0x3e92, true},  // out of order, with subsystems
        {0x1002, 0x73bf, true},  // vendors out of order, after a comment and a blank line
        {0x1002, 0x73df, true},  // after a comment indented with blanks
        {0x1234, 0x0001, false}, // a vendor without devices
        {0x10de, 0x2484, true},  // between two devices of the block
        {0x10de, 0x1f82, true},  // the last of the block, out of order
        {0x10de, 0x2487, false}, // a device missing
        {0x1028, 0x0869, false}, // a subsystem's IDs
        {0x0300, 0x0000, false}, // a class is no vendor
        {0x1af4, 0x1050, true},  // a vendor after the classes
        {0x15ad, 0x0405, true},  // the last line, without a newline
        {0x15ad, 0x0406, false}, // past the last line
    };
    RealAccess libpci(path);
    TrackingResource resource;
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        const std::string expected = libpci.name(c.vendor, c.device);
        const Name fast = fastName(text, c.vendor, c.device);
        EXPECT_EQ(fast.has_value(), c.direct);
        if (fast) {
            EXPECT_EQ(*fast, expected);
        }
        EXPECT_EQ(probeName(Allocator(&resource), path, c.vendor, c.device), expected);
        // Its vendors out of order mislead the search for where to start: the
        // file is then read from its start, with the same answer.
        for (std::size_t read_size : {7, 40, 300}) {
            std::array<char, 256> buffer;
            std::optional<std::string_view> name = pci_ids_detail::readPciIdsName(
                Allocator(&resource), path.c_str(), c.vendor, c.device, buffer, read_size);
            EXPECT_EQ(name ? Name(std::string(*name)) : cant_tell, fast) << read_size << " bytes a read";
        }
    }
    EXPECT_EQ(resource.liveCount(), 0u);
}

// ---- the installed database ----

struct Pair {
    std::uint16_t vendor;
    std::uint16_t device;
};

// The vendor and device pairs of pci.ids, read with a parser of the test's
// own: top-level vendor lines and their once-nested device lines, up to the
// classes.
std::vector<Pair> pairsOf(const std::string& text) {
    std::vector<Pair> pairs;
    std::uint16_t vendor = 0;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.starts_with("C ")) break;
        if (line.empty() || line[0] == '#' || line.starts_with("\t\t")) continue;
        if (line[0] != '\t')
            vendor = static_cast<std::uint16_t>(std::stoul(line.substr(0, 4), nullptr, 16));
        else
            pairs.push_back({vendor, static_cast<std::uint16_t>(std::stoul(line.substr(1, 4), nullptr, 16))});
    }
    return pairs;
}

std::string installedText() {
    std::FILE* file = std::fopen(installed_ids.c_str(), "r");
    if (!file) return {};
    std::fclose(file);
    return readWholeFile(installed_ids);
}

TEST(PciIdsInstalled, EveryPairAsPciLookupNameGivesIt) {
    const std::string text = installedText();
    if (text.empty()) GTEST_SKIP() << "no PCI ID database at " << installed_ids;
    const std::vector<Pair> pairs = pairsOf(text);
    ASSERT_GT(pairs.size(), 10000u);
    RealAccess libpci(installed_ids);
    std::size_t differences = 0;
    for (const Pair& pair : pairs) {
        const Name fast = fastName(text, pair.vendor, pair.device);
        const std::string expected = libpci.name(pair.vendor, pair.device);
        if (fast == expected) continue;
        if (++differences <= 10)
            ADD_FAILURE() << std::hex << pair.vendor << ":" << pair.device << ": " << (fast ? *fast : "(can't tell)")
                          << " where libpci gives " << expected;
    }
    EXPECT_EQ(differences, 0u) << "of " << pairs.size() << " pairs";
}

TEST(PciIdsInstalled, MissingDevicesAreLeftToLibpci) {
    const std::string text = installedText();
    if (text.empty()) GTEST_SKIP() << "no PCI ID database at " << installed_ids;
    std::set<std::pair<unsigned, unsigned>> known;
    std::set<unsigned> vendors;
    for (const Pair& pair : pairsOf(text)) {
        known.insert({pair.vendor, pair.device});
        vendors.insert(pair.vendor);
    }
    RealAccess libpci(installed_ids);
    TrackingResource resource;
    std::size_t tried = 0;
    for (unsigned vendor : vendors) {
        if (++tried % 50 != 1) continue; // a sample across the file keeps the test short
        unsigned device = 0;
        while (known.contains({vendor, device})) ++device;
        const auto v = static_cast<std::uint16_t>(vendor), d = static_cast<std::uint16_t>(device);
        EXPECT_EQ(fastName(text, v, d), cant_tell) << std::hex << vendor << ":" << device;
        EXPECT_EQ(probeName(Allocator(&resource), installed_ids, v, d), libpci.name(v, d));
    }
    EXPECT_EQ(resource.liveCount(), 0u);
}

TEST(PciIdsInstalled, FileReadInPiecesGivesTheTextsAnswer) {
    const std::string text = installedText();
    if (text.empty()) GTEST_SKIP() << "no PCI ID database at " << installed_ids;
    const std::vector<Pair> pairs = pairsOf(text);
    TrackingResource resource;
    for (std::size_t i = 0; i < pairs.size(); i += pairs.size() / 40) {
        const Pair& pair = pairs[i];
        for (std::size_t read_size : {std::size_t{1000}, std::size_t{4093}, pci_ids_detail::default_read_size}) {
            std::array<char, 256> buffer;
            std::optional<std::string_view> name = pci_ids_detail::readPciIdsName(
                Allocator(&resource), installed_ids.c_str(), pair.vendor, pair.device, buffer, read_size);
            EXPECT_EQ(name ? Name(std::string(*name)) : cant_tell, fastName(text, pair.vendor, pair.device))
                << std::hex << pair.vendor << ":" << pair.device << std::dec << ", " << read_size << " bytes a read";
        }
    }
    EXPECT_EQ(resource.liveCount(), 0u);
}

// ---- a database of hundreds of kilobytes, where the search starts ----

// The block of `vendor`: devices `first` to `last`, each with a subsystem,
// then `more` lines as they stand.
std::string vendorBlock(unsigned vendor, unsigned first, unsigned last, const std::string& more = "") {
    std::array<char, 96> line;
    std::snprintf(line.data(), line.size(), "%04x  Vendor %04x\n", vendor, vendor);
    std::string block = line.data();
    for (unsigned device = first; device <= last; ++device) {
        std::snprintf(line.data(), line.size(), "\t%04x  Device %04x of %04x\n\t\t1043 %04x  Its subsystem\n", device,
                      device, vendor, device);
        block += line.data();
    }
    return block + more;
}

// Vendors `first` to `last` in order, eight devices each, `special` in place
// of the block of the vendor it names.
std::string database(unsigned first, unsigned last, unsigned special_vendor, const std::string& special) {
    std::string text = "# a database in order, as pci.ids is\n";
    for (unsigned vendor = first; vendor <= last; ++vendor)
        text += vendor == special_vendor ? special : vendorBlock(vendor, 0x2480, 0x2487);
    return text;
}

struct LargeCase {
    const char* what;
    std::string text;
    std::uint16_t vendor;
    std::uint16_t device;
    bool direct = true; // answered without libpci's lookup
};

std::vector<LargeCase> largeCases() {
    const std::string pair_elsewhere = "\t2484  Device 2484 of another vendor\n";
    return {
        {"the device also under the vendors before and after", database(0x1000, 0x13ff, 0, ""), 0x10de, 0x2484},
        {"the device out of order, last in a block of many reads",
         database(0x1000, 0x13ff, 0x10de, vendorBlock(0x10de, 0x0000, 0x0800, "\t2484  Out of order\n")), 0x10de,
         0x2484},
        {"the device missing from its block, under the next vendor",
         database(0x1000, 0x13ff, 0x10de, vendorBlock(0x10de, 0x0000, 0x0400)), 0x10de, 0x2484, false},
        {"the pair as subsystems first",
         database(0x1000, 0x13ff, 0x10de,
                  vendorBlock(0x10de, 0x2400, 0x2483, "\t\t10de 2484  A subsystem\n\t2484  The device\n")),
         0x10de, 0x2484},
        {"upper-case hex in the vendor's line and the device's",
         database(0x1000, 0x13ff, 0x10de, "10DE  Upper\n\t248A  Upper device\n"), 0x10de, 0x248a},
        {"the vendor's block first in the file", vendorBlock(0x0001, 0x2484, 0x2484) + database(0x1000, 0x13ff, 0, ""),
         0x0001, 0x2484},
        {"the vendor's block last, without a newline at the end",
         database(0x1000, 0x13ff, 0, "") + "fffe  Last\n\t0001  x\n\t2484  At the very end", 0xfffe, 0x2484},
        {"the vendor out of its place, after the others",
         database(0x1000, 0x13ff, 0x10de, "") + vendorBlock(0x10de, 0x2484, 0x2484), 0x10de, 0x2484},
        {"the device of a generic subsystem block after the vendor's",
         database(0x1000, 0x13ff, 0x10de, vendorBlock(0x10de, 0x0000, 0x0010, "S 10de\n" + pair_elsewhere)), 0x10de,
         0x2484, false},
    };
}

void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.what; }

class PciIdsLargeFile : public TrackedTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(PciIdsLargeFile, FileGivesLibpcisNameWhereverTheSearchStarts) {
    const LargeCase& c = GetParam();
    ASSERT_GT(c.text.size(), 8 * pci_ids_detail::default_read_size);
    TempDir dir;
    const std::string path = dir.write("pci.ids", c.text);
    const Name fast = fastName(c.text, c.vendor, c.device);
    const std::string expected = RealAccess(path).name(c.vendor, c.device);
    EXPECT_EQ(fast.has_value(), c.direct) << expected;
    if (fast) {
        EXPECT_EQ(*fast, expected);
    }
    // Reads of every size, the name's line cut at different places.
    for (std::size_t read_size :
         {std::size_t{1000}, std::size_t{4093}, pci_ids_detail::default_read_size, std::size_t{65536}}) {
        std::array<char, 256> buffer;
        std::optional<std::string_view> name =
            pci_ids_detail::readPciIdsName(allocator, path.c_str(), c.vendor, c.device, buffer, read_size);
        EXPECT_EQ(name ? Name(std::string(*name)) : cant_tell, fast) << read_size << " bytes a read";
    }
    EXPECT_EQ(probeName(allocator, path, c.vendor, c.device), expected);
}

INSTANTIATE_TEST_SUITE_P(, PciIdsLargeFile, ::testing::ValuesIn(largeCases()), [](const auto& info) {
    std::string name;
    for (char c : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// ---- the file libpci would read ----

class PciIdsFile : public TrackedTest {
protected:
    Name read(const std::string& path, std::uint16_t vendor = 0x10de, std::uint16_t device = 0x2484) {
        std::array<char, 256> buffer;
        std::optional<std::string_view> name = readPciIdsName(allocator, path.c_str(), vendor, device, buffer);
        return name ? Name(std::string(*name)) : cant_tell;
    }

    TempDir dir;
};

TEST_F(PciIdsFile, GzNameFallsBackToThePlainFileAsLibpciDoes) {
    // Debian's libpci asks for pci.ids.gz and reads pci.ids when that fails.
    const std::string plain = dir.write("pci.ids", vendor_line + device_line);
    EXPECT_EQ(read(plain + ".gz"), both);
    EXPECT_EQ(probeName(allocator, plain + ".gz", 0x10de, 0x2484), both);
    // A .gz file that is not compressed is read through as it is.
    const std::string uncompressed = dir.write("other.ids.gz", "10de  Plain text\n" + device_line);
    EXPECT_EQ(read(uncompressed), "Plain text GA104 [GeForce RTX 3070]");
    EXPECT_EQ(probeName(allocator, uncompressed, 0x10de, 0x2484), "Plain text GA104 [GeForce RTX 3070]");
}

TEST_F(PciIdsFile, CompressedFileIsLeftToLibpci) {
    const std::string compressed = fixtures + "compressed.ids.gz"; // gzip -n of compressed.ids
    EXPECT_EQ(read(compressed), cant_tell);
    EXPECT_EQ(probeName(allocator, compressed, 0x10de, 0x2484), both);
}

TEST_F(PciIdsFile, FileThatStartsAsGzipIsNotSearchedThrough) {
    // libpci would inflate its bytes, so the lines of text further on are
    // not what it reads.
    std::string text = "\x1f\n";
    for (unsigned vendor = 0x1000; vendor < 0x1100; ++vendor) {
        std::array<char, 64> line;
        std::snprintf(line.data(), line.size(), "%04x  Vendor %u\n\t0001  Device\n", vendor, vendor);
        text += line.data();
    }
    const std::string path = dir.write("pci.ids", text);
    for (std::size_t read_size : {64, 4096}) {
        std::array<char, 256> buffer;
        EXPECT_FALSE(pci_ids_detail::readPciIdsName(allocator, path.c_str(), 0x10de, 0x0001, buffer, read_size))
            << read_size;
    }
}

TEST_F(PciIdsFile, FileThatCannotBeReadIsLeftToLibpci) {
    for (const std::string& path : {dir.at("missing.ids"), dir.at("missing.ids.gz"), dir.mkdir("directory")})
        EXPECT_EQ(read(path), cant_tell) << path;
    std::array<char, 256> buffer;
    EXPECT_FALSE(readPciIdsName(allocator, nullptr, 0x10de, 0x2484, buffer));
    EXPECT_EQ(probeName(allocator, dir.at("missing.ids"), 0x10de, 0x2484), "Device 10de:2484");
}

// libpci's own open of a FIFO waits for a writer, and its read of a device
// may never end, so no name can be read safely and the name is "Unknown".
TEST_F(PciIdsFile, AFifoOrADeviceIsUnknownWithoutLibpci) {
    const std::string fifo = dir.at("fifo.ids");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    dir.symlink("/dev/zero", "zero.ids");
    for (const std::string& path : {fifo, dir.at("zero.ids"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        std::array<char, 256> buffer;
        const std::optional<std::string_view> name = readPciIdsName(allocator, path.c_str(), 0x10de, 0x2484, buffer);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, "Unknown");
        EXPECT_STREQ(buffer.data(), "Unknown");
    }
}

TEST_F(PciIdsFile, AccessAskingForNumbersIsLeftToLibpci) {
    const std::string path = dir.write("pci.ids", vendor_line + device_line);
    const std::pair<int, unsigned> settings[] = {{1, 0}, {2, 0}, {0, PCI_LOOKUP_NUMERIC}, {0, PCI_LOOKUP_SKIP_LOCAL}};
    for (auto [numeric_ids, lookup_mode] : settings) {
        RealAccess access(path);
        access.get()->numeric_ids = numeric_ids;
        access.get()->id_lookup_mode |= lookup_mode;
        const std::string expected = access.name(0x10de, 0x2484);
        EXPECT_NE(expected, both);
        std::array<char, 256> buffer;
        [[maybe_unused]] LibpciLeaks leaks;
        EXPECT_EQ(lookupGpuName(realLibpci(), access.get(), allocator, 0x10de, 0x2484, buffer), expected);
    }
}

TEST_F(PciIdsFile, AllocationFailureLeaksNothing) {
    // The plain name made from a .gz one, then the buffer.
    const std::string gz_name = dir.write("pci.ids", vendor_line + device_line) + ".gz";
    std::size_t points = walkAllocationFailures([&](Allocator a) {
        std::array<char, 256> buffer;
        readPciIdsName(a, gz_name.c_str(), 0x10de, 0x2484, buffer);
    });
    EXPECT_GT(points, 1u);
}

} // namespace
