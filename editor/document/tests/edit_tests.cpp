// The document's instrument, wave and group services, the unity guesses, merge and the
// articulation files.
#include "editor/document/tests/doc_test_util.h"

namespace {

using namespace doctest;
using orbi::testing::BasicOrbPlan;
using orbi::testing::Cat;
using orbi::testing::Chunk;
using orbi::testing::OrbPlan;
using orbi::testing::Riff;
using orbi::testing::U16;
using orbi::testing::U32;
using orbi::testing::WriteBytes;
using orbi::testing::Zeros;

// Adds a WAV writer to the document fixture, for tests that bring sound files in from disk.
class Edit : public DocTest {
protected:
    // A mono 16-bit WAV file; with a unity note it carries a "smpl" chunk.
    std::string WavFile(const std::string& name, int unity = -1)
    {
        // PCM format 1, one channel, 44100 frames a second, 88200 bytes a second (44100 * 2), 2
        // bytes a frame, 16 bits. The 64 zero bytes of data are 32 silent frames.
        Bytes body = Cat({Chunk("fmt ", Cat({U16(1), U16(1), U32(44100), U32(88200), U16(2), U16(16)})),
                          Chunk("data", Zeros(64))});
        // The third value is the sample period in nanoseconds, 1000000000 / 44100 = 22675, and the
        // fourth is the unity note. The rest are zero, including the loop count. A negative unity
        // leaves the chunk out, so the file names no note at all.
        if (unity >= 0)
            body = Cat({body, Chunk("smpl", Cat({U32(0), U32(0), U32(22675), U32(static_cast<std::uint32_t>(unity)),
                                                 U32(0), U32(0), U32(0), U32(0), U32(0)}))});
        const std::string path = Path(name + ".wav");
        WriteBytes(path, Riff("WAVE", body));
        return path;
    }
};

TEST(UnityGuess, DigitsAndNoteNames)
{
    // The digits need not end the name ("12 Strings" gives 12), and a note letter is ignored
    // ("Piano_C#4" gives 4). "Vln 245" falls back to its first two digits, 24, but "Bass 150"
    // gives no guess instead of 15.
    const std::pair<const char*, int> digits[] = {
        {"Flute 060", 60}, {"Vln 245", 24}, {"Pad", -1}, {"Horn 7", 7}, {"Horn 42", 42}, {"Bass 127", 127},
        {"Bass 150", -1},  // past the keyboard: no guess
        {"Bass 1999", -1}, {"Piano_C#4", 4}, {"12 Strings", 12}, {"", -1},
    };
    for (const auto& [name, note] : digits)
        EXPECT_EQ(GuessUnityFromDigits(name), note) << name;

    // Note names depend on this static, and a plain TEST has no fixture to reset it. With middle C
    // as C4 = 60, C#4 is 61, A3 is 57, and G#-1 is 8 because C-1 is 0.
    CVoxWave::SetMiddleCOctave(4);
    // One letter, 31 underscores and a digit make 33 characters, too long for a guess. Without its
    // first character no note letter is left, so that row gives none either.
    const std::string longName = "C" + std::string(31, '_') + "4";
    const std::pair<std::string, int> names[] = {
        {"Piano_C#4", 61}, {"Piano_A3", 57}, {"Synth G#-1", 8}, {"Pad", -1}, {"12 Strings", -1}, {"", -1},
        {longName, -1},  // more than 31 characters from the letter
        {longName.substr(1), -1},
    };
    for (const auto& [name, note] : names)
        EXPECT_EQ(GuessUnityFromNoteName(name.c_str()), note) << name;
    // The accepted side of the limit: 1 + 29 + 1 = 31 characters, so the C and the 4 are still
    // read together as note 60.
    EXPECT_EQ(GuessUnityFromNoteName(("C" + std::string(29, '_') + "4").c_str()), 60);
}

TEST_F(Edit, AddedWavesTakeTheGuessedUnityNoteByThePreferences)
{
    // Nothing is expected until after the loop, so a prompt while any of the waves is added fails
    // the test.
    PromptScript prompts;
    struct Case {
        int method;
        bool overrides;
        const char* name;
        int fileUnity;  // -1: the file gives none
        int expected;
    };
    // By these rows method 1 reads digits, method 2 reads note names and method 0 does not guess.
    // A wave with neither a guess nor a note in its file gets 60, so "Flute 072" is the row that
    // proves method 0 ignores the name; "Flute 060" would give 60 either way.
    const Case cases[] = {
        {1, false, "Flute 060", -1, 60},
        {1, false, "Vln 245", -1, 24},
        {1, false, "Pad", -1, 60},
        {1, false, "Pad", 50, 50},
        {1, false, "Vln 245", 50, 50},   // the file's note stands
        {1, true, "Vln 245", 50, 24},    // unless the name overrides it
        {1, true, "Pad", 50, 50},        // a name without a guess leaves it
        {1, false, "Bass 150", -1, 60},
        {2, false, "Piano_C#4", -1, 61},
        {0, false, "Flute 060", -1, 60},
        {0, false, "Flute 072", -1, 60},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before NewDoc, which hands the document its copy of the preferences.
        preferences.unityGuessMethod = c.method;
        preferences.fileNameOverrides = c.overrides;
        CZrDoc& d = NewDoc();
        ASSERT_TRUE(d.OnNewDocument());
        std::string group = "G";
        // Passed as a variable because the call may rewrite the name to make it unique.
        const int g = d.AddWaveGroup(group);
        int index = -1;
        // The counter gives each case its own file, and the wave takes its name from the second
        // argument, not from the file.
        CVoxWave* wave = d.AddWaveFromFile(WavFile("w" + std::to_string(n++), c.fileUnity).c_str(), c.name, &index, g);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(d.GetWave(0), wave);
        EXPECT_EQ(static_cast<int>(wave->GetUnityNote()), c.expected);
        EXPECT_STREQ(wave->GetName(), c.name);
        EXPECT_EQ(wave->GetGroup(), g);
        EXPECT_EQ(wave->IsTemporary(), 0);
        EXPECT_TRUE(d.IsModified());
        EXPECT_EQ(d.File().IsResized(), 1);
        // The committed size must follow the file's estimate as soon as the wave is in.
        EXPECT_EQ(d.GetCommittedSize(), d.File().GetEstimatedSize());
    }
    // Queued just before the one call that should prompt. The document is the one left from the
    // last case; a file that cannot be opened gives null, and a null index pointer is accepted.
    prompts.Expect("Error opening " + Path("none.wav"));
    EXPECT_EQ(doc->AddWaveFromFile(Path("none.wav").c_str(), "x", nullptr, 0), nullptr);
}

TEST_F(Edit, GroupsGetUniqueNames)
{
    CZrDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::string name = "Strings";
        const int index = d.AddWaveGroup(name);
        // A new document already has group 0, so the first added group gets index 1.
        EXPECT_EQ(index, i + 1);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Strings", "Strings (2)", "Strings (3)"}));
    std::string other = "strings";  // letter case counts
    d.AddWaveGroup(other);
    EXPECT_EQ(other, "strings");
    // Clears the flags set by adding the groups, so the IsModified check below can only be met by
    // DeleteGroup.
    d.SetModified(0, 0, 0);
    d.DeleteGroup(1);
    // Group 0 and the four added ones make five; deleting one leaves four, and the later groups
    // move down, which puts "Strings (2)" at index 1.
    EXPECT_EQ(d.File().GetWaveGroupCount(), 4);
    EXPECT_STREQ(d.File().GetWaveGroupName(1), "Strings (2)");
    EXPECT_TRUE(d.IsModified());
    EXPECT_TRUE(host.resizedIcon);
}

TEST_F(Edit, DeletingAMappedWaveAsksPerRegionAndNoStopsIt)
{
    PromptScript prompts;
    // Three instruments, each with one region mapping wave 0 in both velocity cases.
    OrbPlan plan = BasicOrbPlan(3, 1, 2, 1);
    // Both cells of the region use wave 0, which shows whether the question comes once per region
    // or once per cell.
    for (auto& inst : plan.instruments)
        inst.regions[0].caseWaves = {0, 0};
    CZrDoc& d = OpenPlan(plan);
    d.SelectInstrument(d.File().GetInstrument(1));
    // The undo belongs to instrument 1, the second one to lose its mapping.
    d.SaveInstrumentUndo(0, 0);
    dialogs.mapped = {IDOK, IDOK, IDCANCEL};
    bool yesToAll = false;
    EXPECT_FALSE(d.DeletePoolWave(0, yesToAll));
    // Six cells but three questions: an OK clears the other cell of the same region without asking
    // again.
    ASSERT_EQ(dialogs.mappedTexts.size(), 3u);
    // The region spans the whole keyboard, keys 0 to 127, written as C-1 to G9.
    EXPECT_EQ(dialogs.mappedTexts[0], "\"wave 0\" is mapped to instrument \"Instrument 0\" at notes C-1-G9.  Are you "
                                      "sure you want to delete it?");
    // The two OKs unmapped instruments 0 and 1 (-1); the cancel left both cells of instrument 2 on
    // wave 0.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(d.File().GetInstrument(i)->GetRegion(0)->GetWaveIndex(c), i < 2 ? -1 : 0) << i << c;
    EXPECT_EQ(d.GetWave(0)->IsDeleted(), 0);
    EXPECT_EQ(d.GetWave(0)->GetGroup(), 0);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);  // the undo's instrument lost a mapping
    EXPECT_TRUE(d.IsModified());                  // what was unmapped stays unmapped

    // Yes to all: no more questions, the wave goes.
    dialogs.mapped = {kIdYesToAll};
    // Only instrument 2 still maps the wave, so one more question brings the total to four. The
    // flag goes in false and comes back true.
    EXPECT_TRUE(d.DeletePoolWave(0, yesToAll));
    EXPECT_TRUE(yesToAll);
    EXPECT_EQ(dialogs.mappedTexts.size(), 4u);
    EXPECT_EQ(d.File().GetInstrument(2)->GetRegion(0)->GetWaveIndex(1), -1);
    // A deleted wave keeps its place in the pool: GetWave(0) still returns it, marked as deleted
    // and in group -1.
    EXPECT_EQ(d.GetWave(0)->IsDeleted(), 1);
    EXPECT_EQ(d.GetWave(0)->GetGroup(), -1);
}

TEST_F(Edit, DeletingAMappedWaveGoToRegionAndSkip)
{
    PromptScript prompts;
    OrbPlan plan = BasicOrbPlan(2, 1, 2, 1);
    for (auto& inst : plan.instruments)
        inst.regions[0].caseWaves = {1, 1};
    CZrDoc& d = OpenPlan(plan);
    // Any other answer skips the cell; the next cell of the region asks again.
    dialogs.mapped = {IDNO, IDOK, kIdGoToRegion};
    bool yesToAll = false;
    // IDNO leaves cell 0 of instrument 0 and IDOK clears its cell 1. The third question is for
    // instrument 1, where going to the region ends the deletion with false.
    EXPECT_FALSE(d.DeletePoolWave(1, yesToAll));
    CVoxRegion* first = d.File().GetInstrument(0)->GetRegion(0);
    // The later OK does not reach back to the skipped cell, which keeps its wave.
    EXPECT_EQ(first->GetWaveIndex(0), 1);
    EXPECT_EQ(first->GetWaveIndex(1), -1);
    // The selection moves to the region that was asked about, and the wave stays in the pool.
    EXPECT_EQ(d.GetCurrentInstrument(), d.File().GetInstrument(1));
    EXPECT_EQ(d.GetCurrentRegion(), d.File().GetInstrument(1)->GetRegion(0));
    EXPECT_EQ(d.GetWave(1)->IsDeleted(), 0);
}

TEST_F(Edit, InstrumentServicesKeepSelectionAndUndoInStep)
{
    PromptScript prompts;
    OrbPlan plan = BasicOrbPlan(4, 2, 2);
    plan.instruments[2].bank = 5;
    plan.instruments[3].bank = 5;
    CZrDoc& d = OpenPlan(plan);
    CVoxFile& f = d.File();
    CVoxInstrument* a = f.GetInstrument(0);
    CVoxInstrument* b = f.GetInstrument(1);

    d.SelectInstrument(a);
    // Selecting an instrument also selects its first region, which is why selecting the current
    // one again must not reset the region chosen since.
    EXPECT_EQ(d.GetCurrentRegion(), a->GetRegion(0));
    d.SetCurrentRegion(a->GetRegion(1));
    d.SelectInstrument(a);  // already current: unchanged
    EXPECT_EQ(d.GetCurrentRegion(), a->GetRegion(1));
    d.SelectInstrument(nullptr);
    EXPECT_EQ(d.GetCurrentInstrument(), nullptr);
    EXPECT_EQ(d.GetCurrentRegion(), nullptr);

    d.SwapInstruments(a, b);
    EXPECT_EQ(f.GetInstrument(0), b);
    EXPECT_EQ(f.GetInstrument(1), a);
    // A null partner makes the swap do nothing.
    d.SwapInstruments(a, nullptr);
    EXPECT_EQ(f.GetInstrument(1), a);

    // Moving the undo's instrument clears the undo.
    d.SelectInstrument(a);
    d.SaveInstrumentUndo(0, 0);
    // Asking for the place it already has succeeds and keeps the undo, since nothing moved.
    EXPECT_TRUE(d.MoveInstrument(a, 0, a->GetPatch()));  // where it is: no move
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    // A place held by another instrument is refused, and a refused move must not cost the undo
    // either.
    EXPECT_FALSE(d.MoveInstrument(a, 0, b->GetPatch()));  // taken
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    // The undo is tied to instrument a, so moving b leaves it alone.
    EXPECT_TRUE(d.MoveInstrument(b, 0, 40));  // another instrument
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    EXPECT_TRUE(d.MoveInstrument(a, 0, 41));
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);

    // Deleting the current instrument and the undo's.
    d.SelectInstrument(a);
    d.SaveInstrumentUndo(0, 0);
    // Clears the earlier changes, so the IsModified check below tests DeleteInstrument itself.
    d.SetModified(0, 0, 0);
    d.DeleteInstrument(a);
    EXPECT_EQ(d.GetCurrentInstrument(), nullptr);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);
    EXPECT_EQ(f.GetInstrumentCount(), 3);
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.GetCommittedSize(), f.GetEstimatedSize());

    // With two arguments the lookup goes by bank and patch; with one it goes by position.
    CVoxInstrument* inBank5 = f.GetInstrument(5, 2);
    ASSERT_NE(inBank5, nullptr);
    d.SelectInstrument(inBank5);
    d.SaveInstrumentUndo(0, 0);
    d.DeleteBank(5);
    // Four at the start, less the one deleted above and the two in bank 5, leaves one.
    EXPECT_EQ(f.GetInstrumentCount(), 1);
    EXPECT_EQ(d.GetCurrentInstrument(), nullptr);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);

    // The instrument the engine plays on a channel, by bank and patch.
    CVoxInstrument* left = f.GetInstrument(0);
    // The engine reports port 2, channel 5, while GetInstrumentOnChannel takes the channel first
    // and then the port.
    engine.playingPort = 2;
    engine.playingChannel = 5;
    engine.playingBank = static_cast<int>(left->GetBank());
    engine.playingPatch = static_cast<int>(left->GetPatch());
    EXPECT_EQ(d.GetInstrumentOnChannel(5, 2), left);
    EXPECT_EQ(d.GetInstrumentOnChannel(5, 1), nullptr);
    // The engine still answers, but the document has no instrument at that patch.
    engine.playingPatch = static_cast<int>(left->GetPatch()) + 1;
    EXPECT_EQ(d.GetInstrumentOnChannel(5, 2), nullptr);
    // The scripted engine returns true with patch -1, so the document has to cope with a channel
    // that has no valid patch.
    engine.playingPatch = -1;
    EXPECT_EQ(d.GetInstrumentOnChannel(5, 2), nullptr);
}

TEST_F(Edit, MergeBringsOtherFilesInAndClearsTheUndo)
{
    PromptScript prompts;
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(2, 1, 2), Path("one.orb")));
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(1, 1, 3), Path("two.orb")));
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1));
    d.SelectInstrument(d.File().GetInstrument(0));
    d.SaveInstrumentUndo(0, 0);
    // Plays a cancelled dialog: the count and the undo must both survive it.
    picker.several.push_back({});
    d.OnFileMerge();
    EXPECT_EQ(picker.requests.back().title, "Merge Instrument file");
    EXPECT_EQ(d.File().GetInstrumentCount(), 1);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);

    picker.several.push_back({Path("one.orb"), Path("two.orb")});
    d.OnFileMerge();
    // One instrument from the opened plan, two from one.orb and one from two.orb.
    EXPECT_EQ(d.File().GetInstrumentCount(), 4);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.File().IsResized(), 1);
    // The first caption comes from opening the document. The cancelled merge adds none, and each
    // merged file gets its own.
    EXPECT_EQ(progress.captions,
              (std::vector<std::string>{"Loading instrument file", "Merging one.orb", "Merging two.orb"}));
}

TEST_F(Edit, ArticulationFilesGoOutAndComeBack)
{
    PromptScript prompts;
    // The name has two dots on purpose: the suggested name is cut at the first one, giving "My"
    // and not "My.Piano".
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 1, 2), "My.Piano.orb");
    d.File().GetInstrument(1)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_PAN, 17);
    picker.answers.push_back(Path("my.art"));
    d.OnSaveArtFile();
    EXPECT_EQ(picker.requests.back().title, "Save Articulation file");
    EXPECT_EQ(picker.requests.back().defaultName, "My");
    EXPECT_EQ(picker.requests.back().defaultExtension, "art");
    EXPECT_EQ(picker.requests.back().filter, "Articulation files (*.art)");

    // Changes the value after it was saved as 17, so reading 17 at the end proves that it came
    // from the file.
    d.File().GetInstrument(1)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_PAN, -30);
    d.SelectInstrument(d.File().GetInstrument(1));
    // Sets up a selection and an undo, both of which the load must drop.
    d.SaveInstrumentUndo(0, 0);
    d.SetModified(0, 0, 0);
    picker.answers.push_back(Path("my.art"));
    // Takes the prompts over from the script above. Declared later, it is destroyed first, so the
    // script's handler is back before the script makes its own final check.
    PromptRecorder library;  // the library says how far the pools agree
    d.OnLoadArtFile();
    EXPECT_EQ(picker.requests.back().title, "Load Articulation file");
    // The views are told before and after the contents are replaced, once each.
    EXPECT_EQ(host.reloads, (std::vector<bool>{true, false}));
    EXPECT_EQ(d.GetCurrentInstrument(), nullptr);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);
    EXPECT_TRUE(d.IsModified());
    ASSERT_EQ(d.File().GetInstrumentCount(), 2);
    EXPECT_EQ(d.File().GetInstrument(1)->GetRegion(0)->GetSubregion(0)->GetParam(ARTPARAM_PAN), 17);
}

}  // namespace
