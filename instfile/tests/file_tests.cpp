// Orb files: writing and reading back byte for byte, the pool table, loading
// requirements and fingerprints, the choice between writing in place and through a new
// file, write failures, damaged files.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "instfile/tests/region_test_util.h"
#include "shared/kx_loadreq.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;
using orbi::testing::OrbPlan;

class OrbFiles : public VoxTest {
protected:
    // Writes the planned file into the scratch folder and returns its path. EXPECT is used because
    // the fatal ASSERT macros cannot be used in a function that returns a value.
    std::string Fixture(const char* name, const OrbPlan& plan)
    {
        const std::string path = ScratchPath(name);
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, path));
        return path;
    }
    // One instrument with two regions over "wave 0" and "wave 1", linked to WAV files in
    // a folder of their own.
    std::unique_ptr<CVoxFile> LinkedObject(const char* folder)
    {
        // The folder must exist before the build, and each caller names its own, so that changing
        // a linked WAV file in one test leaves other tests alone.
        const std::string work = ScratchPath(folder);
        std::filesystem::create_directories(work);
        return orbi::testing::BuildOrbFile(orbi::testing::BasicOrbPlan(1, 2, 2), work);
    }
};

// Tells how a file was saved: writing in place keeps the inode, while a new file moved over the
// old one brings another. The structure starts zeroed, so a failed stat gives 0.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Offsets of every "LIST....wave" in a file image.
std::vector<std::size_t> WaveLists(const Bytes& file)
{
    // Scans at every byte offset instead of walking the chunks, so it does not depend on the
    // structure being right. The list type sits 8 bytes in, after the tag and the size, hence the
    // limit of 12 bytes.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 12 <= file.size(); ++i)
        if (std::memcmp(&file[i], "LIST", 4) == 0 && std::memcmp(&file[i + 8], "wave", 4) == 0)
            at.push_back(i);
    return at;
}

// Gives the first match anywhere in the image, chunk contents included, or npos. A text longer
// than the rest of the file makes the loop end at once.
std::size_t Find(const Bytes& file, const char* text, std::size_t from = 0)
{
    const std::size_t n = std::strlen(text);
    for (std::size_t i = from; i + n <= file.size(); ++i)
        if (std::memcmp(&file[i], text, n) == 0)
            return i;
    return std::string::npos;
}

std::size_t Count(const Bytes& file, const char* text)
{
    std::size_t n = 0;
    // The search resumes one byte after each match, so overlapping matches count too.
    for (std::size_t at = Find(file, text); at != std::string::npos; at = Find(file, text, at + 1))
        ++n;
    return n;
}


// The GUIDs read from the instrument headers alone are those a whole load gives; only a
// regular file of form "DLS " is read.
TEST_F(OrbFiles, InstrumentGuidsComeFromTheHeadersAlone)
{
    const std::string path = Fixture("guids.orb", orbi::testing::BasicOrbPlan(3, 2, 4, 1));
    CVoxFile whole;
    ASSERT_EQ(whole.Load(path.c_str(), nullptr, nullptr), 1);
    std::vector<GUID> expected;
    for (int i = 0; i < whole.GetInstrumentCount(); ++i)
        expected.push_back(whole.GetInstrument(i)->GetGuid());
    ASSERT_EQ(expected.size(), 3u);
    std::vector<GUID> guids;
    ASSERT_EQ(CVoxFile::ReadInstrumentGuids(path.c_str(), guids), 1);
    ASSERT_EQ(guids.size(), expected.size());
    for (std::size_t i = 0; i < guids.size(); ++i) {
        EXPECT_EQ(std::memcmp(&guids[i], &expected[i], sizeof(GUID)), 0) << "instrument " << i;
        // Two lists of null GUIDs would also compare equal; this rules that out.
        EXPECT_NE(std::memcmp(&guids[i], &GUID_NULL, sizeof(GUID)), 0) << "instrument " << i;
    }

    // Opening a FIFO for reading normally waits for a writer, so the reader has to turn it away by
    // its file type or this test would hang.
    const std::string fifo = ScratchPath("guids.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string wave = ScratchPath("guids.wav");
    WriteBytes(wave, Riff("WAVE", Chunk("fmt ", Zeros(16))));
    // These are refused for different reasons: not a regular file, a RIFF file of another form, a
    // directory, and no file at all.
    for (const std::string& other : {fifo, wave, ScratchDir(), ScratchPath("missing.orb")}) {
        // The list starts with one entry, so finding it empty afterwards shows that a failed call
        // clears its output.
        guids.assign(1, GUID{});
        EXPECT_EQ(CVoxFile::ReadInstrumentGuids(other.c_str(), guids), 0) << other;
        EXPECT_TRUE(guids.empty()) << other;
    }
}

TEST_F(OrbFiles, SavedReloadedAndSavedAgainIsByteIdentical)
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(3, 4, 10, 1);
    // The plan mixes what a round trip could lose: a region with 1 + 2 dimension bits, a
    // 24-bit-free stereo wave with a pitch fraction and loop, a drum instrument, and named wave
    // groups.
    plan.instruments[1].regions[0].dimensions = {{128, 1}, {1, 2}};
    plan.waves.push_back({"stereo", 2, 16, 48000, 20, 50, 0xC0000000, 2, 10, 0, 77});
    plan.instruments[1].regions[0].caseWaves = {10};
    plan.instruments[2].drums = true;
    plan.groups = {"first", "second"};
    plan.waves[3].group = 1;
    const std::string path = Fixture("round.orb", plan);
    const Bytes first = ReadBytes(path);

    PromptRecorder prompts;
    // The second round loads the file the first one saved, so both ways of saving are measured
    // against the same original bytes.
    for (bool resized : {false, true}) {
        SCOPED_TRACE(resized);
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        // Loading a regular file must raise no flag, since the flags decide how the next save is
        // done.
        EXPECT_EQ(file.IsModified(), 0);
        EXPECT_EQ(file.IsResized(), 0);
        EXPECT_EQ(file.IsUnsynced(), 0);
        EXPECT_EQ(file.IsPlainDls(), 0);
        ASSERT_EQ(file.GetInstrumentCount(), 3);
        EXPECT_EQ(file.GetInstrument(2)->IsDrums(), 1);
        EXPECT_EQ(file.GetWaveCount(), 11);
        EXPECT_STREQ(file.GetWaveGroupName(1), "second");
        EXPECT_EQ(file.GetWave(3)->GetGroup(), 1);
        EXPECT_EQ(file.GetWave(10)->IsStereo(), 1);
        EXPECT_EQ(file.GetWave(10)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(plan.waves[10]));
        // The first argument marks the file as resized, which forces a complete rewrite even
        // though nothing was changed.
        if (resized)
            file.SetModified(1, 0);
        const ino_t before = Inode(path);
        ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        const Bytes again = ReadBytes(path);
        ASSERT_EQ(again.size(), first.size());
        // Stops at the first differing offset, which says more than a dump of two whole files.
        for (std::size_t i = 0; i < again.size(); ++i)
            ASSERT_EQ(again[i], first[i]) << "first difference at " << i;
        EXPECT_STREQ(file.GetPath(), path.c_str());
        // Clean: written in place; resized: a new file took the old one's place.
        EXPECT_EQ(Inode(path) == before, !resized);
    }
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(OrbFiles, PoolTableLoadingRequirementsAndFingerprintsAreExact)
{
    // The counts lie around a byte boundary of the wave bitmap: 1 needs one byte, while 8 and 9
    // both give two.
    for (int n : {1, 8, 9}) {
        SCOPED_TRACE(n);
        OrbPlan plan = orbi::testing::BasicOrbPlan(1, n, n);
        plan.waves[0].loopLength = 4;
        const std::string path = Fixture(("pool" + std::to_string(n) + ".orb").c_str(), plan);
        const Bytes file = ReadBytes(path);

        // "ptbl": 8, n, and each wave's LIST offset from the first byte after "wvpl".
        const Bytes ptbl = ChunkData(file, "ptbl");
        ASSERT_EQ(ptbl.size(), 8u + 4u * static_cast<unsigned>(n));
        EXPECT_EQ(LE32(ptbl, 0), 8u);
        EXPECT_EQ(LE32(ptbl, 4), static_cast<std::uint32_t>(n));
        // Offsets in the pool table count from just behind the list type, so the first wave has
        // offset 0.
        const std::size_t poolStart = Find(file, "wvpl") + 4;
        const std::vector<std::size_t> waves = WaveLists(file);
        ASSERT_EQ(waves.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(LE32(ptbl, 8 + 4 * static_cast<std::size_t>(i)), waves[static_cast<std::size_t>(i)] - poolStart);

        // "einf": the whole file, then the instrument; B = n / 8 + 1.
        const std::uint32_t B = static_cast<std::uint32_t>(n) / 8 + 1;
        const Bytes einf = ChunkData(file, "einf");
        // A record is twelve 32-bit fields, 48 bytes, followed by a bitmap of B bytes. There are
        // two records: one for the file and one for its only instrument.
        ASSERT_EQ(einf.size(), 2 * (48 + B));
        std::uint32_t buffers = 0;
        // Each 16-bit mono wave needs 2 bytes a frame and 1024 bytes on top.
        for (const auto& w : plan.waves)
            buffers += static_cast<std::uint32_t>(w.frames * 2) + 1024;
        // Besides the buffers the terms come to 2195 + 628 * n, so a file with one wave gives 2823
        // plus its buffer.
        const std::uint32_t memory = 1889 + 300u * n + 214u * n + 16 + 106u * n + 8u * n + 290 + buffers;
        // The only instrument uses every wave and region of the file, so both records must hold
        // the same values.
        for (int record = 0; record < 2; ++record) {
            const std::size_t at = record * (48 + B);
            const std::uint32_t expected[] = {48 + B, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), 1,
                                              static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), 1, buffers,
                                              memory, 0, static_cast<std::uint32_t>(n), 0};
            for (std::size_t f = 0; f < 12; ++f)
                EXPECT_EQ(LE32(einf, at + 4 * f), expected[f]) << "record " << record << " field " << f;
            for (std::uint32_t b = 0; b < B; ++b) {
                // The number of waves left for this byte, at most 8. With n = 9 the bytes are 0xFF
                // and 1. With n = 8 the second byte has no waves left and must be 0.
                const int bits = std::min(8, n - static_cast<int>(b) * 8);
                EXPECT_EQ(einf[at + 48 + b], bits >= 8 ? 0xFF : (1 << bits) - 1);
            }
        }

        // "3crc": one valid fingerprint per stored wave, in pool order, after the pool.
        const Bytes crc = ChunkData(file, "3crc");
        // An entry is 8 bytes: a word that is 1 for a valid entry, then the fingerprint.
        ASSERT_EQ(crc.size(), 8u * static_cast<unsigned>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(LE32(crc, 8 * static_cast<std::size_t>(i)), 1u);
            EXPECT_EQ(LE32(crc, 8 * static_cast<std::size_t>(i) + 4),
                      orbi::testing::OrbWaveFingerprint(plan.waves[static_cast<std::size_t>(i)]));
        }
        // The order in the file is pool, requirements, fingerprints. The RIFF size leaves out its
        // own 8-byte header.
        EXPECT_GT(Find(file, "3crc"), Find(file, "einf"));
        EXPECT_GT(Find(file, "einf"), waves.back());
        EXPECT_EQ(LE32(file, 4), file.size() - 8);
    }
}

TEST_F(OrbFiles, ProgramDataThatChangesSizeIsNeverWrittenInPlace)
{
    const std::string path = Fixture("grow.orb", orbi::testing::BasicOrbPlan(2, 2, 4, 1));
    PromptRecorder prompts;
    {
        // Same size (one articulation value): in place, and the pool bytes are kept.
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        const Bytes before = ReadBytes(path);
        // An articulation value has a fixed width in the file, so the program data keep their
        // length and can be overwritten where they are.
        file.GetInstrument(0)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_FILTER_CUTOFF, 5);
        file.SetModified(0, 0);
        const ino_t inode = Inode(path);
        ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(Inode(path), inode);
        ASSERT_EQ(after.size(), before.size());
        // From the pool table up to the requirements chunk nothing may change. The equal sizes
        // asserted above keep this comparison inside the second buffer.
        const std::size_t pool = Find(before, "ptbl");
        const std::size_t einf = Find(before, "einf");
        EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(pool), before.begin() + static_cast<long>(einf),
                               after.begin() + static_cast<long>(pool)));
        // Guards against a save that passes the checks above by writing nothing.
        EXPECT_NE(before, after);
    }
    {
        // A dimension name the writer cuts to 32 characters changes the program data's
        // size although nothing marked the file resized: a new file replaces the old.
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        file.GetInstrument(1)->GetRegion(1)->SetDimensionName(0, std::string(40, 'd').c_str());
        file.SetModified(0, 0);
        // With no resized flag to go by, the save has to notice for itself that the new program
        // data do not fit the old space.
        ASSERT_EQ(file.IsResized(), 0);
        const ino_t inode = Inode(path);
        ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        EXPECT_NE(Inode(path), inode);
    }
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(std::string(back.GetInstrument(1)->GetRegion(1)->GetDimensionName(0)), std::string(32, 'd'));
    // The value from the first save must survive the second one, which wrote the whole file anew.
    EXPECT_EQ(back.GetInstrument(0)->GetRegion(0)->GetSubregion(0)->GetParam(ARTPARAM_FILTER_CUTOFF), 5);
    for (int i = 0; i < back.GetWaveCount(); ++i)
        EXPECT_EQ(back.GetWave(i)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(
                                                         orbi::testing::BasicOrbPlan(2, 2, 4, 1).waves[static_cast<std::size_t>(i)]));
    // An in-place save that shortens nothing leaves no stale bytes behind the form.
    EXPECT_EQ(LE32(ReadBytes(path), 4), ReadBytes(path).size() - 8);
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(OrbFiles, SavingElsewhereGivesNewIdentifiersAndCanonicalPathsAreTheSameFile)
{
    const std::string path = Fixture("ids.orb", orbi::testing::BasicOrbPlan(1, 1, 1));
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    const GUID id = file.GetInstrument(0)->GetGuid();
    // The same file by another spelling of its path: written in place, identifiers kept.
    const std::string other = ScratchDir() + "/../" + orbi::PathName(ScratchDir()) + "/ids.orb";
    const ino_t inode = Inode(path);
    ASSERT_EQ(file.Save(other.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(Inode(path), inode);
    EXPECT_TRUE(file.GetInstrument(0)->GetGuid() == id);
    // Another file: new identifiers; the object now names the new file.
    const std::string copy = ScratchPath("ids-copy.orb");
    ASSERT_EQ(file.Save(copy.c_str(), nullptr, nullptr), 1);
    // Two files must not carry the same instrument identifier, so saving under another path
    // replaces it in the object as well.
    EXPECT_FALSE(file.GetInstrument(0)->GetGuid() == id);
    EXPECT_STREQ(file.GetPath(), copy.c_str());
    // The wave's own path must follow too, since it names the file that holds the wave's data.
    EXPECT_STREQ(file.GetWave(0)->GetVoxPath(), copy.c_str());
    CVoxFile back;
    ASSERT_EQ(back.Load(copy.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(back.GetWave(0)->GetFingerprint(), file.GetWave(0)->GetFingerprint());
}

TEST_F(OrbFiles, AWriteErrorLeavesTheOriginalIntact)
{
    // A folder of its own, so that the file count below sees only what this save left there.
    std::filesystem::create_directories(ScratchPath("intact"));
    const std::string path = Fixture("intact/intact.orb", orbi::testing::BasicOrbPlan(2, 3, 6));
    const Bytes original = ReadBytes(path);
    PromptRecorder prompts;
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    file.DeleteInstrument(0);  // resized: the whole file is written anew
    // Starts as -1, so that the 0 expected below can only come from the save.
    int result = -1;
    // The limit of half the original's size makes the write break off partway, after output has
    // already begun.
    WithFileSizeLimit(original.size() / 2, [&] { result = file.Save(path.c_str(), nullptr, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadBytes(path), original);
    ASSERT_FALSE(prompts.texts.empty());
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(ScratchPath("intact")))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no scratch file left behind
    // The object still reads its waves from the original and saves once there is room.
    ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(back.GetInstrumentCount(), 1);
}

TEST_F(OrbFiles, AVanishedWaveIsOmittedAsAnnounced)
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 2, 2);
    const std::string work = ScratchPath("vanish-work");
    std::filesystem::create_directories(work);
    std::unique_ptr<CVoxFile> file = orbi::testing::BuildOrbFile(plan, work);
    // The wave is linked to this WAV file and not yet stored in an orb file, so removing it takes
    // away the only source of its samples.
    std::filesystem::remove(file->GetWave(0)->GetWavPath());
    PromptRecorder prompts;
    const std::string path = ScratchPath("vanish.orb");
    ASSERT_EQ(file->Save(path.c_str(), nullptr, nullptr), 1);
    ASSERT_FALSE(prompts.texts.empty());
    EXPECT_NE(prompts.texts.back().find("It will be omitted from the output file."), std::string::npos);
    // The wave is marked deleted in the object, so memory agrees with what was written.
    EXPECT_EQ(file->GetWave(0)->IsDeleted(), 1);
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(back.GetWaveCount(), 1);
    EXPECT_EQ(back.GetInstrument(0)->GetRegion(0)->GetWaveIndex(0), -1);  // the omitted wave's region
    // The second wave moves up to pool index 0, and its region's reference must be renumbered with
    // it.
    EXPECT_EQ(back.GetInstrument(0)->GetRegion(1)->GetWaveIndex(0), 0);
}

TEST_F(OrbFiles, AWaveDeletedInMemoryLeavesThePoolOfItsOwnFile)
{
    // Deleting a wave changes no file flag; saving to the file's own path must still
    // rewrite the pool, so that every remaining reference finds its own wave.
    const OrbPlan plan = orbi::testing::BasicOrbPlan(1, 4, 4);
    const std::string path = Fixture("delete-wave.orb", plan);
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    file.DeleteWave(0);
    // Checks the premise: no flag tells the save that the pool has changed.
    ASSERT_EQ(file.IsResized(), 0);
    ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);

    const Bytes written = ReadBytes(path);
    EXPECT_EQ(WaveLists(written).size(), 3u);
    EXPECT_EQ(LE32(ChunkData(written, "ptbl"), 4), 3u);
    EXPECT_EQ(LE32(ChunkData(written, "einf"), 40), 3u);  // pool entries of the whole-file record
    EXPECT_EQ(ChunkData(written, "3crc").size(), 3u * 8u);
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(back.GetWaveCount(), 3);
    const CVoxInstrument* inst = back.GetInstrument(0);
    EXPECT_EQ(inst->GetRegion(0)->GetWaveIndex(0), -1);
    // Each wave now sits one place lower in the pool. Name and fingerprint are compared, because
    // an index in range could still lead to a neighbour's samples.
    for (int r = 1; r < 4; ++r) {
        SCOPED_TRACE(r);
        const CVoxWave* w = back.GetWave(inst->GetRegion(r)->GetWaveIndex(0));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::string(w->GetName()), plan.waves[static_cast<std::size_t>(r)].name);
        EXPECT_EQ(w->GetFingerprint(), orbi::testing::OrbWaveFingerprint(plan.waves[static_cast<std::size_t>(r)]));
    }
}

TEST_F(OrbFiles, ALinkedFileThatNoLongerReadsIsOmittedAsAnnounced)
{
    // The linked file now holds other bytes: the resync announces the omission, and the
    // save keeps that promise instead of failing.
    std::unique_ptr<CVoxFile> file = LinkedObject("garbled-work");
    const std::string linked = file->GetWave(0)->GetWavPath();
    // The changed file gets a time 5 seconds after the old one, so the change is noticed even if
    // the clock or file system has coarse time steps.
    const auto stamp = std::filesystem::last_write_time(linked);
    WriteBytes(linked, Bytes(64, 0x5A));
    std::filesystem::last_write_time(linked, stamp + std::chrono::seconds(5));
    PromptRecorder prompts;
    const std::string path = ScratchPath("garbled.orb");
    ASSERT_EQ(file->Save(path.c_str(), nullptr, nullptr), 1);
    // The order matters too: first why the file cannot be read, then what becomes of the wave.
    EXPECT_EQ(prompts.texts,
              (std::vector<std::string>{linked + " is not a valid .wav file.",
                                        "wave 0 was written to the file " + linked +
                                            ", but cannot now be opened.  It will be omitted from the output file."}));
    EXPECT_EQ(file->GetWave(0)->IsDeleted(), 1);
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(back.GetWaveCount(), 1);
    EXPECT_STREQ(back.GetWave(0)->GetName(), "wave 1");
    EXPECT_EQ(back.GetInstrument(0)->GetRegion(0)->GetWaveIndex(0), -1);
    EXPECT_EQ(back.GetInstrument(0)->GetRegion(1)->GetWaveIndex(0), 0);
}

TEST_F(OrbFiles, ALinkedFileThatCannotBeOpenedIsNeverDroppedUnannounced)
{
    // The linked file's place holds something that cannot be opened, with the recorded
    // time: no resync happens and nothing was announced, so the save reports the failure
    // rather than leaving the wave out.
    std::unique_ptr<CVoxFile> file = LinkedObject("unopenable-work");
    const std::string linked = file->GetWave(0)->GetWavPath();
    const std::uint64_t recorded = file->GetWave(0)->GetLastWriteTime();
    ASSERT_NE(recorded, 0u);
    // A socket file replaces the WAV file. It can be examined with stat, but opening it fails,
    // even for root, whom file permissions would not stop.
    std::filesystem::remove(linked);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing null must fit the fixed array of the address, hence "less than".
    ASSERT_LT(linked.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, linked.c_str(), linked.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The recorded time is in nanoseconds and is split into seconds and the rest: 1500000000 gives
    // 1 s and 500000000 ns. UTIME_OMIT leaves the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(recorded / 1000000000u), static_cast<long>(recorded % 1000000000u)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, linked.c_str(), times, 0), 0);
    // Checks the premise: by its time the file counts as unchanged, so the trouble only comes to
    // light when the save opens it.
    ASSERT_EQ(file->GetWave(0)->FileIsModified(), 0);

    PromptRecorder prompts;
    const std::string path = ScratchPath("unopenable.orb");
    EXPECT_EQ(file->Save(path.c_str(), nullptr, nullptr), 0);
    ::close(sock);
    // Told once, by the wave: no write failed.
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{"Error opening original copy of " + linked}));
    // The wave must stay in the object, and no half-written file may remain, because the user was
    // not told of any omission.
    EXPECT_EQ(file->GetWave(0)->IsDeleted(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OrbFiles, AppendCrcChunkAddsASecondChunkAtTheEnd)
{
    const std::string path = Fixture("crc.orb", orbi::testing::BasicOrbPlan(1, 2, 2));
    const Bytes before = ReadBytes(path);
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(file.AppendCrcChunk(path.c_str()), 1);
    const Bytes after = ReadBytes(path);
    // The new chunk has an 8-byte header and 8 bytes for each of the two waves, 24 in all.
    EXPECT_EQ(after.size(), before.size() + 8 + 16);
    EXPECT_EQ(Count(after, "3crc"), 2u);
    EXPECT_EQ(LE32(after, 4), after.size() - 8);
    // Written in place again, the file ends after its one new fingerprint chunk.
    CVoxFile back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
    back.GetInstrument(0)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_PAN, 10);
    const ino_t inode = Inode(path);
    ASSERT_EQ(back.Save(path.c_str(), nullptr, nullptr), 1);
    // The rewritten file is 24 bytes shorter but keeps its inode, so the in-place save must also
    // cut off the tail where the second chunk was.
    EXPECT_EQ(Inode(path), inode);
    const Bytes rewritten = ReadBytes(path);
    EXPECT_EQ(rewritten.size(), before.size());
    EXPECT_EQ(Count(rewritten, "3crc"), 1u);
    EXPECT_EQ(LE32(rewritten, 4), rewritten.size() - 8);

    PromptRecorder prompts;
    // A RIFF file of another form is refused with a message, even though the object itself holds a
    // valid file.
    const std::string notDls = Write("not-dls.bin", Riff("WAVE", Chunk("data", Bytes{1, 2})));
    EXPECT_EQ(file.AppendCrcChunk(notDls.c_str()), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Location error: CRCs will not be added to file."});
}

TEST_F(OrbFiles, LoadTellsWhetherFingerprintsWereStoredOrComputed)
{
    const std::string path = Fixture("tagged.orb", orbi::testing::BasicOrbPlan(1, 2, 2));
    {
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(file.HasNoStoredCrcs(), 0);
        EXPECT_EQ(file.CrcsWereComputed(), 0);
    }
    // The same file without its fingerprint chunk (the last one): the reader computes them.
    Bytes bytes = ReadBytes(path);
    const std::size_t crcAt = Find(bytes, "3crc");
    ASSERT_NE(crcAt, std::string::npos);
    // Since this chunk comes last, cutting there leaves all others whole. The RIFF size must be
    // lowered to match, or the file would count as cut short.
    bytes.resize(crcAt);
    const std::uint32_t form = static_cast<std::uint32_t>(bytes.size() - 8);
    std::memcpy(&bytes[4], &form, 4);
    const std::string bare = Write("bare.orb", bytes);
    CVoxFile file;
    ASSERT_EQ(file.Load(bare.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(file.HasNoStoredCrcs(), 1);
    EXPECT_EQ(file.CrcsWereComputed(), 1);
    // Clears only the note that fingerprints were computed. That the file on disk has none is
    // still true, so the other flag stays.
    file.ClearCrcsComputed();
    EXPECT_EQ(file.CrcsWereComputed(), 0);
    EXPECT_EQ(file.HasNoStoredCrcs(), 1);
}

TEST_F(OrbFiles, LoadRefusesANonEmptyObjectWithoutTouchingIt)
{
    const std::string path = Fixture("busy.orb", orbi::testing::BasicOrbPlan(1, 1, 1));
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    // The refusal must come before any state is replaced: the object keeps its old path.
    EXPECT_EQ(file.Load("/elsewhere.orb", nullptr, nullptr), 0);
    EXPECT_STREQ(file.GetPath(), path.c_str());
}

// A static function can be passed as the progress callback, with the log itself as user pointer.
// Texts are copied into strings, and a null text is stored as an empty one.
struct ProgressLog {
    std::vector<std::pair<int, std::string>> calls;
    static int Record(int percent, const char* text, void* user)
    {
        static_cast<ProgressLog*>(user)->calls.emplace_back(percent, text ? text : "");
        return 0;
    }
};

TEST_F(OrbFiles, DamagedFilesGiveTheirMessageAndNeverCrash)
{
    const std::string good = Fixture("good.orb", orbi::testing::BasicOrbPlan(1, 2, 2));
    const Bytes bytes = ReadBytes(good);
    const std::size_t ptbl = Find(bytes, "ptbl");
    const std::size_t vers = Find(bytes, "vers");
    // The search finds the list type, which follows the tag and the size; 8 bytes back is the
    // start of the list.
    const std::size_t lins = Find(bytes, "lins") - 8;

    struct Case {
        const char* name;
        Bytes bytes;
        int result;
        std::vector<std::string> messages;
        // Compared only when the load succeeds.
        int resized;
    };
    // Overwrites bytes in a copy, so each case starts from the same good image.
    auto patched = [&](std::size_t at, const Bytes& value) {
        Bytes b = bytes;
        std::copy(value.begin(), value.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    const std::string irregular =
        "This file has an irregular structure.  One possible explanation is that it was written by an application "
        "other than the OrbiStudio Editor.  A full save will be required if you modify the file.";
    Bytes withoutLins = bytes;
    {
        const std::uint32_t size = LE32(bytes, lins + 4);
        // Takes out the list with its 8-byte header, then corrects the RIFF size, so that the
        // absent list is the only thing wrong.
        withoutLins.erase(withoutLins.begin() + static_cast<long>(lins),
                          withoutLins.begin() + static_cast<long>(lins + 8 + size));
        const Bytes form = U32(static_cast<std::uint32_t>(withoutLins.size() - 8));
        std::copy(form.begin(), form.end(), withoutLins.begin() + 4);
    }
    // The offsets follow the chunk layout: the pool count is 12 bytes after "ptbl" and the version
    // 8 bytes after "vers". In the truncated case "INFO" starts at offset 12 and its contents at
    // 20, so half the file less 20 bytes is there.
    const Case cases[] = {
        {"empty", {}, 0, {"Not a Corvane instrument file."}, 0},
        {"not-dls", Riff("WAVE", Chunk("data", Bytes{0, 0})), 0, {"Not a Corvane instrument file."}, 0},
        // Cut inside the file information (program data): refused, naming the cut.
        {"truncated", Head(bytes, bytes.size() / 2), 0,
         {"This file is damaged.  The file is shorter than it says: its header gives " + std::to_string(bytes.size()) +
          " bytes, the file holds " + std::to_string(bytes.size() / 2) +
          ".  The list \"INFO\" at offset 0x0000000c is cut by the end of the file (it says 3340 bytes, " +
          std::to_string(bytes.size() / 2 - 20) + " are there).  It was not opened, so that nothing in it is lost."},
         0},
        {"ptbl-count-past-chunk", patched(ptbl + 12, U32(1000000)), 1, {irregular}, 1},
        {"version-too-new", patched(vers + 8, U32(0x00020001)), 0,
         {"This version 2.1 file cannot be read by this version of the Instrument Editor."}, 0},
        // "colh" promises an instrument that no list holds: refused, naming what is missing.
        {"no-instruments", withoutLins, 0,
         {"This file is damaged.  The file says it holds 1 instruments, and it has no instrument list (\"lins\").  "
          "It was not opened, so that nothing in it is lost."},
         0},
        {"no-waves", Riff("DLS ", Cat({Chunk("vers", Cat({U32(0x00020000), U32(0x0130E154)})), Chunk("colh", U32(0)),
                                       Chunk("ptbl", Cat({U32(8), U32(0)})), List("wvpl", {})})),
         1, {}, 1},
        {"odd-vers", Riff("DLS ", Chunk("vers", U32(0x00020000))), 1,
         {"* * * vers chunk has unexpected size.", irregular}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write((std::string(c.name) + ".orb").c_str(), c.bytes);
        PromptRecorder prompts;
        ProgressLog progress;
        CVoxFile file;
        EXPECT_EQ(file.Load(path.c_str(), &ProgressLog::Record, &progress), c.result);
        // The whole list is compared, so an extra or repeated message fails as well.
        EXPECT_EQ(prompts.texts, c.messages);
        if (c.result) {
            EXPECT_EQ(file.IsResized(), c.resized);
        }
        // Even with a pool count that is far too high or zero, the percentage must stay in range.
        for (const auto& [percent, text] : progress.calls) {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        }
    }
}

TEST_F(OrbFiles, AZeroFormSizeIsRepairedOnDisk)
{
    const std::string good = Fixture("zero.orb", orbi::testing::BasicOrbPlan(1, 1, 1));
    Bytes bytes = ReadBytes(good);
    const Bytes zero = U32(0);
    // The RIFF size stands at offset 4, right after the tag.
    std::copy(zero.begin(), zero.end(), bytes.begin() + 4);
    WriteBytes(good, bytes);
    PromptRecorder prompts;
    CVoxFile file;
    ASSERT_EQ(file.Load(good.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"This file is damaged.  The editor will attempt to repair it."});
    // The load itself writes the size back to the file; no save is needed for it.
    EXPECT_EQ(LE32(ReadBytes(good), 4), bytes.size() - 8);
    EXPECT_EQ(file.GetInstrumentCount(), 1);
}

TEST_F(OrbFiles, FlagsFollowTheConventions)
{
    const std::string path = Fixture("flags.orb", orbi::testing::BasicOrbPlan(1, 2, 2));
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    CVoxInstrument* inst = file.GetInstrument(0);
    CVoxRegion* region = inst->GetRegion(0);
    // The flags are joined with a bitwise or, so one that is set is enough to fail the check.
    EXPECT_EQ(inst->IsModified() | inst->IsResized() | region->IsModified() | region->IsResized(), 0);
    // A key range has a fixed width in the file, so the region is modified but not resized. The
    // state name below changes how much has to be stored.
    region->SetKeyRange(0, 10);
    EXPECT_EQ(region->IsModified(), 1);
    EXPECT_EQ(region->IsResized(), 0);
    region->SetStateName(0, 0, "x");
    EXPECT_EQ(region->IsResized(), 1);
    inst->SetBankPatch(0, 5);
    EXPECT_EQ(inst->IsModified(), 1);
    EXPECT_EQ(file.IsModified(), 0);  // callers mark the file
    file.SetModified(1, 0);
    ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
    // A save clears the flags of instruments and regions, in contrast to those of the file.
    EXPECT_EQ(region->IsModified() | region->IsResized() | inst->IsModified() | inst->IsResized(), 0);
    EXPECT_EQ(file.IsModified(), 1);  // the writer never clears the file's flags
    EXPECT_EQ(file.IsResized(), 1);
    // The caller has to do this after a save, or the file goes on counting as changed.
    file.ClearModified();
    EXPECT_EQ(file.IsModified() | file.IsResized() | file.IsUnsynced(), 0);
}

TEST_F(OrbFiles, ProgressOfAnEmptyPoolTableNeverDividesByZero)
{
    const std::string path = Fixture("progress.orb", orbi::testing::BasicOrbPlan(1, 2, 2));
    Bytes bytes = ReadBytes(path);
    const std::size_t ptbl = Find(bytes, "ptbl");
    const Bytes zero = U32(0);
    // The count now says 0 while the list still holds two waves. Progress is a share of that
    // count, so a zero needs its own handling.
    std::copy(zero.begin(), zero.end(), bytes.begin() + static_cast<long>(ptbl + 12));
    WriteBytes(path, bytes);
    ProgressLog progress;
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), &ProgressLog::Record, &progress), 1);
    // The waves are taken from the pool list itself, so a wrong count loses none.
    EXPECT_EQ(file.GetWaveCount(), 2);
    // Asserted first, because the lines below index into the list.
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls[0], std::make_pair(1, std::string("Reading instrument pool")));
    // With no count to divide by, the first wave is reported as 100 percent.
    EXPECT_EQ(progress.calls[1], std::make_pair(100, std::string("wave 0")));
}

}  // namespace
