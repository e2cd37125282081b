#pragma once

// The switches of the pci.ids lookup that only the tests and the fuzz target
// set, to hold every way of reading to the same answers.

#include "linux/hardware/pci_ids.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pci_ids_detail {

// How lines are passed over: sixteen bytes a step with SSE2 (every x86-64
// processor has it), or line by line, as on other processors. Both give the
// same answers.
enum class LineSteps { widest, plain };

std::optional<std::string_view> lookupPciIdsName(std::string_view text, std::uint16_t vendor, std::uint16_t device,
                                                 std::span<char, 256> name, LineSteps steps);

// How many bytes a run reads at a time. The buffer is new memory, and each of
// its pages costs a page fault the first time it is written, which costs more
// than the few extra reads a smaller buffer takes through a vendor's block.
inline constexpr std::size_t default_read_size = 16 * 1024;

std::optional<std::string_view> readPciIdsName(Allocator allocator, const char* id_file_name, std::uint16_t vendor,
                                               std::uint16_t device, std::span<char, 256> name, std::size_t read_size);

} // namespace pci_ids_detail
