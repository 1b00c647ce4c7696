// Articulation files: writing, the exact chunk layout, importing into the same and into
// another file, the pool comparison messages, and files that must change nothing.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "instfile/tests/region_test_util.h"
#include "testing/file_faults.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;
using orbi::testing::OrbPlan;

struct TopChunk {
    std::string id, type;
    Bytes body;
};

// The chunks directly inside a RIFF form.
std::vector<TopChunk> TopChunks(const Bytes& file)
{
    std::vector<TopChunk> out;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        TopChunk c;
        c.id.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
        const std::uint32_t size = LE32(file, at + 4);
        c.body.assign(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + size));
        if (c.id == "LIST")
            c.type.assign(c.body.begin(), c.body.begin() + 4);
        out.push_back(c);
        at += 8 + size + (size & 1);
    }
    return out;
}

class ArtFiles : public VoxTest {
protected:
    // The object of `plan`, its waves linked to files in a folder of their own.
    std::unique_ptr<CVoxFile> Build(const OrbPlan& plan, const char* folder)
    {
        const std::string work = ScratchPath(folder);
        std::filesystem::create_directories(work);
        return orbi::testing::BuildOrbFile(plan, work);
    }

    static OrbPlan Plan(int instruments)
    {
        OrbPlan plan = orbi::testing::BasicOrbPlan(instruments, 2, 4, 1);
        plan.groups = {"one", "two"};
        plan.waves[2].group = 1;
        return plan;
    }
};

TEST_F(ArtFiles, WrittenInOrderAndImportedBackUnchanged)
{
    PromptRecorder prompts;
    auto a = Build(Plan(3), "a");
    a->SetInfoString(10, "Bank name");
    const std::string art = ScratchPath("bank.art");
    ASSERT_EQ(a->SaveArtFile(art.c_str()), 1);
    const Bytes first = ReadBytes(art);

    const std::vector<TopChunk> chunks = TopChunks(first);
    std::vector<std::string> order;
    for (const TopChunk& c : chunks)
        order.push_back(c.id + c.type);
    EXPECT_EQ(order, (std::vector<std::string>{"LISTINFO", "vers", "colh", "dlid", "LISTlins", "LIST3gri", "xref"}));
    EXPECT_EQ(std::string(first.begin() + 8, first.begin() + 12), "ART ");
    EXPECT_EQ(chunks[1].body, Cat({U32(0x00020000), U32(0x0130E154)}));
    EXPECT_EQ(chunks[2].body, U32(3));
    Bytes fingerprints;
    for (int i = 0; i < a->GetWaveCount(); ++i)
        fingerprints = Cat({fingerprints, U32(a->GetWave(i)->GetFingerprint())});
    EXPECT_EQ(chunks[6].body, fingerprints);
    EXPECT_STREQ(a->GetInfoString(13), "OrbiStudio Instrument Editor 2.0");
    EXPECT_STREQ(a->GetInfoString(1), "Corvane Instrument Writer");

    // Back into the same object: no message, and it writes the same file again.
    a->ClearModified();
    ASSERT_EQ(a->LoadArtFile(art.c_str()), 1);
    EXPECT_EQ(a->IsModified(), 1);
    EXPECT_EQ(a->IsResized(), 1);
    ASSERT_EQ(a->GetInstrumentCount(), 3);
    EXPECT_EQ(a->GetInstrument(2)->GetPatch(), 2u);
    const std::string again = ScratchPath("again.art");
    ASSERT_EQ(a->SaveArtFile(again.c_str()), 1);
    EXPECT_EQ(ReadBytes(again), first);

    // Into another file over the same waves: its own instrument gives way, its pool and
    // groups stay, and it now holds the same articulation.
    OrbPlan other = Plan(1);
    other.instruments[0].name = "Other";
    other.groups = {"mine"};
    auto b = Build(other, "b");
    ASSERT_EQ(b->LoadArtFile(art.c_str()), 1);
    EXPECT_EQ(b->GetInstrumentCount(), 3);
    EXPECT_EQ(b->GetWaveCount(), 4);
    EXPECT_EQ(b->GetWaveGroupCount(), 1);
    EXPECT_STREQ(b->GetInfoString(10), "Bank name");
    EXPECT_EQ(b->GetFileId(), a->GetFileId());
    EXPECT_TRUE(prompts.texts.empty());
    const std::string fromB = ScratchPath("b.art");
    b->SetWaveGroupName(1, "two");
    b->SetWaveGroupName(0, "one");
    ASSERT_EQ(b->SaveArtFile(fromB.c_str()), 1);
    EXPECT_EQ(ReadBytes(fromB), first);
}

TEST_F(ArtFiles, ImportTellsHowFarThePoolsAgree)
{
    const std::string note =
        "Note: the instruments you are importing were saved from a file whose wave pool does not exactly match the "
        "current wave pool.  ";
    const std::string remap = "This means that some regions will need to be remapped, with unpredictable results.";
    auto warning = [&](int waves) {
        return "\n\nThe imported instruments were built against a wave pool that contained " + std::to_string(waves) +
               " more waves than the current pool.  " + remap;
    };

    // Instrument 1's last region uses wave 3, the last of the exporting pool.
    OrbPlan plan = Plan(2);
    ASSERT_EQ(plan.instruments[1].regions[1].caseWaves.back(), 3);
    auto source = Build(plan, "source");
    const std::string art = ScratchPath("pool.art");
    ASSERT_EQ(source->SaveArtFile(art.c_str()), 1);
    const Bytes withXref = ReadBytes(art);
    // The same file without "xref", and with an "xref" of a size that is no multiple of 4.
    const Bytes bare(withXref.begin(), withXref.end() - 8 - 16);
    const Bytes noXref = Cat({Text("RIFF"), U32(static_cast<std::uint32_t>(bare.size() - 8)), Bytes(bare.begin() + 8, bare.end())});
    const Bytes oddXref = Cat({Text("RIFF"), U32(static_cast<std::uint32_t>(bare.size() + 14 - 8)),
                               Bytes(bare.begin() + 8, bare.end()), Chunk("xref", Zeros(6))});

    OrbPlan more = plan;
    more.waves.push_back(plan.waves[0]);
    more.waves.back().seed = 50;
    OrbPlan fewer = plan;
    fewer.waves.pop_back();
    struct Case {
        const char* what;
        OrbPlan target;
        Bytes file;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a pool with more waves at the end", more, withXref, {}},
        {"a pool with one wave less", fewer, withXref, {note + "(About 75% of the waves in the two pools match.)  " + warning(1)}},
        {"no fingerprints", fewer, noXref, {warning(0)}},
        {"fingerprints of an odd size", fewer, oddXref, {warning(0)}},
        {"no fingerprints, same pool", plan, noXref, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("case.art", c.file);
        auto target = Build(c.target, "target");
        PromptRecorder prompts;
        ASSERT_EQ(target->LoadArtFile(path.c_str()), 1);
        EXPECT_EQ(prompts.texts, c.messages);
        EXPECT_EQ(target->GetInstrumentCount(), 2);
        // A link past the pool was repaired to the first wave.
        const CVoxRegion* last = target->GetInstrument(1)->GetRegion(1);
        EXPECT_LT(static_cast<ULONG>(last->GetWaveIndex(1)), static_cast<ULONG>(target->GetWaveCount()));
    }
}

TEST_F(ArtFiles, DeletedWavesAreNotStoredAndShiftTheComparison)
{
    // Waves a, b (deleted), c, d: the file stores a, c, d and refers to them as 0, 1, 2.
    OrbPlan plan = Plan(1);
    plan.instruments[0].regions = {{0, 127, {{130, 1}}, {2, 3}}};
    auto file = Build(plan, "deleted");
    file->DeleteWave(1);
    const std::string art = ScratchPath("deleted.art");
    ASSERT_EQ(file->SaveArtFile(art.c_str()), 1);
    EXPECT_EQ(TopChunks(ReadBytes(art)).back().body,
              Cat({U32(file->GetWave(0)->GetFingerprint()), U32(file->GetWave(2)->GetFingerprint()),
                   U32(file->GetWave(3)->GetFingerprint())}));

    // Back into the pool that still holds the deleted wave: entries 1 and 2 differ.
    PromptRecorder prompts;
    ASSERT_EQ(file->LoadArtFile(art.c_str()), 1);
    EXPECT_EQ(prompts.texts,
              std::vector<std::string>{"Note: the instruments you are importing were saved from a file whose wave pool "
                                       "does not exactly match the current wave pool.  (About 34% of the waves in the "
                                       "two pools match.)  "});
    EXPECT_EQ(file->GetInstrument(0)->GetRegion(0)->GetWaveIndex(0), 1);
    EXPECT_EQ(file->GetInstrument(0)->GetRegion(0)->GetWaveIndex(1), 2);
}

TEST_F(ArtFiles, AFileThatCannotBeImportedChangesNothing)
{
    auto file = Build(Plan(2), "keep");
    const std::string art = ScratchPath("good.art");
    ASSERT_EQ(file->SaveArtFile(art.c_str()), 1);
    Bytes newer = ReadBytes(art);
    const std::size_t vers = TopChunks(newer)[0].body.size() + 12 + 8 + 8;  // body of "vers"
    ASSERT_EQ(std::string(newer.begin() + static_cast<long>(vers - 8), newer.begin() + static_cast<long>(vers - 4)), "vers");
    newer[vers + 2] = 3;
    newer[vers] = 1;
    const std::string orb = ScratchPath("instead.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(Plan(1), orb));
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {ScratchPath("missing.art"), "Error opening " + ScratchPath("missing.art")},
        {orb, "Not a Corvane articulation file."},
        {Write("newer.art", newer), "This version 3.1 file cannot be read by this version of the Instrument Editor."},
    };
    file->SetInfoString(10, "Mine");
    file->ClearModified();
    const CVoxInstrument* first = file->GetInstrument(0);
    const GUID id = file->GetFileId();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PromptRecorder prompts;
        EXPECT_EQ(file->LoadArtFile(c.path.c_str()), 0);
        EXPECT_EQ(prompts.texts, std::vector<std::string>{c.message});
        ASSERT_EQ(file->GetInstrumentCount(), 2);
        EXPECT_EQ(file->GetInstrument(0), first);
        EXPECT_EQ(file->IsModified(), 0);
        EXPECT_STREQ(file->GetInfoString(10), "Mine");
        EXPECT_EQ(file->GetFileId(), id);
    }
}

TEST_F(ArtFiles, ImportLogsItsChunksWhenAsked)
{
    auto file = Build(Plan(1), "log");
    const std::string art = ScratchPath("logged.art");
    ASSERT_EQ(file->SaveArtFile(art.c_str()), 1);
    CVoxFile::m_bLogRequested = 1;
    const int result = file->LoadArtFile(art.c_str());
    CVoxFile::m_bLogRequested = 0;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(CVoxFile::m_pLogFile, nullptr);
    std::ifstream log(ScratchPath("logged.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_NE(lines[0].find("'RIFF'"), std::string::npos);
    EXPECT_NE(lines[0].find("'ART '"), std::string::npos);
    EXPECT_NE(lines.back().find("'xref'"), std::string::npos);
    // The form at nesting 0, the chunks in it at nesting 1.
    EXPECT_EQ(lines[0].substr(8, 4), ":  '");
    EXPECT_EQ(lines.back().substr(8, 8), ":      '");
}

// A failed write leaves the old file alone and is told once, with the file and the reason
// the write met: a file size limit, and a full disk at each write, flush, size change or
// rename of the save.
TEST_F(ArtFiles, AFailedWriteLeavesTheOldFileAndSaysWhyOnce)
{
    auto file = Build(Plan(4), "write");
    const std::string folder = ScratchPath("art out");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/old.art";
    WriteBytes(path, Text("the old file"));
    const auto leftAlone = [&] {
        EXPECT_EQ(ReadBytes(path), Text("the old file"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  1);
    };

    {
        PromptRecorder prompts;
        int result = -1;
        WithFileSizeLimit(600, [&] { result = file->SaveArtFile(path.c_str()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(prompts.texts,
                  std::vector<std::string>{"File write error: " + path + ": " + std::strerror(EFBIG)});
        leftAlone();
    }
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "operation " << n << " fails");
        PromptRecorder prompts;
        int result, failed;
        {
            orbi::testing::FaultAt full(n, ENOSPC, true);
            result = file->SaveArtFile(path.c_str());
            failed = full.failed();
        }
        if (!failed) {
            EXPECT_EQ(result, 1);
            break;
        }
        // A failure after the new file took the name (its folder's sync) leaves the save
        // done; any other is told once and leaves the old file.
        if (result == 1) {
            EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
            WriteBytes(path, Text("the old file"));
            continue;
        }
        ++failures;
        EXPECT_EQ(prompts.texts,
                  std::vector<std::string>{"File write error: " + path + ": " + std::strerror(ENOSPC)});
        leftAlone();
    }
    EXPECT_GE(failures, 2);

    PromptRecorder prompts;
    const std::string nowhere = ScratchPath("no such folder/x.art");
    EXPECT_EQ(file->SaveArtFile(nowhere.c_str()), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Error opening " + nowhere});
}

}  // namespace
