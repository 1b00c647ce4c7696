// Opening a file (acceleration tag, CRC verification, the 128-instrument note), the
// checks before writing, Save, Save As, Save Limited, the save worker's engine steps and
// the closing decisions.
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "editor/document/tests/doc_test_util.h"

namespace {

using namespace doctest;
using orbi::testing::BasicOrbPlan;
using orbi::testing::OrbPlan;
using orbi::testing::ReadBytes;
using orbi::testing::WriteBytes;

// Reads four bytes, lowest first; at + 4 must not exceed the size. The top byte is widened to
// unsigned before its shift, as a value of 128 or more shifted by 24 does not fit a signed int.
std::uint32_t LE32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The offset of the file's fingerprint chunk (its last chunk).
std::size_t CrcChunk(const Bytes& file)
{
    // Searches backwards so that the last match wins, as the same four letters could turn up
    // earlier in wave data. The 12 bytes of the RIFF header are not searched. The subtraction is
    // unsigned, so the file must hold at least 8 bytes.
    for (std::size_t i = file.size() - 8; i-- > 12;)
        if (std::memcmp(&file[i], "3crc", 4) == 0)
            return i;
    // Zero can stand for "not found" because the search ends at offset 12.
    return 0;
}

// The file without its fingerprint chunk (its last chunk), as a file written before
// fingerprints were stored.
Bytes WithoutFingerprints(Bytes file)
{
    // Without a chunk to cut, the bytes come back unchanged. Callers therefore check that the
    // result is shorter before relying on it.
    const std::size_t crc = CrcChunk(file);
    if (crc == 0)
        return file;
    file.resize(crc);
    // The RIFF size at offset 4 counts what follows the first 8 bytes, so it must shrink with the
    // file. Left as it was, it would promise bytes that are gone, and the test would be about a
    // truncated file instead.
    const std::uint32_t form = static_cast<std::uint32_t>(file.size() - 8);
    std::memcpy(&file[4], &form, 4);
    return file;
}

// Saves with files limited to 64 bytes, so the write fails for want of room; the library's
// messages are recorded and must not be empty.
bool SaveWithNoRoom(CZrDoc& d)
{
    PromptRecorder library;
    struct rlimit old {};
    // True makes the caller's EXPECT_FALSE fail, so a system that cannot report its limit does not
    // pass the test unnoticed.
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return true;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
    // again afterwards without privileges.
    limited.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const bool saved = d.OnFileSave();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler belong to the whole process. Both are back in place before the
    // check below, since even a test report written to a file would hit the 64 bytes.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(library.texts.empty());
    return saved;
}

// Adds nothing to DocTest; it gives these tests their own suite name.
class OpenSave : public DocTest {};

// Opens the same file three times: No leaves it bare, so the second open asks again; Yes appends
// the chunk, so the third has nothing to ask.
TEST_F(OpenSave, AFileWithoutFingerprintsAsksForTheTagAndYesAppendsIt)
{
    const OrbPlan plan = BasicOrbPlan(1, 2, 2);
    const std::string path = Path("bare.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
    const Bytes bytes = WithoutFingerprints(ReadBytes(path));
    // Guards the setup: had no chunk been removed, the open would find its fingerprints and not
    // ask.
    ASSERT_LT(bytes.size(), ReadBytes(path).size());
    WriteBytes(path, bytes);

    {
        PromptScript prompts;
        prompts.Expect("An acceleration tag has been calculated for this instrument.  This will allow the editor to "
                       "load the instrument more quickly for future editing sessions.\n\nWould you like to save the "
                       "tag now (recommended)?",
                       IDNO);
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnOpenDocument(path));
        EXPECT_EQ(ReadBytes(path), bytes);
        // After No the fingerprints still exist in memory as computed ones, yet the document does
        // not count as modified, so declining the tag brings no save question at close.
        EXPECT_EQ(d.File().CrcsWereComputed(), 1);
        EXPECT_FALSE(d.IsModified());
        EXPECT_EQ(progress.captions, std::vector<std::string>{"Loading instrument file"});
        EXPECT_FALSE(progress.shown);
    }
    {
        PromptScript prompts;
        prompts.Expect("An acceleration tag", IDYES);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // the read-only attribute goes first
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnOpenDocument(path));
        EXPECT_EQ(d.File().CrcsWereComputed(), 0);
        const Bytes tagged = ReadBytes(path);
        // The chunk adds an 8-byte header and 16 bytes of data: two waves, each with a 4-byte flag
        // and a 4-byte value.
        EXPECT_EQ(tagged.size(), bytes.size() + 8 + 16);
        EXPECT_EQ(LE32(tagged, 4), tagged.size() - 8);
        // Counted from the end, wave 0's entry starts 16 bytes back and wave 1's 8 bytes back; the
        // + 4 steps over the flag to the value.
        EXPECT_EQ(LE32(tagged, tagged.size() - 16 + 4), orbi::testing::OrbWaveFingerprint(plan.waves[0]));
        EXPECT_EQ(LE32(tagged, tagged.size() - 8 + 4), orbi::testing::OrbWaveFingerprint(plan.waves[1]));
        EXPECT_FALSE(orbi::IsReadOnlyFile(path));
    }
    // Tagged now: opened without a question.
    PromptScript prompts;
    ASSERT_TRUE(NewDoc().OnOpenDocument(path));
}

// The offset of the first list of `type` in a file image.
std::size_t FirstList(const Bytes& file, const char* type)
{
    // Moves byte by byte, not chunk by chunk, so that lists nested inside others are found too.
    // The type follows the id and the size, hence i + 8, and the bound keeps all 12 bytes inside
    // the file. Zero means none.
    for (std::size_t i = 12; i + 12 <= file.size(); ++i)
        if (std::memcmp(&file[i], "LIST", 4) == 0 && std::memcmp(&file[i + 8], type, 4) == 0)
            return i;
    return 0;
}

// Damaged files without stored fingerprints: the editor shows what the library found, never
// offers to write the acceleration tag into them, opens none that lost instruments, and a
// plain save over one that it opens asks first (No keeps every byte). A file that holds no
// instrument at all is said to, rather than opened as an empty document without a word.
TEST_F(OpenSave, ADamagedFileIsToldNeverTaggedAndNotSavedOverUnasked)
{
    const std::string source = Path("source.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(3, 2, 4), source));
    const Bytes bytes = WithoutFingerprints(ReadBytes(source));
    // Stored fingerprints must be gone, or the absence of the tag question further down would
    // prove nothing.
    ASSERT_LT(bytes.size(), ReadBytes(source).size());
    // The scan stops at the first match, as a nonzero offset ends the loop condition.
    std::size_t colh = 0;
    for (std::size_t i = 12; i + 12 <= bytes.size() && !colh; ++i)
        colh = std::memcmp(&bytes[i], "colh", 4) == 0 ? i : 0;
    ASSERT_GT(colh, 0u);

    // A case damages the file in one of two ways: with a type it misspells that list, and with a
    // null type it overwrites the instrument count.
    struct Case {
        const char* what;
        const char* type;    // a list whose type's last byte becomes 'z'
        std::uint32_t colh;  // else: this instrument count
        bool opens;
        std::string told;
        const char* asked = "is missing from what you are about to save";  // by the save over it
    };
    // The file holds 3 instruments. A count of 4 promises one that is not there, so the open is
    // refused. A count of 2 is merely wrong: all 3 are found, the file opens, and the later
    // question says that nothing was lost. Damage to regions or waves still opens, since the
    // instruments themselves remain.
    const Case cases[] = {
        {"instrument list", "lins", 0, false, "\"linz\""},
        {"instrument count", nullptr, 4, false, "the file says it holds 4"},
        {"instrument count below the list", nullptr, 2, true, "the file says it holds 2",
         "nothing that it holds was lost"},
        {"region", "rgn ", 0, true, "\"rgnz\""},
        {"wave pool", "wvpl", 0, true, "\"wvpz\""},
        {"wave", "wave", 0, true, "\"wavz\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = bytes;
        if (c.type) {
            const std::size_t list = FirstList(damaged, c.type);
            ASSERT_GT(list, 0u);
            // The type occupies bytes 8 to 11 of the list, so this turns "lins" into "linz". Sizes
            // stay correct, which leaves the unknown name as the sole damage.
            damaged[list + 11] = 'z';
        } else {
            // The count follows the chunk's 8-byte header.
            std::memcpy(&damaged[colh + 8], &c.colh, 4);
        }
        const std::string path = Path("damaged.orb");
        WriteBytes(path, damaged);
        PromptScript prompts;
        prompts.Expect("This file is damaged.  ");
        CZrDoc& d = NewDoc();
        ASSERT_EQ(d.OnOpenDocument(path), c.opens);
        ASSERT_FALSE(prompts.texts.empty());
        EXPECT_NE(prompts.texts[0].find(c.told), std::string::npos) << prompts.texts[0];
        if (c.opens) {
            EXPECT_EQ(d.File().GetInstrumentCount(), 3);
            // The script is extended before the save, because the question appears while
            // OnFileSave runs.
            prompts.Expect("Replace the original file", IDNO);
            d.OnFileSave();
            ASSERT_FALSE(prompts.texts.empty());
            EXPECT_NE(prompts.texts.back().find(c.asked), std::string::npos) << prompts.texts.back();
            // The test makes no edit of its own, yet after the declined save the document counts
            // as modified, so the damage is not forgotten.
            EXPECT_TRUE(d.IsModified());
        }
        // Holds for refused files as well as for opened ones: neither the open nor the declined
        // save may write a byte.
        EXPECT_EQ(ReadBytes(path), damaged);
    }

    // No instrument and no promise of one: opened, and said.
    const std::string empty = Path("empty.orb");
    {
        using namespace orbi::testing;
        WriteBytes(empty, Riff("DLS ", Cat({Chunk("colh", U32(0)), Chunk("ptbl", Cat({U32(8), U32(0)})),
                                            List("wvpl", {})})));
    }
    PromptScript prompts;
    prompts.Expect("No instrument was found in " + empty + ".");
    EXPECT_TRUE(NewDoc().OnOpenDocument(empty));
}

// Three opens of one file: one wrong value, two wrong values with the reports cancelled, and none.
TEST_F(OpenSave, VerifyingFindsAWrongFingerprintOnceCorrectsItAndCounts)
{
    OrbPlan plan = BasicOrbPlan(1, 3, 3);
    const std::string path = Path("crc.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
    Bytes bytes = ReadBytes(path);
    const std::size_t crc = CrcChunk(bytes);
    ASSERT_GT(crc, 0u);
    // Entry 1 of the chunk (flag, value): a wrong value for wave 1.
    const std::uint32_t wrong = orbi::testing::OrbWaveFingerprint(plan.waves[1]) ^ 0x5A5A;
    // The steps are 8 bytes of chunk header, 8 for wave 0's entry and 4 for wave 1's flag. The XOR
    // with a nonzero constant guarantees that the value differs from the right one.
    std::memcpy(&bytes[crc + 8 + 8 + 4], &wrong, 4);
    WriteBytes(path, bytes);
    preferences.verifyCrcs = true;
    {
        PromptScript prompts;
        prompts.Expect("CRCs will now be verified as requested by the /v option");
        // The message prints the value as signed, so the expected text needs the same cast.
        prompts.Expect("The CRC for wave 1 was incorrect.  The incorrect value was " +
                           std::to_string(static_cast<int>(wrong)) + ".  The CRC has been corrected.");
        prompts.Expect("A total of 1 bad CRCs were corrected.");
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnOpenDocument(path));
        // The corrected values must be in the document right after the open, the untouched waves 0
        // and 2 included.
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(d.GetWave(w)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(plan.waves[w])) << w;
    }
    // Two wrong ones, Cancel at the first report: no second report, both counted.
    const std::uint32_t wrong0 = orbi::testing::OrbWaveFingerprint(plan.waves[0]) + 1;
    // Wave 0's value lies after the header and its own flag. The test's copy still has the wrong
    // value for wave 1, so the file now has two.
    std::memcpy(&bytes[crc + 8 + 4], &wrong0, 4);
    WriteBytes(path, bytes);
    {
        PromptScript prompts;
        prompts.Expect("CRCs will now be verified");
        // Cancel silences the report for wave 1 but not the checking, which is why the total still
        // says 2.
        prompts.Expect("The CRC for wave 0 was incorrect.", IDCANCEL);
        prompts.Expect("A total of 2 bad CRCs were corrected.");
        ASSERT_TRUE(NewDoc().OnOpenDocument(path));
    }
    // A good file.
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
    PromptScript prompts;
    prompts.Expect("CRCs will now be verified");
    prompts.Expect("All CRCs were good.");
    ASSERT_TRUE(NewDoc().OnOpenDocument(path));
}

TEST_F(OpenSave, OpenAsksForAPathWhenGivenNoneAndALoadFailureOpensNothing)
{
    PromptScript prompts;
    // An empty optional stands for a cancelled dialog.
    picker.answers.push_back(std::nullopt);
    EXPECT_FALSE(NewDoc().OnOpenDocument(""));
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].title, "Open Instrument file");
    EXPECT_EQ(picker.requests[0].filter, "OrbiStudio files (*.orb)");

    // The same document is used again: neither the cancelled dialog nor the failed load may leave
    // a path or a visible progress window behind.
    prompts.Expect("Error opening " + Path("missing.orb"));
    EXPECT_FALSE(doc->OnOpenDocument(Path("missing.orb")));
    EXPECT_FALSE(progress.shown);
    EXPECT_EQ(doc->GetPathName(), "");
}

// A document opened under a .dls name is not written back to it. Save turns into Save As, and a
// cancel there counts as a failed save.
TEST_F(OpenSave, ADlsNameGetsTheSaveAsDialogWithOrbBeforeAnythingIsWritten)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1), "piano.dls");
    const Bytes before = ReadBytes(Path("piano.dls"));
    d.SetModified(1, 0, 1);
    picker.answers.push_back(std::nullopt);
    EXPECT_FALSE(d.OnFileSave());
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].title, "Save As");
    // The suggestion drops the old extension, so that "orb" can be added in place of "dls".
    EXPECT_EQ(picker.requests[0].defaultName, Path("piano"));
    EXPECT_EQ(picker.requests[0].defaultExtension, "orb");
    EXPECT_TRUE(picker.requests[0].promptOverwrite);
    EXPECT_TRUE(picker.requests[0].hideReadOnly);
    EXPECT_EQ(ReadBytes(Path("piano.dls")), before);
    EXPECT_TRUE(d.IsModified());

    // The cancelled save left the .dls path in place, so this second save asks for a name again.
    picker.answers.push_back(Path("piano.orb"));
    EXPECT_TRUE(d.OnFileSave());
    EXPECT_EQ(d.GetPathName(), Path("piano.orb"));
    EXPECT_EQ(host.recent, std::vector<std::string>{Path("piano.orb")});
    EXPECT_FALSE(d.IsModified());
    // The document and the file object keep separate modified flags; a finished save must clear
    // both.
    EXPECT_EQ(d.File().IsModified(), 0);
    EXPECT_EQ(ReadBytes(Path("piano.dls")), before);
    CZrDoc back(Services());
    EXPECT_TRUE(back.OnOpenDocument(Path("piano.orb")));
}

TEST_F(OpenSave, ReadOnlyFileNoLeavesItUntouchedYesClearsAndSaves)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1));
    const std::string path = d.GetPathName();
    const Bytes before = ReadBytes(path);
    // A real change of content, not just a flag, so that the bytes can be seen to differ once the
    // save goes through.
    d.File().GetInstrument(0)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_PAN, 20);
    d.SetModified(1, 0, 1);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    prompts.Expect(path + " cannot be written to because it is a read-only file.", IDNO);
    EXPECT_FALSE(d.OnFileSave());
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_TRUE(d.IsModified());
    // The refused save must not mark the edit as written, or the next save could leave it out.
    EXPECT_EQ(d.File().IsUnsynced(), 1);
    EXPECT_TRUE(orbi::IsReadOnlyFile(path));

    prompts.Expect("read-only file", IDYES);
    EXPECT_TRUE(d.OnFileSave());
    EXPECT_NE(ReadBytes(path), before);
    EXPECT_FALSE(d.IsModified());
    EXPECT_FALSE(orbi::IsReadOnlyFile(path));
}

TEST_F(OpenSave, ManyInstrumentsOpenWithANoteAndSaveOnlyAfterTheReduction)
{
    PromptScript prompts;
    prompts.Expect("Note: this file contains 129 instruments.  Before you can save it, you will need to reduce the "
                   "instrument count to 128 or less.");
    CZrDoc& d = OpenPlan(BasicOrbPlan(129, 1, 2));
    const std::string path = d.GetPathName();
    const Bytes before = ReadBytes(path);

    // Returning false is the user's cancel: the save stops, with all 129 instruments still in the
    // document.
    dialogs.select = [](const std::vector<InstrumentRow>&, std::vector<bool>&) { return false; };
    EXPECT_FALSE(d.OnFileSave());
    EXPECT_EQ(d.File().GetInstrumentCount(), 129);
    EXPECT_EQ(ReadBytes(path), before);
    ASSERT_EQ(dialogs.selectRows.size(), 129u);
    EXPECT_EQ(dialogs.selectRows[128].name, "Instrument 128");
    // Patches run from 0 to 127, so instrument 128 is the first of the next bank: 128 = 1 * 128 +
    // 0.
    EXPECT_EQ(dialogs.selectRows[128].bank, 1u);
    EXPECT_EQ(dialogs.selectRows[128].patch, 0u);

    // Keep the even ones and 127: 66 instruments, deleted from the last one on.
    dialogs.select = [](const std::vector<InstrumentRow>& rows, std::vector<bool>& chosen) {
        // The list of choices is sized here, then marked by each row's index. Even numbers from 0
        // to 128 make 65, and 127 makes 66.
        chosen.assign(rows.size(), false);
        for (const auto& r : rows)
            chosen[static_cast<std::size_t>(r.index)] = r.index % 2 == 0 || r.index == 127;
        return true;
    };
    EXPECT_TRUE(d.OnFileSave());
    CZrDoc back(Services());
    ASSERT_TRUE(back.OnOpenDocument(path));
    std::vector<std::string> names;
    for (int i = 0; i < back.File().GetInstrumentCount(); ++i)
        names.push_back(back.File().GetInstrument(i)->GetName());
    std::vector<std::string> expected;
    for (int i = 0; i < 129; ++i)
        if (i % 2 == 0 || i == 127)
            expected.push_back("Instrument " + std::to_string(i));
    // Comparing the names in order shows that the right instruments went. Deleting from the front
    // would shift the indices of those still to be deleted.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 66u);
}

TEST_F(OpenSave, AnInstrumentWithoutRegionsStopsEverySave)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 1, 1));
    const Bytes before = ReadBytes(d.GetPathName());
    // An instrument with no region at all, added behind the two valid ones.
    auto* empty = new CVoxInstrument;
    empty->SetBankPatch(0, 5);
    ASSERT_TRUE(d.File().AddInstrument(empty, 0));
    d.SetModified(1, 1, 0);
    prompts.Expect("Can't save when there are instruments with no regions.");
    EXPECT_FALSE(d.OnFileSave());
    // The refused save selects the offending instrument, so the user lands where the repair is
    // needed. It has no region to select.
    EXPECT_EQ(d.GetCurrentInstrument(), empty);
    EXPECT_EQ(d.GetCurrentRegion(), nullptr);
    prompts.Expect("Can't save when there are instruments with no regions.");
    EXPECT_FALSE(d.OnFileSaveAs());
    EXPECT_EQ(ReadBytes(d.GetPathName()), before);

    // Closing it offers the choice.
    dialogs.unableChoice = 0;
    // SaveModified tells whether the document may close: choice 0 keeps it open, choice 1 lets it
    // go.
    EXPECT_FALSE(d.SaveModified());
    ASSERT_EQ(dialogs.unableTexts.size(), 1u);
    EXPECT_EQ(dialogs.unableTexts[0], "doc.orb cannot be saved because it contains one or more instruments with no "
                                      "regions.  How do you want to handle this?");
    dialogs.unableChoice = 1;
    EXPECT_TRUE(d.SaveModified());
}

TEST_F(OpenSave, UnassignedCellsWarnAndTheRepairMapsThemToWaveZero)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 2, 5, 1));
    EXPECT_FALSE(d.FindUnassignedRegions(false));
    CVoxInstrument* second = d.File().GetInstrument(1);
    CVoxRegion* region = second->GetRegion(1);
    // Valid indices are 0 to 4, so 7 points past the pool.
    region->SetWaveIndex(1, 7);  // a pool of 5 waves
    prompts.Expect("Warning: doc.orb contains unassigned regions.");
    EXPECT_TRUE(d.FindUnassignedRegions(false));
    EXPECT_EQ(d.GetCurrentInstrument(), second);
    EXPECT_EQ(d.GetCurrentRegion(), region);
    prompts.Expect("Warning: there are unassigned regions.");
    // With the second argument false, the warning leaves out the document's name.
    EXPECT_TRUE(d.FindUnassignedRegions(false, false));

    // True as the first argument repairs instead of warning. The result says whether anything was
    // found, so a second run returns false.
    EXPECT_TRUE(d.FindUnassignedRegions(true));
    EXPECT_EQ(region->GetWaveIndex(1), 0);
    EXPECT_FALSE(d.FindUnassignedRegions(true));

    // The warning does not stop a save.
    region->SetWaveIndex(0, 5);
    // Index 5 is the first one past the pool, the edge of the range check.
    d.SetModified(1, 0, 1);
    prompts.Expect("Warning: doc.orb contains unassigned regions.");
    EXPECT_TRUE(d.OnFileSave());

    // On an empty pool the repair unmaps.
    CZrDoc& empty = NewDoc();
    ASSERT_TRUE(empty.OnNewDocument());
    auto* cellRegion = new CVoxRegion;
    cellRegion->AddSubregion(new CVoxSubregion);
    cellRegion->SetWaveIndex(0, 3);
    empty.File().GetInstrument(0)->AddRegion(cellRegion);
    EXPECT_TRUE(empty.FindUnassignedRegions(true));
    // With no wave 0 to fall back on, the cell gets -1. The repair does not count -1 as a finding,
    // otherwise the next call would return true again.
    EXPECT_EQ(cellRegion->GetWaveIndex(0), -1);
    EXPECT_FALSE(empty.FindUnassignedRegions(true));
}

TEST_F(OpenSave, SaveAsRefusesAFileOpenElsewhereAndFreesWhatTheEditorLoaded)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1));
    host.openElsewhere.push_back(Path("other.orb"));
    // The path is spelled differently from the one open elsewhere, so a plain comparison of
    // strings would miss the clash. The message quotes the path as it was picked.
    picker.answers.push_back(Path("sub/../other.orb"));
    std::filesystem::create_directories(Path("sub"));
    prompts.Expect("Can't save as " + Path("sub/../other.orb") + " because that file is already open in another "
                   "window.");
    EXPECT_FALSE(d.OnFileSaveAs());
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].defaultName, Path("doc"));
    EXPECT_EQ(picker.requests[0].defaultExtension, "orb");
    EXPECT_FALSE(std::filesystem::exists(Path("other.orb")));

    // Stands for an instrument that the editor loaded into the engine from the old path; after
    // Save As the mark must be gone.
    d.File().GetInstrument(0)->SetOwnedByEditor(1);
    picker.answers.push_back(Path("copy.orb"));
    EXPECT_TRUE(d.OnFileSaveAs());
    EXPECT_EQ(d.File().GetInstrument(0)->OwnedByEditor(), 0);
    EXPECT_EQ(d.GetPathName(), Path("copy.orb"));
}

// Instruments needing 32 MB (1 wave), 64 MB (300 waves) and 256 MB (1,409 waves).
OrbPlan SizedPlan()
{
    OrbPlan plan;
    // The waves are 2 frames long, which keeps the test file small although the instruments refer
    // to up to 1,409 of them.
    for (int w = 0; w < 1409; ++w) {
        orbi::testing::OrbWave wave;
        wave.name = "w" + std::to_string(w);
        wave.frames = 2;
        wave.seed = w;
        plan.waves.push_back(wave);
    }
    auto instrument = [&](const char* name, int patch, int waves) {
        orbi::testing::OrbInstrument inst;
        inst.name = name;
        inst.patch = static_cast<std::uint32_t>(patch);
        // Rounds up to whole regions of 32 cells: 1 wave needs 1 region, 300 need 10 and 1,409
        // need 45.
        const int regions = (waves + 31) / 32;
        for (int r = 0; r < regions; ++r) {
            orbi::testing::OrbRegion region;
            // Each region covers one key of its own, so regions do not overlap.
            region.keyLow = region.keyHigh = r;
            region.dimensions = {{130, 5}};
            // The wave number is capped at the instrument's last one. With 300 waves, region 9
            // starts at 288 and its cells from 299 on repeat wave 299; with 1 wave all 32 cells
            // use wave 0.
            for (int c = 0; c < 32; ++c)
                region.caseWaves.push_back(std::min(r * 32 + c, waves - 1));
            inst.regions.push_back(region);
        }
        plan.instruments.push_back(inst);
    };
    // All three count from wave 0, so the smaller ones share their waves with "huge". Removing
    // "huge" leaves waves 300 to 1408 without a user.
    instrument("small", 0, 1);
    instrument("medium", 1, 300);
    instrument("huge", 2, 1409);
    return plan;
}

TEST_F(OpenSave, SaveLimitedRemovesInstrumentsAboveTheLimitAndUnreferencedWaves)
{
    PromptScript prompts;
    const OrbPlan plan = SizedPlan();
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, Path("sized.orb")));
    struct Case {
        int limit;
        bool unreferenced;
        std::vector<std::string> kept;
        int liveWaves;
    };
    // The limit is inclusive: "medium" needs 64 MB and stays at 64. In the first case "huge" goes
    // but its waves stay, as unreferenced ones are kept; in the second the 300 waves of "medium"
    // remain, and in the third just wave 0.
    const Case cases[] = {
        {128, false, {"small", "medium"}, 1409},
        {64, true, {"small", "medium"}, 300},
        {32, true, {"small"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // A limited save changes the document and moves it to the target path, so each case starts
        // again from the full file.
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnOpenDocument(Path("sized.orb")));
        dialogs.limit = c.limit;
        dialogs.dropUnreferenced = c.unreferenced;
        const std::string target = Path("limited" + std::to_string(c.limit) + ".orb");
        picker.answers.push_back(target);
        EXPECT_TRUE(d.OnFileSaveLimited());
        EXPECT_EQ(picker.requests.back().title, "Save Limited");
        EXPECT_EQ(picker.requests.back().defaultName, "");
        EXPECT_EQ(d.GetPathName(), target);
        CZrDoc back(Services());
        ASSERT_TRUE(back.OnOpenDocument(target));
        std::vector<std::string> names;
        for (int i = 0; i < back.File().GetInstrumentCount(); ++i)
            names.push_back(back.File().GetInstrument(i)->GetName());
        EXPECT_EQ(names, c.kept);
        // A removed wave can keep its place in the pool, marked as deleted, so GetWaveCount alone
        // would not show the removal.
        int live = 0;
        for (int w = 0; w < back.File().GetWaveCount(); ++w)
            live += back.GetWave(w)->IsDeleted() ? 0 : 1;
        EXPECT_EQ(live, c.liveWaves);
    }
}

TEST_F(OpenSave, AFailedLimitedSaveLeavesTheDocumentOnTheNewPath)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 2));
    const std::string original = d.GetPathName();
    const Bytes before = ReadBytes(original);
    dialogs.limit = 128;
    dialogs.dropUnreferenced = true;  // wave 1 is used by nothing
    // The folder does not exist, so the write fails after the instruments and waves have already
    // been reduced.
    picker.answers.push_back(Path("no-such-folder/limited.orb"));
    {
        PromptRecorder library;
        EXPECT_FALSE(d.OnFileSaveLimited());
        EXPECT_FALSE(library.texts.empty());
    }
    // The reduced contents stay in the document, with wave 1 deleted. The path has to move along
    // with them, or the next plain Save would put the reduced file over the full original.
    EXPECT_EQ(d.GetPathName(), Path("no-such-folder/limited.orb"));
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.GetWave(1)->IsDeleted(), 1);
    // A plain Save now goes to the new path, never over the original.
    std::filesystem::create_directories(Path("no-such-folder"));
    EXPECT_TRUE(d.OnFileSave());
    EXPECT_EQ(ReadBytes(original), before);
    EXPECT_TRUE(std::filesystem::exists(Path("no-such-folder/limited.orb")));
}

TEST_F(OpenSave, ACancelledOrFailedSaveKeepsTheDocumentOpen)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1));
    // Checked before the first edit; the script expects no prompt here.
    EXPECT_TRUE(d.SaveModified());  // nothing changed: no question

    d.SetModified(1, 0, 1);
    ASSERT_EQ(::chmod(d.GetPathName().c_str(), 0444), 0);
    prompts.Expect("Save changes to doc.orb?", IDYES);
    prompts.Expect("read-only file", IDNO);
    // The user answered Yes, but the save was then refused. Returning true here would close the
    // document and lose the change.
    EXPECT_FALSE(d.SaveModified());
    EXPECT_TRUE(d.IsModified());
    prompts.Expect("Save changes to doc.orb?", IDCANCEL);
    EXPECT_FALSE(d.SaveModified());
    // No allows the close without clearing the modified state, which is why the next call asks
    // again.
    prompts.Expect("Save changes to doc.orb?", IDNO);
    EXPECT_TRUE(d.SaveModified());
    prompts.Expect("Save changes to doc.orb?", IDYES);
    prompts.Expect("read-only file", IDYES);
    EXPECT_TRUE(d.SaveModified());
    EXPECT_FALSE(d.IsModified());

    // A file modified by the library's repair counts as changed too.
    d.File().SetModified(0, 0);
    // The save above left the document clean, so the flag on the file object alone brings up the
    // question.
    prompts.Expect("Save changes to doc.orb?", IDNO);
    EXPECT_TRUE(d.SaveModified());
}

// What an open marks: a file another program wrote (as the Akai converter's, whose software
// text is its own and whose version has no writer's mark) opens unchanged, closes without a
// question, and is written whole by its first save; a file whose wave links the open
// repaired holds a change only a save keeps, and the question at close says what it is.
TEST_F(OpenSave, OnlyWhatTheOpenRepairedIsAskedAboutWhenClosing)
{
    const std::string source = Path("source.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(1, 2, 2), source));
    // Both helpers change the file in place, so the original bytes are kept and written back
    // between them; each variant then has a single difference.
    const Bytes written = ReadBytes(source);
    ASSERT_TRUE(orbi::testing::MakeFileOfAnotherProgram(source));
    const Bytes converted = ReadBytes(source);
    WriteBytes(source, written);
    ASSERT_TRUE(orbi::testing::PointFirstCellPastThePool(source));
    const Bytes badLink = ReadBytes(source);

    struct Case {
        const char* what;
        // A reference, so the images must outlive the table; both are locals declared above it.
        const Bytes& bytes;
        std::vector<std::string> toldAtOpen;
        std::string askedAtClose;  // empty: nothing
    };
    const Case cases[] = {
        {"written by another program", converted, {}, ""},
        {"wave links repaired", badLink, {"Some bad wave links were fixed."},
         "Some bad wave links were fixed.\n\nSave changes to doc.orb?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("doc.orb");
        WriteBytes(path, c.bytes);
        PromptScript prompts;
        for (const std::string& text : c.toldAtOpen)
            prompts.Expect(text);
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnOpenDocument(path));
        // Compares the complete list of messages, so an unexpected extra one fails as well as a
        // missing one.
        EXPECT_EQ(prompts.texts, c.toldAtOpen);
        // Cleared so that the comparison after the close sees the closing question alone.
        prompts.texts.clear();
        if (!c.askedAtClose.empty())
            prompts.Expect(c.askedAtClose, IDNO);
        EXPECT_TRUE(d.SaveModified());
        EXPECT_EQ(prompts.texts, c.askedAtClose.empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.askedAtClose});
        // Neither the repair during the open nor the No at close may reach the disk.
        EXPECT_TRUE(ReadBytes(path) == c.bytes) << "the file was written";
    }

    // The file another program wrote: an edit's save writes it whole, as this editor writes
    // its files; it opens clean afterwards.
    WriteBytes(Path("doc.orb"), converted);
    PromptScript prompts;
    CZrDoc& d = NewDoc();
    ASSERT_TRUE(d.OnOpenDocument(Path("doc.orb")));
    EXPECT_EQ(d.File().IsResized(), 1) << "its next save is not the whole file";
    d.File().GetInstrument(0)->SetName("Edited");
    // The edit is flagged as not resizing, so a whole write can come only from the mark that the
    // open left on the file.
    d.SetModified(1, 0, 0);
    ASSERT_TRUE(d.OnFileSave());
    // Loaded through the file class directly, without a document around it, to see what the load
    // itself reports.
    CVoxFile back;
    ASSERT_TRUE(back.Load(Path("doc.orb").c_str(), nullptr, nullptr));
    EXPECT_EQ(back.IsModified(), 0) << "the save did not write the file as this editor does";
    EXPECT_EQ(back.GetInstrument(0)->GetName(), std::string("Edited"));
}

TEST_F(OpenSave, MoreThan128InstrumentsAskBeforeClosing)
{
    PromptScript prompts;
    prompts.Expect("Note: this file contains 130 instruments.");
    CZrDoc& d = OpenPlan(BasicOrbPlan(130, 1, 1));
    // The test changes nothing, yet the question comes: with more than 128 instruments, closing
    // asks even without an edit.
    prompts.Expect("This file has been modified, but cannot be saved because it contains more than 128 instruments."
                   "  Close without saving?",
                   IDNO);
    EXPECT_FALSE(d.SaveModified());
    prompts.Expect("Close without saving?", IDYES);
    EXPECT_TRUE(d.SaveModified());
}

// A save that does not resize the file leaves its instruments in the engine and just silences the
// channels playing it for the duration of the write.
TEST_F(OpenSave, ChannelsPlayingTheFileAreBlockedDuringAnInPlaceWriteAndUnblockedWhateverTheResult)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 1, 1));
    const GUID second = d.File().GetInstrument(1)->GetGuid();
    engine.channels.push_back({1, 3, {d.GetPathName(), second}});
    // The same instrument GUID but another file: this channel must be left alone, so the path has
    // to take part in the match.
    engine.channels.push_back({2, 0, {Path("elsewhere.orb"), second}});
    d.SetModified(1, 0, 0);
    EXPECT_TRUE(d.OnFileSave());
    // Port, channel, then 1 for block and 0 for unblock. The order matters, and each block needs
    // its unblock.
    const std::vector<ScriptedEngine::Event> cycle = {{1, 3, 1}, {1, 3, 0}};
    EXPECT_EQ(engine.blocks, cycle);
    EXPECT_TRUE(engine.downloads.empty());
    EXPECT_TRUE(engine.unloaded.empty());

    // A write that fails (no room for the new program part) unblocks them too.
    engine.blocks.clear();
    // The first save cleared the modified state, so the second needs a new edit to have something
    // to write.
    d.SetModified(1, 0, 0);
    const Bytes before = ReadBytes(d.GetPathName());
    EXPECT_FALSE(SaveWithNoRoom(d));
    EXPECT_EQ(engine.blocks, cycle);
    EXPECT_EQ(ReadBytes(d.GetPathName()), before);
    EXPECT_TRUE(d.IsModified());
}

// A resizing save cannot leave the file loaded: it is unloaded before the write, and its
// instruments are downloaded again afterwards.
TEST_F(OpenSave, AResizedFileIsUnloadedAndItsChannelsGetTheirInstrumentsAgain)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 1, 1));
    engine.channels.push_back({0, 9, {d.GetPathName(), d.File().GetInstrument(1)->GetGuid()}});
    engine.channels.push_back({3, 1, {d.GetPathName(), GUID{}}});  // no instrument of the document
    d.SetModified(1, 1, 0);
    EXPECT_TRUE(d.OnFileSave());
    EXPECT_TRUE(engine.blocks.empty());
    // Two channels play the file, but it is unloaded once, by its path.
    EXPECT_EQ(engine.unloaded, std::vector<std::string>{d.GetPathName()});
    // The GUID leads back to instrument 1 for port 0, channel 9. The channel with the zero GUID
    // matches no instrument and gets no download.
    EXPECT_EQ(engine.downloads, (std::vector<ScriptedEngine::Event>{{0, 9, 1}}));
    EXPECT_TRUE(host.liveIcon);
}

// A resized save that fails leaves the old file whole, and the channels unloaded for the
// write get the old file's instruments back (here the document's first is the file's second).
TEST_F(OpenSave, AFailedResizedSaveGivesItsChannelsTheOldFilesInstrumentsBack)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 1, 1));
    const std::string path = d.GetPathName();
    engine.channels.push_back({0, 9, {path, d.File().GetInstrument(1)->GetGuid()}});
    // The GUID was taken before this, so the channel still names the second instrument, which is
    // now index 0 in the document but index 1 in the file on disk.
    d.File().DeleteInstrument(0);
    d.SetModified(1, 1, 0);
    const Bytes before = ReadBytes(path);
    EXPECT_FALSE(SaveWithNoRoom(d));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(engine.unloaded, std::vector<std::string>{path});
    // The index must be the one in the old file, since that is what the engine reads after the
    // failure. Index 0, the document's own, would load the deleted instrument.
    EXPECT_EQ(engine.downloads, (std::vector<ScriptedEngine::Event>{{0, 9, 1}}));
    EXPECT_EQ(engine.downloadPaths, std::vector<std::string>{path});
    EXPECT_TRUE(d.IsModified());
}

TEST_F(OpenSave, NewDocumentsCommittedSizesAndClosing)
{
    PromptScript prompts;
    CZrDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    EXPECT_EQ(d.File().GetInstrumentCount(), 1);
    EXPECT_EQ(d.File().GetWaveGroupCount(), 1);
    EXPECT_STREQ(d.File().GetWaveGroupName(0), "Default Sample Group");
    EXPECT_STREQ(d.File().GetInfoString(1), "Kestrel Instrument Designer");
    EXPECT_STREQ(d.File().GetInfoString(13), "OrbiStudio Instrument Editor 2.0");
    EXPECT_EQ(std::strlen(d.File().GetInfoString(5)), 10u);
    EXPECT_EQ(d.GetTitle(), "Untitled");

    CZrDoc& o = OpenPlan(BasicOrbPlan(1, 2, 2));
    EXPECT_GT(o.GetCommittedSize(), 0u);
    // The frame's total now equals this document's size alone; the one before it leaves nothing
    // behind.
    EXPECT_EQ(host.committedTotal, static_cast<std::int64_t>(o.GetCommittedSize()));
    std::string group = "More";
    o.AddWaveGroup(group);
    // After a change in size the total must follow the document exactly, without counting the old
    // size a second time.
    o.UpdateCommittedSize();
    EXPECT_EQ(host.committedTotal, static_cast<std::int64_t>(o.GetCommittedSize()));
    EXPECT_TRUE(o.CanCloseFrame());
    o.OnCloseDocument();
    EXPECT_EQ(host.committedTotal, 0);
    // The document object still exists after closing; its share is taken out of the total and its
    // own size reset.
    EXPECT_EQ(o.GetCommittedSize(), 0u);
    EXPECT_EQ(host.closings, 1);
}

TEST_F(OpenSave, TheDocumentWillNotCloseWhileItReadsOrWrites)
{
    PromptScript prompts;
    int checked = 0;
    // Runs inside OpenPlan at each progress step, before d is bound, so it has to go through the
    // fixture's doc.
    progress.onStep = [&] {
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->IsLoading());
        EXPECT_FALSE(doc->CanCloseFrame());
        // While loading, the close is refused without a prompt; the script has none to answer.
        EXPECT_FALSE(doc->SaveModified());
        ++checked;
    };
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 2, 2));
    // Without this count the checks in the callback would pass even if no step had been reported.
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(d.IsLoading());
    EXPECT_TRUE(d.CanCloseFrame());

    checked = 0;
    // Replaces the loading callback, which would fail during a save because it expects IsLoading.
    progress.onStep = [&] {
        EXPECT_TRUE(d.IsSaving());
        EXPECT_FALSE(d.CanCloseFrame());
        ++checked;
    };
    d.SetModified(1, 1, 0);
    EXPECT_TRUE(d.OnFileSave());
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(d.IsSaving());
    EXPECT_TRUE(d.CanCloseFrame());
}

TEST(SameFile, PathsAreComparedExactlyAfterCanonicalisation)
{
    const std::string dir = orbi::testing::ScratchPath("samefile");
    // The folder has to exist for "a/.." to resolve. The .orb files themselves are not created, so
    // the comparison must cope with missing ones.
    std::filesystem::create_directories(dir + "/a");
    EXPECT_TRUE(orbiedit::IsSameFile(dir + "/a/../x.orb", dir + "/x.orb"));
    // Upper and lower case are kept apart, even where a file system would treat the names as one.
    EXPECT_FALSE(orbiedit::IsSameFile(dir + "/X.orb", dir + "/x.orb"));
    // An empty path means a document without a file, so two of them are not the same file.
    EXPECT_FALSE(orbiedit::IsSameFile("", ""));
}

}  // namespace
