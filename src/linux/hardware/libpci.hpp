#pragma once

#include "utils/error.hpp"

#include <memory>

extern "C" {
#include <pci/pci.h>
}

// The libpci functions the GPU probe calls.
struct LibpciFunctions {
    decltype(&::pci_alloc) alloc = nullptr;
    decltype(&::pci_init) init = nullptr;
    decltype(&::pci_scan_bus) scan_bus = nullptr;
    decltype(&::pci_fill_info) fill_info = nullptr;
    decltype(&::pci_lookup_name) lookup_name = nullptr;
    decltype(&::pci_cleanup) cleanup = nullptr;
    decltype(&::pci_get_param) get_param = nullptr;
};

// libpci loaded at run time, so that a run without a gpu module never pays
// for loading it and the libudev and libz it brings. Unloaded when the last
// owner goes; nothing taken from the library may be used after that.
class Libpci {
public:
    const LibpciFunctions* operator->() const { return &functions_; }
    const LibpciFunctions& functions() const { return functions_; }

private:
    friend Expected<Libpci> loadLibpci(const char* name);

    struct Unload {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, Unload> handle_;
    LibpciFunctions functions_;
};

inline constexpr const char* libpci_name = "libpci.so.3";

// The name database libpci opens with its defaults, as the library was built;
// empty where libpci's pkg-config file does not give it.
extern const char* const libpci_id_file_name;

// The library called `name`, found as the dynamic loader finds libraries.
// LibpciNotLoaded when it cannot be loaded or lacks one of the functions.
Expected<Libpci> loadLibpci(const char* name = libpci_name);
