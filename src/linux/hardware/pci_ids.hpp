#pragma once

#include "utils/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Looks a vendor and device up in the text of a PCI ID database (pci.ids)
// and gives the "vendor device" name that pci_lookup_name gives for them, as
// soon as it is known. libpci files every line of the text, then answers
// from the vendor's line and the device's line in that vendor's block alone:
// a text it accepts holds each ID once and files a device under the vendor
// line above it. It reads a line longer than its 1,023-byte buffer in
// pieces, each read as a line of its own, so in the vendor's block every
// line is measured: the answer is certain once both lines are read and every
// line between them is one libpci reads whole. The lines before the vendor's
// only need to be looked through for it. (A text libpci rejects, a line it
// cannot parse or an ID given twice anywhere, a piece of a longer line that
// repeats the vendor's line among them, makes libpci end the process instead
// of answering; no reading short of the whole text could tell that.)
//
// It cannot tell where libpci would look further or read the two lines
// differently: the vendor or the device is not there (libpci then asks its
// cache and udev's hardware database), the text is compressed, a line it
// reads is one libpci would not parse or holds a NUL, a line of the vendor's
// block is too long for libpci's line buffer, or the name does not fit
// pci_lookup_name's 256 bytes.
// How lines are passed over: the widest steps the processor takes (sixteen
// bytes with SSE2, on x86-64), or the plain ones, line by line, that other
// processors take. Both give the same answers.
enum class LineSteps { widest, plain };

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

// The name pci_lookup_name gives for the pair, from the whole of `text`, in
// `name`; none where PciIdsLookup cannot tell.
std::optional<std::string_view> lookupPciIdsName(std::string_view text, std::uint16_t vendor, std::uint16_t device,
                                                 std::span<char, 256> name, LineSteps steps = LineSteps::widest);

// A run's buffer is new memory: each of its pages costs a fault the first
// time it is written, which is dearer than the few more reads a smaller
// buffer takes through a vendor's block.
inline constexpr std::size_t pci_ids_read_size = 16 * 1024;

// The same from the file libpci would read for `id_file_name`, read
// `read_size` bytes at a time and only as far as the answer. The database
// files its vendors in order, so reading starts at a line of a lower vendor
// found by halving the file, and from the start where that finds nothing.
// The vendor's own block is read line by line up to the device: only the
// lines before the device's can show that no other block starts above it
// (a vendor out of order, a generic subsystem block), and the same ID under
// another vendor is common.
// None also when the file cannot be opened or read: libpci then decides.
// Where it is a FIFO, a device or a socket, which libpci's own open or read
// would wait on for ever, the name is "Unknown", and libpci is not asked.
std::optional<std::string_view> readPciIdsName(Allocator allocator, const char* id_file_name, std::uint16_t vendor,
                                               std::uint16_t device, std::span<char, 256> name,
                                               std::size_t read_size = pci_ids_read_size);
