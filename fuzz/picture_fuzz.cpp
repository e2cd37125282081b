// The picture splitter, the measurer and the layout over any picture text:
// the rows put back together with LF are the text, each row measures as its
// count, the text is measurable exactly when it is valid UTF-8 as a
// whole, and rendering it ends only in a UTF-8 error, writing nothing then.
#include "ascii/measure.hpp"
#include "ascii/render.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <string>

namespace {

std::size_t countLf(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void checkRows(std::string_view text, const List<std::string_view>& rows) {
    FUZZ_CHECK(rows.size() == countLf(text) + 1);
    std::string joined;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view row = rows[i];
        FUZZ_CHECK(row.find('\n') == std::string_view::npos);
        // A view into the text, not a copy.
        FUZZ_CHECK(row.empty() || (row.data() >= text.data() && row.data() + row.size() <= text.data() + text.size()));
        if (i > 0) joined += '\n';
        joined += row;
    }
    FUZZ_CHECK(joined == text);
}

void checkMeasure(Allocator allocator, std::string_view text, const List<std::string_view>& rows) {
    const Expected<List<PictureRow>> measured = measurePictureRows(allocator, text);
    const Expected<std::size_t> whole = countCodepoints(text);
    // LF is never part of a multi-byte sequence, so splitting at it changes no verdict.
    FUZZ_CHECK(measured.has_value() == whole.has_value());
    if (!measured) {
        FUZZ_CHECK(measured.error() == whole.error());
        return;
    }
    FUZZ_CHECK(measured->size() == rows.size());
    std::size_t points = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK((*measured)[i].text == rows[i]);
        FUZZ_CHECK((*measured)[i].width == countCodepoints(rows[i]).value());
        points += (*measured)[i].width;
    }
    FUZZ_CHECK(points + countLf(text) == *whole);
}

void checkRender(Allocator allocator, std::string_view text, bool valid) {
    static const int sink = ::memfd_create("kestrion-fuzz-out", 0);
    FUZZ_CHECK(sink >= 0);
    FUZZ_CHECK(::ftruncate(sink, 0) == 0 && ::lseek(sink, 0, SEEK_SET) == 0);
    LineList lines(allocator);
    lines.emplace_back("\x1b[33mtester\x1b[0m@\x1b[33mhost\x1b[0m");
    lines.emplace_back("-----------");
    lines.emplace_back("\x1b[33mOS:\x1b[0m Debian");
    const std::size_t width = pickAllocation(text, 300) - 1;
    const Expected<void> rendered = renderSummary(allocator, sink, text, lines, width);
    const off_t written = ::lseek(sink, 0, SEEK_CUR);
    if (!valid) {
        FUZZ_CHECK(!rendered);
        FUZZ_CHECK(errorIsOneOf(rendered.error(), {Error::Utf8InvalidStartByte, Error::InvalidUtf8}));
        FUZZ_CHECK(written == 0);
        return;
    }
    FUZZ_CHECK(rendered.has_value());
    std::string out(static_cast<std::size_t>(written), '\0');
    FUZZ_CHECK(::pread(sink, out.data(), out.size(), 0) == written);
    // At least the lines, the blank row and the two swatch rows; at most one row per picture row beyond them.
    const std::size_t out_rows = countLf(out);
    FUZZ_CHECK(out_rows >= lines.size() + 3);
    FUZZ_CHECK(out_rows <= std::max(lines.size() + 3, countLf(text) + 1));
    FUZZ_CHECK(!out.empty() && out.back() == '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    std::size_t allocations = 0;
    bool valid = false;
    {
        TrackedInput input;
        const List<std::string_view> rows = splitPictureRows(input.allocator, text);
        allocations = input.resource.totalAllocations();
        checkRows(text, rows);
        checkMeasure(input.allocator, text, rows);
        valid = countCodepoints(text).has_value();
    }
    {
        TrackedInput input;
        checkRender(input.allocator, text, valid);
    }
    failOneAllocation(text, allocations, [&](Allocator allocator) { (void)splitPictureRows(allocator, text); });
    return 0;
}
