#pragma once

#include "config/module_type.hpp"
#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <memory_resource>
#include <optional>
#include <string_view>

struct Module {
    String type;
    String key;
    String key_color;
};

struct Config {
    std::optional<String> ascii_abs_path;
    std::optional<String> username_hostname_color;
    List<Module> modules;
};

// A Config together with the one region that holds all of its strings; the
// region and everything in it are released at once when this is destroyed.
class ParsedConfig {
public:
    explicit ParsedConfig(Allocator allocator);

    const Config& value() const { return value_; }
    Config& value() { return value_; }

private:
    Owned<std::pmr::monotonic_buffer_resource> region_;
    Config value_;
};

inline constexpr std::string_view config_file_suffix = "/.config/kestrion/config.json";

// Parses one JSON document into a Config (strict RFC 8259).
Expected<ParsedConfig> parseConfig(Allocator allocator, std::string_view text);

// The configuration at HOME + "/.config/kestrion/config.json"; none when the
// file does not exist.
Expected<std::optional<ParsedConfig>> readConfigFile(Allocator allocator);

// One ModuleType per configured module, in order; empty without a configuration.
Expected<List<ModuleType>> getModulesTypes(Allocator allocator, const Config* config);

std::optional<std::string_view> getAsciiPath(const Config* config);
