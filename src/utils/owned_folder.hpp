#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/sys.hpp"

#include <string_view>

// A folder reached one component at a time, each opened through the one
// above it without following a link (O_PATH | O_DIRECTORY | O_NOFOLLOW), so
// that the folder checked is the folder used. Every folder on the way must
// belong to the effective user or to root, and be writable by no one else:
// one that others may write must be sticky, as /tmp, and one that a group
// may write must be sticky or of the effective user's own group (the
// private-group layout, where ~/.cache is 0775). A link is followed only where
// the kernel's protected_symlinks rule would follow it: the folder holding it
// is not world-writable and sticky, or the link is the user's own or the
// folder owner's. A chain that breaks these rules is `untrusted`: another
// user could steer what is read or written at its end.
struct OwnedFolder {
    enum class Reached { folder, missing, untrusted };
    Reached reached = Reached::untrusted;
    // folder: the folder itself; missing: the deepest folder of the path that exists.
    sys::Fd fd;
    // missing: the part of the path below `fd`, from its first missing folder on.
    String rest;
};

// Walks `path` (from the working directory unless it is absolute) as far as
// its folders exist. A folder missing inside a link's target is FileNotFound,
// as the kernel says of a dangling link: only the path's own folders are ever
// made. Other errors of the file system are passed on.
Expected<OwnedFolder> openOwnedFolder(Allocator allocator, std::string_view path);

// Makes the folders that `folder` found missing, each with `mode` before the
// umask, and walks into each under the same rules; at the end `folder` is
// reached or untrusted.
Expected<void> makeDirectories(OwnedFolder& folder, unsigned mode);
