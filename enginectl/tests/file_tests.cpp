// Instrument file information and upgrade, and the INFO texts of wave files, on files built
// byte by byte or written by the instrument file library: what is read, the bytes an upgrade
// and a text change leave, and the files they refuse to touch.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "enginectl/kx_wave.h"
#include "platform/base/base.h"
#include "platform/ipc/ipc.h"
#include "instfile/voxfile.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing;
using orbi::riff::GetU32;
using orbi::riff::PutU32;

// Reads four bytes from the given offset with no bounds check, so a caller has to know that at + 4
// lies within the buffer.
std::uint32_t Word(const Bytes& b, std::size_t at) { return GetU32(b.data() + at); }

// The top-level chunks of a RIFF form: {id, data offset, size}.
struct Top {
    // For a nested list the id is just "LIST": TopChunks does not look at the list type or at the
    // chunks inside.
    std::string id;
    // Offset of the chunk's data. The 8-byte header stands just before it, so tests use at - 8 to
    // reach the id.
    std::size_t at;
    std::uint32_t size;
};
// Walks the form by its own size fields and copies out ids and offsets. The result therefore stays
// usable while the caller edits the buffer, as long as no chunk size changes.
std::vector<Top> TopChunks(const Bytes& b)
{
    std::vector<Top> out;
    // The walk starts at 12, past "RIFF", the form size and the form type. The condition only
    // guarantees a whole chunk header; a size that runs past the end of the buffer is still
    // recorded and then ends the loop.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = Word(b, at + 4);
        out.push_back({std::string(reinterpret_cast<const char*>(&b[at]), 4), at + 8, size});
        // Chunk data is padded to an even length and the pad byte is not counted in the size. A
        // chunk of 5 bytes moves the walk on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

// Sixteen consecutive byte values from the seed, so 0x10 gives 0x10 to 0x1F. The seeds used here
// lie at least 0x10 apart, so no two of these GUIDs share a byte value and a mix-up shows in any
// comparison.
Bytes Guid(std::uint8_t seed)
{
    Bytes g(16);
    for (int i = 0; i < 16; ++i)
        g[i] = static_cast<std::uint8_t>(seed + i);
    return g;
}

// The second and third words of "insh" are what GetInstrumentBank and GetInstrumentPatch are
// expected to return. The name is stored with one terminating zero, which counts towards the chunk
// size.
Bytes Instrument(const std::string& name, std::uint32_t bank, std::uint32_t program, std::uint8_t guid)
{
    return List("ins ", Cat({Chunk("insh", Cat({U32(1), U32(bank), U32(program)})), Chunk("dlid", Guid(guid)),
                             List("INFO", Chunk("INAM", Cat({Text(name), Zeros(1)})))}));
}

// An Orb file of three instruments over `waves` pool waves (the pool itself left out).
Bytes OrbBytes(std::uint32_t versionMS, std::uint32_t waves, bool withVersion = true)
{
    // The 3 in "colh" matches the three instruments listed below, so change both together. The
    // second word of "ptbl" is the wave count, which also decides how long an upgrade's bitmaps
    // are.
    Bytes body = Cat({Chunk("colh", U32(3)), Chunk("dlid", Guid(0x40)),
                      Chunk("ptbl", Cat({U32(8), U32(waves)}))});
    if (withVersion)
        body = Cat({Chunk("vers", Cat({U32(versionMS), U32(0)})), body});
    // The order matters to the tests: "vers", when present, is the first chunk, and the INFO list
    // is the last, so whatever an upgrade appends starts exactly at the old end of the file. The
    // two texts take 10 and 4 bytes with their terminators, and the in-place test counts on those
    // sizes.
    return Riff("DLS ", Cat({body,
                             List("lins", Cat({Instrument("Piano", 0, 1, 0x10), Instrument("Strings", 2, 48, 0x20),
                                               Instrument("Kit", 0x80000001, 0, 0x30)})),
                             List("INFO", Cat({Chunk("INAM", Cat({Text("Bank name"), Zeros(1)})),
                                               Chunk("ICOP", Cat({Text("(c)"), Zeros(1)}))}))}));
}

// A requirements source that fills every field from the scope and the index, and a bitmap
// with one bit per instrument.
WORD Synthetic(const std::string&, tagFileInfo& r, std::uint8_t* bitmap, std::uint32_t bytes, DWORD scope)
{
    // Gives each field of each record its own value. Scope 2 with instrument 1 gives 2010, so the
    // fields run from 2011 to 2018; the step of 10 per instrument leaves room for the eight
    // offsets, and a swapped field or record is noticed.
    const std::uint32_t base = scope * 1000 + r.instrumentIndex * 10;
    r.streamsNeeded = base + 1;
    r.wavesUsed = base + 2;
    r.instruments = base + 3;
    r.regions = base + 4;
    r.cells = base + 5;
    r.loops = base + 6;
    r.streamBufferBytes = base + 7;
    r.engineMemoryBytes = base + 8;
    // Fixed, whatever the file says. When a later test raises the "ptbl" count to 40 this stays 20
    // and the records still grow, so the record length follows the file and not this field.
    r.poolEntries = 20;
    r.bitmapRef = 0xDEAD;  // must not reach the file
    // Clears the whole buffer before one bit is set, so bytes must be at least 1. Masking the
    // index with 7 keeps that bit in the first byte.
    std::memset(bitmap, 0, bytes);
    bitmap[0] = static_cast<std::uint8_t>(1u << (r.instrumentIndex & 7));
    // Zero means the requirements were computed. Any other value, like the 0x107 of the failing
    // source below, is expected to make the upgrade give up.
    return 0;
}

// Takes messages until Receive reports none, in the order they were received, so call it after the
// upgrade has returned.
std::vector<MSG> Drain(ipc::WindowEndpoint& window)
{
    std::vector<MSG> out;
    MSG m;
    while (window.Receive(&m))
        out.push_back(m);
    return out;
}

// Replaces the prompt handler for each test, so a message to the user is answered with IDOK and
// its text kept in prompts, where a test can see whether one was shown.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPromptHandler([this](const PromptRequest& r) {
            prompts.emplace_back(r.text);
            return IDOK;
        });
    }
    // The handler captures this fixture, so it has to be removed before the fixture is destroyed;
    // a later prompt would otherwise write into a dead object.
    void TearDown() override { SetPromptHandler({}); }
    std::vector<std::string> prompts;
};

TEST_F(FileTest, FactsOfAnOrbFile)
{
    const std::string path = ScratchPath("facts.orb");
    WriteBytes(path, OrbBytes(0x10000, 20));
    CKXFile file(path.c_str());
    EXPECT_TRUE(file.IsValid());
    // The major version is in the high word and the minor in the low word: 0x10000 is 1.0, 0x20001
    // is 2.1.
    EXPECT_EQ(file.GetVersionMS(), 0x10000u);
    EXPECT_TRUE(file.DoesFileNeedUpgrade());
    EXPECT_EQ(file.HowManyInstruments(), 3);
    EXPECT_EQ(file.GetSampleCount(), 20u);
    std::string text;
    ASSERT_TRUE(file.GetInstrumentName(1, text));
    EXPECT_EQ(text, "Strings");
    EXPECT_EQ(file.GetInstrumentBank(1), 2u);
    EXPECT_EQ(file.GetInstrumentPatch(1), 48u);
    // The top bit of the bank comes back with the rest of the value and is not masked off.
    EXPECT_EQ(file.GetInstrumentBank(2), 0x80000001u);
    EXPECT_EQ(file.GetInstrumentBank(3), 0xFFFFFFFFu);  // no fourth instrument
    GUID guid;
    ASSERT_TRUE(file.GetInstrumentGUID(2, guid));
    // Compares the 16 bytes as they lie in the file, so the GUID must be read without reordering
    // any of its fields.
    EXPECT_EQ(std::memcmp(&guid, Guid(0x30).data(), 16), 0);
    ASSERT_TRUE(file.GetFileGUID(guid));
    EXPECT_EQ(std::memcmp(&guid, Guid(0x40).data(), 16), 0);
    ASSERT_TRUE(file.GetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), text));
    EXPECT_EQ(text, "Bank name");
    EXPECT_FALSE(file.GetFileInfo(mmioFOURCC('I', 'C', 'M', 'T'), text));

    // Constructing on a path with no file does not fail by itself. The object reports itself
    // invalid, the queries give zero, and even a forced upgrade returns 0.
    CKXFile missing(ScratchPath("none.orb").c_str());
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.HowManyInstruments(), 0);
    EXPECT_EQ(missing.GetVersionMS(), 0u);
    EXPECT_EQ(missing.UpgradeFile(1, 0, Synthetic), 0);
}

TEST_F(FileTest, GuidsAndTextsChangeInPlaceAndATextKeepsItsTerminator)
{
    const std::string path = ScratchPath("edit.orb");
    WriteBytes(path, OrbBytes(0x20000, 4));
    // Kept for the byte-by-byte comparison below, which is what shows that the setters edit in
    // place.
    const Bytes before = ReadBytes(path);
    CKXFile file(path.c_str());
    GUID guid;
    std::memcpy(&guid, Guid(0x70).data(), 16);
    ASSERT_TRUE(file.SetInstrumentGUID(1, guid));
    ASSERT_TRUE(file.SetFileGUID(guid));
    // "Bank name" holds 10 bytes: a longer text keeps 9 characters and the terminator.
    ASSERT_TRUE(file.SetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), "A much longer name", 18));
    std::string text;
    ASSERT_TRUE(file.GetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), text));
    EXPECT_EQ(text, "A much lo");
    // Two characters go into the 4 bytes that held "(c)" and its terminator. The rest is filled
    // with zeros and the chunk keeps its size.
    ASSERT_TRUE(file.SetFileInfo(mmioFOURCC('I', 'C', 'O', 'P'), "xy", 2));
    EXPECT_FALSE(file.SetFileInfo(mmioFOURCC('I', 'C', 'M', 'T'), "new", 3));  // no such text: never added

    const Bytes after = ReadBytes(path);
    ASSERT_EQ(after.size(), before.size());
    GUID read;
    ASSERT_TRUE(file.GetInstrumentGUID(1, read));
    EXPECT_EQ(std::memcmp(&read, &guid, 16), 0);
    // The neighbouring instrument must keep its GUID, which would catch a write at the wrong
    // instrument's offset.
    ASSERT_TRUE(file.GetInstrumentGUID(0, read));
    EXPECT_EQ(std::memcmp(&read, Guid(0x10).data(), 16), 0);
    // Nothing but the two GUIDs and the two texts changed.
    std::size_t changed = 0;
    // Indexing before with after's length is valid only because the sizes were asserted equal
    // above.
    for (std::size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    // An upper limit and not an exact count, since a byte that happens to get its old value is not
    // counted: the name's terminator, for one, is zero before and after.
    EXPECT_LE(changed, 16u + 16u + 10u + 4u);
    const std::string bytes(after.begin(), after.end());
    // The explicit length keeps the zero in the search string; built from the literal alone, the
    // string would stop before it and the terminator would go unchecked.
    EXPECT_NE(bytes.find(std::string("A much lo\0", 10)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("xy\0\0", 4)), std::string::npos);
}

TEST_F(FileTest, AnUpgradeAppendsOneRecordPerScopeAndReportsItsProgress)
{
    const std::string path = ScratchPath("old.orb");
    const Bytes old = OrbBytes(0x10000, 20);
    WriteBytes(path, old);
    auto window = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(window);
    CKXFile file(path.c_str());
    // The first argument is the force flag. It can be 0 here because version 1.0 is old enough to
    // be upgraded without it.
    ASSERT_EQ(file.UpgradeFile(0, window->id(), Synthetic), 1);
    EXPECT_EQ(file.GetVersionMS(), kOrbVersion2);

    const Bytes b = ReadBytes(path);
    // The form size leaves out the 8 bytes of "RIFF" and the size field itself, so it has to grow
    // with every appended chunk.
    EXPECT_EQ(Word(b, 4), b.size() - 8);
    const std::vector<Top> top = TopChunks(b);
    // Must stop the test on failure: with fewer than two chunks the unsigned top.size() - 2 below
    // would wrap round.
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top.back().id, "3crc");  // the fingerprints follow (of no waves here)
    ASSERT_EQ(top[top.size() - 2].id, "einf");
    const Top einf = top[top.size() - 2];
    EXPECT_EQ(einf.at - 8, old.size());  // appended after the form's last chunk
    ASSERT_EQ(einf.size, 4u * 51u);      // 4 records of 48 + 20 / 8 + 1 bytes
    for (std::uint32_t r = 0; r < 4; ++r) {
        const std::size_t at = einf.at + r * 51;
        // Record 0 has scope 1 and index 0; records 1 to 3 have scope 2 and indexes 0 to 2. Record
        // 2 therefore starts 102 bytes in, with index 1 and base 2010.
        const std::uint32_t scope = r == 0 ? 1 : 2, index = r == 0 ? 0 : r - 1;
        const std::uint32_t base = scope * 1000 + index * 10;
        // Each record opens with its own length. Records are packed back to back at 51 bytes, with
        // no padding between them.
        EXPECT_EQ(Word(b, at), 51u);
        // Words 1 to 8 hold the fields in the order Synthetic assigns them, so word f must be base
        // + f.
        for (std::uint32_t f = 1; f <= 8; ++f)
            EXPECT_EQ(Word(b, at + 4 * f), base + f) << "record " << r << " field " << f;
        EXPECT_EQ(Word(b, at + 36), index);
        EXPECT_EQ(Word(b, at + 40), 20u);
        EXPECT_EQ(Word(b, at + 44), 0u);  // the in-memory bitmap reference is not stored
        EXPECT_EQ(b[at + 48], 1u << (index & 7));
    }
    EXPECT_EQ(Word(b, top[0].at), kOrbVersion2);  // "vers" comes first

    const std::vector<MSG> messages = Drain(*window);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().message, WM_UPGRADE_SETRANGE);
    // The range is packed as two words, 0 in the low one and 8 in the high one, and the last
    // position reported below is that same 8.
    EXPECT_EQ(messages.front().lParam, 8 << 16);
    std::vector<LPARAM> positions;
    for (const MSG& m : messages)
        if (m.message == WM_UPGRADE_SETPOS)
            positions.push_back(m.lParam);
    EXPECT_EQ(positions, (std::vector<LPARAM>{0, 1, 4, 5, 6, 7, 8}));

    // At 2.0 without force: nothing written.
    EXPECT_EQ(file.UpgradeFile(0, 0, Synthetic), 1);
    // The return value of 1 covers both "upgraded" and "already current", so only this comparison
    // shows that the second call left the file alone.
    EXPECT_EQ(ReadBytes(path), b);
}

TEST_F(FileTest, FilesAnUpgradeRefusesStayAsTheyWere)
{
    // A refused file, the source used for it, and whether the refusal is expected to show a
    // prompt.
    struct Case {
        const char* name;
        Bytes bytes;
        KxRequirementsSource source;
        bool prompts;
    };
    // Fails without filling in any of its outputs.
    const KxRequirementsSource failing = [](const std::string&, tagFileInfo&, std::uint8_t*, std::uint32_t, DWORD) {
        return WORD{0x107};
    };
    const Case cases[] = {
        {"newer (2.1)", OrbBytes(0x20001, 20), Synthetic, false},
        {"no version", OrbBytes(0, 20, false), Synthetic, true},
        {"requirements not computed", OrbBytes(0x10000, 20), failing, true},
        // Without a message server nothing computes the requirements.
        {"link library outside the server", OrbBytes(0x10000, 20), KxLinkLoadingRequirements, true},
        {"not an Orb file", Riff("WAVE", Chunk("vers", Cat({U32(0x10000), U32(0)}))), Synthetic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list spans the whole test, so it is emptied to judge each case by its own
        // prompts.
        prompts.clear();
        const std::string path = ScratchPath("refused.orb");
        WriteBytes(path, c.bytes);
        CKXFile file(path.c_str());
        // The force flag is set, so these refusals hold even for a forced upgrade.
        EXPECT_EQ(file.UpgradeFile(1, 0, c.source), 0);
        EXPECT_EQ(ReadBytes(path), c.bytes);
        EXPECT_EQ(!prompts.empty(), c.prompts);
    }
}

TEST_F(FileTest, ALibraryFileUpgradedAgainKeepsItsSize)
{
    // A file written by the instrument file library, made to look like version 1.0: no
    // loading requirements, no fingerprints.
    const std::string path = ScratchPath("library.orb");
    ASSERT_TRUE(WriteOrbFile(BasicOrbPlan(3, 1, 20), path));
    Bytes b = ReadBytes(path);
    // The chunk list is computed once, before the loop body edits the buffer. Only ids and data
    // are overwritten and never a size, so the offsets stay right.
    for (const Top& t : TopChunks(b)) {
        if (t.id == "vers")
            PutU32(&b[t.at], 0x10000);
        // Only the id is replaced; the size and data stay, so a reader steps over the chunk as
        // filler and the form keeps its length.
        if (t.id == "einf" || t.id == "3crc")
            std::memcpy(&b[t.at - 8], "JUNK", 4);
    }
    WriteBytes(path, b);
    {
        // Each CKXFile here lives only in its own block, so the next upgrade starts from what is
        // on disk and not from values held by an earlier object.
        CKXFile file(path.c_str());
        ASSERT_EQ(file.UpgradeFile(0, 0, Synthetic), 1);
    }
    const Bytes upgraded = ReadBytes(path);
    std::vector<std::string> ids;
    for (const Top& t : TopChunks(upgraded))
        ids.push_back(t.id);
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], "einf");
    EXPECT_EQ(ids.back(), "3crc");  // the fingerprints, computed from the waves
    CVoxFile check;
    // The instrument file library itself must still accept the file after the upgrade.
    EXPECT_TRUE(check.Load(path.c_str(), nullptr, nullptr));

    {
        CKXFile file(path.c_str());
        // Force is needed now, because the file is already at 2.0 and would otherwise be left as
        // it is. Records of an unchanged size must not make it longer.
        ASSERT_EQ(file.UpgradeFile(1, 0, Synthetic), 1);
    }
    EXPECT_EQ(ReadBytes(path).size(), upgraded.size());

    // Requirements of another size: the old chunk becomes filler and the new one is appended.
    const KxRequirementsSource wider = [](const std::string& p, tagFileInfo& r, std::uint8_t* bitmap, std::uint32_t n,
                                          DWORD scope) { return Synthetic(p, r, bitmap, n, scope); };
    // The new size comes from this edit of the wave count, since wider only passes its arguments
    // on to Synthetic. Each record becomes 48 + 40 / 8 + 1 = 54 bytes instead of 51.
    Bytes grown = ReadBytes(path);
    for (const Top& t : TopChunks(grown))
        if (t.id == "ptbl")
            PutU32(&grown[t.at + 4], 40);  // 40 pool waves: 6 bitmap bytes
    WriteBytes(path, grown);
    {
        CKXFile file(path.c_str());
        ASSERT_EQ(file.UpgradeFile(1, 0, wider), 1);
    }
    const Bytes last = ReadBytes(path);
    const std::vector<Top> top = TopChunks(last);
    EXPECT_EQ(Word(last, 4), last.size() - 8);
    // The new chunk no longer fits in the old place, so this time it ends up last, where "3crc"
    // stood after the earlier upgrades.
    EXPECT_EQ(top.back().id, "einf");
    EXPECT_EQ(top.back().size, 4u * 54u);
    // Guards against the old chunk keeping its id next to the new one.
    std::size_t einfs = 0;
    for (const Top& t : top)
        einfs += t.id == "einf";
    EXPECT_EQ(einfs, 1u);
}

// --- Wave files ------------------------------------------------------------------------------------

Bytes WaveBytes(std::uint16_t bits, std::uint32_t rate, const Bytes& lists)
{
    // Mono PCM with the derived fields worked out from rate and bits: 44100 Hz at 16 bits gives
    // 88200 bytes a second and 2 bytes a frame.
    const Bytes fmt = Cat({U16(1), U16(1), U32(rate), U32(rate * bits / 8), U16(bits / 8), U16(bits), U16(0)});
    // "data" is the second chunk and the lists follow it, an order the text test checks after each
    // edit. An empty lists argument gives a file with no texts.
    return Riff("WAVE", Cat({Chunk("fmt ", fmt), Chunk("data", Zeros(64)), lists}));
}

TEST_F(FileTest, WaveTextsReplaceGrowAndAreAdded)
{
    const std::string path = ScratchPath("texts.wav");
    const FOURCC inam = mmioFOURCC('I', 'N', 'A', 'M'), icmt = mmioFOURCC('I', 'C', 'M', 'T');
    // Run after an edit: the form size must match the file, the text list must be last, and the
    // audio chunk must be where it was with its 64 bytes. Returns the bytes for further checks.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const Bytes b = ReadBytes(path);
        EXPECT_EQ(Word(b, 4), b.size() - 8);
        const std::vector<Top> top = TopChunks(b);
        EXPECT_EQ(top.back().id, "LIST");
        EXPECT_TRUE(top.size() > 1 && top[1].id == "data" && top[1].size == 64u);
        return b;
    };
    // A 3-character name over a 9-character one keeps the sub-chunk at 10 bytes.
    WriteBytes(path, WaveBytes(16, 44100, List("INFO", Chunk("INAM", Cat({Text("Ninechars"), Zeros(1)})))));
    const std::size_t size = ReadBytes(path).size();
    {
        CKXWaveFile wave(path.c_str());
        // The length counts characters without the terminator, which is added when the text is
        // stored.
        ASSERT_EQ(wave.SetFileInfo(inam, "abc", 3), 1);
        std::string text;
        ASSERT_TRUE(wave.GetFileInfo(inam, text));
        EXPECT_EQ(text, "abc");
    }
    Bytes b = check("shorter");
    EXPECT_EQ(b.size(), size);
    const std::string all(b.begin(), b.end());
    // The 18 bytes are the id, the size 10, three characters and seven zeros, so nothing of the
    // longer old name may remain behind the new one.
    EXPECT_NE(all.find(std::string("INAM\x0A\0\0\0abc\0\0\0\0\0\0\0", 18)), std::string::npos);
    {
        CKXWaveFile wave(path.c_str());
        ASSERT_EQ(wave.SetFileInfo(inam, "A longer name", 13), 1);  // 14 bytes
        ASSERT_EQ(wave.SetFileInfo(icmt, "note", 4), 1);           // added to the list: 6 bytes
        std::string text;
        ASSERT_TRUE(wave.GetFileInfo(inam, text));
        EXPECT_EQ(text, "A longer name");
        ASSERT_TRUE(wave.GetFileInfo(icmt, text));
        EXPECT_EQ(text, "note");
    }
    b = check("longer and added");
    // The name grows from 10 to 14 bytes, which is 4. The note adds an 8-byte header and its 5
    // bytes with terminator, padded to 6.
    EXPECT_EQ(b.size(), size + 4 + 8 + 6);

    // No INFO list: one is added at the end.
    WriteBytes(path, WaveBytes(16, 44100, {}));
    const std::size_t plain = ReadBytes(path).size();
    {
        CKXWaveFile wave(path.c_str());
        std::string text;
        EXPECT_FALSE(wave.GetFileInfo(inam, text));
        ASSERT_EQ(wave.SetFileInfo(inam, "x", 1), 1);
        ASSERT_TRUE(wave.GetFileInfo(inam, text));
        EXPECT_EQ(text, "x");
    }
    b = check("added list");
    // A new list costs 12 bytes of list header, 8 of sub-chunk header and 2 for "x" with its
    // terminator, 22 in all.
    EXPECT_EQ(b.size(), plain + 2 + 20);

    // A "CRVE" list is read before "INFO".
    WriteBytes(path, WaveBytes(16, 44100, Cat({List("INFO", Chunk("INAM", Cat({Text("info"), Zeros(2)}))),
                                                List("CRVE", Chunk("INAM", Cat({Text("crve"), Zeros(2)})))})));
    // "INFO" comes first in this file, so the result depends on the list type and not on the
    // position.
    CKXWaveFile wave(path.c_str());
    std::string text;
    ASSERT_TRUE(wave.GetFileInfo(inam, text));
    EXPECT_EQ(text, "crve");
}

TEST_F(FileTest, OnlySixteenBitWavesOfElevenKilohertzOrMoreAreSingleWaves)
{
    struct Case {
        std::uint16_t bits;
        std::uint32_t rate;
        bool valid;
    };
    // Each rejected case breaks one condition only: 8 and 24 bits at a sufficient rate, or 16 bits
    // at 8000 Hz. 11025 Hz is accepted.
    for (const Case& c : {Case{16, 44100, true}, Case{16, 11025, true}, Case{8, 44100, false},
                          Case{16, 8000, false}, Case{24, 48000, false}}) {
        const std::string path = ScratchPath("format.wav");
        WriteBytes(path, WaveBytes(c.bits, c.rate, {}));
        EXPECT_EQ(CKXWave::IsValidWaveFormat(path.c_str()), c.valid) << c.bits << " bits " << c.rate << " Hz";
        KXWAVEFORMATEX format{};
        // The format can be read from a rejected file too: reading it and accepting it as a single
        // wave are separate steps.
        ASSERT_TRUE(CKXWaveFile(path.c_str()).GetFormat(&format));
        // The unary plus passes a promoted copy, so the macro does not bind a reference to the
        // structure's member.
        EXPECT_EQ(+format.wBitsPerSample, c.bits);
        EXPECT_EQ(+format.nSamplesPerSec, c.rate);
    }
    EXPECT_FALSE(CKXWave::IsValidWaveFormat(ScratchPath("none.wav").c_str()));
    // Without an engine nothing is sent and nothing is created.
    CKXWave wave;
    EXPECT_EQ(wave.CreateWaveInstrument(), nullptr);
    EXPECT_FALSE(wave.DownloadWave(nullptr, ScratchPath("format.wav").c_str(), 60));
}

}  // namespace

namespace {

// A connection's unload reads the named file for its instruments' GUIDs: only a regular file
// is opened (a FIFO would keep the read waiting for a writer forever; a folder reads nothing).
TEST_F(FileTest, AnUnloadOpensOnlyARegularFile)
{
    const std::string fifo = PathJoin(HomeDirectory(), "unload.fifo");
    // mkfifo fails when the name already exists, so this relies on a home folder without an
    // earlier unload.fifo.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string orb = PathJoin(HomeDirectory(), "unload.orb");
    // A well-formed file, so that the missing engine is what makes its unload fail.
    ASSERT_TRUE(WriteOrbFile(BasicOrbPlan(1, 1, 1), orb));
    CKx kx;
    // If the FIFO were opened for reading, this call would block, so a regression here shows as a
    // hanging test and not as a failed check.
    EXPECT_FALSE(kx.UnloadFile(fifo));
    EXPECT_FALSE(kx.UnloadFile(HomeDirectory()));
    // A regular file is read; with no engine bound nothing can be unloaded, and it says so.
    EXPECT_FALSE(kx.UnloadFile(orb));
    // Tells this failure apart from one caused by the file: the unload got as far as needing an
    // engine.
    EXPECT_EQ(kx.GetResult(), kKxEngineNotLoaded);
}

}  // namespace
