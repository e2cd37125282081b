// The meminfo scanner with the fields the memory probes ask for, and the probes
// themselves on the same bytes: the only error is a value that is not a number,
// a value comes from a line of its field, and the usage arithmetic stays defined
// (UBSan watches the conversions) for any figures, inconsistent or not.
#include "fuzz_support.hpp"
#include "linux/hardware/memory.hpp"

#include <array>
#include <cmath>

namespace {

template <std::size_t N> void scan(std::string_view text, const std::array<std::string_view, N>& fields) {
    std::array<double, N> values;
    values.fill(-1234.5);
    const Expected<void> scanned = scanMeminfo(text, std::span<const std::string_view>(fields), std::span<double>(values));
    if (!scanned) {
        FUZZ_CHECK(scanned.error() == Error::InvalidCharacter);
        return;
    }
    // A value written came from a line of its field.
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] != -1234.5 && !std::isnan(values[i])) FUZZ_CHECK(text.find(fields[i]) != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProbeFile file;
    const std::string_view text = asText(data, size);
    static constexpr std::array<std::string_view, 3> ram_fields = {"MemTotal", "MemFree", "MemAvailable"};
    static constexpr std::array<std::string_view, 2> swap_fields = {"SwapTotal", "SwapFree"};
    scan(text, ram_fields);
    scan(text, swap_fields);

    const char* path = file.hold(text);
    TrackedInput input;
    Expected<RamInfo> ram = getRamInfo(input.allocator, path);
    if (!ram) FUZZ_CHECK(ram.error() == Error::InvalidCharacter);
    else if (std::isfinite(ram->ram_size) && ram->ram_size > 0 && ram->ram_size < 1e300 &&
             ram->ram_usage >= 0 && ram->ram_usage <= ram->ram_size)
        FUZZ_CHECK(ram->ram_usage_percentage <= 100);

    Expected<std::optional<SwapInfo>> swap = getSwapInfo(input.allocator, path);
    if (!swap) FUZZ_CHECK(swap.error() == Error::InvalidCharacter);
    else if (*swap) FUZZ_CHECK((*swap)->swap_size != 0);
    return 0;
}
