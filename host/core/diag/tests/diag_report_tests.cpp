// The diagnostics report: its pure rules (processor names, sizes, columns, dumps), bounded
// output, and whole reports built on this machine with the slow parts (clock, file search)
// made short and the registry, mount table and log set up by the test; a stop request cuts
// a report.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/core/comp/component_registry.h"
#include "host/core/diag/diag_report.h"
#include "host/core/util/settings.h"
#include "platform/base/base.h"
#include "platform/base/waits_end.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbi::host::diag;

// The attribute has the compiler check the arguments against the format string: parameter 1 is the
// format, the values start at 2.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // vsnprintf ends the text within the buffer, so an expected text of 4096 bytes or more would
    // be cut without a word. Keep the texts built here shorter.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Here the format is parameter 3 and the values start at 4, after the buffer and its size.
std::size_t FormatInto(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
std::size_t FormatInto(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Kept in a variable because va_end has to run before the return.
    const std::size_t n = FormatBounded(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string MakeFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    // A folder that is already there is taken as it is, since the result of mkdir is ignored.
    // Returning the path lets calls be nested, which making a deeper path needs: mkdir makes one
    // level only.
    return path;
}

void WriteFile(const std::string& path, const std::string& content)
{
    // Replaces a file of that name. The stream is a temporary, so the file is flushed and closed
    // when the statement ends and a report run next reads all of it. Binary mode keeps CR LF and
    // sizes exact.
    std::ofstream(path, std::ios::binary) << content;
}

// The same name gives the same folder again, with whatever an earlier test left in it; tests that
// count on the contents use a name of their own.
std::string Scratch(const std::string& name) { return MakeFolder(orbi::PathJoin(orbi::HomeDirectory(), name)); }

// A report that runs in a moment: a short clock, the search in `root` only, an empty
// mount table unless one is given.
DiagnosticsOptions QuickOptions(const std::string& root, const std::string& mountTable = {})
{
    DiagnosticsOptions options;
    options.clockInterval = std::chrono::milliseconds(20);
    options.scanRoots = {root};
    // One file under one name for each call: a later call overwrites the table that options made
    // earlier still point to. Run a report before making the options of the next one.
    const std::string table = orbi::PathJoin(orbi::HomeDirectory(), "mounts");
    WriteFile(table, mountTable);
    options.mountTable = table;
    return options;
}

std::string RunReport(const DiagnosticsOptions& options)
{
    CDiagnosticsText text;
    // A new report object for each run, as its folders are remembered in members during a run.
    CDiagnosticsReport report(options);
    report.Run(text);
    return text.Text();
}

// Whole reports read the registry: each starts from an empty one, as the cases of one process
// share it.
class DiagReport : public ::testing::Test {
protected:
    // Runs before the test's body, so the settings a test needs have to be written inside that
    // body.
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

// The text between two markers (empty when either is missing).
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t a = text.find(from);
    if (a == std::string::npos)
        return {};
    // The end marker is looked for after the start marker, so the two may be the same text.
    // Between("a[b]c", "[", "]") finds 1 and 3 and returns the 3 - 1 - 1 = 1 character "b".
    const std::size_t b = text.find(to, a + from.size());
    // An empty result can also mean that the markers touch. Callers that go on to check that
    // something is absent assert first that the text is not empty, or the check would pass on
    // nothing.
    return b == std::string::npos ? std::string() : text.substr(a + from.size(), b - a - from.size());
}

// ---------------------------------------------------------------------------
TEST(DiagProcessor, TheIntelNameTableWhole)
{
    struct Case {
        const char* vendor;
        int family, model, type, brand;
        const char* name;
    };
    // Rows sit on both sides of each choice. Type 1 turns a plain name into an Overdrive one and
    // type 2 or 3 into "Unknown model", but family 5 model 3 gives one name for types 0 and 2.
    // Numbers in the names are hexadecimal: family 15 reads F, model 10 reads A.
    const Case cases[] = {
        {"AuthenticAMD", 6, 1, 0, 0, "AuthenticAMD"},
        {"CyrixInstead", 5, 4, 0, 0, "CyrixInstead"},
        {"GenuineIntel", 4, 0, 0, 0, "Unknown Family 4"},
        {"GenuineIntel", 4, 9, 1, 3, "Unknown Family 4"},
        {"GenuineIntel", 5, 1, 0, 0, "Intel Pentium I, model 1"},
        {"GenuineIntel", 5, 1, 1, 0, "Intel Pentium I Overdrive, model 1"},
        {"GenuineIntel", 5, 1, 2, 0, "Unknown model 1"},
        {"GenuineIntel", 5, 2, 0, 0, "Intel Pentium I, model 2"},
        {"GenuineIntel", 5, 2, 1, 0, "Intel Pentium II Overdrive, model 2"},
        {"GenuineIntel", 5, 2, 3, 0, "Unknown model 2"},
        {"GenuineIntel", 5, 3, 0, 0, "Intel Pentium 486 Overdrive, model 3"},
        {"GenuineIntel", 5, 3, 2, 0, "Intel Pentium 486 Overdrive, model 3"},
        {"GenuineIntel", 5, 4, 0, 0, "Intel Pentium MMX, model 4"},
        {"GenuineIntel", 5, 4, 1, 0, "Intel Pentium MMX Overdrive, model 4"},
        {"GenuineIntel", 5, 4, 2, 0, "Unknown model 4"},
        {"GenuineIntel", 5, 0, 0, 0, "Unknown Family 5"},
        {"GenuineIntel", 5, 5, 0, 0, "Unknown Family 5"},
        {"GenuineIntel", 5, 15, 0, 0, "Unknown Family 5"},
        {"GenuineIntel", 6, 1, 0, 0, "Intel Pentium Pro"},
        {"GenuineIntel", 6, 3, 0, 0, "Intel Pentium II, model 3"},
        {"GenuineIntel", 6, 3, 1, 0, "Intel Pentium II Overdrive, model 3"},
        {"GenuineIntel", 6, 3, 2, 0, "Unknown model 3"},
        {"GenuineIntel", 6, 6, 0, 0, "Intel Celeron M6"},
        {"GenuineIntel", 6, 10, 0, 0, "Intel Pentium III Xeon A"},
        {"GenuineIntel", 6, 11, 0, 0, "Intel Pentium III B"},
        {"GenuineIntel", 6, 0, 0, 0, "Unknown Family 6"},
        {"GenuineIntel", 6, 2, 0, 0, "Unknown Family 6"},
        {"GenuineIntel", 6, 4, 0, 0, "Unknown Family 6"},
        {"GenuineIntel", 6, 9, 0, 0, "Unknown Family 6"},
        {"GenuineIntel", 6, 12, 0, 0, "Unknown Family 6"},
        {"GenuineIntel", 6, 15, 0, 0, "Unknown Family 6"},
        // Family 6 models 5, 7, 8 and family 15 models 0, 1: the brand text.
        {"GenuineIntel", 6, 5, 0, -1, "Unbranded M5"},
        {"GenuineIntel", 6, 5, 0, 0, "Intel Pentium II M5"},
        {"GenuineIntel", 6, 7, 0, 1, "Intel Celeron M7"},
        {"GenuineIntel", 6, 8, 0, 2, "Intel Pentium III M8"},
        {"GenuineIntel", 6, 8, 0, 3, "Intel Pentium III Xeon M8"},
        {"GenuineIntel", 6, 7, 0, 4, "Intel Pentium III M7"},
        {"GenuineIntel", 6, 5, 0, 5, "Unknown Brand M5"},
        {"GenuineIntel", 6, 5, 0, 7, "Unknown Brand M5"},
        {"GenuineIntel", 15, 0, 0, 8, "Intel Pentium IV M0"},
        {"GenuineIntel", 15, 1, 0, 14, "Intel Xeon M1"},
        {"GenuineIntel", 15, 1, 0, 15, "Unknown Brand M1"},
        {"GenuineIntel", 15, 0, 0, -1, "Unbranded M0"},
        {"GenuineIntel", 15, 2, 0, 8, "Unknown Family F"},
        {"GenuineIntel", 15, 15, 0, 8, "Unknown Family F"},
        {"GenuineIntel", 7, 0, 0, 0, "Unknown Family"},
        {"GenuineIntel", 14, 5, 0, 0, "Unknown Family"},
        {"GenuineIntel", 0, 0, 0, -1, "Unknown Family"},
        {"GenuineIntel", 3, 0, 0, 0, "Unknown Family"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; the message gives the
    // row's inputs.
    for (const Case& c : cases)
        EXPECT_EQ(ProcessorName(c.vendor, c.family, c.model, c.type, c.brand), c.name)
            << c.vendor << " " << c.family << "/" << c.model << "/" << c.type << "/" << c.brand;
}

TEST(DiagProcessor, CyrixMIIFromTheDeviceRegisterAsASignedByte)
{
    // 0x00-0x5F and 0x80-0xFF (low four bits cleared: 0x00-0x50, 0x80-0xF0) count as MII.
    for (int value = 0; value < 256; ++value) {
        // The rule written without signed arithmetic. 0x5F becomes 0x50 and counts; 0x60 is 96,
        // above 80, and does not; 0x80 is -128 as a signed byte, below 0x50, and counts again.
        const bool mii = (value & 0xF0) <= 0x50 || (value & 0xF0) >= 0x80;
        EXPECT_EQ(IsCyrixMII("CyrixInstead", 6, static_cast<std::uint8_t>(value)), mii) << value;
    }
    // Family 7 shows that the family is a lower limit. The two lines after it keep the same
    // register value and break one condition each, the family and then the vendor.
    EXPECT_TRUE(IsCyrixMII("CyrixInstead", 7, std::uint8_t{0x30}));
    EXPECT_FALSE(IsCyrixMII("CyrixInstead", 5, std::uint8_t{0x30}));
    EXPECT_FALSE(IsCyrixMII("GenuineIntel", 6, std::uint8_t{0x30}));
    // Unread (no port access here): not an MII.
    EXPECT_FALSE(IsCyrixMII("CyrixInstead", 6, std::nullopt));
}

TEST(DiagRules, SizesAreDecimalFractionsOfAGigabyte)
{
    constexpr std::uint64_t MB = 1ull << 20, GB = 1ull << 30;
    EXPECT_EQ(GigabytesText(9 * GB + 512 * MB), "9.50");
    EXPECT_EQ(GigabytesText(0), "0.00");
    // One byte short of a megabyte still shows nothing, as a hundredth of a gigabyte is a little
    // over 10 MB.
    EXPECT_EQ(GigabytesText(MB - 1), "0.00");
    // 1023 / 1024 is 0.99902, and cutting gives 0.99 where rounding to two decimals would give
    // 1.00.
    EXPECT_EQ(GigabytesText(1023 * MB), "0.99");
    EXPECT_EQ(GigabytesText(GB), "1.00");
    EXPECT_EQ(GigabytesText(GB + 256 * MB), "1.25");
    // 103 / 1024 is 0.10058, shown as .10: the second decimal stays even when it is zero, and the
    // whole part has no upper limit at four digits.
    EXPECT_EQ(GigabytesText(2048 * GB + 103 * MB), "2048.10");
}

TEST(DiagRules, TitleColumnAndHexDump)
{
    // "None" has 4 characters and 13 times " ." adds 26, which makes 30.
    EXPECT_EQ(TitleColumn(""), "None . . . . . . . . . . . . .");
    // The leading blanks and the tab are dropped before the title is measured: 6 characters and 12
    // times " ." make 30.
    EXPECT_EQ(TitleColumn("  \tEditor"), "Editor . . . . . . . . . . . .");
    EXPECT_EQ(TitleColumn("Editor").size(), 30u);
    const std::string longTitle(40, 'T');
    // A title longer than the column is neither cut nor filled, so its line grows and the path
    // after it moves to the right.
    EXPECT_EQ(TitleColumn(longTitle), longTitle);

    BYTE bytes[23];
    // Distinct values, so that a byte left out or repeated at a wrap shows. The largest is 22 * 11
    // = 242, f2, which still fits a byte.
    for (int i = 0; i < 23; ++i)
        bytes[i] = static_cast<BYTE>(i * 11);
    EXPECT_EQ(HexDump(bytes, 3), "00 0b 16 ");
    const std::string wrap = "\r\n" + std::string(24, ' ');
    // Exactly 11 bytes end without a break, because no byte follows; the twelfth byte below is
    // what brings the break in.
    EXPECT_EQ(HexDump(bytes, 11), "00 0b 16 21 2c 37 42 4d 58 63 6e ");
    EXPECT_EQ(HexDump(bytes, 12), "00 0b 16 21 2c 37 42 4d 58 63 6e " + wrap + "79 ");
    // 23 bytes are 11 + 11 + 1, hence two breaks and a last row of one byte.
    EXPECT_EQ(HexDump(bytes, 23), "00 0b 16 21 2c 37 42 4d 58 63 6e " + wrap + "79 84 8f 9a a5 b0 bb c6 d1 dc e7 " +
                                      wrap + "f2 ");
}

TEST(DiagOutput, AFormattedLineIsCutAtItsBufferNeverPastIt)
{
    // Guard bytes after a small buffer stay as they were.
    char buffer[24];
    // The whole array gets the mark, so a write beyond the size passed in changes a byte that the
    // loop below looks at.
    std::memset(buffer, '#', sizeof buffer);
    // The full text would be 11 characters. Of the 8 bytes one goes to the terminator, and the
    // result is the 7 characters kept, not the 11 that vsnprintf would return.
    EXPECT_EQ(FormatInto(buffer, 8, "%s-%d", "abcdefgh", 42), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    for (std::size_t i = 8; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << i;
    // A character of several bytes is not split: "ab" + "é" (2 bytes) in 4 bytes keeps "ab".
    EXPECT_EQ(FormatInto(buffer, 4, "ab\xC3\xA9"), 2u);
    EXPECT_STREQ(buffer, "ab");
    // Five bytes are just enough: two letters, the two bytes of the accented one and the
    // terminator.
    EXPECT_EQ(FormatInto(buffer, 5, "ab\xC3\xA9"), 4u);

    CDiagnosticsText text;
    const std::string huge(5000, 'x');
    text.AppendFormatted("%s and more", huge.c_str());
    // The line break in front does not count against the buffer: the text is 2 + kFormatBytes - 1
    // bytes long, and the cut takes " and more" with it.
    EXPECT_EQ(text.Text(), "\r\n" + std::string(CDiagnosticsOutput::kFormatBytes - 1, 'x'));
    // AppendLine puts the break first; AppendRaw adds the text alone, "%" untouched.
    text.AppendRaw("100% %s %n");
    text.AppendLine("next");
    // The leading "x" is the end of the cut line before, which shows that the raw text was joined
    // to it without a break of its own.
    const std::string tail = "x100% %s %n\r\nnext";
    EXPECT_EQ(text.Text().substr(text.Text().size() - tail.size()), tail);
}

TEST(DiagOldBinaries, NamesMatchWholeFileNamesOfThisBuild)
{
    // Walks the list itself, so a name added to it is covered without a change here.
    for (std::string_view name : kOldBinaryNames)
        EXPECT_TRUE(IsOldBinaryName(name)) << name;
    EXPECT_TRUE(IsOldBinaryName("ORBIHOST"));
    EXPECT_TRUE(IsOldBinaryName("librivlink32.so") == false);
    // A listed name with something before it or after it is another file; only the whole name
    // counts.
    EXPECT_FALSE(IsOldBinaryName("myOrbihost"));
    EXPECT_FALSE(IsOldBinaryName("Orbihost.bak"));
    EXPECT_FALSE(IsOldBinaryName(""));
}

// ---------------------------------------------------------------------------
TEST_F(DiagReport, ABuiltReportHasEveryHeadingInOrderAndNoLineLongerThanItsBuffer)
{
    const std::string root = Scratch("empty-root");
    std::ifstream mounts("/proc/self/mounts");
    // A copy of the real table, so the drives listed are this machine's. The extra parentheses
    // around the first iterator keep the line from being read as the declaration of a function.
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    DiagnosticsOptions options = QuickOptions(root, table);
    const std::string report = RunReport(options);
    // The report depends on the machine, so it is printed whole: a failure elsewhere can be
    // understood from the test's output alone.
    std::cout << report << std::endl;
    ::testing::Test::RecordProperty("report", report);

    // Kept in the order in which the report writes them. The search below goes forward only, so a
    // section moved in the report has to be moved here too.
    const char* headings[] = {
        "********************* OrbiStudio Diagnostics ",
        "====================================== System Info ====================================",
        "\r\nMemory:  \t",
        "CPU:     \t",
        "\r\nOS:      \t",
        "\r\nDrives: \t ",
        "\r\nWaveOut devices (",
        "\r\nMidiOut devices (",
        "\r\nMidiIn devices (",
        "\r\nDirectory: ",
        "==================================== OrbiStudio Info =================================",
        "\r\n==================================== DSPDECK Information ===============================\r\n\tnot on this "
        "system",
        "\r\n==================================== OrbiStudio Registry =================================",
        "\r\nRegistry location: Software\\Corvane\\OrbiStudio\\Settings",
        "\r\nRegistry location: HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0",
        "==================================== CDROM DRIVES =================================",
        "==================================== Current Process Info =================================",
        "Window Title                    Module FilePath",
        "=============================== Found Old OrbiStudio Binaries =====================",
        "\tCorvane Kestrel Log (CRVDiag.log)",
    };
    std::size_t at = 0;
    for (const char* heading : headings) {
        // Each search starts behind the heading found before, so one that comes too early counts
        // as missing. The loop stops at the first failure, as a search from npos would tell
        // nothing about the headings that follow.
        const std::size_t found = report.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading;
        at = found + std::strlen(heading);
    }
    // No line longer than a formatted line's buffer (the log adds nothing here).
    std::size_t start = 0;
    while (start < report.size()) {
        // The last line has no break after it and ends with the report. `start` then lands two
        // past the end, which ends the loop.
        std::size_t end = report.find("\r\n", start);
        if (end == std::string::npos)
            end = report.size();
        EXPECT_LT(end - start, CDiagnosticsOutput::kFormatBytes);
        start = end + 2;
    }
    // What this machine is: memory, a clock, a system name, this test among the processes.
    const std::string memory = Between(report, "\r\nMemory:  \t", " Mbytes");
    // atoll reads the leading digits and gives 0 for an empty text, so a report without the line
    // fails here just as one with a zero does.
    EXPECT_GT(std::atoll(memory.c_str()), 0) << memory;
#if defined(__x86_64__) || defined(__i386__)
    // Checked on x86 alone, where there is a time-stamp counter to take the clock figure from.
    const std::string mhz = Between(report, "CPU:     \t", " MHz");
    EXPECT_GT(std::atoll(mhz.c_str()), 0) << mhz;
#endif
    EXPECT_NE(report.find("DRIVE_FIXED  "), std::string::npos);
    char self[4096] = {};
    // readlink does not terminate what it writes. The zero-filled array and the one byte held back
    // make the path a proper string.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The test has no window, so its title column is the filled "None", followed by a blank and
    // the path of its program.
    EXPECT_NE(report.find(TitleColumn("") + " " + self + "\r\n"), std::string::npos);
}

TEST_F(DiagReport, RegistryValuesInTheirFormatsBoundedAndMissingKeysSaid)
{
    const char* settings = "Software\\Corvane\\OrbiStudio\\Settings";
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "CurrentPane", "Port 1"));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "UpdateTimer", 125));
    // All bits set tells a signed decimal from an unsigned one: the line must read 0xffffffff
    // (-1), not 4294967295.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "Minus", 0xFFFFFFFFu));
    // One byte more than a row of the dump holds, so the value has to wrap.
    const BYTE twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_CURRENT_USER, settings, "Blob", twelve, sizeof twelve));
    // A type that the report has no format for: its name is still listed, with "Unknown Data Type"
    // in place of the value.
    ASSERT_TRUE(orbi::reg::WriteMultiString(HKEY_CURRENT_USER, settings, "Several", {"a", "b"}));
    // This name, the long text and the large blob below each exceed a 260-byte buffer, one for
    // each way of cutting.
    const std::string longName(300, 'N');
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, longName, 7));
    const std::string longText(400, 't');
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "LongText", longText));
    std::vector<BYTE> bigBlob(600, 0xAB);
    ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_CURRENT_USER, settings, "BigBlob", bigBlob.data(), bigBlob.size()));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "CDRomDebug", 1));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "Driver", "sg"));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0",
                                      "Bus", 0));

    const std::string report = RunReport(QuickOptions(Scratch("registry-root")));
    // Later checks look at this part only, so a text that also occurs in another section cannot
    // satisfy them. Were it empty, the checks for absent texts would pass for nothing, hence the
    // assertion.
    const std::string dump = Between(report, "OrbiStudio Registry", "CDROM DRIVES");
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.find("\r\nRegistry location: Software\\Corvane\\OrbiStudio\\Settings\r\n" +
                        Formatted("%22s: %32s", "CurrentPane", "Port 1")),
              std::string::npos);
    EXPECT_NE(dump.find("\r\n" + Formatted("%22s:%22s0x%08x (%ld)", "UpdateTimer", "", 125u, 125L) + "\r\n"),
              std::string::npos);
    // Written out by hand instead of with Formatted: 17 blanks and the 5 letters of "Minus" fill
    // the 22 columns of the name.
    EXPECT_NE(dump.find("\r\n" + std::string(17, ' ') + "Minus:" + std::string(22, ' ') + "0xffffffff (-1)\r\n"),
              std::string::npos);
    // The dump is longer than its 32 columns, so the width adds no blanks in front of it. The
    // wrapped row begins with the 24 spaces of HexDump.
    EXPECT_NE(dump.find("\r\n" + Formatted("%22s: %32s", "Blob", "01 02 03 04 05 06 07 08 09 0a 0b \r\n"
                                                                   "                        ff ")),
              std::string::npos);
    EXPECT_NE(dump.find("\r\n" + Formatted("%22s: Unknown Data Type", "Several")), std::string::npos);
    // Longer than the 260-byte buffers: cut, never whole.
    EXPECT_EQ(dump.find(longName), std::string::npos);
    // 256 letters and the three dots make 259, which with the terminator fill the 260 bytes.
    EXPECT_NE(dump.find("\r\n" + std::string(256, 'N') + "...:"), std::string::npos);
    EXPECT_EQ(dump.find(longText), std::string::npos);
    // A text value keeps 259 characters and has its dots added after them, unlike a name, whose
    // dots are counted within the buffer.
    EXPECT_NE(dump.find(std::string(259, 't') + "...\r\n"), std::string::npos);
    const std::size_t blob = dump.find("BigBlob: ");
    ASSERT_NE(blob, std::string::npos);
    // The value runs over many rows, so its end is the first break after the last "ab ...", not
    // the first break after the name.
    const std::string blobText = dump.substr(blob, dump.find("\r\n", dump.rfind("ab ...")) - blob);
    std::size_t bytesShown = 0;
    // Each byte shows as "ab ", three characters, so the search moves on by three. Of the 600
    // bytes stored the first 260 are shown, the last one followed by the dots.
    for (std::size_t p = blobText.find("ab "); p != std::string::npos; p = blobText.find("ab ", p + 3))
        ++bytesShown;
    EXPECT_EQ(bytesShown, 260u);
    EXPECT_NE(dump.find("ab ...\r\n"), std::string::npos);
    // Keys that are not there.
    EXPECT_NE(dump.find("\r\nRegistry location: Software\\Corvane\\DataBase\r\nSoftware\\Corvane\\DataBase - Missing "
                        "Registry Key"),
              std::string::npos);
    // The breadcrumb logs with CDRomDebug, their debug log only with OutputDiagDebug.
    EXPECT_NE(dump.find("Registry location: Software\\Corvane\\OrbiStudio\\Diag_BootDiagsCurr"), std::string::npos);
    EXPECT_NE(dump.find("Registry location: Software\\Corvane\\OrbiStudio\\Diag_BootDiagsPrev"), std::string::npos);
    // CDRomDebug alone must not bring in this key; the second report below, with OutputDiagDebug
    // set as well, must.
    EXPECT_EQ(dump.find("Diag_BootDiagsDBG"), std::string::npos);
    // The SCSI map with its sub-keys.
    EXPECT_NE(dump.find("\r\nRegistry location: HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\r\nKey Scsi Port 0:\r\n" +
                        Formatted("%22s: %32s", "Driver", "sg") + "\r\nKey Scsi Bus 0:\r\n" +
                        Formatted("%22s:%22s0x%08x (%ld)", "Bus", "", 0u, 0L)),
              std::string::npos);
    EXPECT_NE(dump.find("Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32 - Missing Registry Key"),
              std::string::npos);

    // Added to what is already there: CDRomDebug is still set from above, so this report runs with
    // both values.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "OutputDiagDebug", 1));
    EXPECT_NE(RunReport(QuickOptions(Scratch("registry-root"))).find("Registry location: Software\\Corvane\\OrbiStudio\\Diag_BootDiagsDBG"),
              std::string::npos);
}

TEST_F(DiagReport, TheLogIsShownAsItIsWithPercentSigns)
{
    std::string log;
    // Each line has sequences that a printf call would take for conversions, "%n" among them, and
    // "%%", which it would shorten to one sign. The log has to reach the page without being
    // formatted.
    for (int i = 0; i < 60; ++i)
        log += "step " + std::to_string(i) + ": 100% done, %s %n %d %%\r\n";
    ASSERT_GT(log.size(), 1500u);  // several 512-byte blocks
    WriteFile(orbi::PathJoin(orbi::WindowsDirectory(), "crvdiag.log"), log);
    const std::string report = RunReport(QuickOptions(Scratch("log-root")));
    const std::string tail = "\r\n\tCorvane Kestrel Log (CRVDiag.log)\r\n" + log;
    // The sizes are unsigned: with a report shorter than the tail the difference would wrap
    // around, and substr would throw instead of giving a readable failure.
    ASSERT_GE(report.size(), tail.size());
    // Compared up to the very end of the report, so this also shows that nothing is written after
    // the log.
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);

    // The second report must meet a missing file, which is not an error: the section keeps its
    // heading and adds nothing, not even a line break.
    std::remove(orbi::PathJoin(orbi::WindowsDirectory(), "crvdiag.log").c_str());
    const std::string none = RunReport(QuickOptions(Scratch("log-root")));
    const std::string heading = "\r\n\tCorvane Kestrel Log (CRVDiag.log)";
    EXPECT_EQ(none.substr(none.size() - heading.size()), heading) << "no log: the heading alone";
}

TEST_F(DiagReport, DrivesAndCdRomsFromTheMountTable)
{
    // An ordinary folder stands in for the disc. What makes it a CD-ROM drive is its line in the
    // mount table below, with the device /dev/sr0 and the type iso9660.
    const std::string cd = Scratch("cdrom");
    WriteFile(orbi::PathJoin(cd, "AUTORUN.INF"), "x");
    MakeFolder(orbi::PathJoin(cd, "SOUNDS"));
    const std::string disk = Scratch("disk");
    // One line for each kind: a fixed drive, two file systems that are to be left out, a network
    // drive and a CD-ROM drive. The fields are device, mount point, type and options, as in the
    // system's own table.
    const std::string withCd = "overlay " + disk + " ext4 rw 0 0\n"
                               "proc /proc proc rw 0 0\n"
                               "tmpfs /run tmpfs rw 0 0\n"
                               "server:/x /net nfs rw 0 0\n"
                               "/dev/sr0 " + cd + " iso9660 ro 0 0\n";
    const std::string report = RunReport(QuickOptions(Scratch("cd-root"), withCd));
    // The section ends at the first blank line, so a path that turns up in a later section cannot
    // disturb the two checks for absent drives.
    const std::string drives = Between(report, "\r\nDrives: \t ", "\r\n\r\n");
    EXPECT_NE(drives.find("\r\n       \t\t" + disk + " - DRIVE_FIXED  "), std::string::npos) << drives;
    EXPECT_NE(drives.find("\r\n       \t\t/net - DRIVE_REMOTE"), std::string::npos);
    EXPECT_NE(drives.find("\r\n       \t\t" + cd + " - DRIVE_CDROM"), std::string::npos);
    EXPECT_EQ(drives.find("/proc"), std::string::npos) << "kernel file systems are no drives";
    EXPECT_EQ(drives.find("/run"), std::string::npos) << "nor are RAM disks";

    const std::string section = Between(report, "CDROM DRIVES", "Current Process Info");
    EXPECT_NE(section.find("\r\n==================================== CDROM DRIVE (" + cd +
                           ") =================================\r\n   Drive Volume Label:   <<no CD in Drive>>"),
              std::string::npos)
        << section;
    // The contents come from the mounted folder and are listed although no volume label was found;
    // files and folders appear alike, by name.
    EXPECT_NE(section.find("\r\n   File System Name:     <iso9660>\r\n   Root Dir Contents:\r\n         AUTORUN.INF\r\n"
                           "         SOUNDS\r\n   LowLevDrvChk:          Failed"),
              std::string::npos)
        << section;

    // No CD-ROM drive: the heading alone.
    const std::string without = RunReport(QuickOptions(Scratch("cd-root"), "overlay " + disk + " ext4 rw 0 0\n"));
    // The whole text between the two headings is compared, so any line about a drive would fail,
    // not only the one of this test.
    EXPECT_EQ(Between(without, "==================================== CDROM DRIVES =================================",
                      "==================================== Current Process Info"),
              "\r\n" "\r\n\r\n\r\n" "\r\n\r\n" "\r\n");
}

TEST_F(DiagReport, InstalledFilesAndStrayCopiesOnOneFileSystemWithoutLinks)
{
    const std::string base = Scratch("files");
    const std::string system = MakeFolder(orbi::PathJoin(base, "system"));
    // The size is chosen to be recognised: the report has to show 1234 in this file's line.
    WriteFile(orbi::PathJoin(system, "rivlink32.so"), std::string(1234, 'r'));
    WriteFile(orbi::PathJoin(system, "Msgpump32"), "server");
    const std::string install = MakeFolder(orbi::PathJoin(base, "install"));
    // Tells the report where the suite is installed, through the setting it reads. Without it the
    // install folder below would not be the one listed.
    ASSERT_TRUE(orbi::host::WriteSettingString("InstallDirectory", install));
    // A file carrying this build's version block.
    {
        // The core library is copied under another program file's name, so the version shown has
        // to come from the file's content.
        std::ifstream in(ORBIHOST_CORE_LIBRARY, std::ios::binary);
        std::ofstream(orbi::PathJoin(install, "libTLXHWDll.so"), std::ios::binary) << in.rdbuf();
    }
    WriteFile(orbi::PathJoin(install, "Orbihost"), "program");
    MakeFolder(orbi::PathJoin(install, "plugins"));
    // The same kind of file as the others, but in the components folder, which the search for
    // stray copies has to pass over.
    WriteFile(orbi::PathJoin(install, "plugins/Smpconv.so"), "converter");

    const std::string old = MakeFolder(orbi::PathJoin(base, "old"));
    MakeFolder(orbi::PathJoin(old, "a"));
    MakeFolder(orbi::PathJoin(old, "a/b"));
    WriteFile(orbi::PathJoin(old, "a/Orbihost"), "old program");
    // Upper case, to show that the search ignores case and that the report prints the name as it
    // is on the disk.
    WriteFile(orbi::PathJoin(old, "a/LIBVOX.SO"), "old library");
    WriteFile(orbi::PathJoin(old, "a/b/Msgpump32"), "old server");
    WriteFile(orbi::PathJoin(old, "a/myOrbihost"), "not ours");
    // Outside every folder searched, so its file can be reached through the symbolic link alone;
    // finding it would mean that a link was followed.
    const std::string outside = Scratch("outside");  // beside the searched folder
    WriteFile(orbi::PathJoin(outside, "TQE1.so"), "behind a link");
    ASSERT_EQ(::symlink(outside.c_str(), orbi::PathJoin(old, "link").c_str()), 0);
    const std::string closed = MakeFolder(orbi::PathJoin(old, "closed"));
    // Written while the folder can still be entered. The mode is taken away afterwards, and given
    // back once the report is done.
    WriteFile(orbi::PathJoin(closed, "Orbiedit"), "unreadable");
    ::chmod(closed.c_str(), 0);

    DiagnosticsOptions options = QuickOptions(base);
    options.systemFolder = system;
    // The second root holds no stray files of the suite as far as this test is concerned; nothing
    // under it may show up in the result.
    options.scanRoots = {base, "/proc"};
    const std::string report = RunReport(options);
    ::chmod(closed.c_str(), 0700);

    const std::string files = Between(report, "\r\nDirectory: " + system + " ", "OrbiStudio Info");
    ASSERT_FALSE(files.empty());
    // A file that is not there keeps its place in the list with "(Missing!)", so KXCTL32.so, never
    // written here, stands before rivlink32.so.
    EXPECT_NE(files.find("\r\n" + Formatted("%16s %8s %16s %20s %20s", "Installed files", "Size", "Last Modified",
                                            "Product Version", "Internal Version") +
                         "\r\n" + std::string(87, '-') + "\r\n" + Formatted("%16s   (Missing!)", "KXCTL32.so") +
                         "\r\n" + Formatted("%16s %8d ", "rivlink32.so", 1234)),
              std::string::npos)
        << files;
    EXPECT_NE(files.find(Formatted("%16s   (Missing!)", "kx.so")), std::string::npos);
    const std::size_t versioned = files.find(Formatted("%16s ", "libTLXHWDll.so"));
    ASSERT_NE(versioned, std::string::npos);
    const std::string line = files.substr(versioned, files.find("\r\n", versioned) - versioned);
    // Both version columns, product and internal, come from the version block of the copied
    // library.
    EXPECT_NE(line.find(Formatted(" %20s %20s", ORBI_VERSION, ORBI_VERSION)), std::string::npos) << line;
    EXPECT_NE(files.find("\r\nDirectory: " + install + "/plugins \r\n"), std::string::npos);
    // The heading names the program's version, or "???" for a file without one.
    EXPECT_EQ(report.rfind("\r\n********************* OrbiStudio Diagnostics ??? *****", 0), 0u);
    options.programPath = ORBIHOST_CORE_LIBRARY;
    EXPECT_EQ(RunReport(options).rfind(std::string("\r\n********************* OrbiStudio Diagnostics v") + ORBI_VERSION +
                                           " *****", 0),
              0u);

    // Starts at the heading of the search and runs to the end, so the installed-files lists
    // further up, which name the same files, are left out.
    const std::string found = report.substr(report.find("Found Old OrbiStudio Binaries"));
    // The install folder's own files are stray copies; the components folder and the
    // server's folder are not.
    EXPECT_NE(found.find("\r\nDirectory: " + install + " \r\n"), std::string::npos) << found;
    EXPECT_EQ(found.find("Smpconv.so"), std::string::npos);
    EXPECT_EQ(found.find(system), std::string::npos);
    // One header per folder, whole names only, never through a link or into a folder it
    // cannot read, and nothing of /proc.
    const std::string aFolder = orbi::PathJoin(old, "a");
    // The blank and the break after the path keep this from matching the header of the folder
    // "a/b".
    const std::size_t aHeader = found.find("\r\nDirectory: " + aFolder + " \r\n");
    ASSERT_NE(aHeader, std::string::npos);
    // Two stray files lie in this folder, yet a second header must not be found: the header is
    // written once and both files follow it.
    EXPECT_EQ(found.find("\r\nDirectory: " + aFolder + " \r\n", aHeader + 1), std::string::npos);
    // 11 bytes is the length of "old program". The copy in the install folder holds "program", 7
    // bytes, and could not satisfy this check.
    EXPECT_NE(found.find(Formatted("%16s %8d ", "Orbihost", 11)), std::string::npos);
    EXPECT_NE(found.find(Formatted("%16s %8d ", "LIBVOX.SO", 11)), std::string::npos);
    EXPECT_NE(found.find("\r\nDirectory: " + orbi::PathJoin(aFolder, "b") + " \r\n"), std::string::npos);
    EXPECT_EQ(found.find("myOrbihost"), std::string::npos);
    EXPECT_EQ(found.find("TQE1.so"), std::string::npos);
    if (::geteuid() != 0) {  // root reads any folder
        EXPECT_EQ(found.find("Orbiedit"), std::string::npos);
    }
    EXPECT_EQ(found.find("/proc"), std::string::npos);
}

// An installed suite (the program folder lib/orbi and its plug-in folder lib/orbi/plugins, as
// the install lays them out): every file the report lists reads present. A component
// registered from another folder is listed under that folder; one registered at a file that is
// gone is looked for in the plug-in folder.
TEST_F(DiagReport, AnInstalledSuiteReadsPresentAndRegisteredComponentsWhereTheyLie)
{
    // Splits a list of names at its blanks. A default-made stream iterator marks the end of the
    // input.
    const auto words = [](const char* text) {
        std::istringstream in(text);
        return std::vector<std::string>(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    };
    // Made from the inside out, "installed", then "lib", then "orbi", as each folder needs its
    // parent to be there.
    const std::string program = MakeFolder(orbi::PathJoin(MakeFolder(orbi::PathJoin(Scratch("installed"), "lib")), "orbi"));
    const std::string plugins = MakeFolder(orbi::PathJoin(program, "plugins"));
    const std::vector<std::string> programFiles = words(SUITE_PROGRAM_FOLDER_FILES);
    const std::vector<std::string> pluginFiles = words(SUITE_PLUGIN_FOLDER_FILES);
    // An empty list would let the loops below pass without checking a single file.
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(pluginFiles.empty());
    // Each file holds its own name, so its size is the length of that name; the size column is
    // checked against it later.
    for (const std::string& name : programFiles)
        WriteFile(orbi::PathJoin(program, name), name);
    for (const std::string& name : pluginFiles)
        WriteFile(orbi::PathJoin(plugins, name), name);
    ASSERT_TRUE(orbi::host::WriteSettingString("InstallDirectory", program));
    DiagnosticsOptions options = QuickOptions(Scratch("installed-root"));
    options.systemFolder = program;
    // Runs a whole new report on each call and reads `options` by reference, so the second call
    // sees the files moved and the components registered in between.
    const auto installedFiles = [&] {
        return Between(RunReport(options), "\r\nDirectory: " + program + " ", "OrbiStudio Info");
    };

    const std::string files = installedFiles();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.find("(Missing!)"), std::string::npos) << files;
    EXPECT_NE(files.find("\r\nDirectory: " + plugins + " \r\n"), std::string::npos) << files;
    // Pointers, so that the two lists are walked in place and not copied into the initializer
    // list.
    for (const std::vector<std::string>* list : {&programFiles, &pluginFiles})
        for (const std::string& name : *list)
            EXPECT_NE(files.find("\r\n" + Formatted("%16s %8zu ", name.c_str(), name.size())), std::string::npos)
                << name << " is not listed present";

    // Registered from elsewhere: the chorus editor from a folder of its own, the audio CD
    // converter at a file that is gone.
    const std::string other = orbi::CanonicalPath(Scratch("built-plugins"));
    // The text is 14 bytes long, the size expected below, while the copy written before had the 7
    // bytes of its name.
    WriteFile(orbi::PathJoin(other, "TQE2.so"), "a newer editor");
    ASSERT_EQ(std::remove(orbi::PathJoin(plugins, "TQE2.so").c_str()), 0);
    // Gone from the plug-in folder and not written to the other one either, so the path registered
    // for it below leads nowhere.
    ASSERT_EQ(std::remove(orbi::PathJoin(plugins, "Audconv.so").c_str()), 0);
    ASSERT_TRUE(RegisterEffects("Chorus", orbi::PathJoin(other, "TQE2.so").c_str()));
    ASSERT_TRUE(RegisterSamplerConverter("Audio CD", orbi::PathJoin(other, "Audconv.so").c_str()));
    const std::string moved = installedFiles();
    // The other folder gets a header and a table of its own, with the registered file as its first
    // line.
    EXPECT_NE(moved.find("\r\nDirectory: " + other + " \r\n" +
                         Formatted("%16s %8s %16s %20s %20s", "Installed files", "Size", "Last Modified",
                                   "Product Version", "Internal Version") +
                         "\r\n" + std::string(87, '-') + "\r\n" + Formatted("%16s %8d ", "TQE2.so", 14)),
              std::string::npos)
        << moved;
    // Ends where the other folder's header begins, which must come after the plug-in folder's. In
    // the other order the text would be empty and the assertion would say so.
    const std::string pluginFolder = Between(moved, "\r\nDirectory: " + plugins + " ", "\r\nDirectory: " + other);
    ASSERT_FALSE(pluginFolder.empty()) << moved;
    EXPECT_EQ(pluginFolder.find("TQE2.so"), std::string::npos);
    // A registered file that does not exist is reported missing in the plug-in folder, where the
    // suite would have put it, and not in the folder it was registered from.
    EXPECT_NE(pluginFolder.find("\r\n" + Formatted("%16s   (Missing!)", "Audconv.so")), std::string::npos);
    EXPECT_NE(pluginFolder.find("\r\n" + Formatted("%16s %8zu ", "TQE1.so", std::strlen("TQE1.so"))),
              std::string::npos);
}

// Where a stop signal comes once `trigger` is written.
class StopOnceWritten : public CDiagnosticsOutput {
public:
    explicit StopOnceWritten(std::string trigger) : m_trigger(std::move(trigger)) {}
    void AppendRaw(std::string_view text) override
    {
        // Stored before the request is made, so the text that sets it off is still on the page.
        m_text.append(text);
        // Looks at the piece just written and not at all the text so far: the trigger has to
        // arrive within one append.
        if (text.find(m_trigger) != std::string_view::npos)
            orbi::RequestStop();
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_trigger;
    std::string m_text;
};

// A stop request as the search for stray copies begins ends the search before its first
// find and leaves out the log after it; a report begun after the request writes nothing and
// does not watch its clock (an hour here).
TEST_F(DiagReport, AStopRequestCutsTheReportAtItsNextStep)
{
    // A stop request lasts as long as its process.
    if (!orbi::testing::InCaseOfItsOwn()) {
        // The child process runs this same case and gets past the condition; here only its outcome
        // is checked. Requested in this process, the stop would cut the reports of the cases that
        // follow.
        EXPECT_TRUE(orbi::testing::RunCaseInItsOwnProcess());
        return;
    }
    const std::string root = Scratch("stop-root");
    MakeFolder(orbi::PathJoin(root, "a"));
    // A file the search would find if it went on, without which the check for its folder would
    // prove nothing.
    WriteFile(orbi::PathJoin(root, "a/Orbihost"), "old program");
    StopOnceWritten page("Found Old OrbiStudio Binaries");
    CDiagnosticsReport(QuickOptions(root)).Run(page);
    // Shows that the trigger was reached. Had the report never come to the search, both checks
    // below would pass for the wrong reason.
    ASSERT_TRUE(orbi::StopRequested());
    EXPECT_EQ(page.Text().find("Directory: " + orbi::PathJoin(root, "a")), std::string::npos) << "the search went on";
    EXPECT_EQ(page.Text().find("Corvane Kestrel Log"), std::string::npos) << "the log followed the cut search";

    DiagnosticsOptions options = QuickOptions(root);
    // Long enough that a report which still watched its clock would visibly hang.
    options.clockInterval = std::chrono::hours(1);
    EXPECT_EQ(RunReport(options), "");
}

}  // namespace
