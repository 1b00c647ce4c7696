// The one-step undo: instrument edits, wave replacements and wave properties, each undone
// and redone; and the round trip of an edited file through save and reopen.
#include <cstring>
#include <sys/stat.h>

#include "editor/document/tests/doc_test_util.h"
#include "shared/kx_instrument.h"

namespace {

using namespace doctest;
using orbi::testing::BasicOrbPlan;
using orbi::testing::OrbPlan;
using orbi::testing::ReadBytes;

// Identifies the file behind a path. A write into the existing file keeps this number, while a
// save through a new file put in its place changes it, so comparing two values shows which way a
// save went.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// The packed copy of an instrument, region or cell, as bytes.
template <typename FlatRecord, typename Object>
Bytes FlatOf(const Object& object)
{
    auto record = std::make_unique<FlatRecord>();
    // Zeroed first so that padding, and any field ToFlatStructure leaves alone, cannot make two
    // equal objects differ in the byte comparison.
    std::memset(record.get(), 0, sizeof(FlatRecord));
    object.ToFlatStructure(*record);
    Bytes out(sizeof(FlatRecord));
    std::memcpy(out.data(), record.get(), sizeof(FlatRecord));
    return out;
}

// Every instrument's flat records and every wave's fingerprint, unity note, fine tune and loops.
void ExpectSameContent(const CVoxFile& a, const CVoxFile& b)
{
    // The counts are asserted before the loops so that neither file is indexed past its end. A
    // failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(a.GetInstrumentCount(), b.GetInstrumentCount());
    for (int i = 0; i < a.GetInstrumentCount(); ++i) {
        const CVoxInstrument* x = a.GetInstrument(i);
        const CVoxInstrument* y = b.GetInstrument(i);
        EXPECT_EQ(FlatOf<FlatInstrument>(*x), FlatOf<FlatInstrument>(*y)) << "instrument " << i;
        ASSERT_EQ(x->GetRegionCount(), y->GetRegionCount());
        for (int r = 0; r < x->GetRegionCount(); ++r) {
            // A failure prints the path down the tree: "0/2" is region 2 of instrument 0, and the
            // cells below add a third number.
            EXPECT_EQ(FlatOf<FlatRegion>(*x->GetRegion(r)), FlatOf<FlatRegion>(*y->GetRegion(r))) << i << "/" << r;
            ASSERT_EQ(x->GetRegion(r)->GetSubregionCount(), y->GetRegion(r)->GetSubregionCount());
            for (int c = 0; c < x->GetRegion(r)->GetSubregionCount(); ++c)
                EXPECT_EQ(FlatOf<FlatSubregion>(*x->GetRegion(r)->GetSubregion(c)),
                          FlatOf<FlatSubregion>(*y->GetRegion(r)->GetSubregion(c)))
                    << i << "/" << r << "/" << c;
        }
    }
    ASSERT_EQ(a.GetWaveCount(), b.GetWaveCount());
    for (int w = 0; w < a.GetWaveCount(); ++w) {
        const CVoxWave* x = a.GetWave(w);
        const CVoxWave* y = b.GetWave(w);
        // The fingerprint stands in for comparing the audio itself. A wave's group is not compared
        // here, so a test that changes groups has to check them on its own.
        EXPECT_EQ(x->GetFingerprint(), y->GetFingerprint()) << w;
        EXPECT_EQ(x->GetUnityNote(), y->GetUnityNote()) << w;
        EXPECT_EQ(x->GetPitchFraction(), y->GetPitchFraction()) << w;
        ASSERT_EQ(x->GetLoopCount(), y->GetLoopCount()) << w;
        for (int l = 0; l < x->GetLoopCount(); ++l) {
            EXPECT_EQ(x->GetLoop(l)->startFrame, y->GetLoop(l)->startFrame);
            EXPECT_EQ(x->GetLoop(l)->lengthFrames, y->GetLoop(l)->lengthFrames);
        }
    }
}

class UndoTest : public DocTest {
protected:
    // Instrument "T": one region with a 1-bit velocity dimension over two 16-bit waves.
    static OrbPlan Plan()
    {
        OrbPlan plan = BasicOrbPlan(1, 1, 2, 1);
        plan.instruments[0].name = "T";
        // The loop covers frames 4 to 11. The wave properties test reads the start 4 and the
        // length 8 back after an undo, so these numbers must change together with it.
        plan.waves[1].loopStart = 4;
        plan.waves[1].loopLength = 8;
        return plan;
    }
};

TEST_F(UndoTest, AnEditUndoneRedoneSavedInPlaceAndReopenedIsTheSame)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(Plan());
    const std::string path = d.GetPathName();
    const Bytes original = ReadBytes(path);
    const DWORD poolStart = d.File().GetPoolTableOffset();
    const DWORD poolEnd = d.File().GetPoolEndOffset();
    // A missing or empty pool range would make the byte comparison after the save pass without
    // comparing anything.
    ASSERT_GT(poolStart, 0u);
    ASSERT_GT(poolEnd, poolStart);
    const ino_t inode = Inode(path);

    CVoxInstrument* t = d.File().GetInstrument(0);
    d.SelectInstrument(t);
    CVoxSubregion* cell = t->GetRegion(0)->GetSubregion(1);
    const double before = cell->GetParam(ARTPARAM_PAN);
    // The state has to be saved before the edit, since this call captures what the undo will bring
    // back. It works on the current instrument, hence the selection above.
    d.SaveInstrumentUndo(0, 0);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    cell->SetParam(ARTPARAM_PAN, before + 20);
    d.SetModified(1, 0, 1);

    // The result does not tell whether something was undone: it is false for this successful undo
    // and also when there is nothing to undo, and true when a wave was replaced.
    EXPECT_FALSE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentRedo);
    CVoxInstrument* restored = d.File().GetInstrument(0);
    // The undo puts another object in the instrument's slot instead of changing it back in place,
    // so pointers into the old one no longer reach the live instrument. The GUID stays the same.
    EXPECT_NE(restored, t);
    EXPECT_EQ(d.GetCurrentInstrument(), restored);
    EXPECT_EQ(restored->GetGuid(), t->GetGuid());
    EXPECT_EQ(restored->GetRegion(0)->GetSubregion(1)->GetParam(ARTPARAM_PAN), before);

    // There is one slot and no separate redo call: a second Undo swaps the two states again. The
    // edited object t was kept alive meanwhile and returns itself, with its pan at before + 20.
    EXPECT_FALSE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    EXPECT_EQ(d.File().GetInstrument(0), t);
    EXPECT_EQ(t->GetRegion(0)->GetSubregion(1)->GetParam(ARTPARAM_PAN), before + 20);
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.File().IsResized(), 0);

    ASSERT_TRUE(d.OnFileSave());
    EXPECT_FALSE(d.IsModified());
    // With no change of structure the save writes into the same file, and the wave pool's bytes
    // stay as they were.
    EXPECT_EQ(Inode(path), inode);
    const Bytes saved = ReadBytes(path);
    // Keeps the comparison below from reading past the end of the saved bytes.
    ASSERT_GE(saved.size(), poolEnd);
    EXPECT_TRUE(std::equal(original.begin() + poolStart, original.begin() + poolEnd, saved.begin() + poolStart));
    EXPECT_NE(saved, original);

    // A second document reads the result from disk, so the comparison does not rest on what the
    // first one holds in memory.
    CZrDoc back(Services());
    ASSERT_TRUE(back.OnOpenDocument(path));
    ExpectSameContent(d.File(), back.File());
    EXPECT_EQ(back.File().GetInstrument(0)->GetRegion(0)->GetSubregion(1)->GetParam(ARTPARAM_PAN), before + 20);
    for (int w = 0; w < 2; ++w)
        EXPECT_EQ(back.GetWave(w)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(Plan().waves[w]));

    // A change of structure is written whole, through a new file.
    std::string group = "Second";
    d.AddWaveGroup(group);
    // Groups count from zero: with two groups after the addition, the new one is 1.
    d.File().GetWave(1)->SetGroup(1);
    ASSERT_TRUE(d.OnFileSave());
    // The number taken before the first save still serves here, because that save left it
    // unchanged.
    EXPECT_NE(Inode(path), inode);
    CZrDoc whole(Services());
    ASSERT_TRUE(whole.OnOpenDocument(path));
    ExpectSameContent(d.File(), whole.File());
    EXPECT_EQ(whole.File().GetWaveGroupCount(), 2);
    EXPECT_EQ(whole.GetWave(1)->GetGroup(), 1);
}

TEST_F(UndoTest, NothingToUndoAndAVanishedTargetDoNothing)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(2, 2, 2));
    // The count of host updates shows that an empty undo does not even trigger a refresh.
    const int updates = host.updates;
    EXPECT_FALSE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);
    EXPECT_FALSE(d.IsModified());
    EXPECT_EQ(host.updates, updates);

    d.SaveInstrumentUndo(0, 0);  // no current instrument: nothing saved
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);

    CVoxInstrument* target = d.File().GetInstrument(1);
    d.SelectInstrument(target);
    d.SaveInstrumentUndo(0, 0);
    // Gone behind the document's back: the undo finds nothing to restore.
    d.File().DeleteInstrument(target);
    // The deleted instrument was the current one, so the document must let go of it before
    // anything uses the selection.
    d.SetCurrent(nullptr, nullptr);
    EXPECT_FALSE(d.Undo());
    // An undo that finds no target does not turn into a redo; the entry stays as it was until
    // ClearUndo drops it along with its target.
    EXPECT_EQ(d.GetUndoKind(), UndoKind::InstrumentUndo);
    EXPECT_EQ(d.File().GetInstrumentCount(), 1);
    EXPECT_FALSE(d.IsModified());

    d.ClearUndo();
    EXPECT_EQ(d.GetUndoKind(), UndoKind::None);
    EXPECT_EQ(d.GetUndoTarget(), nullptr);
}

TEST_F(UndoTest, TheCurrentRegionFollowsEachWay)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(BasicOrbPlan(1, 3, 3));
    CVoxInstrument* inst = d.File().GetInstrument(0);
    d.SetCurrent(inst, inst->GetRegion(2));
    d.SaveInstrumentUndo(0, 0);
    // Each state remembers its own current region: region 2 was current at the save and 0 at the
    // undo, so undoing selects 2 in the restored copy and redoing selects 0 in the original.
    d.SetCurrentRegion(inst->GetRegion(0));
    d.Undo();
    CVoxInstrument* restored = d.GetCurrentInstrument();
    EXPECT_EQ(d.GetCurrentRegion(), restored->GetRegion(2));
    d.Undo();
    EXPECT_EQ(d.GetCurrentInstrument(), inst);
    EXPECT_EQ(d.GetCurrentRegion(), inst->GetRegion(0));
    // Without a current region when it was taken: none after the undo.
    d.SetCurrent(inst, nullptr);
    d.SaveInstrumentUndo(0, 0);
    d.SetCurrentRegion(inst->GetRegion(1));
    d.Undo();
    EXPECT_EQ(d.GetCurrentRegion(), nullptr);
}

TEST_F(UndoTest, AnUnsyncedEditLeavesTheRestoredInstrumentUnbound)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(Plan());
    engine.loadedFrom = d.GetPathName();  // the link stays: the engine's copy is this file's
    CVoxInstrument* t = d.File().GetInstrument(0);
    // Empty records are enough, as the test only looks at whether the cells are bound to
    // something.
    orbi::kx::tagRegion engineRegion{};
    orbi::kx::tagParameters engineParameters{};
    for (int c = 0; c < 2; ++c)
        t->GetRegion(0)->GetSubregion(c)->SetZrPointers(&engineRegion, &engineParameters);
    d.SelectInstrument(t);
    // The first flag marks the edit as unsynced, the second as resized. Undo passes them on to the
    // file's own flags, as the checks below show for (1, 0) and (0, 1).
    d.SaveInstrumentUndo(1, 0);
    // Clears the flags, so that those found after the next Undo were set by it and not left over
    // from an earlier step.
    d.SetModified(0, 0, 0);
    d.Undo();
    d.SetModified(0, 0, 0);
    // While swapped out, the original keeps its bindings. This proves that they are dropped by the
    // next Undo, when it is put back.
    ASSERT_TRUE(t->GetRegion(0)->GetSubregion(0)->IsLoaded());
    d.Undo();  // back to the bound original
    ASSERT_EQ(d.GetCurrentInstrument(), t);
    for (int c = 0; c < 2; ++c)
        EXPECT_FALSE(t->GetRegion(0)->GetSubregion(c)->IsLoaded()) << c;
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.File().IsModified(), 1);
    EXPECT_EQ(d.File().IsResized(), 0);
    EXPECT_EQ(d.File().IsUnsynced(), 1);
    EXPECT_TRUE(host.unsyncedIcon);

    // A resized edit marks the structure changed.
    d.SaveInstrumentUndo(0, 1);
    d.SetModified(0, 0, 0);
    d.Undo();
    EXPECT_EQ(d.File().IsResized(), 1);
    EXPECT_EQ(d.File().IsUnsynced(), 0);
}

TEST_F(UndoTest, AWaveReplacementSwapsTheWaveEachWay)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(Plan());
    CVoxWave* original = d.GetWave(0);
    // Taken now as a value, to be compared with the reopened file at the end.
    const ULONG originalPrint = original->GetFingerprint();
    // The new audio: a copy of wave 1 (other data, pitch and loop).
    auto* replacement = new CVoxWave;
    ASSERT_TRUE(replacement->Duplicate(*d.GetWave(1)));
    replacement->SetPitch(72, 0);
    // Saved before the replacement, so that the undo holds the old wave object; the test later
    // expects that same pointer back in the pool.
    d.SaveSampleUndo(original, 0);
    d.ReplacePoolWave(0, replacement);
    // Cells carry their own unity note, so replacing the pool wave alone would leave them at the
    // old one. Undo has to bring them along itself, which the checks on the cell confirm.
    d.File().PropagateWsmpChunk(0, 7);
    d.SetModified(0, 0, 0);
    CVoxRegion* region = d.File().GetInstrument(0)->GetRegion(0);
    // Finds the cell by the wave it plays, so the test does not depend on the order of the cells.
    // It gives null if none plays wave 0, which the assertion below rules out before the result is
    // used.
    const auto cellWave0 = [&] {
        for (int c = 0; c < 2; ++c)
            if (region->GetWaveIndex(c) == 0)
                return region->GetSubregion(c);
        return static_cast<CVoxSubregion*>(nullptr);
    };
    ASSERT_NE(cellWave0(), nullptr);
    EXPECT_EQ(cellWave0()->GetUnityNote(), 72);

    EXPECT_TRUE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::WaveRedo);
    EXPECT_EQ(d.GetWave(0), original);
    EXPECT_EQ(cellWave0()->GetUnityNote(), static_cast<short>(original->GetUnityNote()));
    EXPECT_EQ(d.File().IsUnsynced(), 1);
    EXPECT_TRUE(d.IsModified());

    EXPECT_TRUE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::WaveUndo);
    EXPECT_EQ(d.GetWave(0), replacement);
    EXPECT_EQ(cellWave0()->GetUnityNote(), 72);
    EXPECT_EQ(d.File().IsResized(), 1);  // the two waves' data differ in size

    // Undone once more and saved: the file holds the original audio again.
    EXPECT_TRUE(d.Undo());
    // Three undos in all: original, replacement, original again.
    ASSERT_TRUE(d.OnFileSave());
    CZrDoc back(Services());
    ASSERT_TRUE(back.OnOpenDocument(d.GetPathName()));
    EXPECT_EQ(back.GetWave(0)->GetFingerprint(), originalPrint);
    // The replacement was copied from wave 1, which must itself come through untouched.
    EXPECT_EQ(back.GetWave(1)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(Plan().waves[1]));
}

TEST_F(UndoTest, WavePropertiesSwapPitchAndLoopsEachWay)
{
    PromptScript prompts;
    CZrDoc& d = OpenPlan(Plan());
    CVoxWave* wave = d.GetWave(1);
    const ULONG unity = wave->GetUnityNote();
    ASSERT_EQ(wave->GetLoopCount(), 1);
    d.SaveSamplePropertiesUndo(wave, 1);
    EXPECT_EQ(d.GetUndoKind(), UndoKind::WavePropertiesUndo);
    wave->SetPitch(80, 25);
    wave->SetLoopCount(0);
    d.File().PropagateWsmpChunk(1, 7);
    d.SetModified(0, 0, 0);

    EXPECT_FALSE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::WavePropertiesRedo);
    // Unlike a replacement, this undo exchanges pitch and loops inside the same wave object, so
    // pointers to the wave stay good.
    EXPECT_EQ(d.GetWave(1), wave);
    EXPECT_EQ(wave->GetUnityNote(), unity);
    EXPECT_EQ(wave->GetPitchFraction(), 0u);
    ASSERT_EQ(wave->GetLoopCount(), 1);
    EXPECT_EQ(wave->GetLoop(0)->startFrame, 4u);
    EXPECT_EQ(wave->GetLoop(0)->lengthFrames, 8u);
    CVoxRegion* region = d.File().GetInstrument(0)->GetRegion(0);
    // Picks the cell that plays wave 1; the assertion after it confirms the choice when cell 0
    // does not.
    const int c = region->GetWaveIndex(0) == 1 ? 0 : 1;
    ASSERT_EQ(region->GetWaveIndex(c), 1);
    EXPECT_EQ(region->GetSubregion(c)->GetUnityNote(), static_cast<short>(unity));
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.File().IsResized(), 0);

    // The redo brings back the edited values, note 80 and no loops, and carries the note to the
    // cell again.
    EXPECT_FALSE(d.Undo());
    EXPECT_EQ(d.GetUndoKind(), UndoKind::WavePropertiesUndo);
    EXPECT_EQ(wave->GetUnityNote(), 80u);
    EXPECT_EQ(wave->GetLoopCount(), 0);
    EXPECT_EQ(region->GetSubregion(c)->GetUnityNote(), 80);
}

}  // namespace
