#include "linux/hardware/libpci.hpp"

#include <dlfcn.h>

namespace {

template <class Function> bool resolve(void* handle, const char* name, Function& function) {
    void* symbol = ::dlsym(handle, name);
    function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

} // namespace

const char* const libpci_id_file_name = KESTRION_LIBPCI_ID_FILE;

void Libpci::Unload::operator()(void* handle) const { ::dlclose(handle); }

Expected<Libpci> loadLibpci(const char* name) {
    Libpci libpci;
    // The library is bound at once anyway (it is linked with BIND_NOW). It is
    // loaded local, so that its symbols never take the place of those of the
    // program or another library.
    libpci.handle_.reset(::dlopen(name, RTLD_NOW | RTLD_LOCAL));
    if (!libpci.handle_) return fail(Error::LibpciNotLoaded);
    void* handle = libpci.handle_.get();
    LibpciFunctions& f = libpci.functions_;
    if (!resolve(handle, "pci_alloc", f.alloc) || !resolve(handle, "pci_init", f.init) ||
        !resolve(handle, "pci_scan_bus", f.scan_bus) || !resolve(handle, "pci_fill_info", f.fill_info) ||
        !resolve(handle, "pci_lookup_name", f.lookup_name) || !resolve(handle, "pci_cleanup", f.cleanup) ||
        !resolve(handle, "pci_get_param", f.get_param))
        return fail(Error::LibpciNotLoaded);
    return libpci;
}
