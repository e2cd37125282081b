#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs build/kestrion (or another build of it) as a child process with exactly the given environment,
// its standard output a pipe or, with `terminal_columns`, a pseudo-terminal
// of that width in raw mode, and collects what it writes.
struct ProgramRun {
    std::string out;
    std::string err;
    int exit_status = -1; // -1 when it did not exit normally
    int signal = 0;
};

struct ProgramOptions {
    std::map<std::string, std::string> env;
    std::optional<unsigned short> terminal_columns;
    std::string cwd;
    bool close_stdout_early = false; // the reading end is closed before the run
    std::optional<int> cpus;         // the run may use only the first this many of the CPUs the test may
    std::string binary = KESTRION_BINARY;
    std::string stdout_file;                           // standard output is this file, made anew, not a pipe
    std::optional<std::chrono::milliseconds> time_limit; // then killed: `signal` is SIGKILL
    std::vector<std::string> arguments;                  // after argv[0]
    std::string stdin_path = "/dev/null";                // standard input, opened for reading
};

ProgramRun runProgram(const ProgramOptions& options);

// The environment every program test starts from: a fixed PATH, and the
// variables that the probes read set to known values.
std::map<std::string, std::string> baseEnvironment(const std::string& home);
