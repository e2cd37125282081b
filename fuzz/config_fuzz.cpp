// The configuration reader against nlohmann's own DOM reader: a text parses
// exactly when it is one JSON object of the configuration's shape with no key
// given twice, and then with the same strings; a valid document never gives a
// syntax error; every prefix of a valid configuration ends in
// UnexpectedEndOfInput (or parses, when only white space was cut).
#include "config/config.hpp"
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>
#include <optional>

namespace {

using Json = nlohmann::json;

bool isStringOrNull(const Json& value) { return value.is_string() || value.is_null(); }

// nlohmann's lexer takes a NUL byte for the end of the input, but JSON text never holds one.
bool isJsonText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && Json::accept(text.begin(), text.end());
}

// What the reader must accept, decided from the DOM.
bool hasConfigurationShape(std::string_view text) {
    if (!isJsonText(text)) return false;
    bool duplicate = false;
    std::vector<std::set<std::string>> keys;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        else if (event == Json::parse_event_t::object_end) keys.pop_back();
        else if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    const Json doc = Json::parse(text.begin(), text.end(), watch, false);
    if (doc.is_discarded() || duplicate || !doc.is_object()) return false;
    for (const auto& [name, value] : doc.items()) {
        if (name == "modules") continue;
        if (name != "ascii_abs_path" && name != "username_hostname_color") return false;
        if (!isStringOrNull(value)) return false;
    }
    if (!doc.contains("modules") || !doc["modules"].is_array()) return false;
    for (const Json& module : doc["modules"]) {
        if (!module.is_object() || module.size() != 3) return false;
        for (const char* field : {"type", "key", "key_color"})
            if (!module.contains(field) || !module[field].is_string()) return false;
    }
    return true;
}

bool sameOptional(const std::optional<String>& ours, const Json& doc, const char* name) {
    if (!doc.contains(name) || doc[name].is_null()) return !ours.has_value();
    return ours && std::string_view(*ours) == doc[name].get_ref<const std::string&>();
}

void checkAgainstDom(const Config& config, std::string_view text) {
    const Json doc = Json::parse(text.begin(), text.end());
    FUZZ_CHECK(sameOptional(config.ascii_abs_path, doc, "ascii_abs_path"));
    FUZZ_CHECK(sameOptional(config.username_hostname_color, doc, "username_hostname_color"));
    const Json& modules = doc["modules"];
    FUZZ_CHECK(config.modules.size() == modules.size());
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Module& module = config.modules[i];
        FUZZ_CHECK(std::string_view(module.type) == modules[i]["type"].get_ref<const std::string&>());
        FUZZ_CHECK(std::string_view(module.key) == modules[i]["key"].get_ref<const std::string&>());
        FUZZ_CHECK(std::string_view(module.key_color) == modules[i]["key_color"].get_ref<const std::string&>());
    }
}

bool onlyWhiteSpace(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

void checkPrefix(std::string_view text, std::size_t length) {
    TrackedInput input;
    auto parsed = parseConfig(input.allocator, text.substr(0, length));
    if (parsed) FUZZ_CHECK(onlyWhiteSpace(text.substr(length)));
    else FUZZ_CHECK(parsed.error() == Error::UnexpectedEndOfInput);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const bool should_parse = hasConfigurationShape(text);
    std::size_t allocations = 0;
    bool parsed_ok = false;
    {
        TrackedInput input;
        auto parsed = parseConfig(input.allocator, text);
        allocations = input.resource.totalAllocations();
        parsed_ok = parsed.has_value();
        FUZZ_CHECK(parsed_ok == should_parse);
        if (parsed) {
            const Config& config = parsed->value();
            checkAgainstDom(config, text);
            auto types = getModulesTypes(input.allocator, &config);
            if (types) FUZZ_CHECK(types->size() == config.modules.size());
            else FUZZ_CHECK(types.error() == Error::InvalidModule);
            auto path = getAsciiPath(&config);
            FUZZ_CHECK(path.has_value() == config.ascii_abs_path.has_value());
        } else {
            FUZZ_CHECK(errorIsOneOf(parsed.error(), {Error::SyntaxError, Error::UnexpectedEndOfInput,
                                                     Error::UnexpectedToken, Error::UnknownField,
                                                     Error::DuplicateField, Error::MissingField}));
            if (isJsonText(text))
                FUZZ_CHECK(!errorIsOneOf(parsed.error(), {Error::SyntaxError, Error::UnexpectedEndOfInput}));
        }
    }
    if (parsed_ok) {
        // A few cut points spread over the text; every one would be quadratic.
        for (std::size_t k = 1; k <= 4; ++k) checkPrefix(text, size * k / 5);
        checkPrefix(text, size - (size > 0));
    }
    failOneAllocation(text, allocations, [&](Allocator allocator) { (void)parseConfig(allocator, text); });
    return 0;
}
