/*
 * Checks that the kernel's name and release are read from the fixed-size fields of struct utsname,
 * up to the first NUL or else the end of the field, and that they agree with the files in
 * /proc/sys/kernel.
 */
#include "linux/system/kernel.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Without a newline find() gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class KernelInfoTest : public TrackedTest {};

TEST_F(KernelInfoTest, FieldsAreCutAtTheirFirstNul) {
    struct utsname uts {};
    std::strcpy(uts.sysname, "Linux");
    std::strcpy(uts.release, "6.1.0-18-amd64");
    std::strcpy(uts.nodename, "host");
    const KernelInfo info = kernelInfoFromUtsname(allocator, uts);
    EXPECT_EQ(info.kernel_name, "Linux");
    EXPECT_EQ(info.kernel_release, "6.1.0-18-amd64");
}

TEST_F(KernelInfoTest, FullFieldsWithoutNulAreTakenWhole) {
    struct utsname uts {};
    std::memset(&uts, 'n', sizeof uts); // the neighbouring fields hold no NUL either
    // Each field under test gets its own letter, so reading past its end would add foreign letters
    // and a greater length than sizeof gives.
    std::memset(uts.sysname, 's', sizeof uts.sysname);
    std::memset(uts.release, 'r', sizeof uts.release);
    const KernelInfo info = kernelInfoFromUtsname(allocator, uts);
    EXPECT_EQ(std::string_view(info.kernel_name), std::string(sizeof uts.sysname, 's'));
    EXPECT_EQ(std::string_view(info.kernel_release), std::string(sizeof uts.release, 'r'));
}

TEST_F(KernelInfoTest, MatchesTheKernelsOwnFiles) {
    auto info = getKernelInfo(allocator);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::string_view(info->kernel_name), firstLine(readWholeFile("/proc/sys/kernel/ostype")));
    EXPECT_EQ(std::string_view(info->kernel_release), firstLine(readWholeFile("/proc/sys/kernel/osrelease")));
}

} // namespace
