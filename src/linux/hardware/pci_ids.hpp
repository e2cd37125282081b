#pragma once

#include "utils/memory.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Looking a vendor and device up directly in the text of a PCI ID database
// (pci.ids), for the "vendor device" name pci_lookup_name would give, read
// only as far as that name is certain.
//
// libpci reads every line of the text and files it, then answers from the
// vendor's line and the device's line in that vendor's block alone: a text
// it accepts holds each ID once and files a device under the vendor line
// above it. It reads a line longer than its 1,023-byte buffer in pieces,
// each taken as a line of its own, so in the vendor's block every line is
// measured: the answer is certain once both lines are read and every line
// between them is one libpci reads whole. The lines before the vendor's only
// need to be searched for it. (libpci ends the process, rather than answer,
// on a text it rejects: a line it cannot parse, or an ID given twice
// anywhere, including a piece of a longer line that repeats the vendor's
// line. Only reading the whole text could show that.)
//
// No name is given where libpci would look further or read the two lines
// differently: the vendor or the device is not there (libpci then asks its
// cache and udev's hardware database), the text is compressed, a line read
// here is one libpci would not parse or holds a NUL, a line of the vendor's
// block is too long for libpci's line buffer, or the name does not fit
// pci_lookup_name's 256 bytes.

// The name pci_lookup_name gives for the pair, from the whole of `text`,
// built NUL-terminated in `name`; none where that is not certain.
std::optional<std::string_view> lookupPciIdsName(std::string_view text, std::uint16_t vendor, std::uint16_t device,
                                                 std::span<char, 256> name);

// The same from the file libpci would read for `id_file_name`, read a block
// at a time and only as far as the answer. The database files its vendors in
// order, so reading starts at a line of a lower vendor, found by halving the
// file, or at the start where halving finds none. The vendor's own block is
// read line by line down to the device, because the same device ID is common
// under other vendors and only the lines in between show that no other block
// starts above the device (a vendor out of order, a generic subsystem block).
// None also when the file cannot be opened or read: libpci then decides.
// Where it is a FIFO, a device or a socket, which libpci's own open or read
// would wait on for ever, the name is "Unknown", and libpci is not asked.
std::optional<std::string_view> readPciIdsName(Allocator allocator, const char* id_file_name, std::uint16_t vendor,
                                               std::uint16_t device, std::span<char, 256> name);
