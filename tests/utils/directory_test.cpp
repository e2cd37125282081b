/*
 * Checks the reading of folders at two levels. The first tests make real entries in a temporary
 * folder and look at counts, entry types, entries that vanish, open errors and a listing too long
 * for one read. The later ones need no folder: `recordsOf` turns a list of `Record` into the bytes
 * a getdents64 call would give, whole or damaged, and `DirRecords` must return the entries before
 * the first record it cannot read. Each `RecordsCase` pairs such records with the entries expected
 * from them.
 */
#include "utils/directory.hpp"

#include "support/cases.hpp"
#include "support/temp_dir.hpp"

#include "utils/sys.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The six are file, .hidden, sub, link, dangling and fifo: a hidden name counts, "." and ".." do
// not, and `inner` is left out because the count does not descend. Through `link` the folder
// counted is `sub`, which holds `inner` alone.
TEST(DirectoryTest, CountsEntriesOfEveryType) {
    const TempDir dir;
    dir.write("d/file", "x");
    dir.write("d/.hidden", "");
    dir.mkdir("d/sub/inner");
    dir.symlink("sub", "d/link");
    dir.symlink("nowhere", "d/dangling");
    ASSERT_EQ(::mkfifo(dir.at("d/fifo").c_str(), 0644), 0);
    EXPECT_EQ(countEntries(dir.at("d").c_str()), 6u);
    EXPECT_EQ(countEntries(dir.at("d/sub/inner").c_str()), 0u);
    EXPECT_EQ(countEntries(dir.at("d/link").c_str()), 1u) << "the directory itself may be reached through a link";
}

// An entry given as having no type, as ext4 without filetype lists them all.
DirEntry untyped(const char* name) { return {name, DT_UNKNOWN}; }

TEST(DirectoryTest, AnEntryWithoutATypeIsLookedUpWithoutFollowingLinks) {
    const TempDir dir;
    dir.write("d/file", "x");
    dir.mkdir("d/sub");
    dir.symlink("sub", "d/link");
    const Dir d = *openDir(dir.at("d").c_str());
    // `link` leads to a folder, so a lookup that followed it would give DT_DIR. `gone` was never
    // made, so its lookup finds nothing and the type stays unknown.
    const std::pair<const char*, unsigned char> cases[] = {
        {"file", DT_REG}, {"sub", DT_DIR}, {"link", DT_LNK}, {"gone", DT_UNKNOWN}};
    for (const auto& [name, type] : cases) EXPECT_EQ(entryType(d.fd(), untyped(name)), type) << name;
    // No such entry exists, so DT_DIR can only come from the listing: a lookup would have found
    // nothing.
    EXPECT_EQ(entryType(d.fd(), {"gone", DT_DIR}), DT_DIR) << "a type the listing gives is taken as it is";
}

TEST(DirectoryTest, AnEntryGoneSinceTheListingIsNoneAndOtherErrorsStay) {
    const TempDir dir;
    dir.mkdir("d/sub");
    dir.symlink("nowhere", "d/dangling");
    const Dir d = *openDir(dir.at("d").c_str());
    // The count, "gone", or the error's name.
    const auto opened = [&](const char* name) -> std::string {
        // Opening `gone` and opening `dangling` both fail with FileNotFound, so the error alone
        // cannot tell them apart. That is why `unlessGone` also gets the folder and the name: only
        // where the entry itself is missing does the error become an empty optional.
        const Expected<std::optional<std::uint64_t>> count = unlessGone(d.fd(), name, countEntriesAt(d.fd(), name));
        if (!count) return std::string(errorName(count.error()));
        return *count ? std::to_string(**count) : "gone";
    };
    // Written after the folder was opened: names are looked up at the time of the call, not in an
    // earlier listing.
    dir.write("d/file", "");
    EXPECT_EQ(opened("sub"), "0");
    EXPECT_EQ(opened("gone"), "gone");
    EXPECT_EQ(opened("dangling"), "FileNotFound") << "a link that leads nowhere is there";
    EXPECT_EQ(opened("file"), "NotDir");
}

TEST(DirectoryTest, PassesOpenErrorsOn) {
    const TempDir dir;
    dir.write("file", "x");
    EXPECT_EQ(countEntries(dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countEntries(dir.at("file").c_str()), fail(Error::NotDir));
}

TEST(DirectoryTest, ListsEveryEntryOfAFolderLongerThanOneRead) {
    // Far more names than one getdents64 call reads, each listed once even
    // where the Dir is moved half way through the listing.
    const TempDir dir;
    std::set<std::string> made;
    // With the layout `recordsOf` uses, these names take 100 × 48 + 500 × 56 = 32800 bytes of
    // records.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "entry-with-a-longish-name-" + std::to_string(i);
        dir.write("d/" + name, "");
        made.insert(name);
    }
    EXPECT_EQ(countEntries(dir.at("d").c_str()), made.size());
    Dir first = openDir(dir.at("d").c_str()).value();
    std::multiset<std::string> seen;
    for (std::size_t i = 0; i < made.size() / 2; ++i) seen.emplace(first.next().value().value().name);
    // The move comes after 300 entries, so the new `Dir` must take over the place reached in the
    // listing, records already read but not yet given out included.
    Dir moved(std::move(first));
    while (const std::optional<DirEntry> entry = moved.next().value()) seen.emplace(entry->name);
    // The set proves that no name is missing or invented but hides repeats. The multiset's size
    // shows those: one name listed twice would make it 601.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
    EXPECT_EQ(seen.size(), made.size());
}

// Where the name starts, which is also the size of the fixed fields before it: 19 bytes on Linux.
constexpr std::size_t name_at = offsetof(struct dirent64, d_name);

// One record as the kernel lays it out: the name and its NUL, the length
// rounded up to 8 bytes. `length` and `nul` let a case break either.
struct Record {
    Record(std::string name, unsigned char type = DT_DIR, std::optional<unsigned short> length = std::nullopt,
           bool nul = true)
        : name(std::move(name)), type(type), length(length), nul(nul) {}
    std::string name;
    unsigned char type;
    std::optional<unsigned short> length;
    bool nul;
};

std::vector<char> recordsOf(const std::vector<Record>& records) {
    std::vector<char> bytes;
    for (const Record& record : records) {
        // Adding 7 before the division rounds up to a multiple of 8: for the name "1", 19 + 1 + 1
        // + 7 = 28, which gives 24. "22" comes to 24 as well.
        const std::size_t natural = (name_at + record.name.size() + 1 + 7) / 8 * 8;
        // Filling with 'x' leaves no zero byte after the name, so nothing within the record ends
        // it.
        std::vector<char> one(natural, record.nul ? '\0' : 'x');
        // A length given by the case changes only the field. The bytes appended keep their natural
        // size, so a false length disagrees with the buffer.
        const unsigned short length = record.length.value_or(static_cast<unsigned short>(natural));
        std::memcpy(one.data() + offsetof(struct dirent64, d_reclen), &length, sizeof length);
        std::memcpy(one.data() + offsetof(struct dirent64, d_type), &record.type, sizeof record.type);
        std::memcpy(one.data() + name_at, record.name.data(), record.name.size());
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

struct RecordsCase {
    const char* name;
    std::vector<Record> records;
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::size_t cut = 0; // bytes left off the end of the buffer
};
void PrintTo(const RecordsCase& c, std::ostream* out) { *out << c.name; }

class DirRecordsParsing : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(DirRecordsParsing, GivesTheWholeRecordsBeforeAnyThatCannotBeRead) {
    const RecordsCase& c = GetParam();
    // Kept 8-byte aligned, as the buffers the program lends are.
    const std::vector<char> made = recordsOf(c.records);
    // Rounded up to whole words, with one to spare so that the pointer is valid even for no
    // records. The span below ends at the real size, so the spare bytes are never part of the
    // listing.
    std::vector<std::uint64_t> aligned((made.size() + 7) / 8 + 1);
    // An empty vector may hand out a null pointer, which `memcpy` must not be given even for zero
    // bytes.
    if (!made.empty()) std::memcpy(aligned.data(), made.data(), made.size());
    DirRecords records(std::span(reinterpret_cast<const char*>(aligned.data()), made.size() - c.cut));
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (std::optional<DirEntry> entry = records.next()) entries.emplace_back(entry->name, entry->type);
    EXPECT_EQ(entries, c.entries);
    EXPECT_FALSE(records.next().has_value()) << "the records ended once";
}

// Damage ends the listing for good: the intact "333" after a bad record is not given, as its start
// cannot be relied on. A length of 0 would otherwise read the same record for ever, and one of
// `name_at` leaves no room for a name. In the last case two records make 48 bytes and the cut is
// 24 - 19 + 8 = 13, so 11 bytes of the second remain, fewer than its 19 of fixed fields.
INSTANTIATE_TEST_SUITE_P(
    , DirRecordsParsing,
    ::testing::Values(
        RecordsCase{"dots_left_out", {{"."}, {".."}, {"1", DT_DIR}, {"self", DT_LNK}}, {{"1", DT_DIR}, {"self", DT_LNK}}},
        RecordsCase{"a_name_of_255_bytes", {{std::string(255, 'n'), DT_REG}}, {{std::string(255, 'n'), DT_REG}}},
        RecordsCase{"none", {}, {}},
        RecordsCase{"a_record_past_the_end", {{"1"}, {"22"}}, {{"1", DT_DIR}}, 1},
        RecordsCase{"a_length_past_the_end", {{"1"}, {"22", DT_DIR, 4096}}, {{"1", DT_DIR}}},
        RecordsCase{"a_zero_length", {{"1"}, {"22", DT_DIR, 0}, {"333"}}, {{"1", DT_DIR}}},
        RecordsCase{"a_length_within_the_header", {{"1"}, {"22", DT_DIR, name_at}}, {{"1", DT_DIR}}},
        RecordsCase{"a_name_without_its_nul", {{"1"}, {"22", DT_DIR, std::nullopt, false}, {"333"}}, {{"1", DT_DIR}}},
        RecordsCase{"half_a_header_at_the_end", {{"1"}, {"22"}}, {{"1", DT_DIR}}, 24 - name_at + 8}),
    CaseName());

} // namespace
