#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstddef>
#include <span>

inline constexpr std::size_t default_max_output_bytes = 51200;

struct ChildOutput {
    String stdout_bytes;
    String stderr_bytes;
    int wait_status; // as waitpid reports it; callers here do not look at it
};

// Runs `argv` (argv[0] looked up on PATH) with the inherited environment and
// working directory and /dev/null as its input; collects its standard output
// and standard error separately and waits for it to end. More than
// `max_output_bytes` on a stream is StdoutStreamTooLong / StderrStreamTooLong.
Expected<ChildOutput> runChild(Allocator allocator, std::span<const char* const> argv,
                               std::size_t max_output_bytes = default_max_output_bytes);
