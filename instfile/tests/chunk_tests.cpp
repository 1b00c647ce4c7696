// CRC fingerprints, chunk writers and readers, the chunk log and the string helpers.
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "instfile/tests/vox_test_util.h"
#include "platform/riff/write_error.h"

namespace {

using namespace voxtest;

// The array parameter of five characters (four letters and the terminator) makes an identifier of
// another length fail to compile.
constexpr FOURCC ID(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// Bit-by-bit CRC-32, independent of the table.
std::uint32_t ReferenceCrc(const Bytes& bytes)
{
    std::uint32_t c = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        c ^= b;
        // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in only when a 1 is shifted out.
        for (int i = 0; i < 8; ++i)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// CRC of the first `count` bytes of a file holding `bytes`, taken through a real stream. `count`
// may be larger than the file, which is how the early end is tested.
DWORD StreamCrc(const Bytes& bytes, DWORD count)
{
    static DWORD table[256];
    BuildCrc32Table(table);
    std::string path = ScratchPath("crc.bin");
    WriteBytes(path, bytes);
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    EXPECT_NE(h, nullptr);
    DWORD crc = Crc32OfStream(table, h, count);
    mmioClose(h);
    return crc;
}

// Four bytes that, appended to `message`, make its CRC-32 exactly 0.
Bytes ZeroingSuffix(const Bytes& message)
{
    DWORD table[256];
    BuildCrc32Table(table);
    // ReferenceCrc returns the complemented register, so a second complement brings the register
    // back.
    std::uint32_t reg = ~ReferenceCrc(message);  // register after the message
    // Run four zero bytes backwards from the register value 0xFFFFFFFF.
    std::uint32_t v = 0xFFFFFFFF;
    // A forward step over a zero byte is r' = (r >> 8) ^ table[r & 0xFF]. The shift leaves the top
    // byte of r >> 8 empty, so the top byte of r' comes from the table entry alone. Those top
    // bytes differ between all 256 entries, so the search ends at exactly one i, which was the low
    // byte of r; undoing the xor and the shift gives the rest.
    for (int step = 0; step < 4; ++step) {
        int i = 0;
        while ((table[i] >> 24) != (v >> 24))
            ++i;
        v = ((v ^ table[i]) << 8) | static_cast<std::uint32_t>(i);
    }
    // Here four zero bytes would carry v to 0xFFFFFFFF, whose complement is 0. Feeding four bytes,
    // lowest first, equals xoring them into the register and feeding zeros, so reg ^ v is the
    // suffix that turns reg into v.
    return U32(reg ^ v);
}

TEST(Crc32, TableAndKnownVectors)
{
    // Entry 128 must be the polynomial itself: seven shifts bring 0x80 down to 1, and the eighth
    // shifts that 1 out, leaving 0 ^ 0xEDB88320. Entry 0 has no bit to shift out and stays 0.
    DWORD table[256];
    BuildCrc32Table(table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);

    EXPECT_EQ(StreamCrc(Text("abc"), 3), 0x352441C2u);
    EXPECT_EQ(StreamCrc(Text("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(StreamCrc(Text("The quick brown fox jumps over the lazy dog"), 43), 0x414FA339u);
}

TEST(Crc32, ZeroIsStoredAsOne)
{
    // A message whose true CRC is 0 is not found by chance, so one is built. The reference sum is
    // asserted first, because otherwise a result of 1 would prove nothing about the replacement of
    // 0.
    Bytes message = Text("orbi sampler");
    Bytes zeroing = Cat({message, ZeroingSuffix(message)});
    ASSERT_EQ(ReferenceCrc(zeroing), 0u);  // the fixture really sums to 0
    EXPECT_EQ(StreamCrc(zeroing, static_cast<DWORD>(zeroing.size())), 1u);
    // No bytes at all: the complement of the initial value is 0, reported as 1.
    EXPECT_EQ(StreamCrc(Text("abc"), 0), 1u);
}

TEST(Crc32, LongRangesInBlocksAndStreamsThatEndEarly)
{
    // The odd length leaves a partial last block for any even block size, and the fixed seed gives
    // the same bytes on every run. The count 0xFFFFFFF0 below would be negative as a signed 32-bit
    // number, so it also checks that the count is handled as unsigned.
    Bytes data(200003);
    std::mt19937 rng(7);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(StreamCrc(data, static_cast<DWORD>(data.size())), ReferenceCrc(data));
    // Asking for more than the stream holds gives the CRC of what was there.
    EXPECT_EQ(StreamCrc(data, 0xFFFFFFF0u), ReferenceCrc(data));
    // A range inside the stream.
    EXPECT_EQ(StreamCrc(data, 70000), ReferenceCrc(Bytes(data.begin(), data.begin() + 70000)));
}

// Runs `write` on a fresh file and returns the file's bytes.
template <typename Fn>
Bytes Written(Fn write)
{
    std::string path = ScratchPath("chunks.bin");
    // The same scratch file serves every call; MMIO_CREATE empties it, so no bytes of an earlier
    // case remain.
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(write(h));
    // The file is read only after the close, when everything the stream buffered has been written
    // out.
    EXPECT_EQ(mmioClose(h), MMSYSERR_NOERROR);
    return ReadBytes(path);
}

TEST(ChunkWriters, FixedLengthStringsAreCutOrZeroFilled)
{
    // Lengths chosen around the limits: 128 fills its field exactly and leaves no room for a
    // terminator, 70 is cut to a 64-byte field, and 2000 exceeds the 1,024 cap that applies when
    // the length is -1, meaning the text's own length.
    const std::string exact128(128, 'x');
    const std::string long70(70, 'g');
    const std::string huge(2000, 'h');
    struct Case {
        const char* what;
        const char* text;
        int length;
        Bytes body;
    };
    const Case cases[] = {
        {"text of the full length: no terminator", exact128.c_str(), 128, Text(exact128)},
        {"empty text", "", 128, Zeros(128)},
        {"empty archival location", "", 256, Zeros(256)},
        {"short text zero-filled", "abc", 8, Cat({Text("abc"), Zeros(5)})},
        {"group name cut to 64", long70.c_str(), 64, Text(long70.substr(0, 64))},
        {"own length, odd: padded chunk", "abc", -1, Text("abc")},
        {"own length is at most 1,024", huge.c_str(), -1, Text(huge.substr(0, 1024))},
        {"null text: zeros only", nullptr, 10, Zeros(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes got = Written([&](HMMIO h) { return RiffWriteStringChunk(h, ID("ICMT"), c.text, c.length); });
        EXPECT_EQ(got, Chunk("ICMT", c.body));
        // std::string cannot be built from a null pointer, so the null case runs through the
        // pointer version only. For the others both writers must give identical bytes.
        if (c.text) {
            Bytes viaString =
                Written([&](HMMIO h) { return RiffWriteInfoString(h, ID("ICMT"), std::string(c.text), c.length); });
            EXPECT_EQ(viaString, Chunk("ICMT", c.body));
        }
    }
}

TEST(ChunkWriters, InfoNameListWithAndWithoutSoftware)
{
    // The name field is 64 bytes: "Grand Piano" takes 11 and 53 zeros follow. With -1 the chunk
    // has just the 4 bytes of "Harp". The last argument decides whether the ISFT chunk is written.
    EXPECT_EQ(Written([](HMMIO h) { return WriteInfoName(h, "Grand Piano", 64, 1); }),
              List("INFO", Cat({Chunk("INAM", Cat({Text("Grand Piano"), Zeros(53)})), Chunk("ISFT", Text("Kestrel"))})));
    EXPECT_EQ(Written([](HMMIO h) { return WriteInfoName(h, "Harp", -1, 0); }),
              List("INFO", Chunk("INAM", Text("Harp"))));
    const BYTE vers[8] = {0, 0, 2, 0, 0x54, 0xE1, 0x30, 0x01};
    EXPECT_EQ(Written([&](HMMIO h) { return RiffWriteDataChunk(h, ID("vers"), vers, 8); }),
              Chunk("vers", Bytes(vers, vers + 8)));
}

TEST(ChunkWriters, FailuresShowTheirMessageAndCloseTheStream)
{
    // /dev/full opens like a normal file, but writing to it fails with ENOSPC, which gives a real
    // write failure without filling a disk.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    struct Case {
        const char* what;
        int (*write)(HMMIO);
    };
    // A failed write: the helper closes the stream and leaves the message to its caller,
    // who names the file; the reason is kept for it.
    const Case cases[] = {
        {"chunk", [](HMMIO h) { MMCKINFO ck{}; return RiffCreateChunk(h, &ck, ID("data")); }},
        {"list", [](HMMIO h) { MMCKINFO ck{}; return RiffCreateListChunk(h, &ck, ID("INFO")); }},
        {"data chunk", [](HMMIO h) { return RiffWriteDataChunk(h, ID("data"), "abcd", 4); }},
        {"info name stops at the first failure", [](HMMIO h) { return WriteInfoName(h, "x", 64, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PromptRecorder prompts;
        // The remembered reason outlives a call, so it is cleared before each case; otherwise the
        // ENOSPC of the previous case would satisfy the check below.
        orbi::riff::ClearLastWriteError();
        HMMIO h = mmioOpen("/dev/full", MMIO_WRITE);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(c.write(h), 0);  // the helper closed h; closing again would be a fault
        EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
        EXPECT_EQ(orbi::riff::LastWriteError(), ENOSPC);
    }
    {
        PromptRecorder prompts;
        // Uses the reason left by the last case of the loop, so nothing may clear it in between.
        // The message is put together from the caller's text, the file name and that reason.
        ShowWriteFailure("File write error", "/dev/full");
        EXPECT_EQ(prompts.texts, std::vector<std::string>{std::string("File write error: /dev/full: ") +
                                                          std::strerror(ENOSPC)});
    }

    // A chunk that cannot be closed: the position went back before its data.
    PromptRecorder prompts;
    HMMIO h = mmioOpen(ScratchPath("close.bin").c_str(), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    MMCKINFO ck{};
    ASSERT_EQ(RiffCreateChunk(h, &ck, ID("data")), 1);
    // The chunk's data begins at offset 8, after its identifier and size. From position 0 the
    // length to store would be 0 - 8, which is no valid size.
    mmioSeek(h, 0, SEEK_SET);
    EXPECT_EQ(RiffCloseChunk(h, &ck), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Error closing chunk"});
}

class ChunkReaders : public VoxTest {
protected:
    // Opens a file holding `chunks` and descends into its first chunk.
    HMMIO OpenAt(const Bytes& chunks, MMCKINFO& ck)
    {
        std::string path = Write("read.bin", chunks);
        HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
        EXPECT_NE(h, nullptr);
        // Tests pass the same structure in again for a second file, so the values of the first are
        // wiped before the descent.
        ck = MMCKINFO{};
        // With no parent and no search flag, the descent takes whatever chunk comes first and
        // leaves the stream at its data.
        EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMSYSERR_NOERROR);
        return h;
    }
};

TEST_F(ChunkReaders, FixedRecordsAreZeroFilledAndNeverReadPastTheChunk)
{
    MMCKINFO ck;
    // The first chunk has 5 bytes and a pad byte, so reading all 8 requested bytes would also take
    // the pad and the "ne" of the next identifier.
    HMMIO h = OpenAt(Cat({Chunk("3gix", Text("\x01\x02\x03\x04\x05")), Chunk("next", Text("XXXX"))}), ck);
    BYTE buf[8];
    // A fill that is neither zero nor chunk data shows that the last three bytes were really
    // zeroed and not just left as they were.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(RiffReadChunkData(h, buf, sizeof buf, ck.cksize), 5u);
    EXPECT_EQ(Bytes(buf, buf + 8), Cat({Text("\x01\x02\x03\x04\x05"), Zeros(3)}));
    // The read moved the stream, so it goes back to the data start. This time the buffer size, 3,
    // is the smaller limit, not the chunk's 5 bytes.
    mmioSeek(h, ck.dwDataOffset, SEEK_SET);
    EXPECT_EQ(RiffReadChunkData(h, buf, 3, ck.cksize), 3u);
    EXPECT_EQ(Bytes(buf, buf + 3), Text("\x01\x02\x03"));
    mmioClose(h);
}

TEST_F(ChunkReaders, TextStopsAtTheChunkEndAndTheFirstZero)
{
    struct Case {
        const char* what;
        Bytes chunks;
        int count;
        std::string text;
    };
    // Three limits compete, and the smallest wins: the count, the chunk size and 1,024 bytes. The
    // first zero then ends the text, even when more bytes of the chunk follow it.
    const Case cases[] = {
        {"shorter chunk: the next chunk's bytes stay out", Cat({Chunk("INAM", Text("ab")), Chunk("ISFT", Text("XYZW"))}),
         64, "ab"},
        {"count shorter than the text", Chunk("INAM", Text("abcdef")), 3, "abc"},
        {"text ends at its first zero", Chunk("INAM", Text(std::string("ab\0cd", 5))), 64, "ab"},
        {"at most 1,024 bytes", Chunk("ICMT", Text(std::string(1500, 'c'))), 2000, std::string(1024, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MMCKINFO ck;
        HMMIO h = OpenAt(c.chunks, ck);
        // One byte more than the count, for the terminator that follows a text of full length. The
        // '#' fill means a missing terminator would show up as extra characters.
        std::vector<char> buf(static_cast<std::size_t>(c.count) + 1, '#');
        RiffReadTextChunk(h, buf.data(), c.count, ck.cksize);
        EXPECT_EQ(std::string(buf.data()), c.text);
        // Back to the start of the data, so the std::string reader is checked on the same bytes.
        mmioSeek(h, ck.dwDataOffset, SEEK_SET);
        std::string s;
        RiffReadStringChunk(h, s, c.count, ck.cksize);
        EXPECT_EQ(s, c.text);
        mmioClose(h);
    }
}

TEST_F(ChunkReaders, InfoNameReadsAtMost64BytesIntoTheCapacity)
{
    const std::string longName(100, 'n');
    MMCKINFO list;
    HMMIO h = OpenAt(List("INFO", Cat({Chunk("ICMT", Text("comment")), Chunk("INAM", Text(longName))})), list);
    char buf[80];
    // The buffer of 80 could hold more, so the limit of 64 bytes decides here. INAM is the second
    // chunk, so the comment before it has to be passed over.
    EXPECT_EQ(RiffReadInfoName(h, buf, sizeof buf, &list), 1);
    EXPECT_EQ(std::string(buf), longName.substr(0, 64));
    // The capacity includes the terminator: 10 leaves room for 9 characters. The name is found
    // again although the previous call has already read past it.
    EXPECT_EQ(RiffReadInfoName(h, buf, 10, &list), 1);
    EXPECT_EQ(std::string(buf), longName.substr(0, 9));
    // A marker to show that a capacity of 0 leaves the buffer untouched, since there is not even
    // room for a terminator.
    buf[0] = 'k';
    EXPECT_EQ(RiffReadInfoName(h, buf, 0, &list), 0);
    EXPECT_EQ(buf[0], 'k');
    mmioClose(h);

    h = OpenAt(List("INFO", Chunk("ICMT", Text("no name here"))), list);
    // Without an INAM chunk the result is 0, but the buffer is still set to the empty text, so the
    // name from the earlier calls does not linger.
    EXPECT_EQ(RiffReadInfoName(h, buf, sizeof buf, &list), 0);
    EXPECT_STREQ(buf, "");
    mmioClose(h);
}

// The log state is static in CVoxFile, so this fixture sets it before each test and resets it
// afterwards; otherwise an open log or an indent would carry over into later tests. An unnamed
// temporary file serves as the log, which Logged reads back.
class ChunkLog : public VoxTest {
protected:
    void SetUp() override
    {
        VoxTest::SetUp();
        CVoxFile::m_pLogFile = std::tmpfile();
        CVoxFile::m_nLogIndent = 0;
    }
    void TearDown() override
    {
        CVoxFile::CloseChunkLog();
        CVoxFile::m_bLogRequested = 0;
        CVoxFile::m_nLogIndent = 0;
        VoxTest::TearDown();
    }
    static std::string Logged()
    {
        std::FILE* f = CVoxFile::m_pLogFile;
        // C streams need a flush or a reposition between writing and reading. The rewind also
        // makes each call return the log from its first line.
        std::fflush(f);
        std::rewind(f);
        std::string out;
        for (int c; (c = std::fgetc(f)) != EOF;)
            out += static_cast<char>(c);
        return out;
    }
};

// A line starts 8 bytes before the data offset, at the chunk's header, and ends with data offset
// plus size. Offsets are in hex and sizes in decimal: the LIST has data at 20, so it starts at
// 0000000c and ends at 20 + 3340 = 3360, or 00000d20.
TEST_F(ChunkLog, LinesHaveOffsetsIndentIdSizeAndEnd)
{
    const std::string pad4 = "    ";
    auto spaces = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += pad4;
        return s;
    };
    MMCKINFO riff{FOURCC_RIFF, 3340, ID("DLS "), 8, 0};
    MMCKINFO list{FOURCC_LIST, 3340, ID("INFO"), 20, 0};
    MMCKINFO fmt{ID("fmt "), 16, 0, 0x1234, 0};
    CVoxFile::m_nLogIndent = 0;
    CVoxFile::LogChunk(&riff);
    CVoxFile::m_nLogIndent = 3;
    CVoxFile::LogChunk(&list);
    CVoxFile::m_nLogIndent = 12;
    CVoxFile::LogChunk(&fmt);
    // Indentation stops at 12 levels, so level 14 gives the same line as level 12. For the RIFF
    // and LIST lines the gap before the end offset is 12 minus the level, which keeps that column
    // aligned.
    CVoxFile::m_nLogIndent = 14;
    CVoxFile::LogChunk(&fmt);
    const std::string expected = "00000000:  'RIFF' 00003340. 'DLS '" + spaces(12) + "00000d14\n" +
                                 "0000000c:  " + spaces(3) + "'LIST' 00003340. 'INFO'" + spaces(9) + "00000d20\n" +
                                 "0000122c:  " + spaces(12) + "'fmt ' 00000016." + "00001244\n" +
                                 "0000122c:  " + spaces(12) + "'fmt ' 00000016." + "00001244\n";
    EXPECT_EQ(Logged(), expected);
}

TEST_F(ChunkLog, ReadersLogEachSubChunkOneLevelDeeper)
{
    CVoxFile::m_bLogRequested = 1;
    // The offsets expected below follow from these sizes: the LIST header takes 12 bytes, so "fmt
    // " starts at 0x0c; its 8 + 16 bytes put "data" at 0x24, and another 8 + 4 put "3gix" at 0x30.
    Bytes wave = List("wave", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 16)), Chunk("data", Zeros(4)),
                                   Chunk("3gix", U32(0))}));
    std::string path = Write("logged.bin", wave);
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    MMCKINFO list{};
    ASSERT_EQ(mmioDescend(h, &list, nullptr, 0), MMSYSERR_NOERROR);
    CVoxWave w;
    EXPECT_EQ(w.LoadRiff(h, &list, 1), 1);
    mmioClose(h);
    // The reader must undo its own indent, or the chunks logged after this wave would be shifted.
    EXPECT_EQ(CVoxFile::m_nLogIndent, 0);
    const std::string indent = "    ";
    std::string log = Logged();
    EXPECT_NE(log.find("0000000c:  " + indent + "'fmt ' 00000016."), std::string::npos) << log;
    EXPECT_NE(log.find("00000024:  " + indent + "'data' 00000004."), std::string::npos) << log;
    EXPECT_NE(log.find("00000030:  " + indent + "'3gix' 00000004."), std::string::npos) << log;
}

TEST_F(ChunkLog, LogFileSitsBesideTheFileWithOnlyItsExtensionReplaced)
{
    // Closes the temporary file from SetUp first, because OpenChunkLog is about to set the log
    // file itself.
    CVoxFile::CloseChunkLog();
    // The folder name has a dot of its own. Looking for the last dot in the whole path would cut
    // "v1.2 banks/noextension" inside the folder name.
    const std::string dotted = ScratchPath("v1.2 banks");
    std::filesystem::create_directories(dotted);
    struct Case {
        std::string file;
        std::string log;
    };
    const Case cases[] = {
        {dotted + "/strings.orb", dotted + "/strings.log"},
        {dotted + "/noextension", dotted + "/noextension.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CVoxFile::m_bLogRequested = 1;
        // A leftover indent, to prove that opening a log starts again at level 0.
        CVoxFile::m_nLogIndent = 5;
        EXPECT_EQ(CVoxFile::OpenChunkLog(c.file.c_str()), 1);
        EXPECT_EQ(CVoxFile::m_nLogIndent, 0);
        ASSERT_NE(CVoxFile::m_pLogFile, nullptr);
        CVoxFile::CloseChunkLog();
        EXPECT_TRUE(std::filesystem::exists(c.log));
    }

    // A log that cannot be opened, or that would replace the file itself.
    for (const std::string& file : {ScratchPath("missing/folder/a.orb"), ScratchPath("keep.log")}) {
        SCOPED_TRACE(file);
        // The log name for "keep.log" is the file itself, and opening it for writing would empty
        // it. Its content is written anew for each pass and compared at the end.
        WriteBytes(ScratchPath("keep.log"), Text("precious"));
        PromptRecorder prompts;
        // Set again for each file, because a failed open withdraws the request, as checked below.
        CVoxFile::m_bLogRequested = 1;
        EXPECT_EQ(CVoxFile::OpenChunkLog(file.c_str()), 0);
        EXPECT_EQ(prompts.texts, std::vector<std::string>{"The log file could not be opened."});
        EXPECT_EQ(CVoxFile::m_bLogRequested, 0);
        EXPECT_EQ(ReadBytes(ScratchPath("keep.log")), Text("precious"));
    }
}

TEST(StringHelpers, NameComparisonAndLowerCase)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // The result is the difference of the first bytes that differ, so "B" against "a" gives 66 -
    // 97 = -31 and case matters. When one text is the start of the other, it is the difference in
    // length: "abcde" against "ab" gives 5 - 2 = 3.
    const Case cases[] = {
        {"abc", "abc", 0},   {"abc", "abd", -1}, {"abd", "abc", 1},  {"ab", "abc", -1},
        {"abcde", "ab", 3},  {"", "", 0},        {"B", "a", 'B' - 'a'},
        {"a\x80", "a\x01", -128 - 1},  // bytes compare as signed values
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareNameStrings(c.a, c.b), c.result) << c.a << " vs " << c.b;

    // An array and not a pointer to a literal, because the text is changed in place.
    char text[] = "Grand PIANO 2";
    LowerCaseString(text);
    EXPECT_STREQ(text, "grand piano 2");
}

TEST(StringHelpers, MessageBoxesGoThroughThePromptService)
{
    std::vector<orbi::PromptRequest> seen;
    // The handler answers IDCANCEL even to the box that has only an OK button, so the results show
    // that its answer is passed through unchanged.
    auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        seen.push_back(r);
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBoxNoOwner("text", nullptr, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxNoOwnerString(std::string("other"), "Caption"), IDCANCEL);
    // Put back before the ASSERT, which may leave the test early; the handler refers to the local
    // `seen` and must not outlive it.
    orbi::SetPromptHandler(previous);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "text");
    // A null caption is shown as "Error", and a call without a style gets MB_OK.
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].style, MB_OKCANCEL);
    EXPECT_EQ(seen[1].caption, "Caption");
    EXPECT_EQ(seen[1].style, MB_OK);
}

}  // namespace
