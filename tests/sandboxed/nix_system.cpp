/*
 * Builds the folder tree of a running NixOS system and mounts it for cache tests, after checking
 * that root owns /.
 */
#include "sandboxed/nix_system.hpp"

#include <string>
#include <sys/stat.h>

Tree runningNixSystem() {
    // Cutting the five characters of "/run/" leaves "nix/store/...", relative to the mount at
    // /run.
    return {node::dir(std::string(nix_system_path).substr(5)),
            node::link("nix/var/nix/profiles/system-42-link", nix_system_path),
            node::link("nix/var/nix/profiles/system", "system-42-link"),
            node::link("current-system", "nix/var/nix/profiles/system")};
}

void requireKnownOwners() {
    struct stat root {};
    if (::stat("/", &root) != 0 || root.st_uid != 0)
        throw Refused("in a user namespace of its own, / belongs to a user it cannot name: nothing is cached there");
}

void mountNixSystemForTheCache() {
    requireKnownOwners();
    mountTree("/var", {});
    mountTree("/run", runningNixSystem());
}
