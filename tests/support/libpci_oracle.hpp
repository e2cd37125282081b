#pragma once

// The real libpci asked what it makes of the machine a test has set up, in a
// child of its own: its own state, and the process it ends when it gives up,
// never reach the test.

#include <functional>
#include <string>

struct pci_access;

// What libpci says of the bus when it initialises with its defaults but for
// what `configure` sets (paths pointed at a fixture tree, say), scans, and
// fills every device's identity and class: each warning, as "warning: " and
// the text and "; ", then either "error: " and the error that would end the
// process, or whether it found a display controller. "skipped" where the
// child could not be started.
std::string askLibpci(const std::function<void(pci_access*)>& configure = {});

// The same, but naming each display controller libpci finds, in the order of
// its device list: "display controllers:" and " vvvv:dddd" for each.
std::string libpciDisplayControllers(const std::function<void(pci_access*)>& configure = {});

// The PCI ID database where libpci looks with its defaults, as it was built
// (/usr/share/misc/pci.ids on Debian, /usr/share/hwdata/pci.ids on Arch and
// Fedora): the plain file it falls back to where it asks first for pci.ids.gz.
std::string libpciIdsFile();
