#include "utils/file.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::uint64_t countNewlines(std::string_view bytes) {
    return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

class CountInFile : public TrackedTest {
protected:
    TempDir dir;
};

// A mapped count must see exactly the bytes a read would, whatever the size
// is to the page.
TEST_F(CountInFile, SeesEveryByteOfTheFile) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const long size : {1L, 2L, page - 1, page, page + 1, 3 * page + 17}) {
        SCOPED_TRACE(size);
        std::string content(static_cast<std::size_t>(size), 'a');
        for (std::size_t i = 0; i < content.size(); i += 7) content[i] = '\n';
        content.back() = '\n';
        const std::string path = dir.write("file", content);
        EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, path.c_str(), countNewlines), countNewlines(content));
    }
}

TEST_F(CountInFile, FilesThatAreNotMappedAreRead) {
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.write("empty", "").c_str(), countNewlines), 0u);
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, "/dev/null", countNewlines), 0u);
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.at("missing").c_str(), countNewlines), fail(Error::FileNotFound));
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.path().c_str(), countNewlines), fail(Error::IsDir));
    const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    dir.write("relative", "\n\n\n");
    EXPECT_EQ(countInFileAt(allocator, at, "relative", countNewlines), 3u);
    ::close(at);
}

// What the count that shrinks its own file saw, call by call.
struct Shrinking {
    std::string path;
    std::size_t keep = 0;
    std::vector<std::size_t> sizes_seen;
} shrinking;

// Truncates the file while it is mapped, then touches the pages that are gone.
std::uint64_t countWhileShrinking(std::string_view bytes) {
    shrinking.sizes_seen.push_back(bytes.size());
    if (shrinking.sizes_seen.size() == 1) (void)!::truncate(shrinking.path.c_str(), static_cast<off_t>(shrinking.keep));
    return countNewlines(bytes);
}

TEST_F(CountInFile, AFileTruncatedWhileMappedIsCountedAsItIsNow) {
    const long page = ::sysconf(_SC_PAGESIZE);
    std::string content(static_cast<std::size_t>(4 * page), '\n');
    shrinking = {dir.write("shrinking", content), 100, {}};
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, shrinking.path.c_str(), countWhileShrinking), 100u);
    EXPECT_EQ(shrinking.sizes_seen, (std::vector<std::size_t>{content.size(), 100}));

    // The process goes on counting mapped files afterwards.
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.write("after", content).c_str(), countNewlines), content.size());
}

// Catching the faults of a mapped count must leave every other bus error as
// deadly as before: the default action, or the handler that was there (a
// sanitizer's, which reports and exits).
#if defined(__SANITIZE_ADDRESS__)
const auto endedByBusError = testing::ExitedWithCode(1);
#else
const auto endedByBusError = testing::KilledBySignal(SIGBUS);
#endif

TEST(CountInFileDeathTest, OtherBusErrorsStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempDir dir;
    const std::string path = dir.write("page", "\n");
    auto countThenFault = [&] {
        TrackingResource resource;
        (void)countInFileAt(Allocator(&resource), AT_FDCWD, path.c_str(), countNewlines);
        const long page = ::sysconf(_SC_PAGESIZE);
        const int fd = ::open(path.c_str(), O_RDONLY);
        auto* mapped = static_cast<volatile const char*>(::mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE, fd, 0));
        (void)mapped[2 * page]; // beyond the end of the file
    };
    EXPECT_EXIT(countThenFault(), endedByBusError, "");
    auto countThenRaise = [&] {
        TrackingResource resource;
        (void)countInFileAt(Allocator(&resource), AT_FDCWD, path.c_str(), countNewlines);
        ::raise(SIGBUS);
    };
    EXPECT_EXIT(countThenRaise(), endedByBusError, "");
}

} // namespace
