// The result list's columns: every kind's texts in columns 0 to 4 and both name modes, icons,
// sizes and dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/database/loader_logic.h"
#include "host/database/result_columns.h"

namespace orbi::db {
namespace {

// A Unix time as a file time.
FILETIME TimeOf(std::int64_t unixSeconds)
{
    // A file time counts 100-nanosecond ticks from 1601, ten million a second; the added constant
    // is the ticks from 1601 to 1970, so Unix time 0 gives exactly that constant.
    const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds) * 10000000ull + 116444736000000000ull;
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}
constexpr std::int64_t kWhen = 1772643900;  // 2026-03-04 17:05:00 UTC

// Sets the process's time zone for one scope and puts the former one back. Each change is followed
// by tzset, as the C library may otherwise go on converting with the zone it read earlier.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone)
    {
        // The text is copied because setenv may overwrite what getenv pointed to. m_had tells a TZ
        // that was set but empty from one that was not set, which has to be removed again.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// What one request left behind; an image of -1 means that the formatter set none or answered -1
// itself.
struct Cell {
    std::string text;
    int image;
};

// One request; the text buffer starts as "untouched".
Cell Ask(CRecordFormatterSet& set, const SoundseekRecord& record, int column, int mode, int textMax = 64)
{
    // One zero byte more than the formatter is told of, so the text read back ends even if all
    // textMax bytes were filled.
    std::vector<char> buffer(static_cast<std::size_t>(textMax) + 1, '\0');
    std::string untouched = "untouched";
    // The marker text is cut to fit with its terminator: a textMax of 5 leaves "unto". textMax
    // must be at least 1, since 0 would turn into a huge unsigned limit here and the copy would
    // overrun the buffer.
    untouched.resize(std::min<std::size_t>(untouched.size(), static_cast<std::size_t>(textMax - 1)));
    std::copy(untouched.begin(), untouched.end(), buffer.begin());
    ListDisplayInfo info;
    info.mask = kListItemText | kListItemImage;
    info.subItem = column;
    info.text = buffer.data();
    info.textMax = textMax;
    info.image = -1;
    set.FormatItem(&record, &info, mode);
    return {buffer.data(), info.image};
}

std::unique_ptr<SoundseekFileRecord> File(std::int32_t kind, std::int32_t subKind, std::uint32_t size = 1234567)
{
    auto file = std::make_unique<SoundseekFileRecord>();
    file->kind = kind;
    file->subKind = subKind;
    file->path = "/home/u/Sounds/Grand.orb";
    file->fileName = "Grand.orb";
    // The record's size is signed, so a size from 2147483648 up is stored as a negative number;
    // the kilobyte test relies on the column reading it back as unsigned.
    file->size = static_cast<std::int32_t>(size);
    file->fileTime = TimeOf(kWhen);
    return file;
}

TEST(ResultColumns, FileKindsEveryColumnAndMode)
{
    // The date column is in local time, so the zone is fixed to make the expected text the same on
    // every machine.
    ScopedTz tz("UTC0");
    CRecordFormatterSet set;
    set.SetImageBase(0);
    const std::string date = "03/04/26 05:05 PM";
    struct Case {
        // The sub-kind picks the type text within a kind: Orb files 31 to 33 name a version, 34
        // and 35 share the "?.?" text, and all keep icon 7.
        std::int32_t kind, subKind;
        const char* type;
        int image;
    } cases[] = {
        {20, 20, "Articulation File", 11}, {30, 31, "Orb File 1.0", 7},
        {30, 32, "Orb File 2.0", 7},       {30, 33, "Orb File 3.0-Unsupported", 7},
        {30, 34, "Orb File ?.?-Unsupported", 7}, {30, 35, "Orb File ?.?-Unsupported", 7},
        {40, 40, "Corvane File", 12},      {50, 50, "Performance File", 10},
        {60, 60, "Performance File", 10},  {70, 70, "Wave File", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.subKind));
        auto file = File(c.kind, c.subKind);
        EXPECT_EQ(Ask(set, *file, 0, kNameModeName).text, "Grand.orb");
        EXPECT_EQ(Ask(set, *file, 0, kNameModePath).text, "/home/u/Sounds/Grand.orb");
        // Mode 2 is neither name mode, so the formatter writes nothing and the marker text stays.
        EXPECT_EQ(Ask(set, *file, 0, 2).text, "untouched");
        EXPECT_EQ(Ask(set, *file, 1, 0).text, "1234KB");
        EXPECT_EQ(Ask(set, *file, 2, 0).text, c.type);
        EXPECT_EQ(Ask(set, *file, 3, 0).text, date);
        EXPECT_EQ(Ask(set, *file, 4, 0).text, "Invalid Column");
        EXPECT_EQ(Ask(set, *file, -1, 1).text, "Invalid Column");
        EXPECT_EQ(Ask(set, *file, 0, 0).image, c.image);
    }
}

TEST(ResultColumns, OtherKindsColumnsAndIcons)
{
    CRecordFormatterSet set;
    set.SetImageBase(0);
    SoundseekRootRecord root;
    SoundseekFolderRecord folder;
    folder.SetName("A folder name longer than the sixty-four bytes of the short name, kept whole");
    SoundseekRecord node;
    node.kind = kKindCdDrive;
    node.subKind = kKindCdDrive;
    node.SetShortName("E: Akai");
    SoundseekFileRecord parent;
    auto instrument = std::make_unique<SoundseekInstrumentRecord>();
    instrument->name = "Bright Grand";
    SoundseekRecord other;
    other.kind = 77;
    struct Case {
        // One text for each of columns 0 to 4; "untouched" stands where the formatter must leave
        // the buffer alone, which differs from writing an empty text.
        const SoundseekRecord* record;
        const char* texts[5];
        int image;
    } cases[] = {
        {&root, {"My Computer", "untouched", "untouched", "untouched", "Invalid Column"}, 0},
        {&folder, {folder.Name().c_str(), "untouched", "untouched", "untouched", "Invalid Column"}, 5},
        {&node, {"E: Akai", "untouched", "untouched", "untouched", "Invalid Column"}, 4},
        {instrument.get(), {"Bright Grand", "untouched", "Instrument", "untouched", "Invalid Column"}, 13},
        {&other, {"????", "untouched", "Unknown File Type", "untouched", "Invalid Column"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record->kind);
        // Both name modes must give the same texts for these kinds. The buffer is 128 bytes
        // because the folder's name has 76 characters and would be cut at the usual 64.
        for (int mode : {0, 1})
            for (int column = 0; column < 5; ++column)
                EXPECT_EQ(Ask(set, *c.record, column, mode, 128).text, c.texts[column]) << column;
        EXPECT_EQ(Ask(set, *c.record, 0, 0).image, c.image);
    }
    // Folder icons by sub-kind; none for another.
    for (auto [subKind, image] : std::vector<std::pair<int, int>>{
             {1000, 5}, {kSubKindFixedDrive, 1}, {kSubKindComponent, 4}, {kSubKindOtherDrive, 2}, {42, -1}}) {
        // Only the sub-kind changes; the kind stays that of a folder, so the icon must come from
        // the sub-kind.
        folder.subKind = subKind;
        EXPECT_EQ(Ask(set, folder, 0, 0).image, image) << subKind;
    }
    // The image base moves every icon.
    set.SetImageBase(20);
    // The base is added to the icon's own number: the root's 0 becomes 20, the instrument's 13
    // becomes 33.
    EXPECT_EQ(Ask(set, root, 0, 0).image, 20);
    EXPECT_EQ(Ask(set, *instrument, 0, 0).image, 33);
}

TEST(ResultColumns, OrbIconFollowsInstrumentsAndExpansion)
{
    CRecordFormatterSet set;
    auto file = File(kTypeOrb, 32);
    EXPECT_EQ(Ask(set, *file, 0, 0).image, 7);
    file->AddChild(std::make_unique<SoundseekInstrumentRecord>());
    EXPECT_EQ(Ask(set, *file, 0, 0).image, 8);
    // The answer and the icon change together: false comes with icon 9, true with the return to 8.
    EXPECT_FALSE(file->ToggleExpanded());
    EXPECT_EQ(Ask(set, *file, 0, 0).image, 9);
    EXPECT_TRUE(file->ToggleExpanded());
    EXPECT_EQ(Ask(set, *file, 0, 0).image, 8);
}

TEST(ResultColumns, SizesAsUnsignedKilobytes)
{
    CRecordFormatterSet set;
    // Division is by 1000 and rounds down, but never below 1KB: 999 would be 0 and shows 1KB, 1999
    // still shows 1KB. The last two sizes are negative in the signed field and would come out
    // wrong if divided as signed.
    for (auto [size, text] : std::vector<std::pair<std::uint32_t, const char*>>{
             {0, "1KB"}, {999, "1KB"}, {1000, "1KB"}, {1999, "1KB"}, {2000, "2KB"},
             {1234567, "1234KB"}, {3000000000u, "3000000KB"}, {0xFFFFFFFFu, "4294967KB"}}) {
        auto file = File(kTypeWave, kTypeWave, size);
        EXPECT_EQ(Ask(set, *file, 1, 0).text, text) << size;
    }
}

TEST(ResultColumns, DatesInLocalTime)
{
    CRecordFormatterSet set;
    auto file = File(kTypeWave, kTypeWave);
    // POSIX zone strings count hours west of UTC: EST5 turns 17:05 into 12:05, and JST-9 lies nine
    // hours ahead, giving 02:05 on the next day. The last case shows midnight as 12 AM and the
    // year 2000 as 00.
    struct Case {
        const char* zone;
        std::int64_t when;
        const char* text;
    } cases[] = {
        {"UTC0", kWhen, "03/04/26 05:05 PM"},
        {"EST5", kWhen, "03/04/26 12:05 PM"},
        {"JST-9", kWhen, "03/05/26 02:05 AM"},
        {"UTC0", 946684800, "01/01/00 12:00 AM"},
    };
    for (const Case& c : cases) {
        ScopedTz tz(c.zone);
        file->fileTime = TimeOf(c.when);
        EXPECT_EQ(Ask(set, *file, 3, 0).text, c.text) << c.zone;
    }
}

TEST(ResultColumns, TextCutToBufferAndMaskObeyed)
{
    CRecordFormatterSet set;
    auto file = File(kTypeWave, kTypeWave);
    // Five bytes hold four characters and the terminator, so "Wave File" ends after "Wave".
    EXPECT_EQ(Ask(set, *file, 2, 0, 5).text, "Wave");
    // Only the image asked: the text stays; only the text: the image stays.
    char buffer[16] = "keep";
    ListDisplayInfo info;
    info.mask = kListItemImage;
    info.text = buffer;
    info.textMax = sizeof buffer;
    set.FormatItem(file.get(), &info, 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(info.image, 14);
    info.mask = kListItemText;
    info.image = -1;
    set.FormatItem(file.get(), &info, 0);
    EXPECT_STREQ(buffer, "Grand.orb");
    EXPECT_EQ(info.image, -1);
    // A null record or a null request must simply return; there is no result to compare, so coming
    // back is the whole check.
    set.FormatItem(nullptr, &info, 0);
    set.FormatItem(file.get(), nullptr, 0);
}

TEST(ResultColumns, RecordIsFileByKind)
{
    for (auto [kind, isFile] : std::vector<std::pair<int, bool>>{{20, true}, {30, true}, {40, true}, {50, true},
             {60, true}, {70, true}, {10, false}, {500, false}, {1000, false}, {5001, false}, {10000, false}}) {
        SoundseekRecord record;
        // Only the kind is set, so the answer cannot depend on the sub-kind or on the record's C++
        // type.
        record.kind = kind;
        EXPECT_EQ(record.IsFile(), isFile) << kind;
    }
}

}  // namespace
}  // namespace orbi::db
