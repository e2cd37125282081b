/*
 * Prints picture rows on the left, the lines beside them and colour swatches below.
 * printAsciiAndModules picks the picture: a file is read, split and measured at run time, while
 * the built-in one is ready at compile time, and both end in the renderSummary that takes rows.
 * That function decides once, before the first byte, whether the picture fits, then sends each row
 * through a Writer. Rows are views into the picture's text, which has to outlive them.
 */
#include "ascii/render.hpp"

#include "ascii/colors.hpp"
#include "ascii/measure.hpp"
#include "ascii/picture.hpp"
#include "utils/file.hpp"
#include "utils/sys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::size_t spacing = 5;
constexpr std::size_t fallback_terminal_width = 50;

// Buffered writer on a descriptor; any failure to write is WriteFailed.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}

    Expected<void> write(std::string_view bytes) {
        if (bytes.empty()) return {};
        if (bytes.size() > buffer_.size() - used_) {
            // What is already buffered goes out first, which keeps the bytes in order even when a
            // piece larger than the whole buffer bypasses it.
            TRY(flush());
            if (bytes.size() > buffer_.size()) return writeThrough(bytes);
        }
        std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }

    Expected<void> spaces(std::size_t count) {
        static constexpr std::string_view blanks = "                                                                ";
        for (; count > blanks.size(); count -= blanks.size()) TRY(write(blanks));
        return write(blanks.substr(0, count));
    }

    Expected<void> flush() {
        std::string_view pending(buffer_.data(), used_);
        // Emptied before the write, so bytes whose write failed are not sent again by a later
        // flush.
        used_ = 0;
        return writeThrough(pending);
    }

private:
    Expected<void> writeThrough(std::string_view bytes) {
        if (!sys::writeAll(fd_, bytes)) return fail(Error::WriteFailed);
        return {};
    }

    int fd_;
    std::array<char, 2048> buffer_;
    std::size_t used_ = 0;
};

Expected<void> writeSwatches(Writer& out, int first) {
    for (int index = first; index < first + 8; ++index) {
        char digits[4];
        auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
        TRY(out.write("\x1b[48;5;"));
        TRY(out.write({digits, static_cast<std::size_t>(end - digits)}));
        TRY(out.write("m  "));
        TRY(out.write(Reset));
    }
    return {};
}

Expected<String> readPicture(Allocator allocator, std::string_view path) {
    TRY(sys::checkPath(path));
    String name(path, allocator); // the kernel wants it NUL-terminated
    return readNamedFileAt(allocator, AT_FDCWD, name.c_str());
}

// The text after the last LF is a row too, hence the one extra, as in splitPictureRows.
constexpr std::size_t builtin_row_count = std::ranges::count(builtin_picture, '\n') + 1;

// The built-in picture is well-formed UTF-8 (a test checks every row with
// countCodepoints), so its code points are its bytes other than continuation
// bytes.
constexpr std::array<PictureRow, builtin_row_count> builtin_rows = [] {
    std::array<PictureRow, builtin_row_count> rows{};
    std::string_view rest = builtin_picture;
    for (PictureRow& row : rows) {
        const std::size_t end = rest.find('\n');
        row.text = rest.substr(0, end);
        row.width = static_cast<std::size_t>(
            std::ranges::count_if(row.text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return rows;
}();

} // namespace

List<std::string_view> splitPictureRows(Allocator allocator, std::string_view picture) {
    List<std::string_view> rows(allocator);
    rows.reserve(static_cast<std::size_t>(std::ranges::count(picture, '\n')) + 1);
    for (;;) {
        std::size_t end = picture.find('\n');
        rows.push_back(picture.substr(0, end));
        if (end == std::string_view::npos) return rows;
        picture.remove_prefix(end + 1);
    }
}

std::span<const PictureRow> builtinPictureRows() { return builtin_rows; }

Expected<List<PictureRow>> measurePictureRows(Allocator allocator, std::string_view picture) {
    const List<std::string_view> texts = splitPictureRows(allocator, picture);
    List<PictureRow> rows(allocator);
    rows.reserve(texts.size());
    for (std::string_view text : texts) rows.push_back({text, TRY(countCodepoints(text))});
    return rows;
}

Expected<void> renderSummary(Allocator allocator, int fd, std::string_view picture, const LineList& lines,
                             std::size_t terminal_width) {
    const List<PictureRow> rows = TRY(measurePictureRows(allocator, picture));
    return renderSummary(fd, rows, lines, terminal_width);
}

Expected<void> renderSummary(int fd, std::span<const PictureRow> rows, const LineList& lines,
                             std::size_t terminal_width) {
    std::size_t art_width = 0;
    for (const PictureRow& row : rows) art_width = std::max(art_width, row.width);
    const std::size_t text_width = getLongestSysInfoStringLen(lines);
    // The sum must stay below the width: a picture 40 wide with text of 30 needs 75, so it shows
    // at 76 columns but not at 75.
    const bool show_picture = art_width + spacing + text_width < terminal_width;
    const std::size_t art_rows = rows.size();
    const std::size_t line_count = lines.size();
    // The three extra rows are a blank one and two of swatches. With 10 lines, row 10 is blank and
    // rows 11 and 12 hold swatches; a shown picture of 20 rows stretches the output to 20.
    const std::size_t row_count = std::max(line_count + 3, show_picture ? art_rows : 0);

    Writer out(fd);
    for (std::size_t i = 0; i < row_count; ++i) {
        if (show_picture) {
            if (i < art_rows) {
                TRY(out.write(rows[i].text));
                // Pads short rows so that every line starts in the same column. art_width is the
                // largest row width, so the subtraction cannot wrap.
                TRY(out.spaces(art_width - rows[i].width + spacing));
            } else {
                TRY(out.spaces(art_width + spacing));
            }
            TRY(out.flush());
        }
        if (i < line_count)
            TRY(out.write(lines[i]));
        else if (i == line_count + 1)
            TRY(writeSwatches(out, 0));
        else if (i == line_count + 2)
            TRY(writeSwatches(out, 8));
        TRY(out.write("\n"));
        // Writer has no destructor that flushes, so bytes still buffered when it goes out of scope
        // would be lost.
        TRY(out.flush());
    }
    return {};
}

Expected<void> printAsciiAndModules(Allocator allocator, std::optional<std::string_view> picture_path,
                                    LineList& lines) {
    auto terminalWidth = [] {
        auto width = getTerminalSize();
        // Only a failed query uses the fallback. A reported width of 0 is kept, and then no
        // picture fits.
        return width ? *width : fallback_terminal_width;
    };
    if (picture_path) {
        const String picture = TRY(readPicture(allocator, *picture_path));
        // Reading and measuring both come before any output, so an unreadable or malformed picture
        // fails with nothing printed and the lines still held.
        TRY(renderSummary(allocator, 1, picture, lines, terminalWidth()));
    } else {
        TRY(renderSummary(1, builtin_rows, lines, terminalWidth()));
    }
    lines.clear(); // the lines are released; the list's storage stays with its owner
    return {};
}
