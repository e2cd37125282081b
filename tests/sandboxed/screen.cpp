/*
 * Writes the configuration a sandboxed run reads and spells out, byte for byte, the output it must
 * give. The line builders each make one labelled line, screen() frames such lines with header and
 * swatches, and expectRun() compares the text with what was captured. The configuration asks for
 * key_color while the builders print key_escape; 5f, af, ff are 95, 175, 255, so the two constants
 * must change together.
 */
#include "sandboxed/screen.hpp"

std::string customLine(std::string_view key) { return std::string(key_escape) + std::string(key) + "\x1b[0m"; }

std::string plainLine(std::string_view key, std::string_view value) {
    return std::string(key_escape) + std::string(key) + ":\x1b[0m " + std::string(value);
}

std::string qualifiedLine(std::string_view key, std::string_view qualifier, std::string_view value) {
    return std::string(key_escape) + std::string(key) + " (" + std::string(qualifier) + "):\x1b[0m " +
           std::string(value);
}

std::string unspacedLine(std::string_view key, std::string_view value) {
    return std::string(key_escape) + std::string(key) + ":\x1b[0m" + std::string(value);
}

// Types and keys go into the JSON unescaped, so they must hold no quote or backslash.
void writeConfig(const TempDir& home, const std::vector<ModuleChoice>& modules) {
    std::string json = "{\"modules\": [";
    for (std::size_t i = 0; i < modules.size(); ++i) {
        json += i ? ",\n  " : "\n  ";
        json += "{\"type\": \"" + modules[i].type + "\", \"key\": \"" + modules[i].key + "\", \"key_color\": \"" +
                std::string(key_color) + "\"}";
    }
    json += "\n]}\n";
    home.write(".config/kestrion/config.json", json);
}

ProgramOptions sandboxOptions(const TempDir& home) {
    ProgramOptions options;
    options.env = baseEnvironment(home.path());
    options.terminal_columns = 40; // narrower than the picture alone
    return options;
}

std::string screen(const std::vector<std::string>& lines, std::string_view host) {
    const std::string user = "tester";
    std::string out = "\x1b[33m" + user + "\x1b[0m@\x1b[33m" + std::string(host) + "\x1b[0m\n";
    // Counts visible characters only, the 1 being the "@": "tester@kestrion-test" gives 6 + 13 + 1
    // = 20 dashes.
    out += std::string(user.size() + host.size() + 1, '-') + "\n";
    for (const std::string& line : lines)
        out += line + "\n";
    out += "\n";
    // Palette colours 0 to 7 fill the first row, 8 to 15 the second.
    for (int first : {0, 8}) {
        for (int i = first; i < first + 8; ++i)
            out += "\x1b[48;5;" + std::to_string(i) + "m  \x1b[0m";
        out += "\n";
    }
    return out;
}

// EXPECT rather than ASSERT, so one bad run reports every mismatch.
void expectRun(const ProgramRun& run, const std::string& out, const std::string& err, int exit_status) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.exit_status, exit_status);
    EXPECT_EQ(run.signal, 0);
}

void expectError(const ProgramRun& run, std::string_view error) {
    expectRun(run, "", "error: " + std::string(error) + "\n", 1);
}
