// The instrument tree's document work without widgets: labels and command texts, the
// paste location and free-location rules, the three pastes with their numbering
// conflicts, Combine, and the logic of dialogs 277, 282, 283 and 269.
#include "editor/models/inst_tree_ops.h"

#include <gtest/gtest.h>

#include <deque>

#include "editor/document/editor_strings.h"
#include "editor/document/tests/doc_test_util.h"

namespace {

using namespace doctest;
using orbi::testing::OrbInstrument;
using orbi::testing::OrbPlan;

// Answers the conflicts from queues; a conflict with nothing queued fails and cancels.
class ScriptedConflicts : public IPasteDialogs {
public:
    // What the user would type: the bank is a plain number, as the dialog shows it, without the
    // drum flag.
    struct Answer {
        bool ok;
        ULONG bank, patch;
        bool resolveAll;
    };
    bool InstrumentConflict(const InstrumentConflictRequest& request, ULONG& bank, ULONG& patch,
                            bool& resolveAll) override
    {
        // The request is recorded before the queue is checked, so an unexpected conflict can still
        // be inspected. With nothing queued, the output arguments stay as the caller set them.
        instrumentRequests.push_back(request);
        if (instrumentAnswers.empty()) {
            ADD_FAILURE() << "unexpected instrument conflict";
            return false;
        }
        const Answer a = instrumentAnswers.front();
        instrumentAnswers.pop_front();
        bank = a.bank;
        patch = a.patch;
        resolveAll = a.resolveAll;
        return a.ok;
    }
    bool BankConflict(ULONG occupied, ULONG proposed, ULONG& entered) override
    {
        bankRequests.push_back({occupied, proposed});
        if (bankAnswers.empty()) {
            ADD_FAILURE() << "unexpected bank conflict";
            return false;
        }
        // On Cancel the marker value is also written to entered, and the return value is false; a
        // caller has to go by the return value.
        entered = bankAnswers.front();
        bankAnswers.pop_front();
        return entered != 0xFFFFFFFFu;
    }
    std::deque<Answer> instrumentAnswers;
    std::vector<InstrumentConflictRequest> instrumentRequests;
    std::deque<ULONG> bankAnswers;  // 0xFFFFFFFF: Cancel
    std::vector<std::pair<ULONG, ULONG>> bankRequests;
};

// Builds one instrument per tuple of bank, patch and drums, named I0, I1 and so on. For a drum kit
// the callers set both kDrumFlag in the bank and the bool.
OrbPlan PlanAt(const std::vector<std::tuple<ULONG, ULONG, bool>>& locations)
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(static_cast<int>(locations.size()), 1, 1);
    for (std::size_t i = 0; i < locations.size(); ++i) {
        OrbInstrument& inst = plan.instruments[i];
        inst.bank = std::get<0>(locations[i]);
        inst.patch = std::get<1>(locations[i]);
        inst.drums = std::get<2>(locations[i]);
        inst.name = "I" + std::to_string(i);
    }
    return plan;
}

// Bank and patch in file order, with the drum flag still in the bank, so back() is the last
// instrument in the file.
std::vector<std::pair<ULONG, ULONG>> Locations(const CVoxFile& file)
{
    std::vector<std::pair<ULONG, ULONG>> out;
    for (int i = 0; i < file.GetInstrumentCount(); ++i)
        out.emplace_back(file.GetInstrument(i)->GetBank(), file.GetInstrument(i)->GetPatch());
    return out;
}

class TreeOps : public DocTest {
protected:
    void TearDown() override
    {
        // The payload builders register the document with the clipboard code, so it is taken out
        // again while doc still holds that pointer, ahead of the base teardown. doc is null if the
        // test opened nothing.
        if (doc)
            clip::UnregisterDocument(doc.get());
        DocTest::TearDown();
    }
    // Payloads written by this document itself: no waves travel.
    Bytes OnePayload(const std::string& name, ULONG bank, ULONG patch)
    {
        // Works on a copy of instrument 0, so the open document keeps its own name and location.
        // The document must be open and hold at least one instrument.
        CVoxInstrument inst(*doc->File().GetInstrument(0));
        inst.SetName(name.c_str());
        inst.SetBankPatch(bank, patch);
        Bytes out;
        // The head goes first and names the source document by its registration; the flat
        // instrument follows it directly.
        clip::PutHead(out, clip::InstrumentHead{clip::RegisterDocument(doc.get()), clip::kSelectorFile1});
        clip::WriteFlatInstrument(inst, out);
        return out;
    }
    Bytes SetPayload(const std::vector<std::pair<ULONG, ULONG>>& at, ULONG headBank)
    {
        Bytes out;
        // headBank is given apart from the instruments' own banks because a bank paste goes by the
        // head. The count must equal the number of instruments written below; a larger one makes
        // the block unreadable.
        clip::PutHead(out, clip::SetHead{clip::RegisterDocument(doc.get()), headBank, clip::kSelectorFile1,
                                         static_cast<std::uint32_t>(at.size())});
        for (std::size_t i = 0; i < at.size(); ++i) {
            CVoxInstrument inst(*doc->File().GetInstrument(0));
            inst.SetName(("P" + std::to_string(i)).c_str());
            inst.SetBankPatch(at[i].first, at[i].second);
            clip::WriteFlatInstrument(inst, out);
        }
        return out;
    }
    PasteResult One(const Bytes& payload, const PasteLocation& where)
    {
        // Passes this process's own token, so the payload counts as coming from the same process,
        // and routes conflicts to the fixture's script.
        return PasteOneInstrument(*doc, payload.data(), payload.size(), clip::ProcessToken(), where, conflicts);
    }

    ScriptedConflicts conflicts;
};

TEST(InstTreeLabels, BanksInstrumentsAndCommandTexts)
{
    EXPECT_EQ(BankLabel(0), "Instrument Bank 0");
    // The drum flag selects the word and the image but must not show up in the number: kDrumFlag |
    // 16383 reads as bank 16383.
    EXPECT_EQ(BankLabel(kDrumFlag | 16383), "Drum Bank 16383");
    EXPECT_EQ(BankImage(kDrumFlag), kImageDrumBank);
    EXPECT_TRUE(BankBefore(16383, kDrumFlag));  // melodic banks first
    CVoxInstrument inst;
    inst.SetName("Grand Piano");
    inst.SetBankPatch(0, 42);
    EXPECT_EQ(InstrumentLabel(inst), "42 Grand Piano");
    // With a limit of 10 the result is "42 Grand", eight characters, not the ten-character prefix
    // "42 Grand P".
    EXPECT_EQ(InstrumentLabel(inst, 10), "42 Grand");

    struct Row {
        int command;
        TreeCaret caret;
        bool several;
        const char* text;
        bool enabled;
    };
    // The several flag matters only with the caret on an instrument: the bank row for Copy sets it
    // and still expects "Copy bank". With no caret the text loses its noun and the command is
    // disabled.
    const Row rows[] = {
        {kCmdTreeCut, TreeCaret::Instrument, true, "Cut instruments\tCtrl+X", true},
        {kCmdTreeCut, TreeCaret::Instrument, false, "Cut instrument\tCtrl+X", true},
        {kCmdTreeCut, TreeCaret::Bank, false, "Cut bank\tCtrl+X", true},
        {kCmdTreeCut, TreeCaret::None, false, "Cut\tCtrl+X", false},
        {kCmdTreeCopy, TreeCaret::Instrument, true, "Copy instruments\tCtrl+C", true},
        {kCmdTreeCopy, TreeCaret::Instrument, false, "Copy instrument\tCtrl+C", true},
        {kCmdTreeCopy, TreeCaret::Bank, true, "Copy bank\tCtrl+C", true},
        {kCmdTreeCopy, TreeCaret::None, true, "Copy\tCtrl+C", false},
        {kCmdTreeDelete, TreeCaret::Instrument, true, "Delete instruments\tDel", true},
        {kCmdTreeDelete, TreeCaret::Instrument, false, "Delete instrument\tDel", true},
        {kCmdTreeDelete, TreeCaret::Bank, false, "Delete bank\tDel", true},
        {kCmdTreeDelete, TreeCaret::None, false, "Delete\tDel", false},
    };
    for (const Row& r : rows) {
        const TreeCommandState s = EditCommandState(r.command, r.caret, r.several);
        EXPECT_EQ(s.text, r.text);
        EXPECT_EQ(s.enabled, r.enabled) << r.text;
    }
    // The flags are tried in order and the first one set decides: all three give the single
    // instrument, the last two the set, the last alone the bank. With none set the command is
    // disabled.
    EXPECT_EQ(PasteCommandState(true, true, true).text, "Paste instrument\tCtrl+V");
    EXPECT_EQ(PasteCommandState(false, true, true).text, "Paste instruments\tCtrl+V");
    EXPECT_EQ(PasteCommandState(false, false, true).text, "Paste bank\tCtrl+V");
    EXPECT_EQ(PasteCommandState(false, false, false).text, "Paste\tCtrl+V");
    EXPECT_FALSE(PasteCommandState(false, false, false).enabled);
}

TEST(InstTreeLabels, SizeClassFollowsTheSampleCount)
{
    // The largest case uses 700 samples, so the file needs waves 0 to 699 for every index to be
    // valid.
    CVoxFile file;
    for (int w = 0; w < 700; ++w)
        file.AddWave(new CVoxWave);
    // One region per key, each with eight velocity cases on their own waves.
    const auto instrumentUsing = [](int samples) {
        auto inst = std::make_unique<CVoxInstrument>();
        int next = 0;
        // Eight samples per key over 128 keys allow up to 1024, enough for 700. For 265 samples,
        // keys 0 to 32 take 264 and key 33 takes the last one.
        for (int key = 0; key < 128 && next < samples; ++key) {
            auto* region = new CVoxRegion;
            region->SetKeyRange(static_cast<WORD>(key), static_cast<WORD>(key));
            // Three bits give the eight cases set on the next line; the two have to agree.
            region->SetDimensionInfo(0, 3, 130, 0, 0, 0);
            region->SetSubregionCount(8);
            // When the samples run out, the remaining cases reuse wave 0, which is already
            // counted, so the number of distinct waves stays exact. With one sample all eight
            // cases play wave 0 and the count is 1.
            for (int c = 0; c < 8; ++c)
                region->SetWaveIndex(c, static_cast<ULONG>(next < samples ? next++ : 0));
            inst->AddRegion(region);
        }
        return inst;
    };
    // Pairs on both sides of each limit: 264 is the last small size and 616 the last medium one.
    const std::pair<int, int> cases[] = {{1, kImageSmall},    {264, kImageSmall}, {265, kImageMedium},
                                         {616, kImageMedium}, {617, kImageLarge}, {700, kImageLarge}};
    for (const auto& [samples, image] : cases) {
        auto inst = instrumentUsing(samples);
        // Checks the helper first: if the count were off, the image check below would be testing
        // another size than the one named.
        ASSERT_EQ(inst->GetSampleCount(file.GetWaveCount(), nullptr), samples);
        EXPECT_EQ(InstrumentImage(*inst, file), image) << samples;
    }
}

TEST_F(TreeOps, PasteLocationTakesTheTargetsBankAndKeepsThePatch)
{
    OpenPlan(PlanAt({{0, 0, false}, {0, 1, false}, {2, 5, false}}));
    CVoxFile& file = doc->File();
    // Onto a bank item: that bank, the pasted patch.
    PasteLocation where = PasteLocationFor(file, PasteTargetKind::Bank, 2);
    // A bank target fixes the bank and leaves the patch open, so the payload's 0/7 lands at 2/7.
    EXPECT_FALSE(where.bankOpen);
    EXPECT_TRUE(where.patchOpen);
    PasteResult r = One(OnePayload("onto bank", 0, 7), where);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(r.added[0]->GetBank(), 2u);
    EXPECT_EQ(r.added[0]->GetPatch(), 7u);
    // Onto an instrument item: its bank, not its patch.
    where = PasteLocationFor(file, PasteTargetKind::Instrument, file.GetInstrument(1)->GetBank());
    // The payload asks for 3/9 and the target sits at 0/1. The result is 0/9: bank from the
    // target, patch from the payload, hence no conflict with the occupied 0/1.
    r = One(OnePayload("onto instrument", 3, 9), where);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(r.added[0]->GetBank(), 0u);
    EXPECT_EQ(r.added[0]->GetPatch(), 9u);
    // No target: the instrument's own location.
    r = One(OnePayload("own", 4, 3), PasteLocationFor(file, PasteTargetKind::None, 0));
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(Locations(file).back(), (std::pair<ULONG, ULONG>{4, 3}));
    // All three locations were free, so no question may have been asked.
    EXPECT_TRUE(conflicts.instrumentRequests.empty());
    EXPECT_TRUE(file.IsModified());
    EXPECT_TRUE(file.IsResized());
}

TEST_F(TreeOps, OneInstrumentConflictAsksWithoutTheResolveAllBox)
{
    OpenPlan(PlanAt({{kDrumFlag | 3, 0, true}, {kDrumFlag | 3, 1, true}}));
    // The first answer, 3/1, is itself occupied and forces a second question; the second, 3/60, is
    // free and ends the exchange.
    conflicts.instrumentAnswers = {{true, 3, 1, false}, {true, 3, 60, false}};
    const PasteResult r =
        One(OnePayload("kit", kDrumFlag | 3, 0), PasteLocationFor(doc->File(), PasteTargetKind::None, 0));
    ASSERT_EQ(conflicts.instrumentRequests.size(), 2u);
    const InstrumentConflictRequest& first = conflicts.instrumentRequests[0];
    EXPECT_EQ(first.wantedBankNumber, 3u);  // flag removed
    EXPECT_EQ(first.wantedPatch, 0u);
    EXPECT_EQ(first.name, "kit");
    EXPECT_EQ(first.proposedBankNumber, 3u);
    // Patches 0 and 1 of the drum bank are taken, so the first free one offered is 2.
    EXPECT_EQ(first.proposedPatch, 2u);
    EXPECT_FALSE(first.showResolveAll);
    // The answer (3, 1) was taken too: asked again from there.
    EXPECT_EQ(conflicts.instrumentRequests[1].wantedPatch, 1u);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(r.added[0]->GetBank(), kDrumFlag | 3);  // the wanted bank's drum flag
    EXPECT_EQ(r.added[0]->GetPatch(), 60u);
    // Cancel discards it.
    conflicts.instrumentAnswers = {{false, 0, 0, false}};
    // Counted after the successful paste above, so the comparison shows that Cancel alone changes
    // nothing.
    const int before = doc->File().GetInstrumentCount();
    EXPECT_TRUE(One(OnePayload("kit", kDrumFlag | 3, 0), PasteLocationFor(doc->File(), PasteTargetKind::None, 0))
                    .added.empty());
    EXPECT_EQ(doc->File().GetInstrumentCount(), before);
}

TEST_F(TreeOps, NoRoomAfterTheLastBankAndPatch)
{
    // 16383/127 is the last location there is. Plenty is free lower down, 0/1 for one, but the
    // search only goes forward from the wanted location, so the paste is refused with a prompt
    // instead of a conflict question.
    OpenPlan(PlanAt({{0, 0, false}, {16383, 127, false}}));
    {
        PromptScript prompts;
        prompts.Expect("There's no room to paste at that location.");
        EXPECT_TRUE(One(OnePayload("late", 16383, 127), PasteLocationFor(doc->File(), PasteTargetKind::None, 0))
                        .added.empty());
    }
    EXPECT_EQ(doc->File().GetInstrumentCount(), 2);
    // A failed search must leave both arguments as they were, not half advanced.
    ULONG bank = 16383, patch = 127;
    EXPECT_FALSE(doc->File().GetNextFreeLocation(&bank, &patch));
    EXPECT_EQ(bank, 16383u);
    EXPECT_EQ(patch, 127u);
}

TEST_F(TreeOps, OneInstrumentIntoALoadVariationFileAddsAVariation)
{
    // Two instruments on the same location are what make this a load variation file, as the next
    // check confirms.
    OpenPlan(PlanAt({{1, 4, false}, {1, 4, false}}));
    ASSERT_TRUE(doc->File().IsLoadVariationFile());
    // Bank 9 is given as the target but has no effect: neither the target nor the payload's 0/0
    // counts here, and the new instrument joins the others at 1/4. Sharing a location is the point
    // of such a file, so it raises no conflict.
    const PasteLocation where = PasteLocationFor(doc->File(), PasteTargetKind::Bank, 9);
    EXPECT_FALSE(where.patchOpen);
    const PasteResult r = One(OnePayload("variation", 0, 0), where);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_TRUE(conflicts.instrumentRequests.empty());
    EXPECT_EQ(Locations(doc->File()), (std::vector<std::pair<ULONG, ULONG>>(3, {1, 4})));
}

TEST_F(TreeOps, SetPasteResolvesEveryLaterConflictSilentlyOnceTicked)
{
    OpenPlan(PlanAt({{0, 0, false}, {0, 1, false}, {0, 2, false}, {5, 0, false}}));
    // A single answer with the resolve-all box ticked. Any second question would find the queue
    // empty and fail the test.
    conflicts.instrumentAnswers = {{true, 0, 3, true}};
    const Bytes payload = SetPayload({{0, 0}, {0, 1}, {0, 2}, {0, 9}}, 0);
    const PasteResult r = PasteInstrumentSet(*doc, payload.data(), payload.size(), clip::ProcessToken(),
                                             PasteLocationFor(doc->File(), PasteTargetKind::None, 0), conflicts);
    ASSERT_EQ(conflicts.instrumentRequests.size(), 1u);
    EXPECT_TRUE(conflicts.instrumentRequests[0].showResolveAll);
    ASSERT_EQ(r.added.size(), 4u);
    // P0 wants the taken 0/0 and gets the answered 0/3. P1 and P2 want 0/1 and 0/2, also taken,
    // and move silently to the next free patches, 4 and 5. P3 wants 0/9, which is free, and stays
    // there.
    const std::pair<ULONG, ULONG> expected[] = {{0, 3}, {0, 4}, {0, 5}, {0, 9}};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_pair(r.added[i]->GetBank(), r.added[i]->GetPatch()), expected[i]) << i;
}

TEST_F(TreeOps, SetPasteFollowsTheChosenBankAndStopsAtCancel)
{
    OpenPlan(PlanAt({{0, 0, false}, {0, 1, false}}));
    // The first conflict goes to bank 7; the next instrument then wants bank 7 (free); the
    // third conflicts at 7/0 and is cancelled: the paste ends with two added.
    conflicts.instrumentAnswers = {{true, 7, 0, false}, {false, 0, 0, false}};
    // The second instrument's 0/5 is free in bank 0, yet it must end at 7/5: the bank chosen for
    // the first conflict carries over to the rest of the set.
    const Bytes payload = SetPayload({{0, 0}, {0, 5}, {0, 0}}, 0);
    const PasteResult r = PasteInstrumentSet(*doc, payload.data(), payload.size(), clip::ProcessToken(),
                                             PasteLocationFor(doc->File(), PasteTargetKind::Bank, 0), conflicts);
    ASSERT_EQ(r.added.size(), 2u);
    EXPECT_EQ(std::make_pair(r.added[0]->GetBank(), r.added[0]->GetPatch()), (std::pair<ULONG, ULONG>{7, 0}));
    EXPECT_EQ(std::make_pair(r.added[1]->GetBank(), r.added[1]->GetPatch()), (std::pair<ULONG, ULONG>{7, 5}));
    ASSERT_EQ(conflicts.instrumentRequests.size(), 2u);
    EXPECT_EQ(conflicts.instrumentRequests[1].wantedBankNumber, 7u);
    // Two at the start plus two pasted: Cancel stops the paste but does not take back what was
    // already added.
    EXPECT_EQ(doc->File().GetInstrumentCount(), 4);
}

TEST_F(TreeOps, BankPasteAsksForAFreeBank)
{
    // Melodic banks 0 and 1 and drum bank 0 are in use, so each kind has a different first unused
    // number.
    OpenPlan(PlanAt({{0, 0, false}, {1, 0, false}, {kDrumFlag, 0, true}}));
    // Bank 0 taken: proposed 2 (the first unused from 0), the user enters 4.
    conflicts.bankAnswers = {4};
    const Bytes payload = SetPayload({{0, 0}, {0, 6}}, 0);
    const PasteResult r = PasteInstrumentBank(*doc, payload.data(), payload.size(), clip::ProcessToken(), conflicts);
    ASSERT_EQ(conflicts.bankRequests.size(), 1u);
    EXPECT_EQ(conflicts.bankRequests[0], (std::pair<ULONG, ULONG>{0, 2}));
    EXPECT_TRUE(r.bank);
    // The key reports the bank finally used, not the one in the payload, and both instruments
    // follow it.
    EXPECT_EQ(r.bankKey, 4u);
    ASSERT_EQ(r.added.size(), 2u);
    for (const CVoxInstrument* inst : r.added)
        EXPECT_EQ(inst->GetBank(), 4u);
    // A drum bank keeps its flag in the proposal; Cancel adds nothing.
    conflicts.bankAnswers = {0xFFFFFFFFu};
    const Bytes drums = SetPayload({{kDrumFlag, 0}}, kDrumFlag);
    EXPECT_TRUE(
        PasteInstrumentBank(*doc, drums.data(), drums.size(), clip::ProcessToken(), conflicts).added.empty());
    // The proposal is drum bank 1 although melodic bank 1 exists: the two kinds of bank are
    // numbered independently.
    EXPECT_EQ(conflicts.bankRequests[1], (std::pair<ULONG, ULONG>{kDrumFlag, kDrumFlag | 1}));
    // Three at the start plus the two from the first paste; the cancelled drum bank adds none.
    EXPECT_EQ(doc->File().GetInstrumentCount(), 5);
}

TEST_F(TreeOps, UnreadablePayloadsPasteNothing)
{
    OpenPlan(PlanAt({{0, 0, false}}));
    const Bytes one = OnePayload("x", 0, 3);
    const Bytes set = SetPayload({{0, 4}, {0, 5}}, 0);
    // An empty block and two that break off early, after 6 and after 40 bytes. Each kind of paste
    // must refuse them without asking or adding anything.
    for (std::size_t cut : {std::size_t{0}, std::size_t{6}, std::size_t{40}}) {
        EXPECT_TRUE(One(Bytes(one.begin(), one.begin() + static_cast<long>(cut)), {}).added.empty());
        EXPECT_TRUE(PasteInstrumentSet(*doc, set.data(), cut, clip::ProcessToken(), {}, conflicts).added.empty());
        EXPECT_TRUE(PasteInstrumentBank(*doc, set.data(), cut, clip::ProcessToken(), conflicts).added.empty());
    }
    // A count promising more than the block holds: nothing at all.
    Bytes longer = set;
    // Byte 12 lies in the head's instrument count, raised here from 2 to 3. The two instruments
    // present are intact, so this shows that the whole block is checked before anything is added.
    longer[12] = 3;
    EXPECT_TRUE(PasteInstrumentSet(*doc, longer.data(), longer.size(), clip::ProcessToken(), {}, conflicts).added.empty());
    EXPECT_TRUE(PasteInstrumentBank(*doc, longer.data(), longer.size(), clip::ProcessToken(), conflicts).added.empty());
    EXPECT_EQ(doc->File().GetInstrumentCount(), 1);
    // The undamaged block pastes both instruments, which proves that the refusals above came from
    // the damage and not from the way the payload was built.
    EXPECT_EQ(PasteInstrumentSet(*doc, set.data(), set.size(), clip::ProcessToken(), {}, conflicts).added.size(), 2u);
}

TEST_F(TreeOps, CombineProposalRefusalAndResult)
{
    OpenPlan(PlanAt({{0, 126, false}, {0, 127, false}, {1, 1, false}}));
    CVoxFile& file = doc->File();
    ULONG bank = 0, patch = 0;
    // The proposal starts from the given instrument at 0/127. That is the last patch of bank 0, so
    // the search carries into the next bank and finds 1/0.
    ASSERT_TRUE(CombineProposal(file, *file.GetInstrument(1), bank, patch));
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(patch, 0u);
    EXPECT_EQ(CombineLocationRefusal(file, 1, 0), "");
    // 0/126 is taken and so is 0/127 after it, which is why the hint names bank 1 patch 0. An
    // empty string means the location can be used.
    EXPECT_EQ(CombineLocationRefusal(file, 0, 126),
              "The specified bank/patch location is not free.  (Try bank 1 patch 0?)");
    // Distinct values on instrument 0 only, so the checks below can tell whose settings the
    // combined instrument received.
    file.GetInstrument(0)->m_tuning = 33;
    file.GetInstrument(0)->m_attenuation = -6;
    file.GetInstrument(0)->m_keyStart = 40;
    // Instrument 0 is second in the list but is named last as the source of the settings. Finding
    // its values in the result shows they come from that field and not from the first listed
    // instrument.
    CombineRequest request{{file.GetInstrument(1), file.GetInstrument(0)}, 1, "New combined instrument", 1, 0,
                           file.GetInstrument(0)};
    // Starts as true so that the false expected later must have been written by the call.
    bool stereo = true;
    CVoxInstrument* made = CombineInstruments(file, request, stereo);
    ASSERT_TRUE(made);
    EXPECT_FALSE(stereo);
    EXPECT_STREQ(made->GetName(), "New combined instrument");
    EXPECT_EQ(made->GetBank(), 1u);
    EXPECT_EQ(made->GetPatch(), 0u);
    EXPECT_EQ(made->m_tuning, 33);
    EXPECT_EQ(made->m_attenuation, -6);
    EXPECT_EQ(made->m_keyStart, 40);
    EXPECT_EQ(file.GetInstrumentCount(), 4);
    EXPECT_GT(made->GetRegionCount(), 0);
    // A location taken at the last moment: nothing is added.
    EXPECT_EQ(CombineInstruments(file, request, stereo), nullptr);
    EXPECT_EQ(file.GetInstrumentCount(), 4);
}

TEST(InstTreeDialogs, ConflictTextsAndTheControllerList)
{
    const BankConflictOpening o = OpenBankConflict(kDrumFlag | 2, kDrumFlag | 5);
    EXPECT_EQ(o.text, "Bank 2 already exists, paste at a different bank number?");
    // The number shown has no drum flag; the opening keeps it separately in drumFlag, and the
    // result puts it back, so 9 becomes kDrumFlag | 9 for a drum bank and stays 9 for a melodic
    // one.
    EXPECT_EQ(o.proposedNumber, 5);
    EXPECT_EQ(BankConflictResult(9, o.drumFlag), kDrumFlag | 9);
    EXPECT_EQ(BankConflictResult(9, OpenBankConflict(2, 5).drumFlag), 9u);
    EXPECT_EQ(InstrumentConflictText(4, "Flute", 1),
              "Can't paste instrument 4 (Flute) in bank 1 because that location is occupied.  Paste at a different "
              "location?");
    const std::vector<int> codes = CombineControllerCodes();
    const std::vector<int> expected = {1,  2,  4,  5,  12, 13, 16, 17, 18, 19, 64,  65,  66,  67,  80, 81,
                                       82, 83, 91, 92, 93, 94, 95, 129, 130, 131, 132, 133};
    EXPECT_EQ(codes, expected);
    // The controller names are looked up by base plus code, so the last code, 133, has to lead to
    // "Keyboard".
    EXPECT_EQ(EditorString(IDS_CONTROLLER_BASE + static_cast<UINT>(codes.back())), "Keyboard");
    std::vector<int> rows = {1, 2, 3, 4};
    int selected = 0;
    // Moving the first row up or the last row down does nothing. Otherwise the row trades places
    // with its neighbour and selected follows it, here from 0 to 1.
    MoveListRow(rows, selected, -1);
    EXPECT_EQ(selected, 0);
    MoveListRow(rows, selected, +1);
    EXPECT_EQ(rows, (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(selected, 1);
    selected = 3;
    MoveListRow(rows, selected, +1);
    EXPECT_EQ(rows, (std::vector<int>{2, 1, 3, 4}));
}

TEST(InstTreeDialogs, SelectInstrumentsSortsByEachColumn)
{
    // Rows 1, 2 and 4 have the same name apart from case, and rows 2 and 4 differ only in the drum
    // flag, so ties come up in the sorts below.
    const std::vector<InstrumentRow> rows = {
        {0, "beta", 0, 5, false}, {1, "Alpha", 1, 0, false}, {2, "alpha", 0, 9, true},
        {3, "Gamma", 0, 2, false}, {4, "alpha", 0, 9, false},
    };
    EXPECT_EQ(SelectInstrumentKey(rows[2]), kDrumFlag | 9u);
    // The bank sits above the low 16 bits and the patch in the lowest ones, so bank 1 patch 0 is 1
    // << 16 and sorts after every patch of bank 0.
    EXPECT_EQ(SelectInstrumentKey(rows[1]), 1u << 16);
    const auto order = [&](SelectColumn column) {
        // Sorts a fresh copy each time, so one column's order cannot influence the next.
        std::vector<InstrumentRow> sorted = rows;
        SortSelectRows(sorted, column);
        std::vector<int> out;
        for (const InstrumentRow& r : sorted)
            out.push_back(r.index);
        return out;
    };
    // Plain key order: patches 2, 5 and 9 of bank 0, then bank 1, then the drum kit, whose flag
    // outweighs any bank number.
    EXPECT_EQ(order(SelectColumn::Bank), (std::vector<int>{3, 0, 4, 1, 2}));
    EXPECT_EQ(order(SelectColumn::Drum), order(SelectColumn::Bank));
    EXPECT_EQ(order(SelectColumn::Prog), (std::vector<int>{1, 3, 0, 4, 2}));
    // Case is ignored, or Gamma would come before beta. The three alphas follow as 1, 4, 2, which
    // is neither their input order nor their bank order but matches their order under Prog.
    EXPECT_EQ(order(SelectColumn::Name), (std::vector<int>{1, 4, 2, 0, 3}));
    // At most 128 rows are selected at the start, the same limit the OK button applies: 1 to 128
    // selected is accepted, 0 and 129 are not.
    EXPECT_EQ(SelectInitialCount(130), 128);
    EXPECT_EQ(SelectInitialCount(3), 3);
    EXPECT_FALSE(SelectOkEnabled(0));
    EXPECT_TRUE(SelectOkEnabled(128));
    EXPECT_FALSE(SelectOkEnabled(129));
}

}  // namespace

namespace {

TEST_F(TreeOps, CombineReportsAStereoRegionMetByAMonoOne)
{
    OrbPlan plan;
    plan.waves.resize(2);
    plan.waves[1].channels = 2;
    plan.waves[1].seed = 7;
    plan.instruments.resize(2);
    plan.instruments[0].name = "Mono";
    plan.instruments[0].regions = {{0, 127, {}, {0}}};
    plan.instruments[1].name = "Stereo";
    plan.instruments[1].patch = 1;
    // Controller 128 with one bit is what makes this region stereo, together with the two-channel
    // wave 1; the check after opening confirms it before the combine relies on it.
    plan.instruments[1].regions = {{0, 127, {{128, 1}}, {1}}};
    OpenPlan(plan);
    CVoxFile& file = doc->File();
    ASSERT_TRUE(file.GetInstrument(1)->GetRegion(0)->IsStereo());
    CombineRequest request{{file.GetInstrument(0), file.GetInstrument(1)}, 1, "Both", 0, 5, file.GetInstrument(1)};
    // Starts as false, so the true expected below must come from the call. The mono instrument is
    // listed first and covers the same keys, 0 to 127, so the stereo region is certain to meet it.
    bool stereo = false;
    ASSERT_TRUE(CombineInstruments(file, request, stereo));
    EXPECT_TRUE(stereo);
    // Meeting a mono region is only reported: the combined instrument is still added to the two
    // originals.
    EXPECT_EQ(file.GetInstrumentCount(), 3);
}

}  // namespace
