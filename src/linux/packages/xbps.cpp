#include "linux/packages/xbps.hpp"

#include "utils/directory.hpp"
#include "utils/file.hpp"
#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view marker = "<string>installed</string>";

// Non-overlapping, left to right, from `from` on.
std::uint64_t countFrom(std::string_view plist, std::size_t from) {
    std::uint64_t count = 0;
    const char* at = plist.data() + from;
    const char* const end = plist.data() + plist.size();
    while (const void* found = ::memmem(at, static_cast<std::size_t>(end - at), marker.data(), marker.size())) {
        ++count;
        at = static_cast<const char*>(found) + marker.size();
    }
    return count;
}

// glibc's memmem skips through the text, where a search for the first byte
// would stop at every '<' of the tags.
std::uint64_t countPlain(std::string_view plist) { return countFrom(plist, 0); }

#if defined(__x86_64__)

// The marker's '<' and the 'n' nine bytes on are tested 64 positions a
// step; only the rare places where both match are compared whole.
constexpr std::size_t second = 9;
static_assert(marker[second] == 'n');

// The marker cannot overlap itself, so the places where it is found are
// counted as they come.
[[gnu::noinline]] std::uint64_t countCandidates(std::string_view plist, std::size_t base, std::uint64_t candidates) {
    std::uint64_t count = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(candidates));
        count += plist.compare(at, marker.size(), marker) == 0;
    }
    return count;
}

std::uint64_t countSse2(std::string_view plist) {
    constexpr std::size_t step = 64;
    std::uint64_t count = 0;
    const __m128i open = _mm_set1_epi8(marker[0]);
    const __m128i letter = _mm_set1_epi8(marker[second]);
    auto matches = [&](const char* p) {
        const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), open);
        const __m128i other = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), letter);
        return _mm_and_si128(first, other);
    };
    auto mask = [](__m128i m) -> std::uint64_t { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    // Every candidate of a step leaves room for a whole marker.
    std::size_t base = 0;
    for (; base + step + marker.size() <= plist.size(); base += step) {
        const char* p = plist.data() + base;
        const __m128i m0 = matches(p), m1 = matches(p + 16), m2 = matches(p + 32), m3 = matches(p + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) == 0) [[likely]]
            continue;
        count += countCandidates(plist, base, mask(m0) | mask(m1) << 16 | mask(m2) << 32 | mask(m3) << 48);
    }
    return count + countFrom(plist, base);
}

constexpr std::array<MarkerCounter, 2> counters = {{{"plain", countPlain}, {"sse2", countSse2}}};

#else

constexpr std::array<MarkerCounter, 1> counters = {{{"plain", countPlain}}};

#endif

// A marker cut by the end of a chunk starts in its last bytes; a whole one
// never fits in them, so none is counted twice.
std::size_t markerStart(std::string_view chunk) { return std::min(chunk.size(), marker.size() - 1); }

} // namespace

std::span<const MarkerCounter> installedMarkerCounters() { return counters; }

std::uint64_t countInstalledMarkers(std::string_view plist) { return counters.back().count(plist); }

Expected<std::uint64_t> countXbpsPackages(Allocator allocator, const char* db_dir) {
    Dir db = TRY(openDir(db_dir));
    for (;;) {
        const std::optional<DirEntry> entry = TRY(db.next());
        if (!entry) return 0;
        if (!entry->name.starts_with("pkgdb-") || TRY(entryType(db.fd(), *entry)) != DT_REG) continue;
        const char* const name = entry->name.data();
        const std::optional<SystemFile> file = TRY(unlessGone(db.fd(), name, openSystemFile(db.fd(), name)));
        if (!file) continue;
        return countInFile(allocator, *file, {countInstalledMarkers, markerStart});
    }
}
