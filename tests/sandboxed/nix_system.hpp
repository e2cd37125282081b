#pragma once

#include "sandboxed/sandbox.hpp"

// The store path of the running NixOS system that the fixture below makes.
inline constexpr const char* nix_system_path =
    "/run/nix/store/0f3qv3w4p8l5b1b3q8v7zg8v3k2kq1yz-nixos-system-kestrion-24.05";

// /run/current-system as NixOS makes it: a link to a profile link to the
// system's folder in the store. A tree for a tmpfs over /run.
Tree runningNixSystem();

// In a user namespace of the sandbox's own (a test run without root), the
// folders above the test's home belong to users that the namespace cannot
// name: the system's root shows as the overflow user, like any stranger.
// A run there rightly trusts no cache folder below them and caches nothing,
// so the setup of a test of what the cache holds calls this, which refuses
// there.
void requireKnownOwners();

// The setup of a test of what the cache holds: a running NixOS system, an
// empty /var, and known owners above the home.
void mountNixSystemForTheCache();
