#include "utils/blank_lines.hpp"

#include <array>

#if defined(__x86_64__)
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

std::uint64_t countPlain(std::string_view text) {
    bool pending = false;
    return countPairsBytewise(text, pending);
}

#if defined(__x86_64__)

// The SSE2 counter looks at 128 bytes at a time through the masks of the
// newline bytes of two 64-byte blocks (bit i for byte i), and carries
// `pending` (0 or 1) from one step to the next.

struct BlockCount {
    std::uint64_t count;
    std::uint64_t pending;
};

std::uint64_t countBits(std::uint64_t bits) {
    std::uint64_t count = 0;
    for (; bits != 0; bits &= bits - 1) ++count; // a bit or two: cheaper than a popcount call
    return count;
}

[[gnu::noinline]] BlockCount countPairsInTwoBlocks(const char* blocks, std::uint64_t low, std::uint64_t high,
                                                   std::uint64_t pending) {
    // The newlines that follow an unpaired newline, if no run is longer than two.
    const std::uint64_t paired_low = low & (low << 1 | pending);
    const std::uint64_t middle = (low >> 63) & ~(paired_low >> 63);
    const std::uint64_t paired_high = high & (high << 1 | middle);
    // A run of three or more newlines, where pairs would overlap, is rare
    // enough to be left to the byte loop.
    if ((paired_low & paired_low << 1) | (paired_high & paired_high << 1)) {
        bool left = pending != 0;
        const std::uint64_t count = countPairsBytewise({blocks, 128}, left);
        return {count, left};
    }
    return {countBits(paired_low) + countBits(paired_high), (high >> 63) & ~(paired_high >> 63)};
}

// Blank lines are hundreds of bytes apart in a status file, so most steps
// cost only this test.
inline std::uint64_t countPairsInTwoBlocksFast(const char* blocks, std::uint64_t low, std::uint64_t high,
                                               std::uint64_t& pending) {
    const std::uint64_t follows_low = low & (low << 1 | pending);
    const std::uint64_t follows_high = high & (high << 1 | low >> 63);
    if ((follows_low | follows_high) == 0) [[likely]] {
        pending = high >> 63;
        return 0;
    }
    const BlockCount both = countPairsInTwoBlocks(blocks, low, high, pending);
    pending = both.pending;
    return both.count;
}

constexpr std::size_t step = 128;

std::uint64_t countTail(std::string_view text, std::size_t from, std::uint64_t pending) {
    bool left = pending != 0;
    return countPairsBytewise(text.substr(from), left);
}

// Every x86-64 processor has SSE2.
std::uint64_t countSse2(std::string_view text) {
    std::uint64_t count = 0;
    std::uint64_t pending = 0;
    const __m128i newline = _mm_set1_epi8('\n');
    auto newlines16 = [&](const char* p) -> std::uint64_t {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    };
    auto newlines = [&](const char* p) {
        return newlines16(p) | newlines16(p + 16) << 16 | newlines16(p + 32) << 32 | newlines16(p + 48) << 48;
    };
    const std::size_t whole = text.size() / step * step;
    for (const char *at = text.data(), *end = at + whole; at != end; at += step)
        count += countPairsInTwoBlocksFast(at, newlines(at), newlines(at + 64), pending);
    return count + countTail(text, whole, pending);
}

constexpr std::array<BlankLineCounter, 2> counters = {{
    {"plain", countPlain},
    {"sse2", countSse2},
}};

#else

constexpr std::array<BlankLineCounter, 1> counters = {{{"plain", countPlain}}};

#endif

} // namespace

std::size_t unpairedNewline(std::string_view chunk) {
    std::size_t run = 0;
    while (run < chunk.size() && chunk[chunk.size() - 1 - run] == '\n') ++run;
    return run % 2;
}

std::span<const BlankLineCounter> blankLineCounters() { return counters; }

std::uint64_t countBlankLines(std::string_view text) { return blankLineCounters().back().count(text); }
