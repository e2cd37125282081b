// The cpuinfo scanner: each value it finds is a view into its line, holds no
// ":" or LF and no blank at either end, and comes from a line that begins
// (after blanks and tabs) with its field name and holds a ":". getCpuInfo on
// the same bytes reads 512 of them and fails only when "cpu MHz" is not a number.
#include "fuzz_support.hpp"
#include "linux/hardware/cpu.hpp"

#include <cmath>
#include <optional>

namespace {

void checkValue(std::string_view text, std::optional<std::string_view> value, std::string_view field) {
    if (!value) return;
    if (!value->empty())
        FUZZ_CHECK(value->data() >= text.data() && value->data() + value->size() <= text.data() + text.size());
    FUZZ_CHECK(value->find_first_of(":\n") == std::string_view::npos);
    FUZZ_CHECK(value->empty() || (value->front() != ' ' && value->back() != ' '));
    if (value->empty()) return;
    // Back to the start of its line: the field name, then a ":" before the value.
    const std::size_t at = static_cast<std::size_t>(value->data() - text.data());
    const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    std::string_view head = text.substr(line_start, at - line_start);
    head.remove_prefix(std::min(head.find_first_not_of(" \t"), head.size()));
    FUZZ_CHECK(head.starts_with(field));
    FUZZ_CHECK(head.find(':') != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProbeFile file;
    const std::string_view text = asText(data, size);
    const CpuInfoScan scan = scanCpuInfo(text);
    checkValue(text, scan.model_name, "model name");
    checkValue(text, scan.mhz, "cpu MHz");

    TrackedInput input;
    Expected<CpuInfo> info = getCpuInfo(input.allocator, file.hold(text), "/nonexistent/cpufreq");
    const CpuInfoScan head = scanCpuInfo(text.substr(0, 512));
    if (!info) {
        FUZZ_CHECK(info.error() == Error::InvalidCharacter);
        FUZZ_CHECK(head.mhz.has_value());
        return 0;
    }
    FUZZ_CHECK(std::string_view(info->cpu_name) == head.model_name.value_or("Unknown"));
    if (!head.mhz) FUZZ_CHECK(info->cpu_max_freq == 0);
    return 0;
}
