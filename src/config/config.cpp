#include "config/config.hpp"

#include "utils/env.hpp"
#include "utils/file.hpp"
#include "utils/sys.hpp"

#include <array>
#include <fcntl.h>
#include <nlohmann/json.hpp>

ParsedConfig::ParsedConfig(Allocator allocator)
    : region_(makeOwned<std::pmr::monotonic_buffer_resource>(allocator, allocator.resource())),
      value_{std::nullopt, std::nullopt, List<Module>(region_.get())} {}

namespace {

using Json = nlohmann::json;

// Fills a Config from the reader's events. Every key and value is checked as
// it arrives, so the first fault in document order names the error.
class ConfigReader final : public nlohmann::json_sax<Json> {
public:
    ConfigReader(Config& config, std::size_t text_size) : config_(config), text_size_(text_size) {}

    std::optional<Error> error() const { return error_; }

    bool null() override { return nullValue(); }
    bool boolean(bool) override { return unexpected(); }
    bool number_integer(number_integer_t) override { return unexpected(); }
    bool number_unsigned(number_unsigned_t) override { return unexpected(); }
    bool number_float(number_float_t, const string_t&) override { return unexpected(); }
    bool binary(binary_t&) override { return unexpected(); }
    bool string(string_t& value) override { return stringValue(value); }
    bool start_object(std::size_t) override { return startObject(); }
    bool key(string_t& name) override { return keyName(name); }
    bool end_object() override { return endObject(); }
    bool start_array(std::size_t) override { return startArray(); }
    bool end_array() override { return endArray(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        // After the object only white space may follow, even a token cut short.
        if (state_ == State::done) return stop(Error::SyntaxError);
        // A number too large for a double is still a number, and no value in
        // the configuration may be a number.
        if (error.id == number_overflow) return unexpected();
        // The reader counts the end of input as one more character read.
        return stop(position > text_size_ ? Error::UnexpectedEndOfInput : Error::SyntaxError);
    }

private:
    static constexpr int number_overflow = 406; // the reader's out_of_range error for numbers

    enum class State { document, top_key, top_value, module_list, module_key, module_value, done };
    enum class TopField { ascii_abs_path, username_hostname_color, modules };
    enum class ModuleField { type, key, key_color };

    bool stop(Error error) {
        if (!error_) error_ = error;
        return false;
    }
    bool unexpected() { return stop(Error::UnexpectedToken); }

    String copy(const string_t& value) { return String(value, config_.modules.get_allocator()); }

    bool nullValue() {
        if (state_ != State::top_value || top_field_ == TopField::modules) return unexpected();
        state_ = State::top_key; // null is the same as an absent path or colour
        return true;
    }

    bool stringValue(const string_t& value) {
        if (state_ == State::top_value && top_field_ != TopField::modules) {
            auto& field =
                top_field_ == TopField::ascii_abs_path ? config_.ascii_abs_path : config_.username_hostname_color;
            field = copy(value);
            state_ = State::top_key;
            return true;
        }
        if (state_ == State::module_value) {
            Module& module = config_.modules.back();
            String& field = module_field_ == ModuleField::type  ? module.type
                            : module_field_ == ModuleField::key ? module.key
                                                                : module.key_color;
            field = copy(value);
            state_ = State::module_key;
            return true;
        }
        return unexpected();
    }

    bool startObject() {
        if (state_ == State::document) {
            state_ = State::top_key;
            return true;
        }
        if (state_ == State::module_list) {
            Allocator region = config_.modules.get_allocator();
            config_.modules.push_back(Module{String(region), String(region), String(region)});
            module_seen_ = {};
            state_ = State::module_key;
            return true;
        }
        return unexpected();
    }

    bool startArray() {
        if (state_ != State::top_value || top_field_ != TopField::modules) return unexpected();
        state_ = State::module_list;
        return true;
    }

    bool endArray() {
        if (state_ != State::module_list) return unexpected();
        state_ = State::top_key;
        return true;
    }

    bool keyName(const string_t& name) {
        static constexpr std::string_view top_names[] = {"ascii_abs_path", "username_hostname_color", "modules"};
        static constexpr std::string_view module_names[] = {"type", "key", "key_color"};
        if (state_ == State::top_key) return acceptKey(top_names, top_seen_, name, top_field_, State::top_value);
        if (state_ == State::module_key)
            return acceptKey(module_names, module_seen_, name, module_field_, State::module_value);
        return unexpected();
    }

    // Each known key once per object; the field it names takes the next value.
    template <class Field> bool acceptKey(const std::string_view (&names)[3], std::array<bool, 3>& seen,
                                          std::string_view name, Field& field, State next) {
        std::size_t i = indexOf(names, name);
        if (i == std::size(names)) return stop(Error::UnknownField);
        if (seen[i]) return stop(Error::DuplicateField);
        seen[i] = true;
        field = static_cast<Field>(i);
        state_ = next;
        return true;
    }

    bool endObject() {
        if (state_ == State::top_key) {
            if (!top_seen_[static_cast<std::size_t>(TopField::modules)]) return stop(Error::MissingField);
            state_ = State::done;
            return true;
        }
        if (state_ == State::module_key) {
            for (bool seen : module_seen_)
                if (!seen) return stop(Error::MissingField);
            state_ = State::module_list;
            return true;
        }
        return unexpected();
    }

    template <std::size_t N> static std::size_t indexOf(const std::string_view (&names)[N], std::string_view name) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i;
        return N;
    }

    Config& config_;
    std::size_t text_size_;
    std::optional<Error> error_;
    State state_ = State::document;
    TopField top_field_ = TopField::modules;
    ModuleField module_field_ = ModuleField::type;
    std::array<bool, 3> top_seen_ = {};
    std::array<bool, 3> module_seen_ = {};
};

} // namespace

Expected<ParsedConfig> parseConfig(Allocator allocator, std::string_view text) {
    ParsedConfig parsed(allocator);
    ConfigReader reader(parsed.value(), text.size());
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true, false);
    if (auto error = reader.error()) return fail(*error);
    if (!ok) return fail(Error::SyntaxError);
    // The reader takes a NUL byte for the end of the input, so whatever follows
    // one would go unread; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return fail(Error::SyntaxError);
    return parsed;
}

Expected<std::optional<ParsedConfig>> readConfigFile(Allocator allocator) {
    auto home = getEnv("HOME");
    if (!home) return fail(Error::EnvironmentVariableNotFound);
    // A relative HOME is no user's home folder. Taken from the working
    // folder, it would give a root run started in another user's folder that
    // user's picture and escape sequences. An empty HOME still means the root
    // folder, since the path then starts at "/".
    if (!home->empty() && !home->starts_with('/')) return std::optional<ParsedConfig>();
    String path(allocator);
    path.reserve(home->size() + config_file_suffix.size());
    path.append(*home).append(config_file_suffix);
    TRY(sys::checkPath(path));

    Expected<String> text = readNamedFileAt(allocator, AT_FDCWD, path.c_str());
    if (!text) {
        if (text.error() == Error::FileNotFound) return std::optional<ParsedConfig>();
        return fail(text.error());
    }
    return std::optional<ParsedConfig>(TRY(parseConfig(allocator, *text)));
}

Expected<List<ModuleType>> getModulesTypes(Allocator allocator, const Config* config) {
    List<ModuleType> types(allocator);
    if (!config) return types;
    types.reserve(config->modules.size());
    for (const Module& module : config->modules) {
        auto type = moduleTypeFromName(module.type);
        if (!type) return fail(Error::InvalidModule);
        types.push_back(*type);
    }
    return types;
}

std::optional<std::string_view> getAsciiPath(const Config* config) {
    if (!config || !config->ascii_abs_path) return std::nullopt;
    return std::string_view(*config->ascii_abs_path);
}
