#include "linux/packages/dpkg.hpp"

#include "utils/file.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pairs counted left to right without overlap: `pending` is whether the byte
// before holds a newline not yet paired.
std::uint64_t countPairsBytewise(std::string_view text, bool& pending) {
    std::uint64_t count = 0;
    for (char c : text) {
        if (c != '\n') {
            pending = false;
        } else if (pending) {
            ++count;
            pending = false;
        } else {
            pending = true;
        }
    }
    return count;
}

} // namespace

// The status file is the largest input of a run (hundreds of kilobytes), so
// it is scanned 64 bytes at a time where the processor allows it. A run of
// three or more newlines, the one case where pairs can overlap, is rare
// enough to be left to the byte loop.
std::uint64_t countBlankLines(std::string_view text) {
    std::uint64_t count = 0;
    bool pending = false;
    const char* at = text.data();
    const char* const end = at + text.size();
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    auto newlines = [&](const char* p) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline))));
    };
    for (; end - at >= 64; at += 64) {
        const std::uint64_t m =
            newlines(at) | newlines(at + 16) << 16 | newlines(at + 32) << 32 | newlines(at + 48) << 48;
        const bool joins = pending && (m & 1);
        if ((m & (m >> 1) & (m >> 2)) || (joins && (m & 2))) {
            count += countPairsBytewise({at, 64}, pending);
            continue;
        }
        // Blank lines are far apart: clearing the lowest bit beats a popcount call.
        for (std::uint64_t pairs = m & (m >> 1); pairs != 0; pairs &= pairs - 1) ++count;
        count += joins;
        pending = (m >> 63) && !((m >> 62) & 1);
    }
#endif
    return count + countPairsBytewise({at, static_cast<std::size_t>(end - at)}, pending);
}

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path) {
    const String status = TRY(readFileAt(allocator, status_path));
    return countBlankLines(status);
}
