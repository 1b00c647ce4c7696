// The audio CD converter's core: the table of contents read from replies the test builds,
// the wave header, and drives, tables of contents and ripping through the hardware layer's
// real ASPI entry points over simulated drives.
#include "plugins/converters/audconv/audconv_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "testing/cd_audio.h"
#include "testing/folder_files.h"
#include "testing/scsi_disc.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::audconv;
using orbi::conv::PackScsiAddress;
using orbi::testing::scsi::Disc;
using orbi::testing::scsi::DiscDrive;
using orbi::testing::scsi::DiscDrives;
namespace cd = orbi::testing::cd;

// A reply: header (length field as given, first, last) and descriptors {control, number, lba}.
struct Desc {
    // Goes into the low four bits of descriptor byte 1; the tests use 0 for an audio track and 4
    // for a data track.
    std::uint8_t control;
    // Track number, or 0xAA for the lead-out, whose start sector is the end of the last track.
    std::uint8_t number;
    std::uint32_t lba;
};
CdDriveRecord Reply(std::size_t lengthField, std::uint8_t first, std::uint8_t last, const std::vector<Desc>& descs)
{
    CdDriveRecord r{};
    // The length is taken as given instead of being counted from descs, so a test can make it
    // disagree with what is written. It and the sector numbers go in high byte first.
    r.toc[0] = static_cast<std::uint8_t>(lengthField >> 8);
    r.toc[1] = static_cast<std::uint8_t>(lengthField);
    r.toc[2] = first;
    r.toc[3] = last;
    // Descriptors that would run past the field are dropped, not written beyond it. Of 120 given,
    // the 100 that fit behind the 4 header bytes are kept.
    for (std::size_t i = 0; i < descs.size() && 4 + i * 8 + 8 <= kTocBytes; ++i) {
        std::uint8_t* d = r.toc + 4 + i * 8;
        d[1] = static_cast<std::uint8_t>(0x10 | descs[i].control);
        d[2] = descs[i].number;
        d[4] = static_cast<std::uint8_t>(descs[i].lba >> 24);
        d[5] = static_cast<std::uint8_t>(descs[i].lba >> 16);
        d[6] = static_cast<std::uint8_t>(descs[i].lba >> 8);
        d[7] = static_cast<std::uint8_t>(descs[i].lba);
    }
    return r;
}

// The length field leaves out its own two bytes. It covers the first and last track numbers (2
// bytes) and 8 bytes per descriptor, so three tracks and a lead-out give 2 + 4 * 8 = 34.
std::size_t LengthOf(std::size_t descriptors) { return 2 + descriptors * 8; }

TEST(AudconvToc, TracksAreIndexedFromTheFirstAtMost99AndOnlyWithALength)
{
    // Three tracks and the lead-out.
    CdDriveRecord r = Reply(LengthOf(4), 1, 3, {{0, 1, 0}, {0, 2, 13500}, {4, 3, 13528}, {4, 0xAA, 18528}});
    TocSpan span = ParseToc(r);
    EXPECT_EQ(span.first, 1);
    EXPECT_EQ(span.last, 3);
    // The unary plus hands the macro a value instead of a reference to the field, and a byte-sized
    // field is then printed as a number, not as a character.
    EXPECT_EQ(+r.tracks[0].startLba, 0u);
    // A length is the next descriptor's start minus the track's own: 13500 - 0, then 13528 - 13500
    // = 28, and the lead-out closes track 3 with 18528 - 13528 = 5000.
    EXPECT_EQ(+r.tracks[0].lengthSectors, 13500u);
    EXPECT_EQ(+r.tracks[1].lengthSectors, 28u);
    EXPECT_EQ(+r.tracks[2].startLba, 13528u);
    EXPECT_EQ(+r.tracks[2].lengthSectors, 5000u);
    EXPECT_EQ(+r.tracks[2].dataTrack, 1);
    EXPECT_EQ(+r.tracks[0].dataTrack, 0);
    std::vector<int> numbers;
    const auto rows = BuildRows(r, span, &numbers);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_STREQ(rows[0].name, "Track 01");
    // A second of CD audio is 75 sectors and a part of a second is cut off: 13500 / 75 = 180 s, 28
    // sectors give 0 s, and 5000 / 75 = 66.7 shows as 1:06.
    EXPECT_STREQ(rows[0].duration, "3:00");
    EXPECT_STREQ(rows[0].type, "CD Audio Track");
    EXPECT_EQ(+rows[0].seconds, 180);
    EXPECT_STREQ(rows[1].duration, "0:00");
    EXPECT_STREQ(rows[2].duration, "1:06");
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));

    // A disc whose tracks start at 5: entries 4 and 5, nothing before.
    r = Reply(LengthOf(3), 5, 6, {{0, 5, 100}, {0, 6, 250}, {0, 0xAA, 400}});
    span = ParseToc(r);
    EXPECT_EQ(span.first, 5);
    // The index into tracks is the track number minus 1, whatever the first track is, so track 5
    // sits at index 4 and the entries before it keep length 0.
    EXPECT_EQ(+r.tracks[0].lengthSectors, 0u);
    EXPECT_EQ(+r.tracks[4].lengthSectors, 150u);
    EXPECT_EQ(+r.tracks[5].lengthSectors, 150u);
    // BuildRows is given an emptied vector each time, so the comparison sees the numbers of this
    // reply alone.
    numbers.clear();
    BuildRows(r, span, &numbers);
    EXPECT_EQ(numbers, (std::vector<int>{5, 6}));

    // Lengths of 0 or below are skipped; the rest stay.
    r = Reply(LengthOf(4), 1, 3, {{0, 1, 100}, {0, 2, 100}, {0, 3, 50}, {0, 0xAA, 400}});
    span = ParseToc(r);
    // Track 1 starts where track 2 does (100 - 100 = 0) and track 2 would end before it starts (50
    // - 100). Both are stored as 0 and not as a wrapped unsigned number, and BuildRows leaves them
    // out.
    EXPECT_EQ(+r.tracks[0].lengthSectors, 0u);
    EXPECT_EQ(+r.tracks[1].lengthSectors, 0u);
    EXPECT_EQ(+r.tracks[2].lengthSectors, 350u);
    numbers.clear();
    BuildRows(r, span, &numbers);
    EXPECT_EQ(numbers, std::vector<int>{3});

    // A reply claiming more than the field holds, last track 255: only the field is read,
    // at most 99 tracks.
    std::vector<Desc> many;
    for (int t = 1; t <= 120; ++t)
        many.push_back({0, static_cast<std::uint8_t>(t), static_cast<std::uint32_t>(t * 10)});
    r = Reply(0xFFFF, 1, 255, many);
    span = ParseToc(r);
    // The last track of 255 is cut to 99, so the tracks array is not indexed beyond its 99th entry
    // by what a reply claims.
    EXPECT_EQ(span.last, 99);
    // Track 99 starts at 990 and the 100th descriptor at 1000, which gives 10 sectors.
    EXPECT_EQ(+r.tracks[98].lengthSectors, 10u) << "the field holds 100 descriptors: track 99 ends at the 100th";
    numbers.clear();
    BuildRows(r, span, &numbers);
    EXPECT_EQ(numbers.size(), 99u);

    // The length field shorter than the descriptors written: only what it counts.
    r = Reply(LengthOf(2), 1, 3, {{0, 1, 0}, {0, 2, 100}, {0, 3, 200}, {0, 0xAA, 300}});
    span = ParseToc(r);
    // A length of 18 covers the descriptors of tracks 1 and 2. Track 1 gets 100 - 0; track 2 has
    // no counted descriptor after it to end it, so its length stays 0 although the bytes of the
    // third are there.
    EXPECT_EQ(+r.tracks[0].lengthSectors, 100u);
    EXPECT_EQ(+r.tracks[1].lengthSectors, 0u);
    EXPECT_EQ(+r.tracks[2].lengthSectors, 0u);

    // No tracks at all.
    r = Reply(2, 0, 0, {});
    span = ParseToc(r);
    EXPECT_EQ(span.last, 0);
    // BuildRows accepts a null pointer when the caller has no use for the track numbers.
    EXPECT_TRUE(BuildRows(r, span, nullptr).empty());
}

TEST(AudconvWave, TheHeaderHoldsTheTableFieldByField)
{
    // 13500 sectors of 2352 bytes are 31,752,000 bytes, or 0x01E47F40.
    const auto h = WaveHeader(13500u * 2352u);
    const std::string bytes(h.begin(), h.end());
    EXPECT_EQ(cd::WaveHeaderMismatch(bytes, 13500u * 2352u), "");
    // Numbers are stored low byte first. The RIFF size is the data size plus the 36 header bytes
    // that follow it (0x01E47F64), and the byte rate 0x0002B110 is 44100 * 4 = 176400.
    const std::uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x64, 0x7F, 0xE4, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                       ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0,
                                       16, 0, 'd', 'a', 't', 'a', 0x40, 0x7F, 0xE4, 0x01};
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), std::vector<std::uint8_t>(expected, expected + 44));
    EXPECT_EQ(TrackFileName("Take", 3), "Take_Track03.wav");
    // Both kinds of slash are refused, since the prefix becomes the start of a file name and must
    // not lead into another folder.
    for (const char* bad : {"a/b", "/", "..\\x"})
        EXPECT_FALSE(IsPrefixAllowed(bad)) << bad;
    for (const char* good : {"", "Take", "My Take 2"})
        EXPECT_TRUE(IsPrefixAllowed(good)) << good;
}

class AudconvDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings stored by an earlier test would otherwise show up in ReadSettings.
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        out = fs::path(orbi::testing::scsi::PrivatePath("rips"));
        fs::remove_all(out);
        fs::create_directories(out);
    }
    void TearDown() override
    {
        // The installed drives are not owned by the fixture and would outlast the test, so they
        // are replaced here.
        SetAspiDrives(nullptr);
        fs::remove_all(out);
    }
    // Drives E, F, ... at targets 0, 1, ... of adapter 0, each with its disc.
    std::vector<std::shared_ptr<Disc>> Install(int count)
    {
        std::vector<std::shared_ptr<Disc>> discs;
        std::vector<DiscDrive> drives;
        for (int i = 0; i < count; ++i) {
            // The disc is shared between the drive and the returned vector, so a test can still
            // eject it or spoil sectors after the drives are installed.
            discs.push_back(std::make_shared<Disc>());
            drives.push_back({static_cast<char>('E' + i), {0, 0, static_cast<std::uint8_t>(i), 0}, discs.back()});
        }
        SetAspiDrives(std::make_unique<DiscDrives>(drives));
        return discs;
    }
    // Must use the same letter, adapter and target as Install, or the lookup goes to a drive that
    // does not exist.
    static PackedScsiAddress At(int i) { return PackScsiAddress(static_cast<char>('E' + i), 0, 0, static_cast<BYTE>(i)); }
    fs::path out;
};

TEST_F(AudconvDrives, FiveDrivesAreKeptASixthIsRefusedAndADataTrackFirstIsNoAudioDisc)
{
    auto discs = Install(6);
    for (auto& d : discs)
        cd::InsertAudio(*d, {300, 300});
    // Replaces the disc of drive F with one whose first track is a data track. The drive is still
    // kept and its contents still read; only HasAudioDisc says no.
    cd::InsertAudio(*discs[1], {300, 300}, 1);
    CdDrives drives;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(drives.FindOrAddDrive(At(i))) << i;
        ASSERT_TRUE(drives.ReadToc()) << i;
        EXPECT_EQ(drives.HasAudioDisc(), i != 1) << i;
    }
    EXPECT_EQ(drives.Count(), 5);
    EXPECT_FALSE(drives.FindOrAddDrive(At(5)));
    // A refusal also gives up the drive that was current before, so the calls that follow cannot
    // work on the fifth drive by mistake.
    EXPECT_EQ(drives.Current(), -1);
    EXPECT_FALSE(drives.ReadToc()) << "no other drive's record is read into";
    EXPECT_FALSE(drives.HasAudioDisc());
    ASSERT_TRUE(drives.FindOrAddDrive(At(2))) << "a known drive is found again";
    EXPECT_EQ(drives.Current(), 2);
    EXPECT_EQ(drives.Count(), 5);
    EXPECT_FALSE(drives.FindOrAddDrive(PackScsiAddress('Q', 3, 0, 0))) << "no device there";

    discs[2]->Eject();
    // The earlier successful read of this drive does not survive the failed one: HasAudioDisc
    // turns false as well.
    EXPECT_FALSE(drives.ReadToc());
    EXPECT_FALSE(drives.HasAudioDisc());
}

// Tracks of 13,500, 28 and 5,000 sectors: 500, 2 and 186 requests; the files hold the
// generated frames after the header.
TEST_F(AudconvDrives, TracksAreRippedBitForBitInRequestsOf27Sectors)
{
    auto discs = Install(1);
    const auto starts = cd::InsertAudio(*discs[0], {13500, 28, 5000});
    CdDrives drives;
    ASSERT_TRUE(drives.FindOrAddDrive(At(0)));
    ASSERT_TRUE(drives.ReadToc());
    ASSERT_TRUE(drives.HasAudioDisc());
    const ConversionSettings settings{"Take", out.string()};
    const std::uint32_t lengths[] = {13500, 28, 5000};
    // Sectors divided by 27 and rounded up: 13500 / 27 = 500, 28 = 27 + 1, and 5000 = 185 * 27 +
    // 5, which makes 186.
    const std::uint32_t requests[] = {500, 2, 186};
    for (int t = 1; t <= 3; ++t) {
        std::vector<int> bar;
        const int readsBefore = discs[0]->Reads();
        const TrackOutcome o = ConvertTrack(drives, t, settings, [&](int p) { bar.push_back(p); });
        ASSERT_TRUE(o.written) << o.error;
        EXPECT_EQ(o.path, (out / TrackFileName("Take", t)).string());
        EXPECT_EQ(o.rip.requests, requests[t - 1]);
        // The count kept by the ripper must agree with the reads the simulated disc saw.
        EXPECT_EQ(discs[0]->Reads() - readsBefore, static_cast<int>(requests[t - 1]));
        EXPECT_EQ(o.rip.silentSectors, 0u);
        const std::string file = orbi::testing::FileBytes(o.path);
        const std::uint32_t data = lengths[t - 1] * 2352;
        ASSERT_EQ(file.size(), 44u + data);
        EXPECT_EQ(cd::WaveHeaderMismatch(file, data), "");
        // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print megabytes of
        // audio.
        EXPECT_TRUE(file.compare(44, std::string::npos, cd::GeneratedBytes(starts[t - 1], lengths[t - 1])) == 0)
            << "track " << t;
        // Progress is reported once per request, does not go back and ends at 100.
        ASSERT_EQ(bar.size(), requests[t - 1]);
        EXPECT_EQ(bar.back(), 100);
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    }
    EXPECT_EQ(fs::file_size(out / "Take_Track02.wav") - 44 - 27 * 2352, 2352u) << "the second request writes one sector";
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u) << "no temporary file is left";
}

// A sector that fails once is read again; one that stays unreadable becomes silence of its
// own length and is counted, the rest of its request stays.
TEST_F(AudconvDrives, UnreadableSectorsAreRetriedOnceThenSilenceAndCounted)
{
    auto discs = Install(1);
    cd::InsertAudio(*discs[0], {100});
    // Sector 10 fails on its first read only, so the retry of the whole request delivers it and it
    // is not counted as silent.
    discs[0]->SetFlaky(10, 1);
    discs[0]->SetUnreadable(60);
    discs[0]->SetUnreadable(99);
    CdDrives drives;
    ASSERT_TRUE(drives.FindOrAddDrive(At(0)));
    ASSERT_TRUE(drives.ReadToc());
    const TrackOutcome o = ConvertTrack(drives, 1, {"Bad", out.string()}, {});
    ASSERT_TRUE(o.written) << o.error;
    EXPECT_EQ(o.rip.silentSectors, 2u);
    // 4 requests (27, 27, 27, 19): the first retried once; the third and fourth retried,
    // then read sector by sector (the bad one twice).
    EXPECT_EQ(o.rip.requests, 1u + 1 + 1 + (2 + 27 + 1) + (2 + 19 + 1));
    const std::string file = orbi::testing::FileBytes(o.path);
    ASSERT_EQ(file.size(), 44u + 100 * 2352) << "the track keeps its length";
    std::string expected = cd::GeneratedBytes(0, 100);
    // Silence is zero bytes in the place of the lost sector, here from offset 60 * 2352 = 141120,
    // so that the audio after it does not move.
    std::fill_n(expected.begin() + 60 * 2352, 2352, '\0');
    std::fill_n(expected.begin() + 99 * 2352, 2352, '\0');
    EXPECT_TRUE(file.compare(44, std::string::npos, expected) == 0);
}

TEST_F(AudconvDrives, AFolderThatCannotBeWrittenIsReportedAndLeavesNothing)
{
    auto discs = Install(1);
    cd::InsertAudio(*discs[0], {30});
    CdDrives drives;
    ASSERT_TRUE(drives.FindOrAddDrive(At(0)));
    ASSERT_TRUE(drives.ReadToc());
    // The folder is not created on demand; the track fails with an error text.
    const TrackOutcome missing = ConvertTrack(drives, 1, {"Take", (out / "gone").string()}, {});
    EXPECT_FALSE(missing.written);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(fs::exists(out / "gone"));
    // The disc has one track, so track 7 has nothing to convert and no empty file may appear.
    const TrackOutcome none = ConvertTrack(drives, 7, {"Take", out.string()}, {});
    EXPECT_FALSE(none.written);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(AudconvDrives, SettingsOfferTheHomeFolderWhenNoneIsStored)
{
    const ConversionSettings empty = ReadSettings();
    EXPECT_EQ(empty.prefix, "");
    // The root folder stands in when HOME is not set.
    EXPECT_EQ(empty.folder, std::getenv("HOME") ? std::getenv("HOME") : "/");
    ASSERT_TRUE(WriteSettings({"Take", out.string()}));
    const ConversionSettings stored = ReadSettings();
    EXPECT_EQ(stored.prefix, "Take");
    EXPECT_EQ(stored.folder, out.string());
    // Reading the registry directly pins the key and value name, which a round trip through
    // WriteSettings and ReadSettings alone would not.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings",
                                    "ConversionFilePrefix", ""),
              "Take");
}

}  // namespace
