// Wavesets: the exact layout of both modes, waves shared between instruments, the
// receiving file's waves, progress and cancelling, and waves that cannot be written.
#include <filesystem>

#include "instfile/tests/region_test_util.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;
using orbi::testing::OrbPlan;

// One 16-byte record per wave. The index is the wave's place in the file that writes the waveset;
// the offset counts from the start of the waveset when waves are embedded and is 0 when paths are
// written.
struct Entry {
    std::uint32_t index, fingerprint, group, offset;
};

// The header that both modes share. groups[i] and names[i] belong together, and the entries refer
// to a group by its id, not by its place in this list.
struct Waveset {
    std::vector<std::uint32_t> groups;
    // Raw 64-byte fields, padding included, so a comparison also covers the bytes after a short
    // name.
    std::vector<Bytes> names;
    std::vector<Entry> entries;
    std::size_t bodies = 0;  // offset of the first body
};

// Walks the header with one cursor that each loop moves on by its record size, so the reads must
// stay in file order. With 2 groups and 3 waves, bodies is 4 + 2*4 + 2*64 + 4 + 3*16 = 192.
Waveset Parse(const Bytes& b)
{
    Waveset w;
    std::size_t at = 0;
    const std::uint32_t g = LE32(b, at);
    at += 4;
    for (std::uint32_t i = 0; i < g; ++i, at += 4)
        w.groups.push_back(LE32(b, at));
    // The names need a loop of their own because all ids come first, followed by all names; the
    // two are not interleaved.
    for (std::uint32_t i = 0; i < g; ++i, at += 64)
        w.names.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 64));
    const std::uint32_t n = LE32(b, at);
    at += 4;
    for (std::uint32_t i = 0; i < n; ++i, at += 16)
        w.entries.push_back({LE32(b, at), LE32(b, at + 4), LE32(b, at + 8), LE32(b, at + 12)});
    w.bodies = at;
    return w;
}

// Every file under a folder, recursively.
std::vector<std::string> FilesUnder(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    // Directory iteration has no specified order, so sorting is what lets two listings be compared
    // with ==.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a fresh file of three instruments and five waves for each test, with an emptied folder
// for temporary files. Whatever the tests find in that folder was therefore put there by the calls
// they made.
class Wavesets : public VoxTest {
protected:
    void SetUp() override
    {
        VoxTest::SetUp();
        // Temporary files of these tests only.
        m_tempDir = ScratchPath("waveset temp");
        std::filesystem::remove_all(m_tempDir);
        std::filesystem::create_directories(m_tempDir);
        // The folder is set on the class, not on m_file, so it also holds for any other CVoxFile
        // in the test, such as a receiver.
        CVoxFile::SetTempDir(m_tempDir.c_str());
        // Instruments 0 and 2 share waves 1 and 3; instrument 1 uses waves 0 and 2.
        m_spec = orbi::testing::BasicOrbPlan(3, 2, 5, 0);
        // Wave 3 comes before wave 1 here, so an ascending list of waves can't come merely from
        // the order of the regions.
        m_spec.instruments[0].regions[0].caseWaves = {3};
        m_spec.instruments[0].regions[1].caseWaves = {1};
        m_spec.instruments[1].regions[0].caseWaves = {0};
        m_spec.instruments[1].regions[1].caseWaves = {2};
        // Wave 1 is also used by instrument 0, so choosing instruments 0 and 2 names four waves of
        // which three are distinct: 1, 3 and 4.
        m_spec.instruments[2].regions[0].caseWaves = {1};
        m_spec.instruments[2].regions[1].caseWaves = {4};
        // The lengths sit at and beyond the 64-byte name field: one name fills it exactly, the
        // other is 6 characters too long.
        m_spec.groups = {"first", std::string(64, 'x'), std::string(70, 'y')};
        m_spec.waves[1].group = 2;
        m_spec.waves[3].group = 1;
        m_spec.waves[4].group = 1;
        m_spec.waves[4].frames = 7;
        m_spec.waves[4].name = "odd";  // an odd "INAM" inside the embedded chunk
        const std::string work = ScratchPath("work");
        std::filesystem::create_directories(work);
        m_file = orbi::testing::BuildOrbFile(m_spec, work);
    }
    // Kept after the build because the tests take their expected names, groups, samples and
    // fingerprints from it.
    OrbPlan m_spec;
    std::unique_ptr<CVoxFile> m_file;
};

TEST_F(Wavesets, EmbeddedWavesAreListedOnceWithTheirGroups)
{
    PromptRecorder prompts;
    const int chosen[] = {0, 2};
    const std::string path = ScratchPath("clip.wst");
    ASSERT_EQ(m_file->WriteWaveset(2, chosen, kWavesetEmbedded, path.c_str(), nullptr, nullptr, nullptr), 1);
    const Bytes bytes = ReadBytes(path);
    const Waveset w = Parse(bytes);

    // Only groups used by the chosen waves are listed, in ascending id order: group 0 is absent,
    // and 1 precedes 2 although wave 1, the first entry, is in group 2.
    EXPECT_EQ(w.groups, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(w.names[0], Text(std::string(64, 'x')));  // exactly 64: no terminator
    EXPECT_EQ(w.names[1], Text(std::string(64, 'y')));  // cut to 64
    ASSERT_EQ(w.entries.size(), 3u);
    std::size_t at = w.bodies;
    const std::uint32_t pool[] = {1, 3, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Entry& e = w.entries[i];
        const orbi::testing::OrbWave& plan = m_spec.waves[pool[i]];
        EXPECT_EQ(e.index, pool[i]);
        EXPECT_EQ(e.fingerprint, orbi::testing::OrbWaveFingerprint(plan));
        EXPECT_EQ(e.group, static_cast<std::uint32_t>(plan.group));
        // Fatal on a mismatch, since the reads below would otherwise start at a place that isn't a
        // chunk.
        ASSERT_EQ(e.offset, at);
        EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 4)), "wave");
        const std::uint32_t size = LE32(bytes, at + 4);
        // The body starts after the 8-byte chunk header, the tag and the size.
        const Bytes body(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(at + 8 + size));
        EXPECT_EQ(ChunkData(body, "data"), orbi::testing::OrbWaveData(plan));
        EXPECT_EQ(ChunkData(body, "INAM"), Text(plan.name));
        EXPECT_EQ(ChunkData(body, "fmt ").size(), 16u);
        // RIFF chunks are padded to an even length and the size field leaves the pad byte out, so
        // a size of 51 moves the cursor by 8 + 51 + 1 = 60.
        at += 8 + size + (size & 1);
    }
    // Nothing may follow the last body, not even stray padding.
    EXPECT_EQ(at, bytes.size());
    EXPECT_TRUE(prompts.texts.empty());

    // The instrument's own writer gives the same bytes as the file's for that instrument.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string a = ScratchPath("a.wst"), b = ScratchPath("b.wst");
        ASSERT_EQ(m_file->WriteWaveset(1, &k, kWavesetEmbedded, a.c_str(), nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(m_file->GetInstrument(k)->WriteWaveset(m_file.get(), kWavesetEmbedded, b.c_str(), nullptr, nullptr,
                                                         nullptr),
                  1);
        EXPECT_EQ(ReadBytes(a), ReadBytes(b));
    }
}

TEST_F(Wavesets, PathsNameTemporaryWavFilesOfWavesTheReceiverLacks)
{
    PromptRecorder prompts;
    // The receiver holds waves 1 and 4 (the same samples under other names and places).
    OrbPlan held;
    // Waves 4 and 1 sit at indexes 0 and 1 here, and one is renamed below, so neither index nor
    // name can be what matches them.
    held.waves = {m_spec.waves[4], m_spec.waves[1]};
    held.waves[0].name = "elsewhere";
    const std::string work = ScratchPath("receiver");
    std::filesystem::create_directories(work);
    auto receiver = orbi::testing::BuildOrbFile(held, work);

    // The reverse order of the first test; the entries are still expected to cover the same three
    // waves.
    const int chosen[] = {2, 0};
    const std::string path = ScratchPath("paths.wst");
    ASSERT_EQ(m_file->WriteWaveset(2, chosen, 0, path.c_str(), receiver.get(), nullptr, nullptr), 1);
    const Bytes bytes = ReadBytes(path);
    const Waveset w = Parse(bytes);
    ASSERT_EQ(w.entries.size(), 3u);
    // In this mode a fixed field of 261 bytes per entry takes the place of the bodies, in entry
    // order.
    ASSERT_EQ(bytes.size(), w.bodies + 3 * 261);
    std::vector<std::string> written;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.entries[i].offset, 0u);
        const char* field = reinterpret_cast<const char*>(&bytes[w.bodies + 261 * i]);
        const std::string name = orbi::PathFromField(field, 261);
        // Only wave 3 is unknown to the receiver. The fields of waves 1 and 4 must be zero
        // throughout, not just start with a terminator.
        if (w.entries[i].index != 3) {
            EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(w.bodies + 261 * i),
                            bytes.begin() + static_cast<long>(w.bodies + 261 * (i + 1))),
                      Zeros(261));
            continue;
        }
        written.push_back(name);
        CVoxWave back;
        ASSERT_EQ(back.LoadWaveFile(name.c_str(), 0, 0), 1);
        EXPECT_EQ(back.GetFingerprint(), w.entries[i].fingerprint);
        EXPECT_EQ(back.GetUnityNote(), static_cast<ULONG>(m_spec.waves[3].unityNote));
        EXPECT_EQ(orbi::PathExtension(name), "wav");
    }
    // Exactly the files named in the waveset exist, so no temporary file was made for a wave the
    // receiver already holds.
    EXPECT_EQ(FilesUnder(m_tempDir), written);
    EXPECT_TRUE(prompts.texts.empty());

    // A receiver that holds every wave: no temporary file at all.
    for (const std::string& f : written)
        std::filesystem::remove(f);
    held.waves.push_back(m_spec.waves[3]);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    receiver = orbi::testing::BuildOrbFile(held, work);
    ASSERT_EQ(m_file->WriteWaveset(2, chosen, 0, path.c_str(), receiver.get(), nullptr, nullptr), 1);
    // The header doesn't depend on what the receiver holds; only the path fields change, here to
    // zeros for all three waves.
    EXPECT_EQ(ReadBytes(path), Cat({Head(bytes, w.bodies), Zeros(3 * 261)}));
    EXPECT_TRUE(FilesUnder(m_tempDir).empty());
}

TEST_F(Wavesets, InstrumentsWithoutWavesGiveTwoZeroCounts)
{
    // This index stands for no wave, so with both regions cleared instrument 1 contributes
    // nothing.
    m_file->GetInstrument(1)->GetRegion(0)->SetWaveIndex(0, 0xFFFFFFFF);
    m_file->GetInstrument(1)->GetRegion(1)->SetWaveIndex(0, 0xFFFFFFFF);
    const int chosen[] = {1, 7};  // an index past the instruments is passed over
    const std::string path = ScratchPath("empty.wst");
    for (int mode : {0, kWavesetEmbedded}) {
        ASSERT_EQ(m_file->WriteWaveset(2, chosen, mode, path.c_str(), nullptr, nullptr, nullptr), 1);
        // Four bytes for the group count and four for the entry count, with nothing after them in
        // either mode.
        EXPECT_EQ(ReadBytes(path), Zeros(8));
    }
}

struct Progress {
    std::vector<std::pair<int, std::string>> calls;
    // Call numbers start at 0, so the default of -1 matches none and the write runs to its end.
    int cancelAt = -1;
};

// Logs the call, then returns 1 on call number cancelAt and 0 otherwise; a nonzero result asks the
// writer to stop. With cancelAt 3, the fourth call makes the size 4, and 4 - 1 matches.
int Record(int percent, const char* text, void* user)
{
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(percent, text);
    return static_cast<int>(p->calls.size()) - 1 == p->cancelAt;
}

TEST_F(Wavesets, ProgressPerWaveAndCancellingLeavesNothing)
{
    const int all[] = {0, 1, 2};
    const std::string path = ScratchPath("progress.wst");
    Progress progress;
    ASSERT_EQ(m_file->WriteWaveset(3, all, 0, path.c_str(), nullptr, Record, &progress), 1);
    // One call per wave, giving the share done before it: wave i of 5 reports i * 100 / 5, so the
    // last call says 80 and no call says 100.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, std::string>>{
                                  {0, "wave 0"}, {20, "wave 1"}, {40, "wave 2"}, {60, "wave 3"}, {80, "odd"}}));
    // The finished waveset and its temporary files must go before the snapshot below, or they
    // would hide what a cancelled write leaves behind.
    std::filesystem::remove(path);
    for (const std::string& f : FilesUnder(m_tempDir))
        std::filesystem::remove(f);

    const std::vector<std::string> before = FilesUnder(ScratchDir());
    for (int mode : {0, kWavesetEmbedded})
        for (int at : {0, 3}) {
            SCOPED_TRACE(mode * 10 + at);
            Progress cancel;
            cancel.cancelAt = at;
            EXPECT_EQ(m_file->WriteWaveset(3, all, mode, path.c_str(), nullptr, Record, &cancel), 0);
            // The cancelling call is the last one; no further wave is reported.
            EXPECT_EQ(cancel.calls.size(), static_cast<std::size_t>(at + 1));
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_TRUE(FilesUnder(m_tempDir).empty());
            EXPECT_EQ(FilesUnder(ScratchDir()), before);
        }
}

TEST_F(Wavesets, AWaveThatCannotBeWrittenFailsTheWholeWaveset)
{
    // Wave 3's file is gone; wave 1 is written before it.
    const std::string gone = m_file->GetWave(3)->GetWavPath();
    std::filesystem::remove(gone);
    const std::string path = ScratchPath("broken.wst");
    WriteBytes(path, Text("the previous clipboard"));
    // Instrument 0 uses waves 1 and 3, so the failure comes after one wave has succeeded and there
    // is something to clean up.
    const int chosen[] = {0};
    for (int mode : {0, kWavesetEmbedded}) {
        SCOPED_TRACE(mode);
        // A new recorder for each mode, so a message from the first can't satisfy the check in the
        // second.
        PromptRecorder prompts;
        EXPECT_EQ(m_file->WriteWaveset(1, chosen, mode, path.c_str(), nullptr, nullptr, nullptr), 0);
        EXPECT_FALSE(prompts.texts.empty());
        // The earlier content must survive a failed write, so the target can't be truncated or
        // replaced before every wave has succeeded.
        EXPECT_EQ(ReadBytes(path), Text("the previous clipboard"));
        EXPECT_TRUE(FilesUnder(m_tempDir).empty());
        // The instrument's own writer has to keep the same promise: 0 returned, old file intact,
        // no temporary files.
        EXPECT_EQ(m_file->GetInstrument(0)->WriteWaveset(m_file.get(), mode, path.c_str(), nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ReadBytes(path), Text("the previous clipboard"));
        EXPECT_TRUE(FilesUnder(m_tempDir).empty());
    }
    const std::vector<std::string> left = FilesUnder(ScratchDir());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.find(".tmp") != std::string::npos; }), 0);
}

}  // namespace
