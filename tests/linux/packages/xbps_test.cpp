/*
 * Checks the count of installed xbps packages, which is the number of "<string>installed</string>"
 * markers in one pkgdb file. The tests work from the inside out: first the search in memory, where
 * the counters from installedMarkerCounters() are held against a plain search, then the reading of
 * a file in chunks, and last the choice of the file in its folder. Texts are built with a known
 * number of markers, so a wrong count shows directly.
 */
#include "linux/packages/xbps.hpp"

#include "linux/packages/tree.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "utils/directory.hpp"
#include "utils/file.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using Node = TreeNode;

class XbpsTest : public TrackedTest {};

constexpr std::string_view marker = "<string>installed</string>";

// Builds n entries of a state key and a marker, each on its own line; n = 0 gives an empty text.
std::string markers(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "<key>state</key>\n" + std::string(marker) + "\n";
    return text;
}

TEST_F(XbpsTest, CountsInstalledMarkers) {
    EXPECT_EQ(countInstalledMarkers(""), 0u);
    EXPECT_EQ(countInstalledMarkers(markers(3)), 3u);
    EXPECT_EQ(countInstalledMarkers("<string>installed</string><string>installed</string>"), 2u);
    EXPECT_EQ(countInstalledMarkers("<string>half-removed</string><string>Installed</string>"), 0u);
    EXPECT_EQ(countXbpsPackages(allocator, KESTRION_FIXTURES "/packages/"), 2u) << "pkgdb-0.38.plist";
}

TEST_F(XbpsTest, EveryCounterAgreesWithAPlainSearchAtEveryAlignment) {
    auto reference = [](std::string_view text) { return countOccurrences(text, marker); };
    // Pieces that look like the marker in part, so that near misses fall
    // everywhere in and across the steps of a wide search.
    const std::string_view pieces[] = {
        marker, "<string>in",       "<string>installe", "string>installed</string>", "<",
        "n",    "<key>state</key>", "\n\t\t",           "<string>installed</strin",  "x",
    };
    for (const MarkerCounter& counter : installedMarkerCounters()) {
        SCOPED_TRACE(counter.name);
        // The seed is fixed, so a failing round comes back on the next run. The arithmetic is on
        // unsigned 32-bit values, where overflow wraps and is well defined.
        std::uint32_t seed = 4321;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int round = 0; round < 3000; ++round) {
            // Moves the start of the text by 0 to 63 bytes within the buffer, to vary its
            // alignment.
            const std::size_t shift = next() % 64;
            std::string buffer(shift, '.');
            const std::size_t count = next() % 40;
            // The low bits of such a generator repeat after a few steps, so they are shifted out
            // before a piece is picked.
            for (std::size_t i = 0; i < count; ++i) buffer += pieces[(next() >> 8) % std::size(pieces)];
            // The view is taken before substr, which then copies nothing; substr on the string
            // itself would make a new buffer and lose the shift.
            const std::string_view text = std::string_view(buffer).substr(shift);
            ASSERT_EQ(counter.count(text), reference(text)) << testing::PrintToString(text);
        }
        for (std::size_t offset = 0; offset < 160; ++offset) {
            std::string text(offset, '.');
            text += marker;
            ASSERT_EQ(counter.count(text), 1u) << "marker at " << offset << ", ending the text";
            // Only the last ">" is missing here, so a counter that settles for most of the marker
            // would be caught.
            ASSERT_EQ(counter.count(text.substr(0, text.size() - 1)), 0u) << "marker at " << offset << ", cut off";
            text += std::string(100, '.');
            ASSERT_EQ(counter.count(text), 1u) << "marker at " << offset;
        }
    }
}

// The file is counted a chunk at a time: a marker cut by the end of a chunk,
// wherever the cut falls in it, counts once.
TEST_F(XbpsTest, AMarkerAcrossTheEndOfAChunkCountsOnce) {
    // before is the number of marker bytes that fall in the first chunk. At 0 the marker starts
    // the second chunk and at marker.size() it ends the first; the values between cut it at every
    // possible place.
    for (std::size_t before = 0; before <= marker.size(); ++before) {
        std::string text(2 * count_chunk_size, 'x');
        text.replace(count_chunk_size - before, marker.size(), marker);
        // Two more markers, at the very start and the very end, bring the expected count to 3.
        // They show that joining the chunks neither drops nor repeats what lies away from the cut.
        // Replacing equal lengths keeps the text at exactly two chunks.
        text.replace(0, marker.size(), marker);
        text.replace(text.size() - marker.size(), marker.size(), marker);
        const TempDir dir;
        buildTree(dir, "xbps", {{Node::file, "pkgdb-0.38.plist", text}});
        EXPECT_EQ(countXbpsPackages(allocator, dir.at("xbps/").c_str()), 3u) << before << " before the end";
    }
}

TEST_F(XbpsTest, OnlyARegularPkgdbFileIsRead) {
    const std::string two = markers(2);
    struct Case {
        std::string_view name;
        std::initializer_list<Node> tree;
        std::uint64_t count;
    };
    // The name must begin with "pkgdb-", hyphen included and in lower case, and nothing need
    // follow it. The link is not followed: its target holds two markers and the count is still 0.
    const Case cases[] = {
        {"database", {{Node::file, "pkgdb-0.38.plist", two}, {Node::file, ".xbps-lock"}}, 2},
        {"the bare prefix matches", {{Node::file, "pkgdb-", two}}, 2},
        {"no pkgdb file", {{Node::file, "repodata"}}, 0},
        {"empty", {}, 0},
        {"shorter than the prefix", {{Node::file, "pkgdb", two}}, 0},
        {"prefix not at the start", {{Node::file, "old-pkgdb-0.38.plist", two}}, 0},
        {"prefix case-sensitive", {{Node::file, "PKGDB-0.38.plist", two}}, 0},
        {"a directory", {{Node::dir, "pkgdb-0.38.plist"}}, 0},
        {"a link", {{Node::file, "real", two}, {Node::link, "pkgdb-0.38.plist", "real"}}, 0},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        buildTree(dir, "xbps", c.tree);
        EXPECT_EQ(countXbpsPackages(allocator, dir.at("xbps/").c_str()), c.count) << c.name;
    }
}

TEST_F(XbpsTest, OnlyTheFirstPkgdbFileInListingOrderCounts) {
    const TempDir dir;
    buildTree(dir, "xbps",
              {{Node::file, "pkgdb-0.21.plist", markers(5)},
               {Node::file, "pkgdb-0.38.plist", markers(2)},
               {Node::file, "pkgdb-0.59.plist", markers(7)}});
    // Listing order is up to the file system, so the test lists the folder itself to learn which
    // file comes first. The files hold 5, 2 and 7 markers, so the count names the file that was
    // read, and adding files up would match none of them.
    std::string first;
    {
        Dir listing = openDir(dir.at("xbps").c_str()).value();
        while (first.empty()) first = std::string(listing.next().value()->name);
    }
    const std::uint64_t expected = first == "pkgdb-0.21.plist" ? 5 : first == "pkgdb-0.38.plist" ? 2 : 7;
    EXPECT_EQ(countXbpsPackages(allocator, dir.at("xbps/").c_str()), expected) << "first listed: " << first;
}

TEST_F(XbpsTest, PassesErrorsOn) {
    const TempDir dir;
    EXPECT_EQ(countXbpsPackages(allocator, dir.at("missing/").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countXbpsPackages(allocator, dir.write("file", "").c_str()), fail(Error::NotDir));
}

} // namespace
