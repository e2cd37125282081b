// The records of one getdents64 call, read from buffers made here: every
// entry but "." and "..", in order, and nothing past a record that could not
// have come from the kernel.
#include "utils/sys.hpp"

#include "support/cases.hpp"

#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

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
        const std::size_t natural = (name_at + record.name.size() + 1 + 7) / 8 * 8;
        std::vector<char> one(natural, record.nul ? '\0' : 'x');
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
    std::vector<std::uint64_t> aligned((made.size() + 7) / 8 + 1);
    if (!made.empty()) std::memcpy(aligned.data(), made.data(), made.size());
    sys::DirRecords records(std::span(reinterpret_cast<const char*>(aligned.data()), made.size() - c.cut));
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (std::optional<sys::DirEntry> entry = records.next()) entries.emplace_back(entry->name, entry->type);
    EXPECT_EQ(entries, c.entries);
    EXPECT_FALSE(records.next().has_value()) << "the records ended once";
}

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
