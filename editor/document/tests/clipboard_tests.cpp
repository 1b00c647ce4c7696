// The clipboard's payloads, flat instrument records, wave set files and the merge of
// their waves into a document.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/document/clipboard_files.h"
#include "editor/document/clipboard_formats.h"
#include "editor/document/tests/doc_test_util.h"
#include "testing/build_paths.h"
#include "testing/private_folders.h"

namespace {

using namespace doctest;
using namespace orbiedit::clip;
using orbi::testing::Cat;
using orbi::testing::OrbPlan;
using orbi::testing::Text;
using orbi::testing::U32;
using orbi::testing::WriteBytes;
using orbi::testing::Zeros;

// The tests below use these sizes and offsets as plain numbers, so a change to a record's layout
// stops the build here instead of shifting their reads.
static_assert(sizeof(FlatInstrument) == 91 && offsetof(FlatInstrument, regionCount) == 87);
static_assert(sizeof(FlatRegion) == 2487 && offsetof(FlatRegion, cellCount) == 2311);
static_assert(sizeof(FlatSubregion) == 346);

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian word. The top byte is widened to unsigned before the shift so that a value
// of 0x80 or more does not run into the sign bit of an int. There is no bounds check: four bytes
// must exist at the offset.
std::uint32_t WordAt(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A group name as a wave set file stores it: zero-filled to 64 bytes. A name of exactly 64 bytes
// has no terminator, and a longer one would run past the field.
Bytes Name64(const std::string& name)
{
    Bytes field(kGroupNameBytes, 0);
    std::copy(name.begin(), name.end(), field.begin());
    return field;
}

// A: two groups, three looped waves in the second, one instrument of two regions.
OrbPlan PlanA()
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 2, 3, 1);
    plan.groups = {"Default", "Strings"};
    // Name, seed and loop start differ from wave to wave, so a merge that mixed up two waves would
    // show in the comparisons.
    for (std::size_t w = 0; w < plan.waves.size(); ++w) {
        plan.waves[w].name = "A wave " + std::to_string(w);
        plan.waves[w].group = 1;
        plan.waves[w].seed = 100 + static_cast<int>(w);
        plan.waves[w].loopStart = 4 + static_cast<std::uint32_t>(w);
        plan.waves[w].loopLength = 8;
        plan.waves[w].frames = 40;
    }
    plan.instruments[0].name = "Copied";
    return plan;
}

// B: one wave of its own.
OrbPlan PlanB()
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 1, 1);
    plan.waves[0].name = "B own";
    // The seed lies outside A's range of 100 to 102, so the merge finds no wave of A already
    // present in B.
    plan.waves[0].seed = 7;
    plan.instruments[0].patch = 5;
    return plan;
}

// Fixture for the clipboard tests. Its private folders are a member and so exist before SetUp
// runs, and they last until the test body and its documents are gone. The helpers write a plan to
// disk and open it, paste a payload, and list what is left in the clipboard folder.
class Clip : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        ASSERT_TRUE(folders.made());
        // Several tests build paths from this folder; with an empty name they would write
        // somewhere else.
        ASSERT_FALSE(ClipboardFolder().empty());
    }
    std::unique_ptr<CZrDoc> Open(const OrbPlan& plan, const std::string& name)
    {
        const std::string path = Path(name);
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, path));
        auto d = std::make_unique<CZrDoc>(Services());
        EXPECT_TRUE(d->OnOpenDocument(path));
        return d;
    }
    // Pastes one instrument's payload into `target` as the instrument tree does.
    CVoxInstrument* Paste(CZrDoc& target, const Bytes& payload, std::vector<ULONG>& map)
    {
        Reader in(payload.data(), payload.size());
        InstrumentHead head;
        if (!ReadHead(in, head))
            return nullptr;
        // Null means the payload was refused; nothing has been merged into the target at that
        // point.
        auto inst = ReadFlatInstrument(in);
        if (!inst)
            return nullptr;
        // The head's selector tells which clipboard file holds the waves. The merge fills the map
        // so that map[key] is the target's index for the wave with that key in the file.
        const int size = target.MergeClipboardWaves(static_cast<int>(head.selector == kSelectorFile1 ? 1 : 2), map);
        EXPECT_EQ(size, static_cast<int>(map.size()));
        // The records still carry the source's wave keys. They have to be translated before the
        // instrument joins the target, or its cells would name unrelated waves there.
        inst->FixupWaveIndexes(map.data(), static_cast<ULONG>(map.size()));
        ULONG bank = 0, patch = 0;
        // The copied bank and patch may already be taken in the target, so a free place is asked
        // for first.
        EXPECT_TRUE(target.File().GetFreeLocation(&bank, &patch));
        inst->SetBankPatch(bank, patch, 0);
        // The pointer is kept for the caller because release() gives up ownership in the call that
        // adds the instrument to the file.
        CVoxInstrument* raw = inst.get();
        EXPECT_TRUE(target.File().AddInstrument(inst.release(), 0));
        return raw;
    }
    std::vector<std::string> FolderFiles()
    {
        std::vector<std::string> names;
        // The walk goes into subfolders, since delayed waves are written in folders below this
        // one. Directories are left out, so an emptied folder does not count as a leftover.
        for (const auto& e : std::filesystem::recursive_directory_iterator(ClipboardFolder()))
            if (!e.is_directory())
                names.push_back(e.path().filename().string());
        return names;
    }

    orbi::testing::PrivateFolders folders;
};

TEST(ClipFormats, NamesMimeTypesAndHeads)
{
    const std::pair<Format, const char*> table[] = {
        {Format::Instrument, "application/x-corvane-instrument"},
        {Format::InstrumentSet, "application/x-corvane-instrument-set"},
        {Format::InstrumentLink, "application/x-corvane-instrument-link"},
        {Format::InstrumentBank, "application/x-corvane-instrument-bank"},
        {Format::RegionSet, "application/x-corvane-region-set"},
        {Format::WaveIndex, "application/x-corvane-wave-index"},
        {Format::WavegroupIndex, "application/x-corvane-wavegroup-index"},
        {Format::Waveset, "application/x-corvane-waveset"},
    };
    for (const auto& [format, mime] : table) {
        // Both directions are checked: from format to type, and from the format's name back to the
        // type.
        EXPECT_EQ(FormatMime(format), mime);
        EXPECT_EQ(MimeFromName(FormatName(format)), mime);
    }
    Bytes head;
    // A set head is four words in the order of its fields. The expected bytes also pin kNoBank to
    // 0xFFFFFFFF and kSelectorFile2 to 0.
    PutHead(head, SetHead{0x01020304, kNoBank, kSelectorFile2, 3});
    EXPECT_EQ(head, Cat({U32(0x01020304), U32(0xFFFFFFFF), U32(0), U32(3)}));
    EXPECT_EQ(EncodeIndex({9, 2, 1}), Cat({U32(9), U32(2), U32(1)}));
    EXPECT_EQ(EncodeLink({4, 11}), Cat({U32(4), U32(11)}));
    IndexPayload index;
    EXPECT_FALSE(DecodeIndex(Cat({U32(9), U32(2)}), index));  // shorter than its 12 bytes
}

TEST_F(Clip, FlatRecordsCarryTheInstrumentByteForByte)
{
    auto a = Open(PlanA(), "a.orb");
    const CVoxInstrument& inst = *a->File().GetInstrument(0);
    Bytes bytes;
    WriteFlatInstrument(inst, bytes);
    // Two regions of two cells each (one velocity bit).
    ASSERT_EQ(bytes.size(), 91u + 2 * (2487u + 2 * 346u));
    EXPECT_EQ(WordAt(bytes, 87), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[20])), "Copied");
    EXPECT_EQ(WordAt(bytes, 91 + 2311), 2u);
    // The second region starts after the instrument record, the first region and its two cells: 91
    // + 2487 + 692 = 3270. Its cell count is therefore at 5581.
    EXPECT_EQ(WordAt(bytes, 91 + 2487 + 2 * 346 + 2311), 2u);

    Reader in(bytes.data(), bytes.size());
    auto back = ReadFlatInstrument(in);
    ASSERT_TRUE(back);
    // The reader must stop exactly at the end of the last record; the fuzzer relies on the same
    // count to know how many bytes to compare.
    EXPECT_EQ(in.Left(), 0u);
    Bytes again;
    WriteFlatInstrument(*back, again);
    EXPECT_EQ(again, bytes);
    // The corpus entry needs two words in front, because the fuzzer reads a payload head before it
    // tries the record.
    WriteBytes(std::string(CLIPBOARD_FUZZ_CORPUS) + "/flat-instrument", Cat({U32(1), U32(1), bytes}));
}

TEST_F(Clip, MalformedFlatRecordsAreRefused)
{
    auto a = Open(PlanA(), "a.orb");
    Bytes good;
    WriteFlatInstrument(*a->File().GetInstrument(0), good);
    // Returns a copy of the good stream with one little-endian word replaced, so each case differs
    // from a readable stream in a single count.
    auto with = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    // The first two cases cut the stream, one byte short of the 91-byte instrument record and one
    // byte short of the end. The others overwrite the region count at 87 or the first region's
    // cell count at 91 + 2311 = 2402.
    const std::pair<const char*, Bytes> cases[] = {
        {"shorter than the instrument record", Bytes(good.begin(), good.begin() + 90)},
        {"shorter than its records", Bytes(good.begin(), good.end() - 1)},
        {"129 regions", with(87, 129)},
        {"0xFFFFFFFF regions", with(87, 0xFFFFFFFF)},
        {"33 cells", with(91 + 2311, 33)},
    };
    for (const auto& [what, bytes] : cases) {
        Reader in(bytes.data(), bytes.size());
        EXPECT_FALSE(ReadFlatInstrument(in)) << what;
    }
}

TEST_F(Clip, ImmediateCopyMovesAnInstrumentWithItsWaves)
{
    auto a = Open(PlanA(), "a.orb");
    auto b = Open(PlanB(), "b.orb");
    CVoxInstrument* source = a->File().GetInstrument(0);
    Bytes payload;
    // Selector "file 1" makes Paste merge from the file written just below; the two must agree, or
    // the merge would look for the other file.
    PutHead(payload, InstrumentHead{RegisterDocument(a.get()), kSelectorFile1});
    WriteFlatInstrument(*source, payload);
    // With the embedded flag the waves themselves go into the file, so the paste does not depend
    // on the source document.
    ASSERT_TRUE(source->WriteWaveset(&a->File(), kWavesetEmbedded, ClipboardFilePath(1).c_str(), nullptr, nullptr,
                                     nullptr));
    WriteBytes(std::string(CLIPBOARD_FUZZ_CORPUS) + "/waveset-file1", ReadAll(ClipboardFilePath(1)));

    std::vector<ULONG> map;
    CVoxInstrument* pasted = Paste(*b, payload, map);
    ASSERT_TRUE(pasted);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(progress.captions.back(), "Merging waves");
    for (ULONG key = 0; key < 3; ++key) {
        const CVoxWave* from = a->File().GetWave(static_cast<int>(key));
        const CVoxWave* to = b->File().GetWave(static_cast<int>(map[key]));
        ASSERT_TRUE(to);
        // B's own wave keeps index 0, so A's waves 0, 1 and 2 arrive as 1, 2 and 3.
        EXPECT_EQ(map[key], key + 1);  // after B's own wave
        EXPECT_EQ(to->GetFingerprint(), from->GetFingerprint());
        EXPECT_STREQ(to->GetName(), from->GetName());
        ASSERT_EQ(to->GetLoopCount(), 1);
        EXPECT_EQ(to->GetLoop(0)->startFrame, from->GetLoop(0)->startFrame);
        EXPECT_EQ(to->GetLoop(0)->lengthFrames, from->GetLoop(0)->lengthFrames);
        // The group is compared by name because its number may differ between the two documents.
        EXPECT_STREQ(b->File().GetWaveGroupName(to->GetGroup()), "Strings");
    }
    for (int r = 0; r < pasted->GetRegionCount(); ++r)
        for (int c = 0; c < pasted->GetRegion(r)->GetSubregionCount(); ++c)
            EXPECT_EQ(pasted->GetRegion(r)->GetWaveIndex(c), map[source->GetRegion(r)->GetWaveIndex(c)]);

    // Taken after the paste, so it already holds the new bank, patch and wave indexes that the
    // saved file has to return.
    Bytes before;
    WriteFlatInstrument(*pasted, before);
    b->SetModified(1, 1, 0);
    ASSERT_TRUE(b->OnSaveDocument(Path("b2.orb")));
    auto reopened = std::make_unique<CZrDoc>(Services());
    ASSERT_TRUE(reopened->OnOpenDocument(Path("b2.orb")));
    ASSERT_EQ(reopened->File().GetInstrumentCount(), 2);
    Bytes after;
    // B now holds two instruments and the save may order them differently, so the pasted one is
    // found by its name.
    for (int i = 0; i < 2; ++i)
        if (std::string(reopened->File().GetInstrument(i)->GetName()) == "Copied")
            WriteFlatInstrument(*reopened->File().GetInstrument(i), after);
    // Equal but for the table index each save gives a region in its file.
    for (Bytes* bytes : {&before, &after})
        for (std::size_t r = 0, at = sizeof(FlatInstrument); r < 2; ++r, at += sizeof(FlatRegion) + 2 * 346)
            std::fill_n(bytes->begin() + static_cast<long>(at + offsetof(FlatRegion, tableIndex)), 4, 0);
    EXPECT_EQ(after, before);
    for (ULONG key = 0; key < 3; ++key)
        EXPECT_EQ(reopened->File().GetWave(static_cast<int>(map[key]))->GetFingerprint(),
                  a->File().GetWave(static_cast<int>(key))->GetFingerprint());
    // The registration is ended while the document still exists; a is destroyed when the test
    // returns.
    UnregisterDocument(a.get());
}

TEST_F(Clip, WavesTheTargetHoldsAreNotCopiedAndAreReused)
{
    auto a = Open(PlanA(), "a.orb");
    auto b = Open(PlanA(), "b.orb");  // the same waves
    CVoxInstrument* source = a->File().GetInstrument(0);
    const int wavesBefore = b->File().GetWaveCount();

    // Delayed: every path record is zero, no temporary wave file is written.
    ASSERT_TRUE(source->WriteWaveset(&a->File(), 0, ClipboardFilePath(2).c_str(), &b->File(), nullptr, nullptr));
    const Bytes file2 = ReadAll(ClipboardFilePath(2));
    ASSERT_EQ(WordAt(file2, 0), 1u);
    // The head is the group count, one id, one 64-byte name, the wave count and three 16-byte
    // entries: 4 + 4 + 64 + 4 + 48 = 124. There is one group because A's waves all sit in
    // "Strings".
    const std::size_t pathsAt = 4 + 4 + 64 + 4 + 3 * 16;
    ASSERT_EQ(file2.size(), pathsAt + 3 * kWavePathBytes);
    EXPECT_EQ(Bytes(file2.begin() + pathsAt, file2.end()), Zeros(3 * kWavePathBytes));
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"CorvaneClipboard2.tmp"});
    std::vector<ULONG> map;
    EXPECT_EQ(b->MergeClipboardWaves(2, map), 3);
    // Both documents come from the same plan, so each key maps to the wave at the same index. With
    // no path to read from, the merge has to find them in the target.
    EXPECT_EQ(map, (std::vector<ULONG>{0, 1, 2}));

    // Immediate: every wave is in file 1 and the merge reuses the matching ones.
    ASSERT_TRUE(source->WriteWaveset(&a->File(), kWavesetEmbedded, ClipboardFilePath(1).c_str(), nullptr, nullptr,
                                     nullptr));
    const Bytes file1 = ReadAll(ClipboardFilePath(1));
    for (int k = 0; k < 3; ++k) {
        // The entries begin at 76 and the data offset is the fourth word of each; for k = 1 it is
        // read at 76 + 16 + 12 = 104.
        const std::uint32_t offset = WordAt(file1, 4 + 4 + 64 + 4 + 16 * static_cast<std::size_t>(k) + 12);
        EXPECT_EQ(Bytes(file1.begin() + offset, file1.begin() + offset + 4), Text("wave"));
    }
    EXPECT_EQ(b->MergeClipboardWaves(1, map), 3);
    EXPECT_EQ(map, (std::vector<ULONG>{0, 1, 2}));
    // Neither merge may add a wave, though the second one had the data at hand.
    EXPECT_EQ(b->File().GetWaveCount(), wavesBefore);
}

TEST_F(Clip, ChosenWavesFileMatchesAHandBuiltOneInBothForms)
{
    OrbPlan plan = PlanA();
    plan.groups = {"Default", "Strings", "Winds"};
    plan.waves[2].group = 2;
    auto a = Open(plan, "a.orb");
    // The order is deliberately not ascending: a key is the position in this array, so wave 2 gets
    // key 0 and wave 0 gets key 1.
    const int chosen[] = {2, 0};

    // The fourth argument chooses the form: false writes file 2 with paths, true writes file 1
    // with the waves embedded.
    ASSERT_TRUE(WriteWaveGroupIndex(a->File(), chosen, 2, false, ClipboardFilePath(2), nullptr, nullptr, nullptr));
    const Bytes file2 = ReadAll(ClipboardFilePath(2));
    ASSERT_GE(file2.size(), 4u + 8 + 128 + 4 + 32 + 2 * kWavePathBytes);
    // The paths are the library's fresh names: take them from the file, check them apart.
    const std::size_t pathsAt = 4 + 8 + 128 + 4 + 32;
    Bytes paths(file2.begin() + pathsAt, file2.end());
    for (int k = 0; k < 2; ++k) {
        const std::string p(reinterpret_cast<const char*>(&paths[kWavePathBytes * static_cast<std::size_t>(k)]));
        // The merge refuses paths outside the clipboard's own folders, so the names the writer
        // makes up have to pass the same check.
        EXPECT_TRUE(IsAcceptableWavePath(p)) << p;
    }
    const CVoxWave* w2 = a->File().GetWave(2);
    const CVoxWave* w0 = a->File().GetWave(0);
    // Groups are listed by ascending id, 1 then 2, although the first chosen wave belongs to group
    // 2. Each entry is key, fingerprint, group and offset; the offset is zero in this form.
    const Bytes expected2 = Cat({U32(2), U32(1), U32(2), Name64("Strings"), Name64("Winds"), U32(2),
                                 U32(0), U32(w2->GetFingerprint()), U32(2), U32(0),
                                 U32(1), U32(w0->GetFingerprint()), U32(1), U32(0), paths});
    EXPECT_EQ(file2, expected2);

    ASSERT_TRUE(WriteWaveGroupIndex(a->File(), chosen, 2, true, ClipboardFilePath(1), nullptr, nullptr, nullptr));
    const Bytes file1 = ReadAll(ClipboardFilePath(1));
    const std::size_t firstChunk = 4 + 8 + 128 + 4 + 32;
    // The chunk's id and size must be there before the size is read at firstChunk + 4.
    ASSERT_GT(file1.size(), firstChunk + 8);
    const std::uint32_t chunk1 = WordAt(file1, firstChunk + 4);
    // RIFF pads a chunk of odd size with one byte. A first chunk of 101 bytes would put the second
    // at 176 + 8 + 101 + 1 = 286.
    const std::uint32_t second = static_cast<std::uint32_t>(firstChunk + 8 + chunk1 + (chunk1 & 1));
    const Bytes expectedHead = Cat({U32(2), U32(1), U32(2), Name64("Strings"), Name64("Winds"), U32(2),
                                    U32(0), U32(w2->GetFingerprint()), U32(2), U32(firstChunk),
                                    U32(1), U32(w0->GetFingerprint()), U32(1), U32(second)});
    EXPECT_EQ(Bytes(file1.begin(), file1.begin() + firstChunk), expectedHead);
    EXPECT_EQ(Bytes(file1.begin() + firstChunk, file1.begin() + firstChunk + 4), Text("wave"));
    EXPECT_EQ(Bytes(file1.begin() + second, file1.begin() + second + 4), Text("wave"));
    // Nothing may follow the second chunk but its own pad byte.
    EXPECT_EQ(file1.size(), second + 8 + WordAt(file1, second + 4) + (WordAt(file1, second + 4) & 1));
    struct stat st {};
    ASSERT_EQ(::stat(ClipboardFilePath(1).c_str(), &st), 0);
    // The file holds the user's data, so it must be readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WriteBytes(std::string(CLIPBOARD_FUZZ_CORPUS) + "/waveset-chosen-file1", file1);
    Bytes seed2 = file2;
    // The paths change with every run, so they are zeroed to keep the corpus entry the same.
    std::fill(seed2.begin() + static_cast<long>(pathsAt), seed2.end(), 0);
    WriteBytes(std::string(CLIPBOARD_FUZZ_CORPUS) + "/waveset-chosen-file2", seed2);
}

TEST_F(Clip, UnlistedGroupLandsInGroupZeroAndLongNamesSurvive)
{
    auto b = Open(PlanB(), "b.orb");
    auto source = Open(PlanA(), "a.orb");
    // Fills the 64-byte field completely, so a reader that counts on a terminator would run on
    // into the next field.
    const std::string longName(64, 'L');
    // Two waves of A embedded by hand: group ids {0, 7}, the second wave in group 3.
    Bytes chunks[2];
    // Each wave is saved inside a "wave" chunk in a scratch file, and the bytes are read back to
    // be placed in the hand-built set.
    for (int k = 0; k < 2; ++k) {
        const std::string scratch = Path("chunk" + std::to_string(k));
        HMMIO h = mmioOpen(scratch.c_str(), MMIO_CREATE | MMIO_READWRITE);
        ASSERT_TRUE(h);
        MMCKINFO ck{};
        ck.ckid = mmioFOURCC('w', 'a', 'v', 'e');
        ASSERT_EQ(mmioCreateChunk(h, &ck, 0), MMSYSERR_NOERROR);
        ASSERT_TRUE(source->File().GetWave(k)->SaveRiff(h, 0, 0, 0));
        // Ascending completes the chunk's size and the close flushes it, so both have to come
        // before the bytes are read back.
        ASSERT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);
        mmioClose(h);
        chunks[k] = ReadAll(scratch);
    }
    // The same 176-byte head as before, since there are again two groups and two waves.
    const std::uint32_t at = 4 + 8 + 128 + 4 + 32;
    // The keys are 5 and 1, neither dense nor sorted. The wave with key 1 names group 3, which the
    // list of ids 0 and 7 does not contain.
    const Bytes file = Cat({U32(2), U32(0), U32(7), Name64("Zero"), Name64(longName), U32(2),
                            U32(5), U32(source->File().GetWave(0)->GetFingerprint()), U32(7), U32(at),
                            U32(1), U32(source->File().GetWave(1)->GetFingerprint()), U32(3),
                            U32(at + static_cast<std::uint32_t>(chunks[0].size())), chunks[0], chunks[1]});
    WriteBytes(ClipboardFilePath(1), file);

    WaveSet set;
    ASSERT_TRUE(ReadWaveSet(MemorySource(file.data(), file.size()), false, set));
    EXPECT_EQ(set.groupNames[1], longName);
    // The table is indexed by the file's group id, so it has to reach the highest one: id 7 gives
    // 8 entries, not 2.
    EXPECT_EQ(GroupTable(set, {0, 4}).size(), 8u);

    std::vector<ULONG> map;
    // The map is likewise indexed by key, so the highest key, 5, gives 6 entries. Keys that no
    // wave has, such as 0, hold 0xFFFFFFFF.
    ASSERT_EQ(b->MergeClipboardWaves(1, map), 6);
    EXPECT_EQ(map[0], 0xFFFFFFFFu);
    const CVoxWave* seven = b->File().GetWave(static_cast<int>(map[5]));
    const CVoxWave* three = b->File().GetWave(static_cast<int>(map[1]));
    ASSERT_TRUE(seven && three);
    EXPECT_EQ(b->File().GetWaveGroupName(seven->GetGroup()), longName);
    // The wave is kept and put in group 0 even though its group is unknown.
    EXPECT_EQ(three->GetGroup(), 0);
}

TEST_F(Clip, CancellingChosenWavesDeletesTheFile)
{
    auto a = Open(PlanA(), "a.orb");
    // An older file under the same name must go as well, or a later paste would take the earlier
    // copy for the cancelled one.
    WriteBytes(ClipboardFilePath(1), Text("an older copy"));
    const int chosen[] = {0, 1, 2};
    // A nonzero return from the progress callback asks the writer to stop.
    auto cancel = [](int, const char*, void*) { return 1; };
    for (bool embed : {true, false}) {
        const std::string path = ClipboardFilePath(embed ? 1 : 2);
        EXPECT_FALSE(WriteWaveGroupIndex(a->File(), chosen, 3, embed, path, nullptr, cancel, nullptr));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(FolderFiles().empty());  // nor a temporary wave file
}

// Every malformed wave set is unreadable: nothing joins B, no outside file is touched.
TEST_F(Clip, MalformedWaveSetsAreRefused)
{
    auto b = Open(PlanB(), "b.orb");
    const std::string outside = Path("outside.wav");
    WriteBytes(outside, Text("not the clipboard's"));
    // The folder and file are named like the clipboard's own waves, so their names alone give no
    // ground to refuse the link.
    const std::string linkName = ClipboardFolder() + "/orbi-vox-abcdef";
    std::filesystem::create_directory(linkName);
    ::chmod(linkName.c_str(), 0700);
    const std::string link = linkName + "/ZR000001.wav";
    std::filesystem::create_symlink(outside, link);
    // This one has a name of the right form but lies in the wrong folder.
    const std::string outsideNamed = Path("ZR000002.wav");
    WriteBytes(outsideNamed, Text("also outside"));

    // A path field of fixed size: shorter text is zero-filled, and longer text is cut, which
    // leaves no terminator.
    auto path = [](const std::string& p) {
        Bytes f = Zeros(kWavePathBytes);
        std::copy(p.begin(), p.begin() + static_cast<long>(std::min(p.size(), kWavePathBytes)), f.begin());
        return f;
    };
    const Bytes group = Cat({U32(1), U32(0), Name64("G")});
    // One 16-byte entry. With the 72-byte group part and the wave count before it, a set of one
    // wave has a 92-byte head.
    auto entry = [](std::uint32_t key, std::uint32_t g, std::uint32_t offset) {
        return Cat({U32(key), U32(0x1234), U32(g), U32(offset)});
    };
    struct Case {
        const char* what;
        int which;
        Bytes bytes;
    };
    // The numbers sit close to the layout. A count of 1000 groups would need 68000 bytes where 20
    // follow. Offset 92 is the first byte after the index but holds no "wave" chunk, while 80
    // points into the entry itself. Large ids and keys matter because the lookup tables are sized
    // by the highest one, so a tiny file could ask for a huge table.
    const Case cases[] = {
        {"empty", 1, {}},
        {"G larger than the file holds", 1, Cat({U32(1000), Zeros(20)})},
        {"G of 0xFFFFFFFF", 2, Cat({U32(0xFFFFFFFF), Zeros(80)})},
        {"W larger than the file holds", 2, Cat({group, U32(3), entry(0, 0, 0), path("")})},
        {"group id 0xFFFFFFFF", 2, Cat({U32(1), U32(0xFFFFFFFF), Name64("G"), U32(1), entry(0, 0, 0), path("")})},
        {"group id 2^20", 2, Cat({U32(1), U32(1u << 20), Name64("G"), U32(1), entry(0, 0, 0), path("")})},
        {"key 0xFFFFFFFF", 2, Cat({group, U32(1), entry(0xFFFFFFFF, 0, 0), path("")})},
        {"key 2^20", 2, Cat({group, U32(1), entry(1u << 20, 0, 0), path("")})},
        {"entry group 2^20", 2, Cat({group, U32(1), entry(0, 1u << 20, 0), path("")})},
        {"file-1 offset past the end", 1, Cat({group, U32(1), entry(0, 0, 5000)})},
        {"file-1 offset at no chunk", 1, Cat({group, U32(1), entry(0, 0, 92), Text("junkjunk")})},
        {"file-1 offset inside the index", 1, Cat({group, U32(1), entry(0, 0, 80), Text("wave"), U32(0)})},
        {"path without terminator", 2, Cat({group, U32(1), entry(0, 0, 0), Bytes(kWavePathBytes, 'a')})},
        {"path outside the folder", 2, Cat({group, U32(1), entry(0, 0, 0), path(outside)})},
        {"outside path with our name", 2, Cat({group, U32(1), entry(0, 0, 0), path(outsideNamed)})},
        {"path of a symbolic link", 2, Cat({group, U32(1), entry(0, 0, 0), path(link)})},
        {"path climbing out", 2, Cat({group, U32(1), entry(0, 0, 0), path(linkName + "/../../../outside.wav")})},
    };
    // Catches the messages the merge shows, so that they can be counted further down.
    PromptRecorder prompts;
    for (const Case& c : cases) {
        WriteBytes(ClipboardFilePath(c.which), c.bytes);
        // The map starts with old entries to prove that a refused merge empties it; a caller must
        // not translate indexes with what an earlier paste left.
        std::vector<ULONG> map{1, 2};
        EXPECT_EQ(b->MergeClipboardWaves(c.which, map), 0) << c.what;
        EXPECT_TRUE(map.empty()) << c.what;
        EXPECT_EQ(b->File().GetWaveCount(), 1) << c.what;
        // The group count shows that a set's groups are not added before its entries have been
        // checked.
        EXPECT_EQ(b->File().GetWaveGroupCount(), 1) << c.what;
        // A refused path must not lead to the file it names being removed.
        EXPECT_TRUE(std::filesystem::exists(outside)) << c.what;
        EXPECT_TRUE(std::filesystem::exists(outsideNamed)) << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what;
        ::unlink(ClipboardFilePath(c.which).c_str());
        // Seeds only of bytes that are the same on every run (no scratch paths).
        const std::string text(c.bytes.begin(), c.bytes.end());
        // The number in the file name is the case's position in the table, so a case inserted in
        // the middle renames the corpus entries after it.
        if (text.find(Path("")) == std::string::npos && text.find(ClipboardFolder()) == std::string::npos)
            WriteBytes(std::string(CLIPBOARD_FUZZ_CORPUS) + "/bad-" + std::to_string(&c - cases), c.bytes);
    }
    // Seventeen refused merges must not leave the document asking to be saved.
    EXPECT_FALSE(b->IsModified());

    // A link planted at a clipboard file's name is never read through.
    const Bytes good = Cat({group, U32(0)});
    // The file behind the link is a readable set with one group and no waves, so its content gives
    // no reason for the refusal below; the link itself does.
    WriteBytes(outside, good);
    std::filesystem::create_symlink(outside, ClipboardFilePath(1));
    std::vector<ULONG> map;
    // Messages of the cases above are dropped so that the count below covers this merge alone.
    prompts.texts.clear();
    EXPECT_EQ(b->MergeClipboardWaves(1, map), 0);
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_NE(prompts.texts[0].find("Error opening "), std::string::npos);
    // A writer replaces the link, never writes through it.
    const int chosen[] = {0};
    ASSERT_TRUE(WriteWaveGroupIndex(b->File(), chosen, 1, true, ClipboardFilePath(1), nullptr, nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::is_symlink(ClipboardFilePath(1)));
    // The target of the link still has its old bytes, which shows that the write went to a new
    // file under that name.
    EXPECT_EQ(ReadAll(outside), good);
    DeleteClipboardFiles();
    EXPECT_FALSE(std::filesystem::exists(ClipboardFilePath(1)));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(Clip, DocumentIdentitiesAreSerialsOfThisProcess)
{
    auto a = Open(PlanA(), "a.orb");
    auto b = Open(PlanB(), "b.orb");
    const std::uint32_t sa = RegisterDocument(a.get());
    const std::uint32_t sb = RegisterDocument(b.get());
    EXPECT_NE(sa, sb);
    // Registering a document again returns the serial it already has, so payloads copied at
    // different times compare as equal.
    EXPECT_EQ(RegisterDocument(a.get()), sa);
    EXPECT_TRUE(IsSameDocument(ProcessToken(), sa, a.get()));
    EXPECT_FALSE(IsSameDocument(ProcessToken(), sa, b.get()));
    InstanceToken other = ProcessToken();
    // One changed bit stands for a second process. Serials are counted per process and can
    // coincide, so the token has to match as well.
    other[0] ^= 1;
    EXPECT_FALSE(IsSameDocument(other, sa, a.get()));  // another editor's equal serial

    CVoxInstrument* inst = a->File().GetInstrument(0);
    // An instrument gets a serial too, and FindInstrument turns it back into the document and the
    // instrument.
    const std::uint32_t link = InstrumentSerial(a.get(), inst);
    CZrDoc* d = nullptr;
    CVoxInstrument* found = nullptr;
    ASSERT_TRUE(FindInstrument(link, d, found));
    EXPECT_EQ(d, a.get());
    EXPECT_EQ(found, inst);
    a->DeleteInstrument(inst);
    // Once deleted, the instrument must not be found through its old serial, since that would hand
    // out a pointer to a freed object.
    EXPECT_FALSE(FindInstrument(link, d, found));

    UnregisterDocument(a.get());
    EXPECT_EQ(FindDocument(sa), nullptr);
    const std::uint32_t again = RegisterDocument(a.get());
    // A new registration gets a new serial, so a payload from before does not match the document
    // by accident.
    EXPECT_NE(again, sa);  // never reused
    EXPECT_FALSE(IsSameDocument(ProcessToken(), sa, a.get()));
    UnregisterDocument(a.get());
    UnregisterDocument(b.get());
}

// The fixture's folders replace the process's own while a case runs: the cases after it must
// find the process's folders again, not recreate the removed ones (which nobody would remove).
TEST(ClipFolders, TheFixturesFoldersGiveTheProcessFoldersBackWhenTheyGo)
{
    const char* before = std::getenv("ORBI_HOME");
    ASSERT_NE(before, nullptr);
    // The values are copied because changing the environment can invalidate the pointers getenv
    // returned.
    const std::string home = before, runtime = std::getenv("ORBI_RUNTIME");
    std::string inner;
    {
        // The inner scope makes the destructor run before the checks below.
        orbi::testing::PrivateFolders folders;
        ASSERT_TRUE(folders.made());
        inner = std::getenv("ORBI_HOME");
        EXPECT_NE(inner, home);
    }
    EXPECT_EQ(std::getenv("ORBI_HOME"), home);
    EXPECT_EQ(std::getenv("ORBI_RUNTIME"), runtime);
    // The inner folder has to be gone while the process's own one is still there, which shows that
    // the cleanup removed the right one.
    EXPECT_FALSE(std::filesystem::exists(inner));
    EXPECT_TRUE(std::filesystem::is_directory(home));
}

}  // namespace
