// The sample tree over the live link: Msgpump32 on the WAV-file card, the document loaded and
// bound in a client process that shows the tree offscreen. Sample properties with a new unity
// note and "Update all derived cases: Unity note" ticked reaches the cases and their engine
// copies: the same key, played before and after, sounds an octave lower.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <memory>

#include "editor/models/tests/art_sheet_live_fixture.h"
#include "editor/views/editor_shell.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/tests/samp_tree_test_frame.h"
#include "enginelink/rivlink32.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"

#include <sys/stat.h>

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// args: the instrument's file, the WAV card's file.
ORBI_TEST_CHILD(samp_tree_unity_live) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "samp_tree_live";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::string& wav = args.at(1);
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
    doctest::Editor e;
    CHECK_OR(e.facade, 3, "no engine façade");
    CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
    CMPort& port = *e.Port(0);
    CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentHandle(0) != 0; }, arttest::kWaitMs), 5, "channel 0 is empty");
    CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 6, "the first note did not play");

    // Unity note only.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", 1);
    BareSampTreeFrame frame;
    CSampTreeView tree(*e.doc, &frame);
    tree.OnInitialUpdate();
    tree.show();
    tree.SelectItemOnly(tree.SampleItem(0));
    char note[16] = {};
    CVoxWave::NotenumToString(72, note, sizeof note);
    bool shown = false;
    rt::WhileModal([&] { tree.OnCommand(kCmdSampleProperties); },
                   [&] {
                       auto* d = qobject_cast<CSamplePropertiesDlg*>(QApplication::activeModalWidget());
                       if (!d)
                           return false;
                       shown = true;
                       d->NoteEdit()->setText(QString::fromLatin1(note));
                       d->accept();
                       return true;
                   });
    CHECK_OR(shown, 7, "no sample properties dialog");
    CVoxSubregion* cell = e.doc->File().GetInstrument(0)->GetRegion(0)->GetSubregion(0);
    CHECK_OR(e.doc->File().GetWave(0)->GetUnityNote() == 72, 8, "the wave's unity note is %lu",
             static_cast<unsigned long>(e.doc->File().GetWave(0)->GetUnityNote()));
    CHECK_OR(cell->GetUnityNote() == 72, 9, "the case's unity note is %u", unsigned(cell->GetUnityNote()));
    CHECK_OR(cell->GetZrParameters() && cell->GetZrParameters()->unityNote == 72, 10, "the engine copy's unity note is not 72");
    const std::string out = arttest::CellsOutOfStep(e.doc->File());
    CHECK_OR(out.empty(), 11, "out of step:%s", out.c_str());
    CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 12, "the second note did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
    return 0;
}

// Upward zero crossings of the left channel in 4,096 frames from the middle of a run.
int CrossingsIn(const rt::CardWav& wav, std::pair<std::size_t, std::size_t> run)
{
    const std::size_t from = (run.first + run.second) / 4 * 2 - 4096;
    int crossings = 0;
    for (std::size_t n = 1; n < 4096; ++n)
        if (wav.frames[from + 2 * (n - 1)] < 0 && wav.frames[from + 2 * n] >= 0)
            ++crossings;
    return crossings;
}

TEST(SampTreeLive, AUnityNoteAppliedToTheDerivedCasesReachesTheirEngineCopies)
{
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(32, "Sine"), orb));
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "unity");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string card = orbi::PathJoin(folder, "unity.wav");
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    EXPECT_EQ(rt::RunChild("samp_tree_unity_live", {orb, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 2u) << "two notes";
    const int before = CrossingsIn(wav, runs[0]), after = CrossingsIn(wav, runs[1]);
    std::fprintf(stderr, "crossings in 4096 frames: %d before, %d after\n", before, after);
    ASSERT_GT(before, 20);
    // Key 60 played from a unity note of 72: an octave down, half the crossings.
    EXPECT_NEAR(static_cast<double>(after) / before, 0.5, 0.05);
}

}  // namespace
