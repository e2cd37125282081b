#include "sandboxed/nix_system.hpp"

#include <string>

Tree runningNixSystem() {
    return {node::dir(std::string(nix_system_path).substr(5)),
            node::link("nix/var/nix/profiles/system-42-link", nix_system_path),
            node::link("nix/var/nix/profiles/system", "system-42-link"),
            node::link("current-system", "nix/var/nix/profiles/system")};
}
