#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or, with nullopt, unsets) an environment variable for one scope and
// puts back what was there before, so tests don't leak their environment.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) { set(value); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(saved_); }

    void set(const std::optional<std::string>& value) const {
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
    }
    const std::optional<std::string>& saved() const { return saved_; }

private:
    const char* name_;
    std::optional<std::string> saved_;
};
