#pragma once

// What a sandboxed run is configured with and what it must print.

#include "sandboxed/sandbox.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

// Every configured module is labelled in this colour.
inline constexpr std::string_view key_color = "#5fafff";
inline constexpr std::string_view key_escape = "\x1b[38;2;95;175;255m";

struct ModuleChoice {
    std::string type;
    std::string key;
};

// Writes a configuration that shows exactly `modules`, in this order.
void writeConfig(const TempDir& home, const std::vector<ModuleChoice>& modules);

// The test environment, and a terminal too narrow for the picture, so that
// standard output is the lines alone.
ProgramOptions sandboxOptions(const TempDir& home);

std::string plainLine(std::string_view key, std::string_view value);
std::string qualifiedLine(std::string_view key, std::string_view qualifier, std::string_view value);
std::string unspacedLine(std::string_view key, std::string_view value);
std::string customLine(std::string_view key);

// All of standard output: the yellow header of user "tester" at `host`, its
// underline, `lines`, the blank row and the two rows of swatches.
std::string screen(const std::vector<std::string>& lines, std::string_view host = sandbox_host);

void expectRun(const ProgramRun& run, const std::string& out, const std::string& err = "", int exit_status = 0);
// A run that fails with `error`: nothing on standard output, status 1.
void expectError(const ProgramRun& run, std::string_view error);

// Skips the test when the machine refused the sandbox, fails it when the
// sandbox itself broke.
#define ASSERT_SANDBOX_RAN(result)                                                                                     \
    if ((result).outcome == SandboxResult::Outcome::refused) GTEST_SKIP() << (result).message;                         \
    ASSERT_EQ((result).outcome, SandboxResult::Outcome::ran) << (result).message
