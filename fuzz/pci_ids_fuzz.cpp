// The direct name lookup held against libpci's own pci_lookup_name on the
// same pci.ids text, in the same process. The input is a line of pairs
// ("10de:2484 1002:73bf"), then the text; pairs of the text's first vendor
// blocks are looked up too. Where the direct lookup names a pair, from the
// text in memory or from the file read in pieces, libpci must give that name
// byte for byte. Where libpci refuses the whole text (a "pcilib:" error: a
// duplicate, a syntax error anywhere) the direct lookup, which reads only as
// far as its answer, may still name a pair: that is the documented difference.
#include "fuzz_support.hpp"
#include "linux/hardware/libpci.hpp"
#include "linux/hardware/pci_ids.hpp"
#include "linux/hardware/pci_ids_detail.hpp"

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Pair {
    std::uint16_t vendor;
    std::uint16_t device;
};

std::optional<std::uint16_t> hexId(std::string_view digits) {
    if (digits.size() != 4) return std::nullopt;
    std::uint16_t id = 0;
    for (char c : digits) {
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0) return std::nullopt;
        id = static_cast<std::uint16_t>(id << 4 | value);
    }
    return id;
}

constexpr std::size_t most_pairs = 8;

// The pairs the first line names, then the first device of each of the
// text's first vendor blocks, as a naive reading finds them.
std::vector<Pair> pairsOf(std::string_view header, std::string_view text) {
    std::vector<Pair> pairs;
    for (std::size_t at = 0; at + 9 <= header.size() && pairs.size() < most_pairs / 2; ++at) {
        if (header[at + 4] != ':') continue;
        const std::optional<std::uint16_t> vendor = hexId(header.substr(at, 4));
        const std::optional<std::uint16_t> device = hexId(header.substr(at + 5, 4));
        if (vendor && device) pairs.push_back({*vendor, *device});
    }
    std::int32_t vendor = -1; // none
    for (std::size_t start = 0; start < text.size() && pairs.size() < most_pairs;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.size() >= 5 && line[0] != '\t') {
            const std::optional<std::uint16_t> id = hexId(line.substr(0, 4));
            vendor = id ? *id : -1;
        } else if (vendor >= 0 && line.size() >= 6 && line[0] == '\t' && line[1] != '\t') {
            if (const std::optional<std::uint16_t> device = hexId(line.substr(1, 4))) {
                pairs.push_back({static_cast<std::uint16_t>(vendor), *device});
                vendor = -1;
            }
        }
        start = end + 1;
    }
    return pairs;
}

// libpci's error handler may not return: it ends the process by default. It
// is called once the text is parsed and the file closed, so a jump out of
// it leaves nothing open.
std::jmp_buf refused_jump;

// The GNU attribute, as libpci declares its handler: clang counts it in the type.
__attribute__((noreturn)) void refuse(char*, ...) { std::longjmp(refused_jump, 1); }
void ignore(char*, ...) {}

const LibpciFunctions& libpci() {
    static const Expected<Libpci> loaded = loadLibpci();
    FUZZ_CHECK(loaded.has_value());
    return loaded->functions();
}

using Names = std::array<std::array<char, 256>, most_pairs>;

// libpci's names of `pairs` from the file at `path`, or false where it
// refuses the text. No cache and no hardware database: neither is asked
// where pci.ids names a pair.
bool libpciNames(pci_access* access, const std::vector<Pair>& pairs, Names& names) {
    if (setjmp(refused_jump) != 0) return false;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const char* name = libpci().lookup_name(access, names[i].data(), static_cast<int>(names[i].size()),
                                                PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_HWDB,
                                                pairs[i].vendor, pairs[i].device);
        if (name != names[i].data()) std::snprintf(names[i].data(), names[i].size(), "%s", name);
    }
    return true;
}

// How many bytes the file is read at a time, picked from the input's bytes,
// so that lines cut by the end of a read and the halving over small windows
// are both exercised.
std::size_t readSize(std::string_view text) {
    constexpr std::array<std::size_t, 6> sizes = {1, 7, 64, 500, 4096, pci_ids_detail::default_read_size};
    return sizes[pickAllocation(text, sizes.size()) - 1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProbeFile file;
    const std::string_view input = asText(data, size);
    const std::size_t header_end = input.find('\n');
    if (header_end == std::string_view::npos) return 0;
    const std::string_view text = input.substr(header_end + 1);
    const std::vector<Pair> pairs = pairsOf(input.substr(0, header_end), text);
    if (pairs.empty()) return 0;
    static std::string path;
    path = file.hold(text);

    pci_access* access = libpci().alloc();
    access->id_file_name = path.data();
    access->error = refuse;
    access->warning = ignore;
    access->debug = ignore;
    access->id_lookup_mode = 0;
    Names libpci_names{};
    const bool accepted = libpciNames(access, pairs, libpci_names);
    libpci().cleanup(access);

    TrackedInput input_memory;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::array<char, 256> buffer;
        const std::optional<std::string_view> in_memory =
            lookupPciIdsName(text, pairs[i].vendor, pairs[i].device, buffer);
        const std::string from_text = in_memory ? std::string(*in_memory) : std::string();
        const std::optional<std::string_view> from_file = pci_ids_detail::readPciIdsName(
            input_memory.allocator, path.c_str(), pairs[i].vendor, pairs[i].device, buffer, readSize(text));
        if (!accepted) continue;
        if (in_memory) FUZZ_CHECK(from_text == libpci_names[i].data());
        if (from_file) FUZZ_CHECK(*from_file == libpci_names[i].data());
    }
    return 0;
}
