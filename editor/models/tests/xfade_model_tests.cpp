// The multi-crossfade editor's model on a real document: the single-instrument analysis and
// its modes, the order rule and the locks, Apply into the layers and instruments with the
// document's undo and modified mark, and the messages.
#include <gtest/gtest.h>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/art_page_tables.h"
#include "editor/models/xfade_model.h"
#include "editor/models/tests/xfade_fixture.h"

namespace orbiedit {
namespace {

namespace rt = orbi::testing;
using xfadetest::XfadePlan;

// Reads a case back through the four parameters numbered consecutively from
// ARTPARAM_XFADE_IN_START: fade-in start, fade-in end, fade-out start, fade-out end. The tests
// compare these stored values, not the model's own panes.
XfadeValues CellValues(const CVoxSubregion* cell)
{
    XfadeValues v{};
    for (int i = 0; i < 4; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<int>(cell->GetParam(ARTPARAM_XFADE_IN_START + i));
    return v;
}

// Writes straight to the case, past the model and the document, so it sets up a starting state
// without an undo or a modified mark.
void SetCell(CVoxSubregion* cell, const XfadeValues& v)
{
    for (int i = 0; i < 4; ++i)
        cell->SetParam(ARTPARAM_XFADE_IN_START + i, v[static_cast<std::size_t>(i)]);
}

// Each test gets a freshly opened document built from XfadePlan and a model with empty panes.
// Prompts are scripted: the expected message is set before the call that raises it.
class Xfade : public doctest::DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        d = &OpenPlan(XfadePlan());
        // These two asserts stop a test at once if the plan did not build as described, because
        // the tests go on to index instruments and layers by fixed numbers.
        ASSERT_EQ(d->File().GetInstrumentCount(), 5);
        ASSERT_EQ(Inst(0)->GetRegion(0)->GetLayerCount(), 4);
    }
    CVoxInstrument* Inst(int i) const { return d->File().GetInstrument(i); }
    doctest::PromptScript prompts;
    CZrDoc* d = nullptr;
    CrossfadeModel model;
};

// The rule itself needs no document: a value is clamped to 0..127 first, then the later values are
// raised to it and the earlier ones lowered to it.
TEST(XfadeValuesRule, OrderAndLimits)
{
    struct Case {
        XfadeValues start;
        int index, value;
        XfadeValues after;
    };
    // The last row shows a push through the whole set: index 0 goes to 127, so 32, 96 and 120 are
    // all raised to 127.
    const Case cases[] = {
        {{0, 32, 96, 127}, 1, 100, {0, 100, 100, 127}},  // fade-in end past fade-out start raises it
        {{0, 32, 96, 127}, 2, 10, {0, 10, 10, 127}},     // and down
        {{0, 32, 96, 127}, 3, 200, {0, 32, 96, 127}},    // stops at 127
        {{10, 32, 96, 127}, 0, -5, {0, 32, 96, 127}},    // stops at 0
        {{0, 32, 96, 120}, 0, 127, {127, 127, 127, 127}},
    };
    for (const Case& c : cases) {
        XfadeValues v = c.start;
        SetXfadeValue(v, c.index, c.value);
        EXPECT_EQ(v, c.after) << c.index << " " << c.value;
    }
    // Index 0 sits in the lowest byte, so 1 is the last pair of hex digits and 4 the first.
    EXPECT_EQ(PackXfade({1, 2, 3, 4}), 0x04030201u);
    EXPECT_EQ(UnpackXfade(0x7F604020u), (XfadeValues{0x20, 0x40, 0x60, 0x7F}));
}

// Covers the direct route: a drop on pane 0 with the other panes empty starts the analysis, and a
// region of four layers gives one pane per layer.
TEST_F(Xfade, AFourLayerInstrumentOnAnEmptyEditorFillsTheFourPanesTopDown)
{
    CVoxRegion* region = Inst(0)->GetRegion(0);
    // Layer n gets {n, n + 10, n + 20, n + 30}, so each value tells which layer it came from.
    // LayerCase is needed because the velocity bit comes before the Layer bits in this region.
    for (int layer = 0; layer < 4; ++layer)
        SetCell(region->GetSubregion(LayerCase(*region, layer)), {layer, layer + 10, layer + 20, layer + 30});
    // Case 0 belongs to layer 0, the layer the analysis reads the controller from. List position 3
    // must therefore come back from AttenPosition.
    region->GetSubregion(0)->m_attenControllerOn = 1;
    region->GetSubregion(0)->m_attenController = static_cast<BYTE>(ModulationSourceList()[3].code);
    EXPECT_EQ(model.Mode(), kXfadeModeMulti);
    EXPECT_EQ(model.At(0).title, "Drop instrument");
    EXPECT_EQ(model.At(0).subtitle, "here to edit");

    model.ActivateInstrument(0, Inst(0), d);
    EXPECT_EQ(model.Mode(), kXfadeModeFourLayers);
    for (int k = 0; k < 4; ++k) {
        // Pane k shows layer 3 - k: pane 0 holds layer 3 with {3, 13, 23, 33}, pane 3 holds layer
        // 0 with {0, 10, 20, 30}.
        EXPECT_EQ(model.At(k).values, (XfadeValues{3 - k, 13 - k, 23 - k, 33 - k})) << "layer 4 at the top";
        EXPECT_EQ(model.At(k).title, "Four");
        EXPECT_EQ(model.At(k).subtitle, "Layer " + std::to_string(4 - k));
        EXPECT_TRUE(model.At(k).active);
        // A lock ties a pane to the one below it, so the bottom pane shows none.
        EXPECT_EQ(model.At(k).lockShown, k < 3);
    }
    EXPECT_EQ(model.AttenPosition(), 3) << "the controller of layer 0";
    // Marks: pane 0's 0/1 are pane 1's fade-out, pane 1's 2/3 are pane 0's fade-in.
    EXPECT_EQ(model.At(0).marks, (std::array<int, 4>{22, 32, -1, -1}));
    // Pane 2 holds {1, 11, 21, 31} and pane 0 holds {3, 13, 23, 33}; the marks take 21 and 31 from
    // the first, 3 and 13 from the second.
    EXPECT_EQ(model.At(1).marks, (std::array<int, 4>{21, 31, 3, 13}));

    // Pane 1 of a single-instrument editor takes no other instrument.
    prompts.Expect("The crossfade editor is in single-instrument mode.");
    model.ActivateInstrument(1, Inst(1), d);
    prompts.Expect("Four is already active in another pane of this window.");
    // The duplicate check runs before the mode checks, so this drop reports the instrument as
    // already active although the mode would refuse the pane as well.
    model.ActivateInstrument(2, Inst(0), d);
    model.ActivateInstrument(0, Inst(0), d);  // the same pane: nothing
}

// Runs the analysis on instruments of different layer counts, then checks which drops each mode
// accepts and which message a refusal gives.
TEST_F(Xfade, TheAnalysisChoosesTheModeByTheRichestRegion)
{
    struct Case {
        int instrument, mode;
        std::vector<std::string> subtitles;
    };
    // Mixed has its plain region first, yet opens with two layers, because the region with the
    // most layers decides and not the lowest one.
    const Case cases[] = {
        {1, kXfadeModeTwoLayers, {"Layer 2", "Layer 1", "", ""}},
        {2, kXfadeModeMulti, {"All layers", "here to edit", "here to edit", "here to edit"}},
        {4, kXfadeModeTwoLayers, {"Layer 2", "Layer 1", "", ""}},
        // More than four layers: treated as one, nothing written outside panes 0-3.
        {3, kXfadeModeMulti, {"All layers", "here to edit", "here to edit", "here to edit"}},
    };
    for (const Case& c : cases) {
        // A new model per case is needed: with panes already filled, the outcome would depend on
        // the case before.
        CrossfadeModel m;
        m.ActivateInstrument(0, Inst(c.instrument), d);
        EXPECT_EQ(m.Mode(), c.mode) << c.instrument;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(m.At(k).subtitle, c.subtitles[static_cast<std::size_t>(k)]) << c.instrument << " pane " << k;
    }
    // Mode 0 refuses a third pane; mode 2 takes several instruments, each once.
    CrossfadeModel m;
    m.ActivateInstrument(0, Inst(1), d);
    prompts.Expect("To add another instrument you must switch to multi-instrument mode.");
    m.ActivateInstrument(2, Inst(2), d);
    CrossfadeModel multi;
    // Filling pane 1 first keeps the model in multi mode, since the analysis runs only when panes
    // 1 to 3 are all empty.
    multi.ActivateInstrument(1, Inst(1), d);
    multi.ActivateInstrument(0, Inst(2), d);
    EXPECT_EQ(multi.Mode(), kXfadeModeMulti) << "pane 1 is taken: no analysis";
    EXPECT_EQ(multi.At(0).subtitle, "All layers");
    EXPECT_TRUE(multi.At(0).lockShown) << "the pane below holds an instrument";
    // Pane 2 is empty, so pane 1 has nothing below it to be locked to.
    EXPECT_FALSE(multi.At(1).lockShown);
    prompts.Expect("Two is already active in another pane of this window.");
    multi.ActivateInstrument(3, Inst(1), d);
    // An instrument without regions.
    CVoxInstrument empty;
    prompts.Expect("Can't activate crossfade editor on an instrument with no regions.");
    // The refusal comes before anything is stored, so pane 2 stays empty.
    multi.ActivateInstrument(2, &empty, d);
    EXPECT_EQ(multi.At(2).instrument, nullptr);
    // Both panes belong to this document, so closing it must empty both and bring back the
    // invitation texts.
    multi.OnDocumentClosed(d);
    EXPECT_EQ(multi.At(0).instrument, nullptr);
    EXPECT_EQ(multi.At(1).instrument, nullptr);
    EXPECT_EQ(multi.At(1).title, "Drop instrument");
}

// Follows mode changes with and without a matching region, without an instrument, and out of a
// multi mode that has several panes filled.
TEST_F(Xfade, ModeChangesWithTheirNotes)
{
    model.ActivateInstrument(0, Inst(1), d);  // two layers: mode 0
    ASSERT_EQ(model.Mode(), kXfadeModeTwoLayers);
    // No 4-layer region: the note; Cancel keeps the mode, OK clears the four panes.
    prompts.Expect("Note: \"Two\" has no regions which contain four layers.", IDCANCEL);
    EXPECT_EQ(model.ChangeMode(kXfadeModeFourLayers), kXfadeModeTwoLayers);
    prompts.Expect("Note: \"Two\" has no regions which contain four layers.", IDOK);
    EXPECT_EQ(model.ChangeMode(kXfadeModeFourLayers), kXfadeModeFourLayers);
    // No region has four layers, so nothing is loaded over the zeros set after OK.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(model.At(k).values, (XfadeValues{0, 0, 0, 0}));
    EXPECT_EQ(model.At(0).instrument, Inst(1));
    // Going to multi mode asks nothing and keeps the instrument of pane 0.
    EXPECT_EQ(model.ChangeMode(kXfadeModeMulti), kXfadeModeMulti);
    EXPECT_EQ(model.At(0).subtitle, "All layers");

    CrossfadeModel none;
    // The request is turned down without a prompt, and the returned mode is the one still in
    // force.
    EXPECT_EQ(none.ChangeMode(kXfadeModeTwoLayers), kXfadeModeMulti) << "a single mode needs an instrument";

    // Leaving mode 2 empties panes 1-3; mode 0 loads the first 2-layer region by low key.
    CrossfadeModel multi;
    multi.ActivateInstrument(1, Inst(2), d);
    multi.ActivateInstrument(0, Inst(0), d);
    ASSERT_EQ(multi.Mode(), kXfadeModeMulti);
    // Region 1 of Four is its only region with exactly two layers; region 0 has a lower key but
    // four layers, so it must be passed over.
    CVoxRegion* two = Inst(0)->GetRegion(1);
    SetCell(two->GetSubregion(LayerCase(*two, 0)), {1, 2, 3, 4});
    SetCell(two->GetSubregion(LayerCase(*two, 1)), {5, 6, 7, 8});
    EXPECT_EQ(multi.ChangeMode(kXfadeModeTwoLayers), kXfadeModeTwoLayers);
    // Layer 0 belongs to the lower pane, hence {1, 2, 3, 4} in pane 1 and layer 1's values in pane
    // 0.
    EXPECT_EQ(multi.At(1).values, (XfadeValues{1, 2, 3, 4}));
    EXPECT_EQ(multi.At(0).values, (XfadeValues{5, 6, 7, 8}));
    EXPECT_EQ(multi.At(1).instrument, nullptr);
    EXPECT_EQ(multi.At(2).subtitle, "");
    EXPECT_FALSE(multi.At(2).active);
}

// Starts from equal values in the four panes, so each difference seen later comes from a lock.
TEST_F(Xfade, LocksCarryTheRangesBothWays)
{
    model.ActivateInstrument(0, Inst(0), d);
    for (int k = 0; k < 4; ++k)
        model.CornerMoved(k, kXfadeInitial);
    // Setting the lock moves nothing yet; the values are carried over by the next CornerMoved.
    model.SetLock(0, true);
    // Pane 1's fade-out start moves pane 0's fade-in start (up).
    XfadeValues v = model.At(1).values;
    SetXfadeValue(v, 2, 50);
    model.CornerMoved(1, v);
    EXPECT_EQ(model.At(0).values[0], 50);
    // Pane 1's fade-out end is still at 127, and the lock carries start and end together.
    EXPECT_EQ(model.At(0).values[1], 127);
    EXPECT_EQ(model.At(0).marks[0], 50) << "the mark agrees";
    // Pane 0's fade-in moves pane 1's fade-out (down), and pane 2 follows pane 1 only when
    // pane 1 is locked too.
    model.SetLock(1, true);
    v = model.At(0).values;
    SetXfadeValue(v, 0, 60);
    SetXfadeValue(v, 1, 70);
    model.CornerMoved(0, v);
    EXPECT_EQ(model.At(1).values[2], 60);
    EXPECT_EQ(model.At(1).values[3], 70);
    // Lowering pane 1's fade-out to 60 and 70 can also push its fade-in down, and this fade-in is
    // what pane 2 receives as its fade-out.
    EXPECT_EQ(model.At(2).values[2], model.At(1).values[0]);
    EXPECT_EQ(model.At(2).values[3], model.At(1).values[1]);
    EXPECT_EQ(model.At(2).marks[2], model.At(1).values[0]);
    // Unlocked, pane 3 stays.
    EXPECT_EQ(model.At(3).values, kXfadeInitial);
}

// Checks a single-instrument Apply with its undo first, then a multi-mode Apply over two
// instruments, and last the disabled state.
TEST_F(Xfade, ApplyWritesTheLayersOfRegionsWithExactlyThatManyAndMarksTheDocument)
{
    // Apply takes an undo and refreshes the views only for the document's current instrument, so
    // the instrument is selected first.
    d->SelectInstrument(Inst(4));
    model.ActivateInstrument(0, Inst(4), d);
    ASSERT_EQ(model.Mode(), kXfadeModeTwoLayers);
    // The plain region gets values and a controller of its own, so a stray write by Apply would
    // show.
    CVoxSubregion* plain = Inst(4)->GetRegion(0)->GetSubregion(0);
    SetCell(plain, {1, 2, 3, 4});
    plain->m_attenControllerOn = 1;
    plain->m_attenController = 7;
    model.CornerMoved(0, {10, 20, 30, 40});
    model.CornerMoved(1, {50, 60, 70, 80});
    model.SelectAtten(0);  // "None"
    const int updatesBefore = host.updates;
    EXPECT_FALSE(d->IsModified());
    model.Apply();
    CVoxRegion* layered = Inst(4)->GetRegion(1);
    EXPECT_EQ(CellValues(layered->GetSubregion(LayerCase(*layered, 1))), (XfadeValues{10, 20, 30, 40}));
    EXPECT_EQ(CellValues(layered->GetSubregion(LayerCase(*layered, 0))), (XfadeValues{50, 60, 70, 80}));
    for (int c = 0; c < layered->GetSubregionCount(); ++c) {
        EXPECT_EQ(layered->GetSubregion(c)->m_attenControllerOn, 0) << "None switches the controller off";
        EXPECT_EQ(layered->GetSubregion(c)->m_attenController, 0);
    }
    EXPECT_EQ(CellValues(plain), (XfadeValues{1, 2, 3, 4})) << "a region without exactly 2 layers is untouched";
    EXPECT_EQ(plain->m_attenControllerOn, 1);
    EXPECT_TRUE(d->IsModified());
    EXPECT_EQ(d->GetUndoTarget(), Inst(4)) << "the current instrument's undo is taken";
    EXPECT_GT(host.updates, updatesBefore);
    // Undo puts the old values back.
    d->Undo();
    // The region is fetched again through the file, so the check reads what the document holds
    // after the undo.
    layered = d->File().GetInstrument(4)->GetRegion(1);
    // Apply had left the two layers with different values, so their being equal again shows that
    // both were restored.
    EXPECT_EQ(CellValues(layered->GetSubregion(LayerCase(*layered, 1))), CellValues(layered->GetSubregion(0)))
        << "both layers as they were";

    // Mode 2 writes every case of every region of each pane's instrument, with the
    // controller chosen and its invert flag cleared.
    CrossfadeModel multi;
    // Pane 0 stays empty, so no analysis runs and the model remains in multi mode.
    multi.ActivateInstrument(1, Inst(0), d);
    multi.ActivateInstrument(2, Inst(3), d);
    multi.CornerMoved(1, {5, 6, 7, 8});
    multi.CornerMoved(2, {9, 10, 11, 12});
    multi.SelectAtten(2);
    const int code = ModulationSourceList()[2].code;
    // Sets the flag on a case well past the first, to show that Apply clears it on cases it never
    // loaded from.
    Inst(3)->GetRegion(0)->GetSubregion(5)->m_attenControllerInvert = 1;
    multi.Apply();
    for (int i : {0, 3}) {
        const XfadeValues want = i == 0 ? XfadeValues{5, 6, 7, 8} : XfadeValues{9, 10, 11, 12};
        for (int r = 0; r < Inst(i)->GetRegionCount(); ++r)
            for (int c = 0; c < Inst(i)->GetRegion(r)->GetSubregionCount(); ++c) {
                const CVoxSubregion* cell = Inst(i)->GetRegion(r)->GetSubregion(c);
                EXPECT_EQ(CellValues(cell), want) << i << " " << r << " " << c;
                EXPECT_EQ(cell->m_attenControllerOn, 1);
                EXPECT_EQ(cell->m_attenController, code);
                EXPECT_EQ(cell->m_attenControllerInvert, 0);
            }
    }
    // Nothing selected: no Apply.
    multi.SelectAtten(-1);
    EXPECT_FALSE(multi.ApplyEnabled());
    // The new zeros stay in the pane: Apply returns before it writes, so the cases keep {5, 6, 7,
    // 8}.
    multi.CornerMoved(1, {0, 0, 0, 0});
    multi.Apply();
    EXPECT_EQ(CellValues(Inst(0)->GetRegion(0)->GetSubregion(0)), (XfadeValues{5, 6, 7, 8}));
    multi.Clear();
    EXPECT_EQ(multi.At(1).instrument, nullptr);
    // Clear sets the choice back to position 0, None, which counts as a selection and enables
    // Apply again.
    EXPECT_EQ(multi.AttenPosition(), 0);
    EXPECT_TRUE(multi.ApplyEnabled());
}

}  // namespace
}  // namespace orbiedit
