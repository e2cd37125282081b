#include "support/libpci_oracle.hpp"

#include "support/namespace_child.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <pci/pci.h>
}

namespace {

// libpci's error handler must not return: it goes back to where the
// library was called, in the child that asks it.
std::jmp_buf libpci_gave_up;
std::string libpci_words;

std::string formatMessage(const char* msg, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, msg, args);
    return text;
}

// libpci declares its error handler with GCC's noreturn attribute, which
// clang makes part of the pointer's type: the standard [[noreturn]] is not.
__attribute__((noreturn)) void onLibpciError(char* msg, ...) {
    va_list args;
    va_start(args, msg);
    libpci_words += "error: " + formatMessage(msg, args);
    va_end(args);
    std::longjmp(libpci_gave_up, 1);
}

void onLibpciWarning(char* msg, ...) {
    va_list args;
    va_start(args, msg);
    libpci_words += "warning: " + formatMessage(msg, args) + "; ";
    va_end(args);
}

} // namespace

namespace {

// libpci's warnings and errors, and then what `describe` makes of its device list once
// every device's identity and class are filled.
std::string askLibpciWith(const std::function<void(pci_access*)>& configure,
                          const std::function<std::string(pci_dev*)>& describe) {
    const auto ask = [&]() -> std::optional<std::string> {
        pci_access* access = pci_alloc();
        access->error = onLibpciError;
        access->warning = onLibpciWarning;
        if (configure) configure(access);
        if (setjmp(libpci_gave_up) != 0) return libpci_words;
        pci_init(access);
        pci_scan_bus(access);
        for (pci_dev* device = access->devices; device; device = device->next)
            pci_fill_info(device, PCI_FILL_IDENT | PCI_FILL_CLASS);
        std::string said = libpci_words + describe(access->devices);
        pci_cleanup(access);
        return said;
    };
    return runInNamespaces(0, ask).value_or("skipped");
}

bool isDisplayController(const pci_dev* device) { return (device->device_class >> 8) == 0x03; }

} // namespace

std::string askLibpci(const std::function<void(pci_access*)>& configure) {
    return askLibpciWith(configure, [](pci_dev* devices) {
        bool display = false;
        for (pci_dev* device = devices; device; device = device->next) display = display || isDisplayController(device);
        return display ? "display controller" : "no display controller";
    });
}

std::string libpciDisplayControllers(const std::function<void(pci_access*)>& configure) {
    return askLibpciWith(configure, [](pci_dev* devices) {
        std::string list = "display controllers:";
        for (pci_dev* device = devices; device; device = device->next) {
            if (!isDisplayController(device)) continue;
            char identity[16];
            std::snprintf(identity, sizeof identity, " %04x:%04x", device->vendor_id, device->device_id);
            list += identity;
        }
        return list;
    });
}

std::string libpciIdsFile() {
    pci_access* access = pci_alloc();
    std::string name = access->id_file_name ? access->id_file_name : "";
    pci_cleanup(access);
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    return name;
}
