#pragma once

#include "formatters/line.hpp"
#include "utils/error.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

// Writes the summary to standard output: the picture (built-in, or the file
// at `picture_path`) when it fits beside the lines, the lines, a blank row and
// two rows of colour swatches. Releases every line once all is written.
Expected<void> printAsciiAndModules(Allocator allocator, std::optional<std::string_view> picture_path, LineList& lines);

// The layout and writing behind it, on any descriptor and a given width.
Expected<void> renderSummary(Allocator allocator, int fd, std::string_view picture, const LineList& lines,
                             std::size_t terminal_width);

// Splits at every LF; a final LF leaves a last, empty row.
List<std::string_view> splitPictureRows(Allocator allocator, std::string_view picture);
