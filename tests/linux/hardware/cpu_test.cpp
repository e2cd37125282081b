/*
 * Tests how the processor name and top frequency are found, first in the pure text scanner and
 * then in the probe that reads two files. The scanner picks out raw text without judging it; the
 * probe turns it into a record, prefers the cpufreq file over the cpu MHz line, and reports an
 * error for a frequency it needs but cannot parse. The fixture builds both files in temporary
 * folders, so every outcome is fixed except the core count, which comes from the running system.
 */
#include "linux/hardware/cpu.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// An absent optional means that no line supplied the text, while an empty one means that the line
// was there with nothing after its colon. The two must stay apart, as the probe treats them
// differently.
struct ScanCase {
    const char* label;
    std::string_view text;
    std::optional<std::string_view> model_name;
    std::optional<std::string_view> mhz;
};

// Trimming happens twice with different sets. In " \tmodel name : Xeon \t\t" the line first loses
// spaces and tabs at both ends, and the value after the colon then loses spaces, giving "Xeon". In
// "model name:\tXeon" the tab is inside the line and outlives both steps. Names are matched by
// prefix, so "model names" counts.
const ScanCase scan_cases[] = {
    {"usual layout", "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\ncpu MHz\t\t: 3593.246\n",
     "AMD Ryzen 7 5800X 8-Core Processor", "3593.246"},
    {"empty text", "", std::nullopt, std::nullopt},
    {"neither line", "processor\t: 0\nvendor_id\t: GenuineIntel\n", std::nullopt, std::nullopt},
    {"a tab after the colon stays", "model name:\tXeon\ncpu MHz:\t2100\n", "\tXeon", "\t2100"},
    {"spaces around the value go", "model name :   Xeon  \n", "Xeon", std::nullopt},
    {"the line is trimmed of tabs first", " \tmodel name : Xeon \t\t\n", "Xeon", std::nullopt},
    {"carriage return is not trimmed", "model name : Xeon\r\n", "Xeon\r", std::nullopt},
    {"value cut at the next colon", "model name : A:B\n", "A", std::nullopt},
    {"empty value is a value", "model name\t:\ncpu MHz\t: \n", "", ""},
    {"no colon holds nothing; a later line does", "model name Xeon\nmodel name : Later\n", "Later", std::nullopt},
    {"first processor wins",
     "model name : First\ncpu MHz : 1000\n\nmodel name : Second\ncpu MHz : 2000\n", "First", "1000"},
    {"first model name wins", "model name : M\nmodel name : N\ncpu MHz : 1\n", "M", "1"},
    {"first cpu MHz wins", "cpu MHz : 1\ncpu MHz : 2\nmodel name : M\n", "M", "1"},
    {"longer names pass the prefix test", "model names : X\ncpu MHzz : 5\n", "X", "5"},
    {"prefix test is case-sensitive", "Model name : X\ncpu mhz : 5\n", std::nullopt, std::nullopt},
    {"last line without newline", "model name : X\ncpu MHz : 800.5", "X", "800.5"},
};

TEST(ScanCpuInfo, Cases) {
    for (const ScanCase& c : scan_cases) {
        SCOPED_TRACE(c.label);
        const CpuInfoScan scan = scanCpuInfo(c.text);
        // Comparing the optionals themselves checks presence and text at once.
        EXPECT_EQ(scan.model_name, c.model_name);
        EXPECT_EQ(scan.mhz, c.mhz);
    }
}

// The scan returns views, not copies. Comparing addresses proves it, and it means that the scanned
// buffer must outlive the result.
TEST(ScanCpuInfo, HeldTextsLieInTheScannedBytes) {
    const std::string_view text = "model name : X\ncpu MHz : 5\n";
    const CpuInfoScan scan = scanCpuInfo(text);
    ASSERT_TRUE(scan.model_name && scan.mhz);
    EXPECT_EQ(scan.model_name->data(), text.data() + text.find('X'));
    EXPECT_EQ(scan.mhz->data(), text.data() + text.find('5'));
}

class GetCpuInfo : public TrackedTest {
protected:
    // Each call gets a tree of its own, so no file of an earlier call is left over.
    Expected<CpuInfo> probe(std::string_view cpuinfo, std::optional<std::string_view> cpufreq) {
        // A list never moves its elements, so the reference stays valid as further folders are
        // added, and the folders last until the fixture is destroyed.
        const TempDir& dir = trees.emplace_back();
        const std::string cpuinfo_path = dir.write("cpuinfo", cpuinfo);
        // Without a cpufreq text the path is still passed on, but no file is written there.
        const std::string cpufreq_path = cpufreq ? dir.write("cpu0/cpufreq/cpuinfo_max_freq", *cpufreq)
                                                 : dir.at("cpu0/cpufreq/cpuinfo_max_freq");
        return getCpuInfo(allocator, cpuinfo_path.c_str(), cpufreq_path.c_str());
    }

    // The probe's core count is compared with the processors online now, not with the number of
    // entries in the fixture text. sysconf gives -1 on failure, and the cast keeps that value.
    static std::int32_t coresOnline() { return static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

    std::list<TempDir> trees;
    // For the tests that call the probe directly with paths of their own.
    TempDir dir;
};

struct ProbeCase {
    const char* label;
    std::string_view cpuinfo;
    std::optional<std::string_view> cpufreq; // none: no such file
    std::string_view name;
    float ghz;
};

TEST_F(GetCpuInfo, NameAndFrequency) {
    // A cpufreq figure is divided by 1e6 and a cpu MHz figure by 1000, so 4850000 becomes 4.85 and
    // 3593.246 becomes 3.593246. With a readable cpufreq file the cpu MHz text is not parsed at
    // all, which is why "fast" does no harm here. A missing model name gives "Unknown", an empty
    // one stays empty, and no frequency source gives 0.
    const ProbeCase cases[] = {
        {"cpufreq maximum wins over cpu MHz", "model name\t: Ryzen\ncpu MHz\t: 3593.246\n", "4850000\n", "Ryzen",
         4850000.0f / 1e6f},
        {"cpufreq trimmed of spaces and line ends", "model name : Ryzen\n", " 2675000 \r\n", "Ryzen",
         2675000.0f / 1e6f},
        {"malformed cpu MHz is ignored beside cpufreq", "cpu MHz : fast\n", "1800000", "Unknown", 1.8f},
        {"empty cpu MHz is ignored beside cpufreq", "cpu MHz :\n", "1800000", "Unknown", 1.8f},
        {"cpu MHz without cpufreq", "model name : Core i7\ncpu MHz : 3593.246\n", std::nullopt, "Core i7",
         3593.246f / 1000.0f},
        {"no source of a frequency", "processor : 0\n", std::nullopt, "Unknown", 0.0f},
        {"empty model name is not Unknown", "model name :\n", std::nullopt, "", 0.0f},
        // Only 32 bytes are read, so the junk after the spaces is never seen.
        {"cpufreq read up to 32 bytes", "", "4850000                         junk", "Unknown", 4.85f},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Expected<CpuInfo> cpu = probe(c.cpuinfo, c.cpufreq);
        ASSERT_TRUE(cpu) << errorName(cpu.error());
        EXPECT_EQ(cpu->cpu_name, c.name);
        // Exact equality works because the expected values are worked out in float with the same
        // divisions.
        EXPECT_EQ(cpu->cpu_max_freq, c.ghz);
        EXPECT_EQ(cpu->cpu_cores, coresOnline());
    }
}

TEST_F(GetCpuInfo, RealisticFileGivesTheFirstProcessor) {
    // The expected frequency is that of the first entry, since the scanner keeps the first match.
    const std::string cpuinfo = readWholeFile(KESTRION_FIXTURES "/hardware/cpuinfo-ryzen");
    Expected<CpuInfo> cpu = probe(cpuinfo, std::nullopt);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->cpu_name, "AMD Ryzen 7 5800X 8-Core Processor");
    EXPECT_EQ(cpu->cpu_max_freq, 3593.246f / 1000.0f);
}

TEST_F(GetCpuInfo, OnlyTheFirst512BytesAreRead) {
    const std::string filler = std::string(499, 'x') + "\n"; // 500 bytes
    // Byte 512 falls inside the model name: "model name:A" fills bytes 500 to 511.
    Expected<CpuInfo> cut = probe(filler + "model name:ABCDEFGH\n", std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->cpu_name, "A");
    // A line wholly beyond byte 512 is never seen, even a malformed one.
    Expected<CpuInfo> beyond = probe(filler + "           \ncpu MHz : bad\n", std::nullopt);
    // The blank line uses up the rest of the 512 bytes. Had the probe read on, "bad" would have
    // been an InvalidCharacter error instead of a frequency of 0.
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->cpu_max_freq, 0.0f);
}

struct ErrorCase {
    const char* label;
    std::string_view cpuinfo;
    std::optional<std::string_view> cpufreq;
    Error error;
};

TEST_F(GetCpuInfo, UnreadableFrequencyIsAnError) {
    // A cpufreq file that exists but holds no number is an error even beside a good cpu MHz line;
    // there is no falling back to 2000. A cpu MHz line has to be a number only when the cpufreq
    // file is absent.
    const ErrorCase cases[] = {
        {"malformed cpu MHz without cpufreq", "cpu MHz : fast\n", std::nullopt, Error::InvalidCharacter},
        {"empty cpu MHz without cpufreq", "cpu MHz :\n", std::nullopt, Error::InvalidCharacter},
        {"malformed cpufreq", "cpu MHz : 2000\n", "4.8 GHz\n", Error::InvalidCharacter},
        {"empty cpufreq", "cpu MHz : 2000\n", "", Error::InvalidCharacter},
        {"blank cpufreq", "cpu MHz : 2000\n", " \n", Error::InvalidCharacter},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        Expected<CpuInfo> cpu = probe(c.cpuinfo, c.cpufreq);
        ASSERT_FALSE(cpu);
        EXPECT_EQ(cpu.error(), c.error);
    }
}

TEST_F(GetCpuInfo, MissingCpuinfoIsAnError) {
    // Neither file exists, but a missing cpufreq file alone is tolerated, so the error comes from
    // cpuinfo.
    Expected<CpuInfo> cpu = getCpuInfo(allocator, dir.at("missing").c_str(), dir.at("freq").c_str());
    ASSERT_FALSE(cpu);
    EXPECT_EQ(cpu.error(), Error::FileNotFound);
}

TEST_F(GetCpuInfo, CpufreqUnderAFileCountsAsAbsent) {
    const std::string cpuinfo = dir.write("cpuinfo", "cpu MHz : 1500\n");
    const std::string not_dir = dir.write("cpufreq", "4850000\n");
    // A path that runs through a regular file fails with ENOTDIR instead of ENOENT. Both count as
    // "no cpufreq here", so cpu MHz is used and 1500 / 1000 gives 1.5.
    Expected<CpuInfo> cpu = getCpuInfo(allocator, cpuinfo.c_str(), (not_dir + "/cpuinfo_max_freq").c_str());
    ASSERT_TRUE(cpu) << errorName(cpu.error());
    EXPECT_EQ(cpu->cpu_max_freq, 1.5f);
}

TEST_F(GetCpuInfo, CpufreqThatExistsButCannotBeReadIsAnError) {
    const std::string cpuinfo = dir.write("cpuinfo", "cpu MHz : 1500\n");
    // A directory passes an existence check, and the failure comes when it is read.
    Expected<CpuInfo> directory = getCpuInfo(allocator, cpuinfo.c_str(), dir.mkdir("max_freq").c_str());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), Error::IsDir);
    // The existence check fails, but not because the file is missing.
    Expected<CpuInfo> loop = getCpuInfo(allocator, cpuinfo.c_str(), dir.symlink("loop", "loop").c_str());
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), Error::SymLinkLoop);
}

TEST_F(GetCpuInfo, CpufreqWithoutPermissionIsNoFallback) {
    // Root may read a file whatever its mode, so the refusal expected below would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string cpuinfo = dir.write("cpuinfo", "cpu MHz : 1500\n");
    const std::string locked = dir.write("locked", "4850000\n", 0000);
    Expected<CpuInfo> cpu = getCpuInfo(allocator, cpuinfo.c_str(), locked.c_str());
    ASSERT_FALSE(cpu);
    EXPECT_EQ(cpu.error(), Error::AccessDenied);
}

TEST_F(GetCpuInfo, AllocationFailureLeaksNothing) {
    const std::string cpuinfo = dir.write("cpuinfo", "model name : A model name too long for inline storage\n");
    const std::string cpufreq = dir.write("freq", "4850000\n");
    const std::string bad = dir.write("bad", "x\n");
    // The first walk follows a successful probe with a name that needs the heap. The second uses a
    // cpufreq file holding "x", so even its full run ends in an error, and what was allocated up
    // to then must be released on that path too.
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getCpuInfo(a, cpuinfo.c_str(), cpufreq.c_str()); }),
              3u);
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getCpuInfo(a, cpuinfo.c_str(), bad.c_str()); }), 2u);
}

} // namespace
