/*
 * Tests the making of the GPU list from PCI devices at three levels: the shortening of vendor
 * names, the walk over a device list, and the real bus. For the walk, FakeQueries owns linked
 * pci_dev nodes and answers the fill and name lookup calls itself, recording the index of each
 * device it is asked about. A test hands its first node and the object itself to collectGpuInfo,
 * then compares the resulting names and the recorded indices. Allocation failures are walked
 * separately for a single name and for the whole list.
 */
#include "linux/hardware/gpu.hpp"

#include "support/cases.hpp"
#include "support/memory.hpp"

#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

namespace {

// ---- parseGpuName ----

struct NameCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};
// GoogleTest finds this overload by argument-dependent lookup and so prints the case's name in
// place of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ParseGpuNameTest : public TrackedTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ParseGpuNameTest, ShortensTheLeadingVendor) {
    String name = parseGpuName(allocator, GetParam().input);
    EXPECT_EQ(name, GetParam().expected);
    // Equal text is not enough: a string that fell back to the default memory resource would pass
    // the comparison above and fail here.
    EXPECT_EQ(name.get_allocator().resource(), &resource);
}

// The text at the very start picks the rule, and that rule then replaces its vendor text wherever
// it occurs: the two vendors in twice_adjacent become NVIDIANVIDIA, while a vendor that stands
// further in leaves the input as it was.
INSTANTIATE_TEST_SUITE_P(
    , ParseGpuNameTest,
    ::testing::Values(
        NameCase{"amd", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
                 "AMD Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
        NameCase{"intel", "Intel Corporation UHD Graphics 620", "Intel UHD Graphics 620"},
        NameCase{"nvidia", "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate] (rev a1)",
                 "NVIDIA GA106 [GeForce RTX 3060 Lite Hash Rate] (rev a1)"},
        NameCase{"other_vendor", "Red Hat, Inc. Virtio 1.0 GPU (rev 01)", "Red Hat, Inc. Virtio 1.0 GPU (rev 01)"},
        NameCase{"vendor_not_leading", "Device NVIDIA Corporation", "Device NVIDIA Corporation"},
        NameCase{"twice", "Intel Corporation Intel Corporation Arc", "Intel Intel Arc"},
        NameCase{"twice_adjacent", "NVIDIA CorporationNVIDIA Corporation", "NVIDIANVIDIA"},
        // only the rule that matched replaces anything
        NameCase{"only_matching_rule", "Advanced Micro Devices, Inc. [AMD/ATI] with Intel Corporation inside",
                 "AMD with Intel Corporation inside"},
        NameCase{"exactly_amd", "Advanced Micro Devices, Inc. [AMD/ATI]", "AMD"},
        NameCase{"exactly_intel", "Intel Corporation", "Intel"},
        NameCase{"exactly_nvidia", "NVIDIA Corporation", "NVIDIA"},
        NameCase{"shorter_than_prefix", "Intel Corporatio", "Intel Corporatio"},
        NameCase{"case_sensitive", "nvidia corporation TU117", "nvidia corporation TU117"},
        NameCase{"amd_without_bracket", "Advanced Micro Devices, Inc. Family 17h",
                 "Advanced Micro Devices, Inc. Family 17h"},
        NameCase{"empty", "", ""}),
    CaseName());

TEST_F(ParseGpuNameTest, AllocationFailureLeaksNothing) {
    // names long enough to leave the string's inline buffer
    for (std::string_view input : {"Intel Corporation Intel Corporation Arc A770", "Red Hat, Inc. Virtio 1.0 GPU"})
        EXPECT_GT(walkAllocationFailures([&](Allocator a) { String name = parseGpuName(a, input); }), 0u);
}

// ---- the device walk, over a hand-built device list ----

struct FakeDevice {
    std::uint16_t device_class;
    const char* name; // what the name lookup gives
    // Success by default; a test overrides it to make the filling of this one device fail.
    int fill_result = PCI_FILL_IDENT | PCI_FILL_CLASS;
};

class FakeQueries final : public PciDeviceQueries {
public:
    // The nodes are linked by address into devices_, which is sized once here and must not grow
    // later, or the next pointers would dangle. Only a reference to fakes is kept, so the caller's
    // vector has to outlive this object.
    explicit FakeQueries(const std::vector<FakeDevice>& fakes) : fakes_(fakes), devices_(fakes.size()) {
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            devices_[i].next = i + 1 < devices_.size() ? &devices_[i + 1] : nullptr;
            // The identifiers carry the index: device 3 gets 0x1003 and 0x2003, which lookupName
            // checks to see that it was handed the node with its identity intact.
            devices_[i].vendor_id = static_cast<std::uint16_t>(0x1000 + i);
            devices_[i].device_id = static_cast<std::uint16_t>(0x2000 + i);
        }
    }

    // An empty bus has to be a null list head, and data() of an empty vector is not guaranteed to
    // be null.
    pci_dev* first() { return devices_.empty() ? nullptr : devices_.data(); }

    int fillInfo(pci_dev& device) override {
        std::size_t i = index(device);
        // Recorded before the result is given, so a device whose filling fails still appears in
        // the list.
        filled.push_back(i);
        // the class becomes known through filling, as with the library
        device.device_class = fakes_[i].device_class;
        return fakes_[i].fill_result;
    }

    const char* lookupName(const pci_dev& device, std::span<char, 256> buffer) override {
        std::size_t i = index(device);
        looked_up.push_back(i);
        EXPECT_EQ(static_cast<std::size_t>(device.vendor_id), 0x1000 + i);
        EXPECT_EQ(static_cast<std::size_t>(device.device_id), 0x2000 + i);
        // strncpy writes no terminator when the name takes up all 255 bytes it may copy, hence the
        // explicit one in the last byte.
        std::strncpy(buffer.data(), fakes_[i].name, buffer.size() - 1);
        buffer[buffer.size() - 1] = '\0';
        return buffer.data();
    }

    std::vector<std::size_t> filled;
    std::vector<std::size_t> looked_up;

private:
    // The pointer difference is a position only for a reference to an element of devices_; a copy
    // of a node would give a meaningless index.
    std::size_t index(const pci_dev& device) const { return static_cast<std::size_t>(&device - devices_.data()); }

    const std::vector<FakeDevice>& fakes_;
    std::vector<pci_dev> devices_;
};

class CollectGpuInfoTest : public TrackedTest {};

// Besides gathering the names it checks that frequency and cores are 0 on every entry, so each
// test that goes through it covers those fields too.
std::vector<std::string> names(const List<GpuInfo>& gpus) {
    std::vector<std::string> result;
    for (const GpuInfo& gpu : gpus) {
        result.emplace_back(gpu.gpu_name);
        EXPECT_EQ(gpu.gpu_freq, 0.0);
        EXPECT_EQ(gpu.gpu_cores, 0);
    }
    return result;
}

TEST_F(CollectGpuInfoTest, ListsEveryDisplayControllerInListOrder) {
    // The high byte of the class decides: 0x0300, 0x0302, 0x0380 and 0x0301 are listed, while
    // 0x0003 has its 3 in the low byte and is not.
    std::vector<FakeDevice> fakes = {
        {0x0600, "Intel Corporation 440FX - 82441FX PMC [Natoma]"},
        {0x0300, "Intel Corporation UHD Graphics 620"},
        {0x0200, "Red Hat, Inc. Virtio network device"},
        {0x0302, "NVIDIA Corporation GP108M [GeForce MX150]"},
        {0x0380, "Advanced Micro Devices, Inc. [AMD/ATI] Renoir"},
        {0x0301, "Matrox Electronics Systems Ltd. XGA"},
        {0x0003, "Not display: class byte in the low half"},
        {0x0403, "Intel Corporation Audio device"},
    };
    FakeQueries queries(fakes);
    Expected<List<GpuInfo>> gpus = collectGpuInfo(allocator, queries.first(), queries);
    ASSERT_TRUE(gpus.has_value()) << errorName(gpus.error());
    EXPECT_EQ(names(*gpus), (std::vector<std::string>{"Intel UHD Graphics 620", "NVIDIA GP108M [GeForce MX150]",
                                                      "AMD Renoir", "Matrox Electronics Systems Ltd. XGA"}));
    EXPECT_EQ(queries.filled, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(queries.looked_up, (std::vector<std::size_t>{1, 3, 4, 5}));
}

TEST_F(CollectGpuInfoTest, NoDisplayControllerGivesOneUnknown) {
    std::vector<std::vector<FakeDevice>> buses = {
        {},
        {{0x0600, "Intel Corporation 440FX"}, {0x0100, "Red Hat, Inc. Virtio SCSI"}},
    };
    for (const auto& bus : buses) {
        // For the empty bus first() is null, so the walk must accept a null head and still give
        // one Unknown entry.
        FakeQueries queries(bus);
        Expected<List<GpuInfo>> gpus = collectGpuInfo(allocator, queries.first(), queries);
        ASSERT_TRUE(gpus.has_value()) << errorName(gpus.error());
        EXPECT_EQ(names(*gpus), std::vector<std::string>{"Unknown"});
        EXPECT_TRUE(queries.looked_up.empty());
    }
}

TEST_F(CollectGpuInfoTest, UnfilledDeviceStopsTheWalk) {
    // As a bit mask -1 has every flag set, so testing the wanted bits alone would take it for
    // success; 0 has none of them.
    for (int fill_result : {0, -1}) {
        // the failing device is not a display controller, and one was found before it
        std::vector<FakeDevice> fakes = {
            {0x0300, "Intel Corporation UHD Graphics 620"},
            {0x0600, "Intel Corporation Host bridge", fill_result},
            {0x0300, "NVIDIA Corporation TU117"},
        };
        FakeQueries queries(fakes);
        Expected<List<GpuInfo>> gpus = collectGpuInfo(allocator, queries.first(), queries);
        ASSERT_FALSE(gpus.has_value());
        EXPECT_EQ(gpus.error(), Error::NoLibpciFieldsFound);
        // The third device is never filled, and the controller found before the failure is not
        // returned.
        EXPECT_EQ(queries.filled, (std::vector<std::size_t>{0, 1}));
    }
}

TEST_F(CollectGpuInfoTest, LongestNameIsKeptWhole) {
    // The vendor text with its space is 19 bytes, so the name has 255 and fills the 256-byte
    // buffer together with its terminator. Shortened, it has 7 + 236 = 243.
    std::string long_name = "NVIDIA Corporation " + std::string(255 - 19, 'x');
    std::vector<FakeDevice> fakes = {{0x0300, long_name.c_str()}};
    FakeQueries queries(fakes);
    Expected<List<GpuInfo>> gpus = collectGpuInfo(allocator, queries.first(), queries);
    ASSERT_TRUE(gpus.has_value());
    EXPECT_EQ(names(*gpus), std::vector<std::string>{"NVIDIA " + std::string(255 - 19, 'x')});
}

TEST_F(CollectGpuInfoTest, AllocationFailureLeaksNothing) {
    std::vector<FakeDevice> fakes = {
        {0x0300, "Intel Corporation UHD Graphics 620"},
        {0x0302, "NVIDIA Corporation TU117"},
        {0x0380, "Advanced Micro Devices, Inc. [AMD/ATI] Renoir"},
    };
    std::size_t points = walkAllocationFailures([&](Allocator a) {
        // Built anew for each run, so no recorded index carries over from an attempt that was cut
        // short.
        FakeQueries queries(fakes);
        Expected<List<GpuInfo>> gpus = collectGpuInfo(a, queries.first(), queries);
    });
    EXPECT_GT(points, 0u);
}

// ---- this machine's bus ----

TEST_F(CollectGpuInfoTest, RealBusGivesAtLeastOneNamedDevice) {
    Expected<List<GpuInfo>> gpus = getGpuInfo(allocator);
    ASSERT_TRUE(gpus.has_value()) << errorName(gpus.error());
    ASSERT_FALSE(gpus->empty());
    for (const std::string& name : names(*gpus)) {
        EXPECT_FALSE(name.empty());
        // A name taken with the length of the lookup buffer, not of its text, would carry a null
        // byte.
        EXPECT_EQ(name.find('\0'), std::string::npos);
    }
}

} // namespace
