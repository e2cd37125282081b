/*
 * Helpers that change process-wide state for one test: the umask, and the PATH and XDG_CACHE_HOME
 * that lead the Nix code to a fake store and cache. The expected hash is worked out from the
 * resolved target of the "current-system" link, so it follows switchSystem().
 */
#pragma once

#include "linux/packages/nix.hpp"
#include "utils/hash.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new one and yields the old
    // one to restore.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// A Nix system in a temporary tree: "current-system" links to a store path,
// a fake nix-store first on PATH lists `requisites` (and notes each run), and
// the cache lives under the tree through XDG_CACHE_HOME.
class FakeNix {
public:
    explicit FakeNix(std::string_view requisites = "a\nb\nc\n")
        : path_("PATH"), xdg_cache_home_("XDG_CACHE_HOME", dir.at("cache")) {
        dir.mkdir("store/abc-system");
        dir.mkdir("store/def-system");
        dir.symlink(dir.at("store/abc-system"), "current-system");
        dir.write("requisites", requisites);
        // Other arguments than this exact query make the script exit with 1 before it logs a run.
        dir.write("bin/nix-store",
                  "#!/bin/sh\n"
                  "[ \"$*\" = '--query --requisites /run/current-system' ] || exit 1\n"
                  "echo run >> '" + dir.at("runs") + "'\n"
                  "cat '" + dir.at("requisites") + "'\n",
                  0755);
        // The rest of PATH stays behind the fake's folder because the script itself needs cat.
        path_.set(dir.at("bin") + ":" + path_.saved().value_or("/usr/bin:/bin"));
    }

    std::string systemPath() const { return dir.at("current-system"); }
    void switchSystem(std::string_view store_name) const {
        std::remove(systemPath().c_str());
        dir.symlink(dir.at("store/" + std::string(store_name)), "current-system");
    }
    std::string resolvedSystem() const {
        char resolved[4096];
        return ::realpath(systemPath().c_str(), resolved) ? resolved : "";
    }
    std::string hash() const {
        const HashText text = hashText(resolvedSystem());
        return std::string(text.data(), text.size());
    }
    std::string cacheDir() const { return dir.at("cache/kestrion/nix"); }
    std::string cacheFile() const { return cacheDir() + "/nix_cache"; }
    void writeCache(std::string_view contents) const { dir.write("cache/kestrion/nix/nix_cache", contents); }
    // Before the first run there is no log; the stream then fails to open, the loop does not start
    // and the result is 0.
    std::size_t runs() const {
        std::ifstream in(dir.at("runs"));
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    // Must stay declared before the two variables: members are built in this order, and
    // xdg_cache_home_ is initialised from dir.at("cache").
    TempDir dir;

private:
    ScopedEnv path_;
    ScopedEnv xdg_cache_home_;
};
