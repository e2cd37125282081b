/*
 * Finds the processor's name, online core count and frequency. getCpuInfo reads the start of
 * cpuinfo, scanCpuInfo picks two values out of it, and the frequency then comes from cpufreq, from
 * the scan, or stays 0. The scan's views point into the text read, so that text must outlive them.
 */
#include "linux/hardware/cpu.hpp"

#include "utils/file.hpp"
#include "utils/number.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <unistd.h>

namespace {

constexpr std::size_t cpuinfo_limit = 512;
constexpr std::size_t cpufreq_limit = 32;

// Anything but a missing path (permission refused, say) counts as present, so
// that the open that follows reports the real error instead of a fallback.
bool cpufreqPresent(const char* path) {
    Expected<void> found = sys::access(path, F_OK);
    if (found) return true;
    if (found.error() == Error::FileNotFound || found.error() == Error::NotDir) return false;
    return true;
}

Expected<float> readMaxFrequency(Allocator allocator, const char* path) {
    const String content = TRY(readFileAt(allocator, path, cpufreq_limit));
    const float khz = TRY(parseFloat32(trim(content, " \n\r")));
    // The file's figure is in kHz: 4200000 becomes 4.2 GHz.
    return khz / 1e6f;
}

} // namespace

CpuInfoScan scanCpuInfo(std::string_view text) {
    CpuInfoScan scan;
    forEachLine(text, [&](std::string_view line) {
        line = trim(line, " \t");
        std::optional<std::string_view>* held = nullptr;
        if (line.starts_with("model name")) {
            // A value already held is kept, so later processors' lines do not replace it.
            if (!scan.model_name) held = &scan.model_name;
        } else if (line.starts_with("cpu MHz")) {
            if (!scan.mhz) held = &scan.mhz;
        }
        if (held) {
            // "model name : X1" gives " X1" after the colon, trimmed to "X1".
            if (std::optional<std::string_view> value = secondPiece(line, ':')) *held = trim(*value, " ");
        }
        // False once both values are held, since no later line could change the result.
        return !(scan.model_name && scan.mhz);
    });
    return scan;
}

Expected<CpuInfo> getCpuInfo(Allocator allocator, const char* cpuinfo_path, const char* cpufreq_path) {
    const long cores = TRY(sys::sysconf(_SC_NPROCESSORS_ONLN));
    const String content = TRY(readFileAt(allocator, cpuinfo_path, cpuinfo_limit));
    const CpuInfoScan scan = scanCpuInfo(content);

    float ghz = 0;
    if (cpufreqPresent(cpufreq_path)) {
        // Once the file counts as present, failing to read or parse it fails the whole call; "cpu
        // MHz" is not tried.
        ghz = TRY(readMaxFrequency(allocator, cpufreq_path));
    } else if (scan.mhz) {
        // From MHz: 2400 becomes 2.4 GHz.
        ghz = TRY(parseFloat32(*scan.mhz)) / 1000.0f;
    }
    return CpuInfo{String(scan.model_name.value_or("Unknown"), allocator), static_cast<std::int32_t>(cores), ghz};
}
