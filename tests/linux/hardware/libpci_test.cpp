/*
 * Loads the installed libpci at run time and checks that its function table is complete, that a
 * failed load is reported as an error, and that libpci_id_file_name equals the library's own
 * default.
 */
#include "linux/hardware/libpci.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(LoadLibpci, TheInstalledLibraryHasEveryFunction) {
    Expected<Libpci> libpci = loadLibpci();
    ASSERT_TRUE(libpci.has_value()) << errorName(libpci.error());
    const LibpciFunctions& f = libpci->functions();
    for (const void* function :
         {reinterpret_cast<const void*>(f.alloc), reinterpret_cast<const void*>(f.init),
          reinterpret_cast<const void*>(f.scan_bus), reinterpret_cast<const void*>(f.fill_info),
          reinterpret_cast<const void*>(f.lookup_name), reinterpret_cast<const void*>(f.cleanup),
          reinterpret_cast<const void*>(f.get_param)})
        EXPECT_NE(function, nullptr);
}

TEST(LoadLibpci, MissingLibraryOrFunctionIsItsOwnError) {
    // No such library; a library without libpci's functions.
    for (const char* name : {"libkestrion-no-such-library.so.3", "libc.so.6"}) {
        // The first name cannot be opened at all; libc.so.6 can, so the failure there comes from
        // looking up the functions.
        Expected<Libpci> libpci = loadLibpci(name);
        ASSERT_FALSE(libpci.has_value()) << name;
        EXPECT_EQ(libpci.error(), Error::LibpciNotLoaded) << name;
    }
}

TEST(LibpciIdFileName, IsTheOneTheInstalledLibraryOpensByDefault) {
    Expected<Libpci> libpci = loadLibpci();
    ASSERT_TRUE(libpci.has_value()) << errorName(libpci.error());
    pci_access* access = libpci->functions().alloc();
    ASSERT_NE(access, nullptr);
    // Copied before cleanup, which frees the access structure; a null name is taken as empty.
    const std::string own = access->id_file_name ? access->id_file_name : "";
    libpci->functions().cleanup(access);
    EXPECT_EQ(std::string(libpci_id_file_name), own);
}

} // namespace
