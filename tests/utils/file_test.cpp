#include "utils/file.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::uint64_t countNewlines(std::string_view bytes) {
    return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}
std::size_t carryNothing(std::string_view) { return 0; }
constexpr ChunkedCount newlines{countNewlines, carryNothing};

// "ab" without overlap; an "a" at the end of a chunk may start one.
std::uint64_t countAb(std::string_view bytes) {
    std::uint64_t count = 0;
    for (std::size_t at = bytes.find("ab"); at != std::string_view::npos; at = bytes.find("ab", at + 2)) ++count;
    return count;
}
std::vector<std::size_t> chunk_sizes_seen;
std::uint64_t countAbNoting(std::string_view bytes) {
    chunk_sizes_seen.push_back(bytes.size());
    return countAb(bytes);
}
std::size_t carryA(std::string_view bytes) { return !bytes.empty() && bytes.back() == 'a'; }

class CountInFile : public TrackedTest {
protected:
    TempDir dir;
};

// The chunks must see exactly the bytes of the file, whatever its size
// compared with the chunk's.
TEST_F(CountInFile, SeesEveryByteOfTheFile) {
    constexpr std::size_t chunk = count_chunk_size;
    for (const std::size_t size : {std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
        SCOPED_TRACE(size);
        std::string content(size, 'a');
        for (std::size_t i = 0; i < content.size(); i += 7) content[i] = '\n';
        content.back() = '\n';
        const std::string path = dir.write("file", content);
        EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, path.c_str(), newlines), countNewlines(content));
    }
}

// A match cut by the end of every chunk is counted once, in the chunk that
// gets its carried start, and no chunk grows past the buffer.
TEST_F(CountInFile, AMatchAcrossTheEndOfAChunkIsCountedOnce) {
    std::string content(4 * count_chunk_size, 'x');
    for (std::size_t at = count_chunk_size - 1; at + 1 < content.size(); at += count_chunk_size - 1) {
        content[at] = 'a';
        content[at + 1] = 'b';
    }
    content.replace(10, 2, "ab");
    chunk_sizes_seen.clear();
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.write("cut", content).c_str(), {countAbNoting, carryA}),
              countAb(content));
    EXPECT_GE(countAb(content), 4u);
    ASSERT_FALSE(chunk_sizes_seen.empty());
    EXPECT_LE(*std::max_element(chunk_sizes_seen.begin(), chunk_sizes_seen.end()), count_chunk_size);
}

// A FIFO would wait, a device could be read for ever: only a regular file
// is counted.
TEST_F(CountInFile, OnlyARegularFileIsCounted) {
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.write("empty", "").c_str(), newlines), 0u);
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, "/dev/null", newlines), fail(Error::NotRegularFile));
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, "/dev/zero", newlines), fail(Error::NotRegularFile));
    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, fifo.c_str(), newlines), fail(Error::NotRegularFile));
    EXPECT_EQ(readFileAt(allocator, fifo.c_str()), fail(Error::NotRegularFile));
    EXPECT_EQ(readFileAt(allocator, "/dev/zero", 16), fail(Error::NotRegularFile));
    EXPECT_EQ(readFileAt(allocator, dir.path().c_str(), 16), fail(Error::IsDir));
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.at("missing").c_str(), newlines), fail(Error::FileNotFound));
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, dir.path().c_str(), newlines), fail(Error::IsDir));
    const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    dir.write("relative", "\n\n\n");
    EXPECT_EQ(countInFileAt(allocator, at, "relative", newlines), 3u);
    ::close(at);
}

// A count that shrinks the file it counts after the first chunk.
std::string shrinking_path;
std::uint64_t countWhileShrinking(std::string_view bytes) {
    (void)!::truncate(shrinking_path.c_str(), 100);
    return countNewlines(bytes);
}

TEST_F(CountInFile, AFileThatShrinksIsCountedAsFarAsItIsRead) {
    const std::string content(4 * count_chunk_size, '\n');
    shrinking_path = dir.write("shrinking", content);
    EXPECT_EQ(countInFileAt(allocator, AT_FDCWD, shrinking_path.c_str(), {countWhileShrinking, carryNothing}),
              count_chunk_size);
}

// A file larger than the process can hold in memory (5 GiB, for a 32-bit
// process) is not read in part as if that were all of it: reading it whole
// runs out of memory.
using ReadWholeFile = CountInFile;

TEST_F(ReadWholeFile, BeyondWhatAStringHoldsIsOutOfMemory) {
    constexpr std::uint64_t five_gib = std::uint64_t{5} << 30;
    struct stat st {};
    st.st_size = static_cast<off_t>(five_gib);
    EXPECT_EQ(sizeToRead(st), std::min<std::uint64_t>(five_gib, std::numeric_limits<std::size_t>::max()));

    const sys::Fd file = sys::open(dir.write("small", "abc").c_str(), O_RDONLY).value();
    EXPECT_THROW((void)readFile(allocator, file, std::numeric_limits<std::size_t>::max()), std::bad_alloc);
}

using ReadNamedFile = CountInFile;

// No kind of file makes the read wait or go on for ever: a file that reports
// a size of 0 is read as empty, whatever may come through it later.
TEST_F(ReadNamedFile, NothingThatIsNoPlainFileIsWaitedFor) {
    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readNamedFileAt(allocator, AT_FDCWD, fifo.c_str()), String(allocator)) << "a FIFO without a writer";
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "{}", 2), 2);
    EXPECT_EQ(readNamedFileAt(allocator, AT_FDCWD, fifo.c_str()), String(allocator)) << "a FIFO with a writer";
    ::close(writer);
    EXPECT_EQ(readNamedFileAt(allocator, AT_FDCWD, "/dev/zero"), String(allocator));
    EXPECT_EQ(readNamedFileAt(allocator, AT_FDCWD, dir.path().c_str()), fail(Error::IsDir));
    EXPECT_EQ(readNamedFileAt(allocator, AT_FDCWD, dir.at("missing").c_str()), fail(Error::FileNotFound));
    const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    dir.write("plain", "{\"modules\": []}");
    EXPECT_EQ(readNamedFileAt(allocator, at, "plain"), String("{\"modules\": []}", allocator));
    ::close(at);
}

} // namespace
