#pragma once

// Counting blank lines, the largest scan of a run where the dpkg count is
// taken afresh: dpkg's status file holds a record of every package. On x86-64
// the SSE2 counter runs, since every such processor has it; elsewhere the
// plain one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Non-overlapping "\n\n", counted left to right.
std::uint64_t countBlankLines(std::string_view text);

// A chunk that ends in an odd run of newlines leaves the last one unpaired,
// to pair with a newline at the front of the next chunk: 1 then, else 0.
std::size_t unpairedNewline(std::string_view chunk);

// One way of counting blank lines; countBlankLines takes the last of
// blankLineCounters. All of them give the same count.
struct BlankLineCounter {
    const char* name;
    std::uint64_t (*count)(std::string_view text);
};

// The counters built for this architecture, the plain one first.
std::span<const BlankLineCounter> blankLineCounters();
