#pragma once

// What the tests reach of the Gpu probe beyond its interface: the name lookup
// it makes for each display controller, which the tests hold against libpci's
// own answers.

#include "utils/memory.hpp"

#include <cstdint>
#include <span>

struct pci_access;
struct LibpciFunctions;

// The "vendor device" name pci_lookup_name gives for the pair: read directly
// from the access's name database file where that gives the same bytes, and
// asked of pci_lookup_name otherwise. NUL-terminated, in `buffer` or in the
// library's keeping until its next lookup.
const char* lookupGpuName(const LibpciFunctions& libpci, pci_access* access, Allocator allocator, std::uint16_t vendor,
                          std::uint16_t device, std::span<char, 256> buffer);
