/*
 * Checks how the summary is laid out and written: picture rows on the left, and on the right the
 * lines, a blank row and two rows of colour swatches. Most tests render into a temporary file and
 * compare its exact bytes, so padding and row order count as much as the text. The rest cover
 * failures, the splitting and measuring of picture rows, and the shape of the built-in picture,
 * whose prepared rows must render like its text.
 */
#include "ascii/render.hpp"

#include "ascii/measure.hpp"
#include "ascii/picture.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "utils/text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Each colour is a background escape, two spaces and a reset, so the reset keeps one colour from
// running into the next or into the padding.
const std::string swatches_low = [] {
    std::string row;
    for (int i = 0; i < 8; ++i) row += "\x1b[48;5;" + std::to_string(i) + "m  \x1b[0m";
    return row;
}();
const std::string swatches_high = [] {
    std::string row;
    for (int i = 8; i < 16; ++i) row += "\x1b[48;5;" + std::to_string(i) + "m  \x1b[0m";
    return row;
}();

class Render : public TrackedTest {
protected:
    // The first two texts take the places of header and underline, which are never measured; only
    // texts from the third on widen the text column.
    LineList lines(std::initializer_list<const char*> texts) {
        LineList list(allocator);
        for (const char* text : texts) list.emplace_back(text);
        return list;
    }

    // Renders into a file and returns its bytes, or the error's name.
    std::string render(std::string_view picture, const LineList& list, std::size_t width) {
        std::string path = dir.at("out");
        // One test renders several times to the same path, so the file is truncated to keep a
        // longer earlier result from showing behind a shorter one.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto result = renderSummary(allocator, fd, picture, list, width);
        ::close(fd);
        // Bytes already written are appended to the error's name, so a test that expects the bare
        // name also proves that nothing was written before the failure.
        if (!result) return "error: " + std::string(errorName(result.error())) + readWholeFile(path);
        return readWholeFile(path);
    }

    TempDir dir;
};

TEST_F(Render, WithoutRoomForThePictureWritesLinesBlankRowAndSwatches) {
    auto list = lines({"H", "-", "\x1b[33mOS:\x1b[0m Debian"});
    // 40 + 5 + 6 is not less than 50
    EXPECT_EQ(render(builtin_picture, list, 50),
              "H\n-\n\x1b[33mOS:\x1b[0m Debian\n\n" + swatches_low + "\n" + swatches_high + "\n");
}

TEST_F(Render, ShowsThePictureOnlyWhenStrictlyNarrowerThanTheTerminal) {
    auto list = lines({"H", "-", "\x1b[33mK:\x1b[0m v"});
    // The widest row sets the text column at 3 + 5 = 8: "ab" is followed by six spaces, the blocks
    // by five, and the rows below the picture by eight.
    std::string picture = "ab\n\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"; // widths 2 and 3
    EXPECT_EQ(render(picture, list, 9).find("ab"), std::string::npos); // 3 + 5 + 1 == 9
    EXPECT_EQ(render(picture, list, 0).find("ab"), std::string::npos);
    EXPECT_EQ(render(picture, list, 10), "ab      H\n"
                                         "\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88     -\n"
                                         "        \x1b[33mK:\x1b[0m v\n"
                                         "        \n"
                                         "        " + swatches_low + "\n"
                                         "        " + swatches_high + "\n");
}

TEST_F(Render, ATallerPictureIsWrittenWholeWithTheTextColumnAligned) {
    auto list = lines({"H", "-"});
    // The text side has only five rows: two lines, the blank and two swatch rows. The last two
    // picture rows are still padded to column 1 + 5 = 6.
    std::string picture = "a\nb\nc\nd\ne\nf\n"; // seven rows, the last empty
    EXPECT_EQ(render(picture, list, 80), "a     H\n"
                                         "b     -\n"
                                         "c     \n"
                                         "d     " + swatches_low + "\n"
                                         "e     " + swatches_high + "\n"
                                         "f     \n"
                                         "      \n");
}

TEST_F(Render, KeepsCarriageReturnsAndPadsAnEmptyPicture) {
    auto list = lines({"H", "-"});
    // The carriage return counts as a code point, so "x\r" is as wide as "yy" and both get five
    // spaces; each of the two rows is 9 bytes, 18 together.
    EXPECT_EQ(render("x\r\nyy", list, 80).substr(0, 18), "x\r     H\nyy     -\n");
    // An empty picture is still one row of width 0, so the text starts after the gap of five
    // spaces.
    std::string empty = render("", list, 80);
    EXPECT_EQ(empty.substr(0, 7), "     H\n");
    EXPECT_EQ(empty.substr(7, 7), "     -\n");
}

TEST_F(Render, BadUtf8InThePictureFailsBeforeWritingAnything) {
    auto list = lines({"H", "-"});
    // The first row is well formed, but it must not reach the file either: every row has to be
    // measured before the first is written.
    EXPECT_EQ(render("ok\n\xC0\xAF", list, 80), "error: InvalidUtf8");
    EXPECT_EQ(render("\x80", list, 80), "error: Utf8InvalidStartByte");
}

TEST_F(Render, WriteFailureIsReported) {
    auto list = lines({"H", "-"});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test program. While
    // it is ignored, the write fails with EPIPE instead and the error can be returned.
    sigaction(SIGPIPE, &ignore, &previous);
    auto result = renderSummary(allocator, fds[1], builtin_picture, list, 80);
    sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::WriteFailed);
}

struct PathCase {
    std::string path;
    Error error;
};

TEST_F(Render, PictureFileErrorsWriteNothingAndKeepTheLines) {
    // The path with a NUL is built with its length of 8, since a plain C string would end at
    // "/tmp/a". 4096 characters leave no room for the terminating NUL within Linux's path limit of
    // 4096 bytes.
    const PathCase cases[] = {
        {"", Error::FileNotFound},
        {dir.at("missing.txt"), Error::FileNotFound},
        {dir.path(), Error::IsDir},
        {std::string("/tmp/a\0b", 8), Error::BadPathName},
        {std::string(4096, 'a'), Error::NameTooLong},
        {dir.write("bad.txt", "\xFF"), Error::Utf8InvalidStartByte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        auto list = lines({"H", "-", "line"});
        auto result = printAsciiAndModules(allocator, c.path, list);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(errorName(result.error()), errorName(c.error));
        EXPECT_EQ(list.size(), 3u);
        EXPECT_EQ(list[2], "line");
    }
}

TEST_F(Render, SplitsAtEveryLineFeed) {
    // There is one row more than there are line feeds, so the empty text has one row and the
    // built-in picture, with 28 feeds, has 29.
    EXPECT_EQ(splitPictureRows(allocator, "").size(), 1u);
    EXPECT_EQ(splitPictureRows(allocator, "a\n").size(), 2u);
    EXPECT_EQ(splitPictureRows(allocator, "a\nb").size(), 2u);
    EXPECT_EQ(splitPictureRows(allocator, builtin_picture).size(), 29u);
}

// The built-in rows are measured when the program is built; they must be
// what a run would measure, and render the same bytes.
TEST_F(Render, BuiltinRowsAreTheMeasuredPicture) {
    const auto measured = measurePictureRows(allocator, builtin_picture);
    ASSERT_TRUE(measured);
    const std::span<const PictureRow> built = builtinPictureRows();
    ASSERT_EQ(built.size(), measured->size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(built[i].text, (*measured)[i].text);
        EXPECT_EQ(built[i].width, countCodepoints(built[i].text).value());
    }
    auto list = lines({"H", "-", "\x1b[33mOS:\x1b[0m Debian"});
    // The picture needs 40 + 5 + 6 = 51 columns and must be narrower than the terminal: 50 and 51
    // leave it out, 52 is the first width that shows it.
    for (const std::size_t width : {50u, 51u, 52u, 120u}) {
        SCOPED_TRACE(width);
        const std::string path = dir.at("built");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(renderSummary(fd, built, list, width));
        ::close(fd);
        EXPECT_EQ(readWholeFile(path), render(builtin_picture, list, width));
    }
}

TEST_F(Render, RowsAreMeasuredInCodePointsAndMeasuringStopsAtTheFirstThatIsNotUtf8) {
    const auto rows = measurePictureRows(allocator, "ab\n\u2588\u2588\u2588\n");
    ASSERT_TRUE(rows);
    ASSERT_GE(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].width, 2u);
    EXPECT_EQ((*rows)[1].width, 3u);
    // The two bad rows fail with different errors, and the next check swaps them, so the error
    // returned tells which row stopped the measuring.
    EXPECT_EQ(measurePictureRows(allocator, "ok\n\x80\n\xC0\xAF").error(), Error::Utf8InvalidStartByte);
    EXPECT_EQ(measurePictureRows(allocator, "ok\n\xC0\xAF\n\x80").error(), Error::InvalidUtf8);
}

TEST(BuiltinPicture, HasTheStatedShape) {
    // The counts below account for every byte: 276 + 260 blocks of 3 bytes make 1608, and 496
    // spaces and 28 line feeds bring that to 2132.
    EXPECT_EQ(builtin_picture.size(), 2132u);
    auto count = [](std::string_view needle) { return countOccurrences(builtin_picture, needle); };
    EXPECT_EQ(count("\u2588"), 276u);
    EXPECT_EQ(count("\u2591"), 260u);
    EXPECT_EQ(count(" "), 496u);
    EXPECT_EQ(count("\n"), 28u);
    EXPECT_EQ(builtin_picture.back(), '\n');

    // Widths include the leading spaces. They add up to 1032, which is the 536 blocks and 496
    // spaces counted above.
    const std::size_t widths[] = {28, 34, 36, 38, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40,
                                  40, 40, 40, 40, 40, 38, 38, 36, 36, 34, 32, 30, 28, 24};
    // Declared before the rows that allocate from it, so that it is destroyed after them.
    TrackingResource resource;
    auto rows = splitPictureRows(Allocator(&resource), builtin_picture);
    std::size_t longest_bytes = 0;
    // The row after the last line feed is empty and stays out of the loop, since back() needs at
    // least one character.
    for (std::size_t i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        std::string_view row = rows[i];
        EXPECT_EQ(countCodepoints(row).value(), widths[i]);
        EXPECT_NE(row.back(), ' ');
        std::size_t leading = row.find_first_not_of(' ');
        // For example, a row 28 wide with 12 leading spaces draws 16 columns, and (40 - 16) / 2 is
        // 12.
        EXPECT_EQ(leading, (40 - (widths[i] - leading)) / 2); // centred by leading spaces alone
        // mirror image: reverse the code points of the drawn part
        std::string_view drawn = row.substr(leading);
        std::string mirrored;
        for (std::size_t at = drawn.size(); at > 0;) {
            // The drawn part holds only spaces and the two block characters of 3 bytes each. No
            // byte of a block equals a space, so the last byte alone tells how far to step back;
            // copying whole characters keeps the mirrored text valid UTF-8.
            std::size_t n = drawn[at - 1] == ' ' ? 1 : 3;
            mirrored.append(drawn.substr(at - n, n));
            at -= n;
        }
        EXPECT_EQ(mirrored, drawn);
        longest_bytes = std::max(longest_bytes, row.size());
    }
    EXPECT_EQ(longest_bytes, 112u);
    EXPECT_EQ(rows[28], "");
}

} // namespace
