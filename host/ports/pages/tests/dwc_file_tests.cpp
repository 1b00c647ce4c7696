// The ".dwc" format: exact bytes written, the round trip, and the files the reader refuses.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ports/pages/dwc_file.h"
#include "platform/base/base.h"

namespace {

using namespace orbi;
using namespace orbi::host::pages;

// Checks the palette file code against bytes built by hand. The builders lay out little-endian
// words, 264-byte entries and an eight-byte header of count and area size without calling the code
// under test, so a mistake shared by writer and reader still shows. The tests compare these bytes
// with the writer's output and feed damaged variants to the parser. Files go to the home
// directory, under a different name in each test that writes one.
std::vector<std::uint8_t> Le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The key takes 4 bytes and the path the other 260, zero filled by the resize. A longer path would
// be cut here without notice.
std::vector<std::uint8_t> EntryBytes(std::int32_t key, const std::string& path)
{
    std::vector<std::uint8_t> e = Le32(static_cast<std::uint32_t>(key));
    e.insert(e.end(), path.begin(), path.end());
    e.resize(264, 0);
    return e;
}

// Count and area are written as given, not derived from the entries, so a test can make a header
// that contradicts what follows it.
std::vector<std::uint8_t> FileBytes(std::int32_t count, std::uint32_t area, const std::vector<std::vector<std::uint8_t>>& entries)
{
    std::vector<std::uint8_t> f = Le32(static_cast<std::uint32_t>(count));
    const auto a = Le32(area);
    f.insert(f.end(), a.begin(), a.end());
    for (const auto& e : entries)
        f.insert(f.end(), e.begin(), e.end());
    return f;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DwcFile, WritesHeaderAndEntriesByteForByteAndReadsThemBack)
{
    // The negative key covers the sign: -3 is stored as FD FF FF FF.
    const std::vector<DwcEntry> entries{{60, "/home/u/waves/kick.wav"}, {-3, "/x.wav"}, {119, ""}};
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(SerializeDwc(entries, bytes), DwcStatus::kOk);
    const auto expected = FileBytes(3, 3 * 264,
                                    {EntryBytes(60, "/home/u/waves/kick.wav"), EntryBytes(-3, "/x.wav"), EntryBytes(119, "")});
    EXPECT_EQ(bytes, expected);

    const std::string path = PathJoin(HomeDirectory(), "round.dwc");
    ASSERT_EQ(WriteDwcFile(path, entries), DwcStatus::kOk);
    EXPECT_EQ(ReadAll(path), expected);
    std::vector<DwcEntry> read;
    ASSERT_EQ(ReadDwcFile(path, read), DwcStatus::kOk);
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].key, entries[i].key);
        EXPECT_EQ(read[i].path, entries[i].path);
    }
}

TEST(DwcFile, AnEmptyPaletteIsAnEightByteFileWithCountZero)
{
    const std::string path = PathJoin(HomeDirectory(), "empty.dwc");
    ASSERT_EQ(WriteDwcFile(path, {}), DwcStatus::kOk);
    EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
    // A successful read replaces what the vector held instead of appending, so this entry must be
    // gone afterwards.
    std::vector<DwcEntry> read{{1, "/keep.wav"}};
    ASSERT_EQ(ReadDwcFile(path, read), DwcStatus::kOk);
    EXPECT_TRUE(read.empty());
}

TEST(DwcFile, RefusesShortOversizedAndHostileFilesWithoutTouchingTheEntries)
{
    const auto one = EntryBytes(5, "/a.wav");
    // The whole file is 8 + 264 = 272 bytes. Cutting 8 leaves 264, which is accepted; cutting 9
    // leaves 263, which is not. For one entry the limit is thus 264 bytes with the header
    // included.
    auto cutBy = [&](std::size_t n) {
        auto f = FileBytes(1, 264, {one});
        f.resize(f.size() - n);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        DwcStatus status;
    };
    // Some bad counts come in files that are also too short, yet expect kBadCount: the count is
    // judged before the length.
    const std::vector<Case> cases{
        {"no bytes", {}, DwcStatus::kTooShort},
        {"part of a header", {1, 0, 0}, DwcStatus::kTooShort},
        {"a negative count", FileBytes(-1, 0, {one}), DwcStatus::kBadCount},
        {"the most negative count", FileBytes(INT32_MIN, 0, {}), DwcStatus::kBadCount},
        {"a count beyond the limit", FileBytes(kDwcMaxEntries + 1, 0, {one}), DwcStatus::kBadCount},
        {"a count larger than the file", FileBytes(2, 528, {one}), DwcStatus::kTooShort},
        {"a huge count in a small file", FileBytes(1000, 264000, {}), DwcStatus::kTooShort},
        {"nine bytes missing from the last entry", cutBy(9), DwcStatus::kTooShort},
        {"eight bytes missing from the last entry", cutBy(8), DwcStatus::kOk},
        {"an area size that does not match (not checked)", FileBytes(1, 7, {one}), DwcStatus::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DwcEntry> entries{{77, "/untouched.wav"}};
        EXPECT_EQ(ParseDwc(c.bytes.data(), c.bytes.size(), entries), c.status);
        if (c.status != DwcStatus::kOk) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].path, "/untouched.wav");
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].key, 5);
            EXPECT_EQ(entries[0].path, "/a.wav");
        }
    }
}

TEST(DwcFile, APathWithoutTerminatorEndsAtByte259AndOldWindowsPathsAreTranslated)
{
    // The resize fills only the bytes after the key, so all 260 path bytes are non-zero. The
    // reader keeps '/' and 258 letters and drops the last byte.
    std::vector<std::uint8_t> full = Le32(9);
    full.resize(264, 'a');
    full[4] = '/';
    const auto bytes = FileBytes(2, 528, {full, EntryBytes(61, "C:\\Sounds\\Piano.wav")});
    std::vector<DwcEntry> entries;
    ASSERT_EQ(ParseDwc(bytes.data(), bytes.size(), entries), DwcStatus::kOk);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path.size(), 259u);
    EXPECT_EQ(entries[1].path, TranslateWindowsPath("C:\\Sounds\\Piano.wav"));
    // The comparison above would also hold if the translation returned its input unchanged; this
    // rules that out.
    EXPECT_EQ(entries[1].path.find('\\'), std::string::npos);
}

TEST(DwcFile, APathTooLongForItsFieldIsRefusedAndAFailedSaveKeepsTheOldFile)
{
    const std::string path = PathJoin(HomeDirectory(), "keep.dwc");
    ASSERT_EQ(WriteDwcFile(path, {{1, "/old.wav"}}), DwcStatus::kOk);
    const auto old = ReadAll(path);
    // '/' and 259 letters make 260 characters, which fill the field and leave no room for a
    // terminating zero.
    EXPECT_EQ(WriteDwcFile(path, {{2, "/" + std::string(259, 'x')}}), DwcStatus::kPathTooLong);
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(WriteDwcFile(PathJoin(HomeDirectory(), "no/such/folder.dwc"), {}), DwcStatus::kWriteFailed);
    std::vector<DwcEntry> read;
    EXPECT_EQ(ReadDwcFile(PathJoin(HomeDirectory(), "missing.dwc"), read), DwcStatus::kNotFound);
}

}  // namespace
