// The keyboard graph end to end: the message server Msgpump32 on the WAV-file card, and the
// graph in an editor process of its own over a document loaded into the engine. The engine's
// note-on table lights the played key and MIDI select picks the region under it; a bar drag
// of attenuation reaches the engine's copy, and the next note is quieter by the dragged amount.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/document/zr_doc.h"
#include "editor/views/kbgraph_host.h"
#include "editor/views/kbgraph_view.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr BYTE kKey = 60;
constexpr double kTargetDb = 12.0;           // where the bar is dragged to, about
constexpr double kLevelToleranceDb = 0.5;
// These come back from the engine as one word, bank in the high byte: 1 << 8 | 4 is 0x104.
constexpr std::uint32_t kBank = 1, kPatch = 4;

// A null table counts as silence, and any non-zero byte at the key's index counts as sounding.
bool Playing(const std::uint8_t* monitor) { return monitor && monitor[kKey] != 0; }

// The key held over two card steps (the monitor checked while it sounds), then released.
bool PlayNote(CKx& kx, CMPort& port, const std::string& wav, const std::function<bool()>& whileHeld)
{
    // A full step of 65536 bytes is recorded before the key goes down, which together with the
    // step after the release keeps the two notes apart in the WAV file.
    if (!rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) || !port.SendShortMidiCommand(0x90, kKey, 110))
        return false;
    // The result is kept instead of returned, so the note-off below is still sent when the check
    // fails; otherwise the key would go on sounding.
    const bool held = whileHeld();
    // The order of the chain matters: sound for two steps, release, wait until no voice is left,
    // record one more step. The held result comes last so that it cannot cut the release short.
    return rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs) && port.SendShortMidiCommand(0x80, kKey, 0) &&
           rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs) && rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) &&
           held;
}

// args: the Orb file (two regions, 0-59 and 60-127), the WAV card's file, the file the
// dragged value is written to.
ORBI_TEST_CHILD(kbgraph_live)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv for its whole life, so they must not go before
    // it does.
    static int argc = 1;
    static char name[] = "Orbiedit";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while this is constructed, so the environment variable has to
    // be set earlier.
    QApplication qt(argc, argv);
    doctest::PromptRecorder prompts;
    std::unique_ptr<IDocEngine> engine = CreateDocEngine();
    auto* facade = dynamic_cast<EngineFacade*>(engine.get());
    // Each check has its own number, 2 to 18, which tells the failures apart; the parent test
    // accepts only 0.
    CHECK_OR(facade, 2, "no engine façade");
    CKx& kx = *facade->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    doctest::RecordingHost docHost;
    doctest::ScriptedPicker picker;
    doctest::RecordingProgress progress;
    doctest::ScriptedDialogs dialogs;
    // This holds plain pointers to the locals above. They are declared before the document so that
    // they are destroyed after it.
    DocServices s{&docHost, &picker, &progress, &dialogs, engine.get(), {}};
    CZrDoc doc(s);
    CHECK_OR(doc.OnOpenDocument(args.at(0)), 4, "the file did not open");
    CHECK_OR(doc.LoadIntoEngine(0, 0), 5, "the load failed");
    CMPort& port = *kx.GetPort(0);
    WORD bankPatch = 0;
    // Polled, because the test cannot count on the channel holding the new instrument as soon as
    // the load returns.
    CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentBankPatch(&bankPatch, 0) && bankPatch == (kBank << 8 | kPatch); },
                           kWaitMs),
             6, "channel 0 holds 0x%x", unsigned(bankPatch));

    ParamDisplayTable table;
    CKbGraphHost host(table);
    host.resize(128 * 7 + kKbRightPanel + 2, 302);
    host.show();
    CHECK_OR(QTest::qWaitForWindowExposed(&host), 7, "not shown");
    CKeyboardGraph* graph = host.Graph();
    doc.SelectInstrument(doc.File().GetInstrument(0));
    CVoxInstrument* inst = doc.GetCurrentInstrument();
    // Region 0 has to be current at the start: only then does finding region 1 current after the
    // note prove that MIDI select did it.
    CHECK_OR(inst && inst->GetRegionCount() == 2 && doc.GetCurrentRegion() == inst->GetRegion(0), 8, "not two regions");
    host.SetDocument(&doc);
    const auto* monitor = reinterpret_cast<const std::uint8_t*>(kx.GetNoteOnMonitorBuffer());
    CHECK_OR(monitor, 9, "no note-on table");
    graph->SetNoteMonitor(monitor);
    graph->Model().SetMidiSelect(true);

    // The played key lights, and MIDI select makes the region under it current.
    const QPoint keyPoint = QPoint(graph->Model().NoteX(kKey) + 3, 30);
    QRgb lit = 0;
    CHECK_OR(PlayNote(kx, port, args.at(1),
                      [&] {
                          if (!rt::WaitUntil([&] { return Playing(monitor); }, kWaitMs))
                              return false;
                          // The tick is made by hand once the table shows the key, and the picture
                          // is taken before the release, so the probe does not depend on a timer.
                          graph->MonitorTick();
                          // Forcing the alpha byte to FF lets the pixel be compared with an opaque
                          // colour.
                          lit = graph->grab().toImage().pixel(keyPoint) | 0xFF000000u;
                          return true;
                      }),
             10, "the first note did not play or never showed in the table");
    CHECK_OR(lit == kKbPlayingWhite, 11, "key 60 showed 0x%08x", unsigned(lit));
    // Key 60 is the lowest key of the second region, 60-127; the first one ends at 59.
    CHECK_OR(doc.GetCurrentRegion() == inst->GetRegion(1), 12, "MIDI select did not pick the region of key 60");
    CHECK_OR(graph->Model().GetSelectedCount() == 1 && graph->Model().IsRegionSelected(1), 13, "not the only selection");
    graph->MonitorTick();
    CHECK_OR((graph->grab().toImage().pixel(keyPoint) | 0xFF000000u) == 0xFFFFFFFFu, 14, "still lit after the note");

    // A bar drag of attenuation on the played region.
    const std::int32_t h = graph->Model().Handles()[1];
    // A handle packs x in the low 16 bits and y in the high 16, both signed: 0x0010FFFE is x = -2,
    // y = 16.
    const QPoint handle(static_cast<std::int16_t>(h & 0xFFFF), static_cast<std::int16_t>(h >> 16));
    // The row is looked up from the raw value, in hundredths of a dB: 12.0 * 100 = 1200. Keeping x
    // makes the drag vertical.
    const QPoint target(handle.x(), graph->Model().RowOfRaw(kTargetDb * 100));
    QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, handle);
    QTest::mouseMove(graph, (handle + target) / 2);
    QTest::mouseMove(graph, target);
    QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, target);
    const double dB = inst->GetRegion(1)->GetSubregion(0)->GetParam(0);
    CHECK_OR(std::fabs(dB - kTargetDb) < 0.5 && doc.IsModified(), 15, "dragged to %.2f dB", dB);
    CHECK_OR(inst->GetRegion(1)->GetSubregion(0)->IsLoaded(), 16, "the cell lost its engine link");
    // Pixel rows rarely hit 12 dB exactly, so the value really reached is handed to the parent.
    // The temporary stream closes at the end of this statement, leaving the file complete.
    std::ofstream(args.at(2)) << dB;

    // Same key and same velocity as the first note, so the dragged attenuation is what should set
    // the two levels apart.
    CHECK_OR(PlayNote(kx, port, args.at(1), [] { return true; }), 17, "the second note did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 18, "port 0 did not close");
    return 0;
}

TEST(KeyboardGraphEndToEnd, ThePlayedKeyLightsMidiSelectPicksItsRegionAndABarDragIsHeard)
{
    rt::OrbPlan plan = rt::SineOrbPlan(100, "Graph");
    plan.instruments[0].bank = kBank;
    plan.instruments[0].patch = kPatch;
    plan.instruments[0].regions = {rt::OrbRegion{0, 59, {}, {0}}, rt::OrbRegion{60, 127, {}, {0}}};
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "graph.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
    // mkdir also fails when the folder exists, so the test needs a home directory without one.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string card = orbi::PathJoin(folder, "graph.wav");
    const std::string dragged = orbi::PathJoin(orbi::HomeDirectory(), "dragged.txt");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    // EXPECT, not ASSERT: a failing child must not keep the server from being stopped below.
    EXPECT_EQ(rt::RunChild("kbgraph_live", {orb, card, dragged}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    // A missing or empty file leaves this at 0, which the check for a drag then catches.
    double dB = 0;
    std::ifstream(dragged) >> dB;
    ASSERT_GT(dB, 1.0) << "no drag";
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    std::vector<double> levels;
    for (const std::vector<std::int16_t>& note : rt::HeldNotes(wav))
        levels.push_back(rt::RmsOf(note));
    ASSERT_EQ(levels.size(), 2u) << "two held notes";
    ASSERT_GT(levels[0], 300.0);
    // The second level is the divisor below, so it must not be zero.
    ASSERT_GT(levels[1], 0.0);
    // An amplitude ratio of 4 gives 20 * log10(4), about 12.04 dB, directly comparable with the
    // dragged attenuation.
    const double quieter = 20 * std::log10(levels[0] / levels[1]);
    EXPECT_NEAR(quieter, dB, kLevelToleranceDb);
    std::fprintf(stderr, "levels %.0f and %.0f: %.2f dB quieter (bar dragged to %.2f dB)\n", levels[0], levels[1], quieter, dB);
}

}  // namespace
