#pragma once

#include "ascii/line.hpp"
#include "utils/error.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Writes the summary to standard output: the picture (built-in, or the file
// at `picture_path`) when it fits beside the lines, the lines, a blank row and
// two rows of colour swatches. Releases every line once all is written.
Expected<void> printAsciiAndModules(Allocator allocator, std::optional<std::string_view> picture_path, LineList& lines);

// A row of a picture and its width in code points.
struct PictureRow {
    std::string_view text;
    std::size_t width;
};

// What printAsciiAndModules does, to any descriptor and for a given width.
Expected<void> renderSummary(Allocator allocator, int fd, std::string_view picture, const LineList& lines,
                             std::size_t terminal_width);
// The same for a picture already cut into measured rows.
Expected<void> renderSummary(int fd, std::span<const PictureRow> rows, const LineList& lines,
                             std::size_t terminal_width);

// The built-in picture's rows, cut and measured when the program is built.
std::span<const PictureRow> builtinPictureRows();

// The rows of a picture with their widths. Fails with countCodepoints' error
// at the first row that is not well-formed UTF-8.
Expected<List<PictureRow>> measurePictureRows(Allocator allocator, std::string_view picture);

// Splits at every LF; a final LF leaves a last, empty row.
List<std::string_view> splitPictureRows(Allocator allocator, std::string_view picture);
