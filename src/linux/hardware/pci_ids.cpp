#include "linux/hardware/pci_ids.hpp"

#include "linux/hardware/pci_ids_detail.hpp"

#include "utils/error.hpp"
#include "utils/sys.hpp"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

using pci_ids_detail::LineSteps;

// libpci reads each line with fgets into 1024 bytes: a line that does not fit
// there with its newline is an error to it.
constexpr std::size_t longest_line = 1022;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Hex digit values, -1 for any other byte: four lookups make an ID.
constexpr std::array<signed char, 256> hex_values = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                    : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                           : -1;
    return values;
}();

// Four hex digits, or -1.
std::int32_t hex4(const char* p) {
    auto value = [p](int i) { return static_cast<std::int32_t>(hex_values[static_cast<unsigned char>(p[i])]); };
    std::int32_t a = value(0), b = value(1), c = value(2), d = value(3);
    if ((a | b | c | d) < 0) return -1;
    return a << 12 | b << 8 | c << 4 | d;
}

struct ParsedEntry {
    std::uint16_t id;
    std::string_view name;
};

// An entry after the line's tabs, as libpci takes it: four hex digits, a
// blank, then blanks and a name that is not empty.
std::optional<ParsedEntry> parseEntry(std::string_view text) {
    if (text.size() < 5 || !isBlank(text[4])) return std::nullopt;
    std::int32_t id = hex4(text.data());
    if (id < 0) return std::nullopt;
    std::size_t name = text.find_first_not_of(" \t", 5);
    if (name == std::string_view::npos) return std::nullopt;
    return ParsedEntry{static_cast<std::uint16_t>(id), text.substr(name)};
}

// Whether the line at `at` is nested `tabs` deep, so that it can be passed
// over unread; not when its first bytes are still to come.
bool isNested(std::string_view text, std::size_t at, std::size_t tabs) {
    return at + tabs <= text.size() && text[at] == '\t' && (tabs == 1 || text[at + 1] == '\t');
}

// The first digit of the device's ID, as the text may write it. A once-nested
// line in the vendor's block whose ID starts otherwise is another device's.
struct IdStart {
    char lower;
    char upper;
};

IdStart idStartOf(std::uint16_t id) {
    constexpr std::string_view lower = "0123456789abcdef", upper = "0123456789ABCDEF";
    return {lower[id >> 12], upper[id >> 12]};
}

// The start of the first line after `from` that can matter, or whose first
// bytes are still to come; npos when the text ends first. Before the
// vendor's block (Tabs 1) that is a line not nested; in it (Tabs 2) also a
// once-nested line whose ID may be the device's, while subsystems, nested
// twice, and other devices are passed over. Most lines of pci.ids are passed
// over here sixteen bytes a step, where the processor has SSE2 (every x86-64
// one does) and `wide` asks for it; in the last few bytes it stops at every
// line not nested Tabs deep, and the caller reads that line to decide.
// Without SSE2 every step is the plain one, which uses neither `wide` nor
// `device`.
template <std::size_t Tabs> std::size_t nextShallowLine(std::string_view text, std::size_t from,
                                                        [[maybe_unused]] bool wide,
                                                        [[maybe_unused]] IdStart device = {}) {
    const char* data = text.data();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    auto matches = [data](std::size_t i, __m128i byte) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, byte)));
    };
    // Each step looks at sixteen possible line ends and the bytes after them,
    // and branches only on a line that matters. Most steps hold a line end,
    // too irregularly for the branch predictor to learn, and a run reads
    // these bytes only once, so it would have no time to learn them anyway.
    if (wide && text.size() >= 16 + Tabs) {
        const __m128i lower = _mm_set1_epi8(device.lower), upper = _mm_set1_epi8(device.upper);
        for (const std::size_t last = text.size() - 16 - Tabs; at <= last; at += 16) {
            unsigned ends = matches(at, newline);
            unsigned passed = matches(at + 1, tab);
            if constexpr (Tabs == 2) passed &= ~(matches(at + 2, lower) | matches(at + 2, upper));
            if (unsigned shallow = ends & ~passed) return at + static_cast<std::size_t>(__builtin_ctz(shallow)) + 1;
        }
    }
#endif
    for (;;) {
        const void* newline = std::memchr(data + at, '\n', text.size() - at);
        if (!newline) return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
        if (!isNested(text, at, Tabs)) return at;
    }
}

// Every line of longest_line + 1 bytes or more holds a whole window of this
// many bytes, wherever the windows start.
constexpr std::size_t window_size = 512;
static_assert(2 * window_size - 1 <= longest_line + 1);

// Whether the window at `window` holds a line end. Most hold one in their
// first few steps, which this finds sooner than a call to memchr would.
bool holdsLineEnd(const char* window) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t at = 0; at < window_size; at += 16)
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at)), newline)))
            return true;
    return false;
#else
    return std::memchr(window, '\n', window_size) != nullptr;
#endif
}

// Whether the lines passed over in [from, to) of `text`, where `from` starts
// a line, hold one longer than libpci's buffer, which libpci reads in pieces:
// in the vendor's block a piece may end the block. A line that `to` cuts is
// left to the caller. Each window of the range is searched only as far as
// its first line end, and one without any is measured whole.
[[gnu::noinline]] bool holdsLongLine(std::string_view text, std::size_t from, std::size_t to) {
    const char* data = text.data();
    for (std::size_t window = from; window + window_size <= to;) {
        if (holdsLineEnd(data + window)) {
            window += window_size;
            continue;
        }
        const void* before = ::memrchr(data + from, '\n', window - from);
        const std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : from;
        const void* after = std::memchr(data + window + window_size, '\n', to - window - window_size);
        if (!after) return false;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(after) - data);
        if (end - start > longest_line) return true;
        window = end + 1;
    }
    return false;
}

// libpci opens the name through zlib and, when that fails for a name ending
// in ".gz", the name without it. This opens the same file, but without
// blocking, so that a FIFO cannot stop the run.
Expected<sys::Fd> openIdFile(Allocator allocator, const char* id_file_name) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    Expected<sys::Fd> file = sys::open(id_file_name, flags);
    std::string_view name(id_file_name);
    if (file || !name.ends_with(".gz")) return file;
    String plain(name.substr(0, name.size() - 3), allocator);
    return sys::open(plain.c_str(), flags);
}

// libpci's own open and read of a FIFO or a device wait for ever, or never
// reach an end, so no name can be read safely from one, and the name given
// is this. libpci fails at once to read a folder, so a folder is left to it.
constexpr std::string_view unsafe_name = "Unknown";

// libpci reads through zlib, which would inflate a file that starts like
// gzip, so the file's own bytes are not what libpci reads.
bool startsLikeGzip(std::string_view text) { return !text.empty() && text[0] == '\x1f'; }

// Looks the pair up in a text given piece by piece, as pci_ids.hpp
// describes, and builds the name as soon as it is certain.
class PciIdsLookup {
public:
    enum class State { reading, found, cant_tell };

    // The name is built in `name`, NUL-terminated.
    PciIdsLookup(std::uint16_t vendor, std::uint16_t device, std::span<char, 256> name,
                 LineSteps steps = LineSteps::widest);

    // Reads `text` up to the answer and returns how many bytes it is done
    // with; the rest, the start of a line it still has to read, is to be
    // given again with what follows.
    std::size_t read(std::string_view text);
    // The text ended with `last_line`, which has no newline (maybe empty).
    void finish(std::string_view last_line);

    State state() const { return state_; }
    // The name, once found.
    std::string_view name() const { return {name_.data(), name_size_}; }

private:
    bool startsCompressed(std::string_view text);
    bool mustRead(std::string_view start) const;
    void readLine(std::string_view line);
    void readVendor(std::string_view line);
    void readDevice(std::string_view line);
    std::size_t passOverInVendor(std::string_view text, std::size_t at);
    std::size_t passLineOnInVendor(std::string_view text);

    std::uint16_t vendor_;
    std::uint16_t device_;
    std::span<char, 256> name_;
    std::size_t name_size_ = 0;
    State state_ = State::reading;
    bool at_start_ = true;
    bool in_vendor_ = false;      // in the vendor's block, looking for the device
    bool in_passed_line_ = false; // the last text ended inside a line passed over
    std::size_t line_so_far_ = 0; // in the vendor's block, the bytes of that line
    bool wide_;
};

PciIdsLookup::PciIdsLookup(std::uint16_t vendor, std::uint16_t device, std::span<char, 256> name, LineSteps steps)
    : vendor_(vendor), device_(device), name_(name), wide_(steps == LineSteps::widest) {
    name_[0] = '\0';
}

bool PciIdsLookup::startsCompressed(std::string_view text) {
    if (text.empty() || !std::exchange(at_start_, false) || !startsLikeGzip(text)) return false;
    state_ = State::cant_tell;
    return true;
}

// In the vendor's block every line counts, the lines passed over too:
// libpci reads a line longer than its buffer in pieces, and a piece may end
// the block. The line that a text ends in is measured across the texts.
std::size_t PciIdsLookup::passLineOnInVendor(std::string_view text) {
    const void* newline = std::memchr(text.data(), '\n', text.size());
    const std::size_t end =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) : text.size();
    if (line_so_far_ + end > longest_line) {
        state_ = State::cant_tell;
        return text.size();
    }
    if (newline) return end + 1;
    line_so_far_ += end;
    in_passed_line_ = true;
    return text.size();
}

std::size_t PciIdsLookup::passOverInVendor(std::string_view text, std::size_t at) {
    const std::size_t next = nextShallowLine<2>(text, at, wide_, idStartOf(device_));
    const std::size_t passed_to = next == std::string_view::npos ? text.size() : next;
    if (passed_to - at > longest_line && holdsLongLine(text, at, passed_to)) {
        state_ = State::cant_tell;
        return text.size();
    }
    if (next != std::string_view::npos) return next;
    const void* last_end = ::memrchr(text.data() + at, '\n', text.size() - at);
    const std::size_t line_start =
        last_end ? static_cast<std::size_t>(static_cast<const char*>(last_end) - text.data()) + 1 : at;
    line_so_far_ = text.size() - line_start;
    if (line_so_far_ > longest_line) state_ = State::cant_tell;
    in_passed_line_ = true;
    return text.size();
}

std::size_t PciIdsLookup::read(std::string_view text) {
    if (state_ != State::reading || text.empty() || startsCompressed(text)) return 0;
    std::size_t at = 0;
    bool passing_over = std::exchange(in_passed_line_, false);
    if (passing_over && in_vendor_) {
        at = passLineOnInVendor(text);
        if (at == text.size()) return at;
        passing_over = false;
    }
    while (state_ == State::reading) {
        // Nested lines before the vendor's belong to other vendors or to
        // classes, and lines nested twice in its block are subsystems.
        std::size_t tabs = in_vendor_ ? 2 : 1;
        if (passing_over || isNested(text, at, tabs)) {
            if (in_vendor_) {
                at = passOverInVendor(text, at);
                if (at == text.size()) return at;
            } else {
                at = nextShallowLine<1>(text, at, wide_);
                if (at == std::string_view::npos) {
                    in_passed_line_ = true;
                    return text.size();
                }
            }
        }
        passing_over = false;
        // Most of the lines left can be settled by their first five bytes,
        // without looking for their end.
        if (at + 5 <= text.size() && !mustRead(text.substr(at, 5))) {
            passing_over = true;
            continue;
        }
        const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
        if (!newline) break;
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
        readLine(text.substr(at, end - at));
        at = end + 1;
    }
    // The cut-off line is left for the next text; once it is longer than
    // libpci's buffer, no name is certain.
    if (state_ == State::reading && text.size() - at > longest_line) state_ = State::cant_tell;
    return at;
}

void PciIdsLookup::finish(std::string_view last_line) {
    if (state_ == State::reading && !last_line.empty() && !startsCompressed(last_line)) readLine(last_line);
    // The pair is not in the text: libpci would go on to its other sources.
    if (state_ == State::reading) state_ = State::cant_tell;
}

// Whether a shallow line, or its first five bytes, can matter: the vendor's
// line before its block, and in it a top-level line (a comment, or the end
// of the block) or the device's. Every other line can only make libpci
// reject the text, and is passed over.
bool PciIdsLookup::mustRead(std::string_view start) const {
    if (!in_vendor_) return start.size() >= 4 && hex4(start.data()) == vendor_;
    return start.empty() || start[0] != '\t' || (start.size() >= 5 && hex4(start.data() + 1) == device_);
}

void PciIdsLookup::readLine(std::string_view line) {
    // In the vendor's block a longer line, whatever it holds, is read by
    // libpci in pieces, and a piece may end the block.
    if (in_vendor_ && line.size() > longest_line) {
        state_ = State::cant_tell;
        return;
    }
    if (isNested(line, 0, in_vendor_ ? 2 : 1) || !mustRead(line)) return;
    if (line.size() > longest_line || line.find('\0') != std::string_view::npos) {
        state_ = State::cant_tell;
        return;
    }
    // libpci ends a line at a carriage return and drops one blank before the
    // end.
    line = line.substr(0, line.find('\r'));
    if (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') return;
    if (in_vendor_) return readDevice(line);
    return readVendor(line);
}

void PciIdsLookup::readVendor(std::string_view line) {
    std::optional<ParsedEntry> parsed = parseEntry(line);
    // The vendor's name must leave room for a space and at least one byte
    // of the device's.
    if (!parsed || parsed->name.size() + 2 > name_.size() - 1) {
        state_ = State::cant_tell;
        return;
    }
    name_size_ = parsed->name.copy(name_.data(), parsed->name.size());
    in_vendor_ = true;
}

// A top-level line that is not a comment ends the vendor's block, and the
// device is then not in it.
void PciIdsLookup::readDevice(std::string_view line) {
    std::optional<ParsedEntry> parsed;
    if (line[0] == '\t') parsed = parseEntry(line.substr(1));
    // pci_lookup_name cuts a longer pair to fit, which is left to it.
    if (!parsed || name_size_ + 1 + parsed->name.size() > name_.size() - 1) {
        state_ = State::cant_tell;
        return;
    }
    name_[name_size_++] = ' ';
    name_size_ += parsed->name.copy(name_.data() + name_size_, parsed->name.size());
    name_[name_size_] = '\0';
    state_ = State::found;
}

} // namespace

std::optional<std::string_view> pci_ids_detail::lookupPciIdsName(std::string_view text, std::uint16_t vendor,
                                                                 std::uint16_t device, std::span<char, 256> name,
                                                                 LineSteps steps) {
    PciIdsLookup lookup(vendor, device, name, steps);
    lookup.finish(text.substr(lookup.read(text)));
    if (lookup.state() != PciIdsLookup::State::found) return std::nullopt;
    return lookup.name();
}

std::optional<std::string_view> lookupPciIdsName(std::string_view text, std::uint16_t vendor, std::uint16_t device,
                                                 std::span<char, 256> name) {
    return pci_ids_detail::lookupPciIdsName(text, vendor, device, name, pci_ids_detail::LineSteps::widest);
}

namespace {

// The first line of `window` after one of its newlines that is shaped as a
// vendor's: its ID and where it starts.
struct VendorLine {
    std::uint16_t id;
    std::size_t at;
};

std::optional<VendorLine> firstVendorLine(std::string_view window) {
    for (std::size_t at = 0;;) {
        at = nextShallowLine<1>(window, at, true);
        if (at == std::string_view::npos || at + 5 > window.size()) return std::nullopt;
        std::int32_t id = hex4(window.data() + at);
        if (id >= 0 && isBlank(window[at + 4])) return VendorLine{static_cast<std::uint16_t>(id), at};
    }
}

// Where to start looking for `vendor` in a file of `size` bytes: the start of
// a vendor's line with a lower ID, found by halving the file, or 0. The
// database files its vendors in order, so everything before that line can
// go unread. Only a lower ID moves the start, so a text whose vendors are in
// order is read from before the first line that could be the vendor's; one
// whose are not may be read from past it, and is then read again from 0.
Expected<std::uint64_t> vendorSearchStart(int fd, std::uint64_t size, std::uint16_t vendor, std::span<char> window) {
    std::uint64_t low = 0, high = size;
    while (high > low && high - low > window.size()) {
        const std::uint64_t middle = low + (high - low) / 2;
        const std::size_t got = TRY(sys::pread(fd, window, middle));
        const std::optional<VendorLine> line = firstVendorLine({window.data(), got});
        if (line && line->id < vendor)
            low = middle + line->at;
        else
            high = middle;
    }
    return low;
}

// Runs `lookup` over the file from `offset` on, `read_size` bytes at a time,
// until it is done; false when the file cannot be read.
bool lookUpFrom(PciIdsLookup& lookup, int fd, std::uint64_t offset, String& buffer, std::size_t read_size) {
    std::size_t kept = 0;
    while (lookup.state() == PciIdsLookup::State::reading) {
        Expected<std::size_t> got = sys::pread(fd, std::span<char>(buffer.data() + kept, read_size), offset);
        if (!got) return false;
        offset += *got;
        std::string_view text(buffer.data(), kept + *got);
        if (*got == 0) {
            lookup.finish(text);
            break;
        }
        std::size_t used = lookup.read(text);
        if (lookup.state() != PciIdsLookup::State::reading) break;
        kept = text.size() - used;
        std::memmove(buffer.data(), buffer.data() + used, kept);
    }
    return true;
}

// Enough to reach past a line or two of the database, so that each step of
// the halving finds the start of a line.
constexpr std::size_t probe_size = 4096;

} // namespace

std::optional<std::string_view> pci_ids_detail::readPciIdsName(Allocator allocator, const char* id_file_name,
                                                               std::uint16_t vendor, std::uint16_t device,
                                                               std::span<char, 256> name, std::size_t read_size) {
    if (!id_file_name) return std::nullopt;
    Expected<sys::Fd> file = openIdFile(allocator, id_file_name);
    if (!file) return std::nullopt;
    Expected<struct stat> status = sys::fstat(file->get());
    if (!status || S_ISDIR(status->st_mode)) return std::nullopt;
    if (!S_ISREG(status->st_mode)) {
        name[unsafe_name.copy(name.data(), unsafe_name.size())] = '\0';
        return std::string_view(name.data(), unsafe_name.size());
    }
    const int fd = file->get();

    // The halving would take a compressed file's bytes for lines, so a file
    // that starts like gzip is read from its start, where the lookup sees
    // that it is compressed and gives no name.
    std::array<char, probe_size> probe;
    const std::span<char> window(probe.data(), std::min(read_size, probe.size()));
    Expected<std::size_t> first = sys::pread(fd, std::span<char>(probe.data(), 1), 0);
    if (!first) return std::nullopt;
    std::uint64_t start = 0;
    if (*first == 1 && !startsLikeGzip({probe.data(), 1})) {
        Expected<std::uint64_t> found =
            vendorSearchStart(fd, static_cast<std::uint64_t>(status->st_size), vendor, window);
        if (!found) return std::nullopt;
        start = *found;
    }

    // Room for a cut-off line ahead of each read.
    String buffer(allocator);
    buffer.resize_and_overwrite(longest_line + read_size, [](char*, std::size_t size) { return size; });
    PciIdsLookup lookup(vendor, device, name);
    if (!lookUpFrom(lookup, fd, start, buffer, read_size)) return std::nullopt;
    if (lookup.state() != PciIdsLookup::State::found && start > 0) {
        lookup = PciIdsLookup(vendor, device, name);
        if (!lookUpFrom(lookup, fd, 0, buffer, read_size)) return std::nullopt;
    }
    if (lookup.state() != PciIdsLookup::State::found) return std::nullopt;
    return lookup.name();
}

std::optional<std::string_view> readPciIdsName(Allocator allocator, const char* id_file_name, std::uint16_t vendor,
                                               std::uint16_t device, std::span<char, 256> name) {
    return pci_ids_detail::readPciIdsName(allocator, id_file_name, vendor, device, name,
                                          pci_ids_detail::default_read_size);
}
