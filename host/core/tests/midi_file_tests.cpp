/*
 * Checks the MIDI file reader and writer against bytes laid out by hand. For reading, small
 * builders assemble chunks into a file in the running test's own folder, the file is opened by
 * handle, and the events drained from each track are compared with a list. For writing, events go
 * in through a handle and the result is compared byte for byte or read back. The target receives
 * its new content only when the handle is closed, so the last tests make a write or a rename fail
 * and check that the old file survives.
 */
#include "host/core/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "platform/base/base.h"
#include "testing/file_faults.h"

// Compares every byte, so data bytes an event does not use count too: a program change is equal
// only if data2 and data3 are 0. It stands outside the unnamed namespace because GoogleTest and
// std::vector find it by looking in the namespace of the type.
bool operator==(const MidiFileEvent& a, const MidiFileEvent& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Printed by GoogleTest when a comparison fails.
void PrintTo(const MidiFileEvent& e, std::ostream* os)
{
    // The longest text, with a ten-digit delta, is 25 characters, so 64 leaves ample room.
    char text[64];
    std::snprintf(text, sizeof text, "{%u, %02X %02X %02X %02X}", static_cast<unsigned>(e.delta), e.status, e.data1,
                  e.data2, e.data3);
    *os << text;
}

namespace {

using Bytes = std::vector<BYTE>;

// Joins byte runs in order. Because each part is a Bytes, braces around literal bytes can be mixed
// with named pieces in one call.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// MIDI files store numbers with the high byte first, so 8192 (0x2000) becomes 00 00 20 00. The
// casts keep the low eight bits of each shift.
Bytes Be32(DWORD v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }

// The length field counts the data only, not the eight bytes of tag and length: four bytes of data
// make a chunk of twelve. The tag must have at least four characters, and exactly four are copied.
Bytes Chunk(const char* tag, const Bytes& data)
{
    Bytes out(tag, tag + 4);
    Bytes length = Be32(static_cast<DWORD>(data.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Always 14 bytes: eight of chunk header and six of data. The offsets worked out in the tests
// below start from that.
Bytes Header(WORD format, WORD tracks, WORD division = 96)
{
    return Chunk("MThd", {BYTE(format >> 8), BYTE(format), BYTE(tracks >> 8), BYTE(tracks), BYTE(division >> 8),
                          BYTE(division)});
}

// Adds no end-of-track event; a test appends kEndOfTrack itself, or leaves it out to see what the
// reader does without it.
Bytes Track(const Bytes& data) { return Chunk("MTrk", data); }

// Delta 0, then meta event 2F with length 0.
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A folder of the running test's own.
std::string TestFolder()
{
    // Null outside a running test, so the folder can be asked for only from a test body or what it
    // calls.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would turn into nested folders.
    std::replace(name.begin(), name.end(), '/', '.');
    const std::string folder = orbi::HomeDirectory() + "/" + name;
    // Does not fail if the folder is already there, so calling this repeatedly within a test is
    // fine.
    std::filesystem::create_directories(folder);
    return folder;
}

std::string TestPath(const std::string& name) { return TestFolder() + "/" + name; }

// Counts regular files only, leaving out subfolders; the writing tests use it to notice temporary
// files left beside the target.
int FilesIn(const std::string& folder)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file();
    return files;
}

std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = TestPath(name);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is handed back.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// and not as an error of its own.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a track to its end in small pieces.
std::vector<MidiFileEvent> ReadAll(HMIDIFILE f, int track, int piece = 7)
{
    std::vector<MidiFileEvent> out;
    for (;;) {
        std::vector<MidiFileEvent> buf(static_cast<std::size_t>(piece));
        const int n = MidiFileReadEvents(f, track, buf.data(), piece);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        // Fewer events than asked for means the track has ended. Twenty events in pieces of 7 come
        // as 7, 7 and 6; fourteen need a third call that returns 0.
        if (n < piece)
            return out;
    }
}

// Wraps the bytes as the only track of a format 0 file and returns what the reader makes of them.
std::vector<MidiFileEvent> ReadTrackOf(const Bytes& trackData)
{
    const std::string path = WriteFile("one.mid", Cat({Header(0, 1), Track(trackData)}));
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    // GoogleTest's ASSERT macros need a function returning void, so the null handle is checked by
    // hand before it is used.
    if (!f)
        return {};
    std::vector<MidiFileEvent> events = ReadAll(f, 0);
    MidiFileEvent e{};
    EXPECT_EQ(MidiFileReadEvent(f, &e), 1) << "a track stays ended";
    EXPECT_EQ(MidiFileClose(f), 0);
    return events;
}

// ---------------------------------------------------------------------------
// Reading.

TEST(MidiFileRead, FormatTwoIsReportedAsFormatOne)
{
    const std::string path =
        WriteFile("f2.mid", Cat({Header(2, 2), Track(Cat({{0x00, 0xC0, 0x01}, kEndOfTrack})), Track(kEndOfTrack)}));
    // Starting values no valid result here would have, so the checks below show that opening
    // filled in both.
    WORD format = 99, tracks = 99;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', &format, &tracks);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(tracks, 2);
    MidiFileEvent e{};
    EXPECT_EQ(MidiFileReadEvent(f, &e), 0) << "track 0 is current after opening";
    EXPECT_EQ(e, (MidiFileEvent{0, 0xC0, 0x01, 0, 0}));
    EXPECT_EQ(MidiFileClose(f), 0);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct TrackCase {
    const char* name;
    Bytes data;
    std::vector<MidiFileEvent> expected;
};

// Prints the name alone, where GoogleTest would otherwise dump the case's contents.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class MidiFileTrack : public ::testing::TestWithParam<TrackCase> {};

TEST_P(MidiFileTrack, ReadsTheExpectedEvents)
{
    EXPECT_EQ(ReadTrackOf(GetParam().data), GetParam().expected);
}

// Deltas of skipped events go to the next one returned: 0x10 + 0x20 + 0x80 + 0x05 makes 181, where
// 0x80 is stored as 81 00. A quantity has at most four bytes, FF FF FF 7F being 0x0FFFFFFF; a
// fifth ends the track. System exclusive data comes as one event per byte, all with status F0, and
// only the first carries the delta. Under running status the bytes 10 3E 40 after a 90 event are
// another 90 with delta 0x10. Damage ends a track but keeps the events already read.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileTrack,
    ::testing::Values(
        TrackCase{"OnlyTextMetaEvents",
                  Cat({{0x00, 0xFF, 0x03, 0x03, 'a', 'b', 'c', 0x10, 0xFF, 0x58, 0x04, 4, 2, 24, 8}, kEndOfTrack}),
                  {}},
        TrackCase{"TempoHasStatusZero",
                  Cat({{0x00, 0xFF, 0x03, 0x01, 'x', 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEndOfTrack}),
                  {{0x60, 0x00, 0x07, 0xA1, 0x20}}},
        TrackCase{"LongTempoSkipsItsExtraBytes",
                  Cat({{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x99, 0x01, 0xC0, 0x05}, kEndOfTrack}),
                  {{0, 0x00, 0x07, 0xA1, 0x20}, {1, 0xC0, 0x05, 0, 0}}},
        TrackCase{"SkippedMetaDeltasAddUp",
                  Cat({{0x10, 0xFF, 0x01, 0x01, 'x', 0x20, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x81, 0x00, 0xFF, 0x06,
                        0x00, 0x05, 0x90, 0x3C, 0x40, 0x03, 0x80, 0x3C, 0x00},
                       kEndOfTrack}),
                  {{0x10 + 0x20 + 0x80 + 0x05, 0x90, 0x3C, 0x40, 0}, {3, 0x80, 0x3C, 0x00, 0}}},
        TrackCase{"SystemExclusiveByteByByte",
                  Cat({{0x05, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x02, 0x90, 0x3C, 0x40}, kEndOfTrack}),
                  {{5, 0xF0, 0xF0, 0, 0},
                   {0, 0xF0, 0x7E, 0, 0},
                   {0, 0xF0, 0x7F, 0, 0},
                   {0, 0xF0, 0x09, 0, 0},
                   {0, 0xF0, 0x01, 0, 0},
                   {0, 0xF0, 0xF7, 0, 0},
                   {2, 0x90, 0x3C, 0x40, 0}}},
        TrackCase{"ContinuationPacketOutsideAMessage",
                  Cat({{0x04, 0xF7, 0x02, 0xF3, 0x01, 0x00, 0xF7, 0x06, 0xC1, 0x02, 0x03, 0xF7, 0x00, 0x05, 0xC1,
                        0x03},
                       kEndOfTrack}),
                  {{4, 0xF0, 0xF3, 0, 0},
                   {0, 0xF0, 0x01, 0, 0},
                   {0, 0xF0, 0xF7, 0, 0},
                   {6, 0xC1, 0x02, 0, 0},
                   {3 + 5, 0xC1, 0x03, 0, 0}}},
        TrackCase{"RunningStatus",
                  Cat({{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x40, 0x00, 0xC0, 0x05, 0x08, 0x07, 0x00, 0xE0, 0x00,
                        0x40, 0x00, 0xF2, 0x01, 0x02},
                       kEndOfTrack}),
                  {{0, 0x90, 0x3C, 0x40, 0},
                   {0x10, 0x90, 0x3E, 0x40, 0},
                   {0, 0xC0, 0x05, 0, 0},
                   {8, 0xC0, 0x07, 0, 0},
                   {0, 0xE0, 0x00, 0x40, 0},
                   {0, 0xF2, 0x01, 0x02, 0}}},
        TrackCase{"EventsAfterEndOfTrackAreNotRead",
                  Cat({{0x00, 0xC0, 0x01}, kEndOfTrack, {0x00, 0xC0, 0x02}}),
                  {{0, 0xC0, 0x01, 0, 0}}},
        // Damaged tracks end where they stop making sense.
        TrackCase{"QuantityOfFiveBytesEndsTheTrack",
                  Cat({{0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x00}, kEndOfTrack}),
                  {{0, 0x90, 0x3C, 0x40, 0}}},
        TrackCase{"LargestQuantityIsRead",
                  Cat({{0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01}, kEndOfTrack}),
                  {{0x0FFFFFFF, 0xC0, 0x01, 0, 0}}},
        TrackCase{"DataByteWithoutStatusEndsTheTrack",
                  Cat({{0x00, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40}, kEndOfTrack}),
                  {}},
        TrackCase{"TrackWithoutEndOfTrack", Bytes{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x40},
                  {{0, 0x90, 0x3C, 0x40, 0}, {0x10, 0x90, 0x3E, 0x40, 0}}},
        TrackCase{"EventCutShortAtTheChunkEnd", Bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E},
                  {{0, 0x90, 0x3C, 0x40, 0}}},
        TrackCase{"MetaLongerThanTheChunk", Bytes{0x00, 0xC0, 0x01, 0x00, 0xFF, 0x01, 0x7F, 'a', 'b'},
                  {{0, 0xC0, 0x01, 0, 0}}},
        TrackCase{"EmptyTrack", Bytes{}, {}}),
    [](const ::testing::TestParamInfo<TrackCase>& info) { return std::string(info.param.name); });

// Track 0 of the files below: a text of `textBytes` bytes (holding `inside` at offset 100),
// a note and the end of the track.
Bytes TextTrack(std::size_t textBytes, const Bytes& inside = {})
{
    // `inside` is copied to offset 100, so the text must have at least 100 bytes plus its size,
    // and at least 100 even when it is empty.
    Bytes text(textBytes, 'x');
    std::copy(inside.begin(), inside.end(), text.begin() + 100);
    // The length is written as a two-byte quantity, seven bits in each, which holds up to 16383.
    // For 8177 that is 63 and 113, stored as BF 71, since 63 * 128 + 113 = 8177.
    Bytes track = {0x00, 0xFF, 0x01, BYTE(0x80 | (text.size() >> 7)), BYTE(text.size() & 0x7F)};
    track.insert(track.end(), text.begin(), text.end());
    return Cat({track, {0x00, 0x90, 0x3C, 0x40}, kEndOfTrack});
}

void ExpectTracks(const std::string& path, const std::vector<std::vector<MidiFileEvent>>& expected)
{
    WORD tracks = 0;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, &tracks);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tracks, expected.size());
    // Goes from the last track to the first, so a track has to be readable without the ones before
    // it having been read.
    for (int t = static_cast<int>(expected.size()) - 1; t >= 0; --t)
        EXPECT_EQ(ReadAll(f, t), expected[static_cast<std::size_t>(t)]) << "track " << t;
    EXPECT_EQ(MidiFileClose(f), 0);
}

// Chunks are found by their lengths: wherever the 8 KB blocks fall, and whatever a track's
// data holds.
TEST(MidiFileRead, ChunksAreWalkedByTheirLengths)
{
    // All that TextTrack should yield: the text is skipped and its delta of 0 adds nothing to the
    // note's.
    const std::vector<MidiFileEvent> note = {{0, 0x90, 0x3C, 0x40, 0}};
    const Bytes track1 = Track(Cat({{0x00, 0xC0, 0x05}, kEndOfTrack}));

    // Track 1's tag at 8212..8215, across the first 8 KB after track 0's header (22 + 8192).
    const Bytes straddling = Cat({Header(1, 2), Track(TextTrack(8177)), track1});
    // Guards the layout this case depends on. The data of track 0 is 8177 + 13 bytes, so the next
    // chunk starts at 22 + 8190 = 8212, and the 8 KB boundary at 22 + 8192 = 8214 falls between
    // the T and the r of its tag.
    ASSERT_EQ(Bytes(straddling.begin() + 8212, straddling.begin() + 8216), (Bytes{'M', 'T', 'r', 'k'}));
    ExpectTracks(WriteFile("straddle.mid", straddling), {note, {{0, 0xC0, 0x05, 0, 0}}});

    // A track chunk inside track 0's text and a foreign chunk holding a tag are passed over;
    // the foreign chunk lies across offset 8192.
    const Bytes fake = Track(Cat({{0x00, 0xC0, 0x7F}, kEndOfTrack}));
    const Bytes hidden = Cat({Header(1, 3), Track(TextTrack(8155, fake)), Chunk("XFIH", {1, 2, 3, 'M', 'T', 'r', 'k'}),
                              track1, Track(Cat({{0x00, 0xC1, 0x06}, kEndOfTrack}))});
    // The same sum with 8155 bytes of text: 22 + 8155 + 13 = 8190. The foreign chunk is 15 bytes
    // long and so runs from 8190 to 8204.
    ASSERT_EQ(hidden[8190], 'X');
    ExpectTracks(WriteFile("hidden.mid", hidden), {note, {{0, 0xC0, 0x05, 0, 0}}, {{0, 0xC1, 0x06, 0, 0}}});
}

// A track without its end-of-track event stops at its chunk's end, not in the next chunk.
TEST(MidiFileRead, ReadingStopsAtTheChunkEnd)
{
    // Past the end of track 0 come the letters of the next tag. Read on under running status they
    // would give a false note with delta 0x4D and data 54 72, so an overrun shows as an extra
    // event.
    const std::string path = WriteFile(
        "noeot.mid", Cat({Header(1, 2), Track({0x00, 0x90, 0x3C, 0x40}), Track(Cat({{0x00, 0xC0, 0x05}, kEndOfTrack}))}));
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f, 0), (std::vector<MidiFileEvent>{{0, 0x90, 0x3C, 0x40, 0}}));
    EXPECT_EQ(ReadAll(f, 1), (std::vector<MidiFileEvent>{{0, 0xC0, 0x05, 0, 0}}));
    EXPECT_EQ(MidiFileClose(f), 0);
}

// A file cut short inside its last track: the track ends where the file does.
TEST(MidiFileRead, TruncatedFileEndsItsTrack)
{
    Bytes data;
    // Four bytes per event make 20,000 bytes of data, which takes the track over several 8 KB
    // blocks.
    for (int i = 0; i < 5000; ++i)
        data.insert(data.end(), {0x01, 0x90, BYTE(i % 128), 0x40});
    Bytes file = Cat({Header(0, 1), Track(Cat({data, kEndOfTrack}))});
    // Events 0 to 2999 remain whole, and of event 3000 only the delta and the status are left. The
    // chunk length still claims the full 20,004 bytes, so the end of the file is what has to stop
    // the reader.
    file.resize(14 + 8 + 4 * 3000 + 2);  // half-way through event 3000
    const std::string path = WriteFile("cut.mid", file);
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    const std::vector<MidiFileEvent> events = ReadAll(f, 0, 1000);
    ASSERT_EQ(events.size(), 3000u);
    // 2999 % 128 is 55, the note number of the last whole event.
    EXPECT_EQ(events.back(), (MidiFileEvent{1, 0x90, BYTE(2999 % 128), 0x40, 0}));
    MidiFileEvent e{};
    // Asked again at the end, the reader has to keep reporting it, without an error or a repeated
    // event.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MidiFileReadEvent(f, &e), 1);
    EXPECT_EQ(MidiFileClose(f), 0);
}

TEST(MidiFileRead, TracksAreReadInPiecesAndInAnyOrder)
{
    Bytes t0, t1;
    // The delta and one data byte both hold the event's index, so an event read from the wrong
    // place in a track gives itself away.
    for (BYTE i = 0; i < 20; ++i) {
        t0.insert(t0.end(), {i, 0x90, i, 0x40});
        t1.insert(t1.end(), {i, 0xB1, 7, i});
    }
    const std::string path =
        WriteFile("pieces.mid", Cat({Header(1, 2), Track(Cat({t0, kEndOfTrack})), Track(Cat({t1, kEndOfTrack}))}));
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    MidiFileEvent buf[8];
    // Takes events 0 to 7. The read of track 1 that follows must not disturb this position, as
    // event 8 coming next from track 0 shows.
    ASSERT_EQ(MidiFileReadEvents(f, 0, buf, 8), 8);
    EXPECT_EQ(buf[7], (MidiFileEvent{7, 0x90, 7, 0x40, 0}));
    ASSERT_EQ(MidiFileReadEvents(f, 1, buf, 3), 3);
    EXPECT_EQ(buf[2], (MidiFileEvent{2, 0xB1, 7, 2, 0}));
    ASSERT_EQ(MidiFileReadEvents(f, 0, buf, 1), 1);
    EXPECT_EQ(buf[0], (MidiFileEvent{8, 0x90, 8, 0x40, 0}));
    MidiFileEvent e{};
    ASSERT_EQ(MidiFileReadEvent(f, &e), 0) << "track 0 stays current";
    // Reading single events and reading in pieces share one position per track: after event 8 from
    // the array call comes event 9 here.
    EXPECT_EQ(e, (MidiFileEvent{9, 0x90, 9, 0x40, 0}));
    // Three of the 20 events were taken above, so 17 are left.
    EXPECT_EQ(ReadAll(f, 1).size(), 17u);
    // A track number out of range gives 0 events, the same answer as a track that has ended.
    EXPECT_EQ(MidiFileReadEvents(f, 2, buf, 8), 0) << "no such track";
    EXPECT_EQ(MidiFileReadEvents(f, -1, buf, 8), 0);
    EXPECT_EQ(MidiFileClose(f), 0);
}

TEST(MidiFileRead, OpenRefusesWhatItCannotRead)
{
    const Bytes track = Track(kEndOfTrack);
    // The last entry is patched by its index after the table, so a case inserted before it would
    // shift the patch to the wrong file.
    struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"not a MIDI file", Cat({Chunk("RIFF", {0, 0, 0, 0, 0, 0}), track})},
        {"short header chunk", Cat({Chunk("MThd", {0, 0, 0, 1, 0}), track})},
        {"header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}},
        {"declared track missing", Cat({Header(1, 2), track})},
        {"track header cut short", Cat({Header(1, 1), Bytes{'M', 'T', 'r', 'k', 0, 0}})},
        {"track hidden by an overlong chunk", Cat({Header(1, 1), Chunk("XXXX", {}), track})},
    };
    // The length of the foreign chunk lies at offsets 18 to 21, right after the 14-byte header and
    // the tag, and this is its lowest byte. The track that follows is only 12 bytes, so no track
    // is left to find.
    cases[6].bytes[14 + 7] = 0x20;  // the foreign chunk claims 32 bytes, covering the track
    for (const auto& c : cases) {
        const std::string path = WriteFile("bad.mid", c.bytes);
        HMIDIFILE f = MidiFileOpen(path.c_str(), 'r', nullptr, nullptr);
        EXPECT_EQ(f, nullptr) << c.name;
        if (f)
            MidiFileClose(f);
    }
    const std::string good = WriteFile("good.mid", Cat({Header(0, 1), track}));
    WORD format = 0;
    // The format pointer is supplied, which leaves the mode letter as the only ground for refusal.
    EXPECT_EQ(MidiFileOpen(good.c_str(), 'x', &format, nullptr), nullptr) << "unknown mode";
    EXPECT_EQ(MidiFileOpen(TestPath("missing.mid").c_str(), 'r', nullptr, nullptr), nullptr);
    EXPECT_EQ(MidiFileOpen(TestFolder().c_str(), 'r', nullptr, nullptr), nullptr) << "a folder";
    EXPECT_EQ(MidiFileOpen(good.c_str(), 'w', nullptr, nullptr), nullptr) << "writing needs a format";
    EXPECT_EQ(MidiFileOpen(TestPath("no/such/folder.mid").c_str(), 'w', &format, nullptr), nullptr);

    // Opening the same file again also shows that the refused attempt to write it left its content
    // in place.
    HMIDIFILE f = MidiFileOpen(good.c_str(), 'r', nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x01, "x", 0), -1) << "no writing in read mode";
    EXPECT_EQ(MidiFileClose(f), 0);
}

// ---------------------------------------------------------------------------
// Writing.

TEST(MidiFileWrite, WritesTheExactBytes)
{
    const std::string path = TestPath("exact.mid");
    // The 9 is there to be overwritten: a file opened for writing starts with no tracks.
    WORD format = 1, tracks = 9;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'w', &format, &tracks);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tracks, 0);
    // The write call takes no length, as the type fixes it: two bytes for the sequence number and
    // the key, three for tempo, four for the time signature, five for the SMPTE offset. Each array
    // has to be as long as its type needs.
    const BYTE smpte[5] = {0x60, 1, 2, 3, 4}, timeSig[4] = {4, 2, 24, 8}, key[2] = {0xFE, 0}, seq[2] = {0, 1},
               tempo[3] = {0x07, 0xA1, 0x20}, prefix[1] = {5};
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x00, seq, 0), 0);
    // For text types the data is a terminated string. The delta 0x80 is the smallest that needs
    // two bytes, written as 81 00.
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x03, "Hi", 0x80), 0);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x7F, "seq", 0), 0);
    // The largest delta four bytes can hold, FF FF FF 7F in the file; one more is refused below.
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x51, tempo, 0x0FFFFFFF), 0);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x54, smpte, 0), 0);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x58, timeSig, 0), 0);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x59, key, 0), 0);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x20, prefix, 0), 0) << "other types carry no data";
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x51, tempo, 0x10000000), -1) << "delta beyond four bytes";
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x58, nullptr, 0), -1);
    // The fourth has status 0, which stands for a tempo change just as it does in reading, and is
    // written as a meta event.
    const MidiFileEvent events[] = {{0, 0x90, 0x3C, 0x40, 0}, {0x60, 0x90, 0x3C, 0x00, 0}, {1, 0xC0, 0x05, 0, 0},
                                    {0, 0x00, 0x07, 0xA1, 0x20}, {2, 0xC0, 0x06, 0, 0}};
    for (const MidiFileEvent& e : events)
        EXPECT_EQ(MidiFileWriteEvent(f, 1, &e), 0);
    // Refused are system exclusive, meta, a status below 0x80, and a first or second data byte
    // above 0x7F. The comparison at the end shows that none of these calls left bytes behind.
    const MidiFileEvent refused[] = {{0, 0xF0, 0xF0, 0, 0}, {0, 0xFF, 0x2F, 0, 0}, {0, 0x3C, 0x40, 0, 0},
                                     {0, 0x90, 0x80, 0x40, 0}, {0, 0x90, 0x3C, 0x80, 0}};
    for (const MidiFileEvent& e : refused)
        EXPECT_EQ(MidiFileWriteEvent(f, 1, &e), -1);
    // Closing completes the file. No end-of-track event was written above, yet both expected
    // tracks finish with one and the header counts two tracks.
    ASSERT_EQ(MidiFileClose(f), 0);

    const Bytes track0 = {0x00, 0xFF, 0x00, 0x02, 0, 1,                          // sequence number
                          0x81, 0x00, 0xFF, 0x03, 0x02, 'H', 'i',                // text, delta 0x80
                          0x00, 0xFF, 0x7F, 0x03, 's', 'e', 'q',                 // sequencer-specific
                          0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                          0x00, 0xFF, 0x54, 0x05, 0x60, 1, 2, 3, 4,
                          0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8,
                          0x00, 0xFF, 0x59, 0x02, 0xFE, 0,
                          0x00, 0xFF, 0x20, 0x00,
                          0x00, 0xFF, 0x2F, 0x00};
    // The second note leaves out its 90 because the status repeats. A meta event cancels running
    // status, so C0 is written again after the tempo even though the last channel event also had
    // it.
    const Bytes track1 = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00,             // running status
                          0x01, 0xC0, 0x05,
                          0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                          0x02, 0xC0, 0x06,                                      // status again after a meta event
                          0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(ReadFile(path), Cat({Header(1, 2, 480), Track(track0), Track(track1)}));
}

TEST(MidiFileWrite, ReadsBackWhatWasWritten)
{
    const std::string path = TestPath("roundtrip.mid");
    WORD format = 0;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'w', &format, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MidiFileWriteMeta(f, 0, 0x03, "Piano", 0), 0);
    // Covers all seven kinds of channel event and a tempo. The delta 0x3FFF is the largest that
    // fits in two bytes, and 0x1E0 also needs two.
    const std::vector<MidiFileEvent> events = {
        {0x30, 0xC0, 0x00, 0, 0}, {0, 0x00, 0x07, 0xA1, 0x20}, {0, 0x90, 0x3C, 0x64, 0},  {0x1E0, 0x80, 0x3C, 0x40, 0},
        {7, 0xD0, 0x22, 0, 0},    {0, 0xE0, 0x7F, 0x7F, 0},    {0x3FFF, 0xA0, 0x3C, 1, 0}, {0, 0xB0, 0x40, 0x7F, 0}};
    for (const MidiFileEvent& e : events)
        ASSERT_EQ(MidiFileWriteEvent(f, 0, &e), 0);
    ASSERT_EQ(MidiFileClose(f), 0);

    WORD readFormat = 9, tracks = 0;
    f = MidiFileOpen(path.c_str(), 'r', &readFormat, &tracks);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readFormat, 0);
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(ReadAll(f, 0), events);
    MidiFileEvent e{};
    // At the end of a track the array call returns 0 events, while the single-event call signals
    // the same with 1.
    EXPECT_EQ(MidiFileReadEvents(f, 0, &e, 1), 0);
    EXPECT_EQ(MidiFileClose(f), 0);
}

const Bytes kOldContent = {'o', 'l', 'd'};

// Opens a file for writing where a file with kOldContent is.
HMIDIFILE OpenOverOldFile(const std::string& path, WORD format)
{
    // WriteFile takes a bare name and puts it in the test's folder, so the path passed in must
    // come from TestPath for both to mean the same file.
    WriteFile(orbi::PathName(path), kOldContent);
    return MidiFileOpen(path.c_str(), 'w', &format, nullptr);
}

// An existing file keeps its content until the new one is complete.
TEST(MidiFileWrite, ReplacesAFileOnlyWhenComplete)
{
    const Bytes old = kOldContent;
    const std::string path = TestPath("replace.mid");
    HMIDIFILE f = OpenOverOldFile(path, 1);
    ASSERT_NE(f, nullptr);
    const MidiFileEvent e{0, 0xC0, 0x01, 0, 0};
    ASSERT_EQ(MidiFileWriteEvent(f, 0, &e), 0);
    // Looked at between the write and the close, when the new event must not be visible under the
    // target's name yet.
    EXPECT_EQ(ReadFile(path), old);
    ASSERT_EQ(MidiFileClose(f), 0);
    EXPECT_EQ(ReadFile(path), Cat({Header(1, 1, 480), Track({0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00})}));
    EXPECT_EQ(FilesIn(TestFolder()), 1) << "no file left beside it";
}

// The written file keeps the mode of the file it replaces (a new one: what the umask
// allows); a rename that fails fails the close and leaves the old file.
TEST(MidiFileWrite, TheReplacementKeepsTheModeAndAFailedRenameTheOldFile)
{
    const std::string path = TestPath("mode.mid");
    const Bytes written = Cat({Header(1, 1, 480), Track({0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00})});
    // Returns -2 when the file cannot be opened, to keep that apart from the -1 of a failed close.
    auto write = [&] {
        WORD format = 1;
        HMIDIFILE f = MidiFileOpen(path.c_str(), 'w', &format, nullptr);
        if (!f)
            return -2;
        const MidiFileEvent e{0, 0xC0, 0x01, 0, 0};
        EXPECT_EQ(MidiFileWriteEvent(f, 0, &e), 0);
        return MidiFileClose(f);
    };
    // A missing file gives 0, which none of the expected modes equals.
    auto mode = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };

    // A new file asks for 0666, and a umask of 027 leaves 0640. The mask belongs to the whole
    // process, so it is put back as soon as the file is written.
    const mode_t saved = ::umask(027);
    ASSERT_EQ(write(), 0);
    ::umask(saved);
    EXPECT_EQ(mode(), 0640u) << "a new file";
    // Both differ from the 0640 above. A umask such as 022 would strip group write from 0660, so
    // the mode has to be carried over from the old file and not just result from creating a new
    // one.
    for (const mode_t m : {0604, 0660}) {
        WriteFile("mode.mid", kOldContent);
        ASSERT_EQ(::chmod(path.c_str(), m), 0);
        ASSERT_EQ(write(), 0);
        EXPECT_EQ(ReadFile(path), written);
        EXPECT_EQ(mode(), m);
    }

    WriteFile("mode.mid", kOldContent);
    {
        // Makes the first rename fail with EIO. The inner scope ends the fault before the checks
        // that follow, and the count of 1 shows that the rename was really reached.
        orbi::testing::FaultAt fault(1, EIO, false, static_cast<int>(orbi::riff::FileOp::kRename));
        EXPECT_EQ(write(), -1);
        EXPECT_EQ(fault.failed(), 1);
    }
    EXPECT_EQ(ReadFile(path), kOldContent);
    EXPECT_EQ(FilesIn(TestFolder()), 1) << "the new file removed";
}

// A write that fails (the file-size limit here) fails the call and the close, and leaves
// the old file and no partial file behind.
TEST(MidiFileWrite, FailedWriteKeepsTheOldFile)
{
    const Bytes old = kOldContent;
    const std::string path = TestPath("full.mid");
    HMIDIFILE f = OpenOverOldFile(path, 0);
    ASSERT_NE(f, nullptr);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, which is the path under test.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards without special rights.
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = 0, written = 0;
    const MidiFileEvent e{1, 0x90, 0x3C, 0x40, 0};
    // With running status each event after the first takes three bytes, so 1000 of them need about
    // 3000, far over the 200 allowed. The failure must come before the loop reaches its bound.
    while (written < 1000 && (result = MidiFileWriteEvent(f, 0, &e)) == 0)
        ++written;
    // Closed while the limit still holds. The limit is lifted before the expectations run, since
    // it would also apply to a test log written to a file.
    const int closed = MidiFileClose(f);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, -1);
    EXPECT_LT(written, 1000);
    EXPECT_EQ(MidiFileWriteEvent(nullptr, 0, &e), -1);
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FilesIn(TestFolder()), 1);
}

// A General MIDI song of 17 tracks and 20,000 channel and tempo events, written by the
// writer with track names between them, reads back event for event.
TEST(MidiFileWrite, GeneralMidiSongReadsBackEventForEvent)
{
    // The fixed seed repeats the same song on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    constexpr int kTracks = 17, kEvents = 20000;
    std::vector<std::vector<MidiFileEvent>> expected(kTracks);
    // For each track, the deltas of markers written since its last event. The reader skips markers
    // and adds their time to the event that follows, so the expected list has to do the same.
    std::vector<DWORD> pendingDelta(kTracks, 0);

    const std::string path = TestPath("song.mid");
    WORD format = 1;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'w', &format, nullptr);
    ASSERT_NE(f, nullptr);
    int total = 0;
    for (int track = 0; track < kTracks; ++track) {
        const std::string name = track == 0 ? "Tempo map" : "Channel " + std::to_string(track);
        ASSERT_EQ(MidiFileWriteMeta(f, track, 0x03, name.c_str(), 0), 0);
        // For track 0 this wraps to 255, but the tempo track does not use it.
        const BYTE channel = static_cast<BYTE>(track - 1);
        // The other 16 tracks share 19,600 events, 1225 each with nothing left over; the check on
        // `total` after the loop catches constants that no longer divide evenly.
        const int count = track == 0 ? 400 : (kEvents - 400) / (kTracks - 1);
        for (int i = 0; i < count; ++i, ++total) {
            MidiFileEvent e{};
            // One delta in ten or so is drawn from up to 20,000, which is past 16,383 and so gives
            // some three-byte quantities.
            e.delta = static_cast<DWORD>(pick(0, 9) == 0 ? pick(0, 20000) : pick(0, 120));
            if (track == 0) {
                // Up to 900,000, which fits in the three data bytes it is split into below.
                const DWORD tempo = static_cast<DWORD>(pick(300000, 900000));
                e.status = 0;
                e.data1 = BYTE(tempo >> 16), e.data2 = BYTE(tempo >> 8), e.data3 = BYTE(tempo);
            } else if (i == 0) {
                // Each channel starts with a program change at delta 0; the assignment discards
                // the random delta drawn above.
                e = {0, BYTE(0xC0 | channel), BYTE(pick(0, 127)), 0, 0};
            } else {
                static constexpr BYTE kKinds[] = {0x90, 0x90, 0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xA0, 0xC0};
                e.status = BYTE(kKinds[pick(0, 8)] | channel);
                e.data1 = BYTE(pick(0, 127));
                const BYTE kind = e.status & 0xF0;
                // Program changes and channel pressure have a single data byte. The second must
                // stay 0, because the comparison covers it and the reader returns 0 there.
                if (kind != 0xC0 && kind != 0xD0)
                    e.data2 = BYTE(pick(0, 3) == 0 ? 0 : pick(0, 127));
            }
            if (pick(0, 99) == 0) {  // a marker between events: its delta goes to the next event
                const DWORD markerDelta = static_cast<DWORD>(pick(0, 50));
                ASSERT_EQ(MidiFileWriteMeta(f, track, 0x06, "Cue", markerDelta), 0);
                pendingDelta[track] += markerDelta;
            }
            ASSERT_EQ(MidiFileWriteEvent(f, track, &e), 0);
            MidiFileEvent read = e;
            // A marker with delta 30 before an event with delta 12 is read back as one event with
            // delta 42. The sum is cleared so that it counts once.
            read.delta += pendingDelta[track];
            pendingDelta[track] = 0;
            expected[track].push_back(read);
        }
    }
    ASSERT_EQ(total, kEvents);
    ASSERT_EQ(MidiFileClose(f), 0);

    WORD readFormat = 0, tracks = 0;
    f = MidiFileOpen(path.c_str(), 'r', &readFormat, &tracks);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readFormat, 1);
    ASSERT_EQ(tracks, kTracks);
    std::size_t read = 0;
    for (int track = kTracks - 1; track >= 0; --track) {
        // Pieces of 500 do not divide 1225, so a channel track comes as 500, 500 and 225.
        const std::vector<MidiFileEvent> events = ReadAll(f, track, 500);
        read += events.size();
        ASSERT_EQ(events.size(), expected[track].size()) << "track " << track;
        // Compared one at a time so that the first difference names its track and event, where
        // comparing the vectors would not point to it as directly.
        for (std::size_t i = 0; i < events.size(); ++i)
            ASSERT_EQ(events[i], expected[track][i]) << "track " << track << " event " << i;
    }
    EXPECT_EQ(read, static_cast<std::size_t>(kEvents));
    EXPECT_EQ(MidiFileClose(f), 0);
}

}  // namespace
