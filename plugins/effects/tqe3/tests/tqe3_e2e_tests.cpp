// TQE3 end to end: the message server Msgpump32 on the WAV-file card, and a client that
// registers TQE3.so through its own entry point, loads it through the navigation item list,
// inserts a tap delay on aux bus 1 through the DSP station's Aux Busses page and opens it in
// the effect instance window. Clicks put tap 1 into msec entry, "500" and Enter set its time;
// a short note through input 1's send then echoes 500 ms later in the card's file. The
// Effect fader is bound to controller row 7 in dialog 183 by clicks; controller 7 through the
// MIDI ring moves the fader, and the pane's L/R switches stay drawn; "Reset All" in dialog 180 unbinds every parameter. A preset saved
// and loaded through its dialogs brings its values back into the live block.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/effects_plugin.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/comp/host_services.h"
#include "host/core/comp/nav_items.h"
#include "host/core/engine_host.h"
#include "host/core/tests/host_fakes.h"
#include "host/core/ui/kit.h"
#include "host/ports/dsp/dsp_engine_host.h"
#include "host/ports/dsp/mixer_popups.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "shared/kxeffects.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"
#include "plugins/effects/framework/tests/fx_e2e.h"

namespace {

using namespace orbi;
using namespace orbi::fxed::test;
namespace rt = orbi::testing;


// args: the Orb file, the WAV card's file, TQE3.so, a file for the marks.
ORBI_TEST_CHILD(tqe3_delay_echo)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    const std::string& library = args.at(2);
    int argc = 1;
    char name[] = "tqe3_delay_echo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // The library registers itself, as the registration tool would have it do.
    void* lib = ::dlopen(library.c_str(), RTLD_NOW);
    CHECK_OR(lib, 2, "TQE3 did not load: %s", ::dlerror());
    auto reg = reinterpret_cast<int (*)()>(::dlsym(lib, "DllRegisterComponent"));
    CHECK_OR(reg && reg() == 1, 2, "TQE3 did not register");
    CHECK_OR(GetComponentCount(kComponentEffects) == 1, 2, "%d effect components", GetComponentCount(kComponentEffects));

    EditorRig rig;
    std::string why = rig.Start();
    CHECK_OR(why.empty(), 3, "%s", why.c_str());
    comp::NavItem* item = rig.nav->FindEffectEditor(int(kxfx::kTapDelayId));
    CHECK_OR(item && item->EffectEditor(), 4, "no tap delay editor in the navigation list");

    orbi::host::CEngineHost& host = rig.host;
    CKx* kx = host.GetKx();
    CMPort* port = kx->GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(orb, kChannel, 0, -1), 5, "the download failed");
    why = rig.OpenPanel();
    CHECK_OR(why.empty(), 6, "%s", why.c_str());
    dsp::CDSPStationPanel* panel = rig.panel;
    CEffectsPlugin* fx = rig.InsertOnBus(0, 0, int(kxfx::kTapDelayId));
    CHECK_OR(fx, 7, "the tap delay was not inserted");
    QWidget* view = rig.OpenEditor(0, 0, "Corvane FX3");
    QWidget* midi = Child(view, "FXMidiControl");
    QWidget* mixerPane = Child(view, "StereoDryMixer");
    CHECK_OR(view && midi && mixerPane, 9, "no TQE3 view in the effect instance window");
    auto* block = static_cast<std::uint8_t*>(fx->GetInterface());
    CHECK_OR(block, 9, "no parameter block");
    why = rig.OpenPortAndWait(fx, kxfx::kTapDelayReadyOffset, kxfx::kTapDelayId, wav);
    CHECK_OR(why.empty(), 9, "%s", why.c_str());

    // Taps 2-4 silent, tap 1 at full volume without feedback; Delay 64 (x 295 gives 64).
    auto clickRow = [&](int row, int x) { QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(x, 71 + 25 * row - (row == 4 ? 2 : 0) + 5)); };
    // Tap 1 hard right, undamped: the echo on the right, the note (input 1, panned left) on the left.
    for (int t = 3; t >= 0; --t) {
        QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(98 + 22 * t + 11, 30));
        clickRow(4, t == 0 ? 364 : 231);
        clickRow(1, 231);
    }
    clickRow(2, 364);
    clickRow(3, 364);
    // A flat contour (72 in each band): a click on each band's thumb, then its keys.
    QWidget* contour = Child(view, "FXContour");
    CHECK_OR(contour, 10, "no contour pane");
    const std::uint32_t bands[3] = {kxfx::kTapRegLow, kxfx::kTapRegMid, kxfx::kTapRegHigh};
    for (int b = 0; b < 3; ++b) {
        const int v = block[bands[b]];
        QTest::mouseClick(contour, Qt::LeftButton, {}, QPoint(25 * (b + 1) + 5, 128 - v * 107 / 127 + 10));
        for (int now = block[bands[b]]; now != 72; now = block[bands[b]]) {
            const int gap = 72 - now;
            QTest::keyClick(contour, gap >= 10 ? Qt::Key_PageUp : gap <= -10 ? Qt::Key_PageDown : gap > 0 ? Qt::Key_Up : Qt::Key_Down);
            CHECK_OR(block[bands[b]] != now, 10, "band %d stays at %d", b, now);
        }
    }
    clickRow(0, 295);
    CHECK_OR(block[kxfx::tapReg(0, kxfx::kTapLength)] == 64, 10, "Delay %d", block[kxfx::tapReg(0, kxfx::kTapLength)]);
    CHECK_OR(block[kxfx::tapReg(0, kxfx::kTapLevel)] == 127 && block[kxfx::tapReg(1, kxfx::kTapLevel)] == 0 &&
                 block[kxfx::tapReg(0, kxfx::kTapFeedback)] == 0,
             10, "pane shows %s", Shows(midi).c_str());
    // The Delay value box twice: BPM entry, then msec entry; "500" and Enter.
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    CHECK_OR(Shows(midi).find("mode 3") != std::string::npos, 11, "pane shows %s", Shows(midi).c_str());
    QTest::keyClicks(midi, "500");
    QTest::keyClick(midi, Qt::Key_Return);
    std::uint32_t length = 0, flags = 0;
    std::memcpy(&length, block + 128, 4);
    std::memcpy(&flags, block, 4);
    const std::uint32_t rate = host.OutputSettings().hardwareRate;
    const std::uint32_t want = 500 * rate / 1000 * 4;
    CHECK_OR(length == want, 12, "tap 1 length %u, not %u", length, want);
    auto tapLength = [&] {
        std::uint32_t w = 0, r = 0;
        std::memcpy(&w, block + 16, 4);
        std::memcpy(&r, block + 56, 4);
        return ((w - r) >> 2) & 131071u;
    };
    CHECK_OR((flags & (1u << 27)) || tapLength() == want / 4, 12, "flags %08x: no change bit for tap 1", flags);
    CHECK_OR(rt::WaitUntil([&] {
                 std::uint32_t f = 0;
                 std::memcpy(&f, block, 4);
                 return (f & kxfx::kFlagTankGliding) == 0 && tapLength() == want / 4;
             }, kWaitMs),
             13, "the glide never ended at %u samples (%u)", want / 4, tapLength());

    // A short note through input 1's send 1.
    rig.SendInputToBus(110);
    CHECK_OR(rt::WaitWavCardWrote(wav, 4 * kCardStep, kWaitMs), 14, "the card does not write");  // the send settles
    std::vector<long long> marks;
    marks.push_back(rt::WavCardBytes(wav));
    CHECK_OR(host.SendShortMidiCommand(kPort, BYTE(0x90 | kChannel), kKey, 110), 15, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep / 4, kWaitMs), 15, "the card stopped");
    CHECK_OR(host.SendShortMidiCommand(kPort, BYTE(0x80 | kChannel), kKey, 0), 15, "note-off refused");
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 16, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, 3 * kCardStep, kWaitMs), 16, "the card stopped");
    marks.push_back(rt::WavCardBytes(wav));

    // The Effect fader bound to row 7, port 1, channel 1 by clicks.
    QApplication::processEvents();
    rt::WhileModal([&] { QTest::mouseClick(mixerPane, Qt::RightButton, {}, QPoint(98, 120)); },
              [&] {
                  if (rt::PickMenuEntry("Configure Automation..."))
                      return false;  // the dialog comes next
                  QDialog* d = OpenDialog(183);
                  if (!d)
                      return false;
                  ClickRow(ById<QListWidget>(d, 1015), 8);
                  ById<QComboBox>(d, 1030)->setCurrentIndex(0);
                  ById<QComboBox>(d, 1029)->setCurrentIndex(0);
                  QTest::mouseClick(ById<QPushButton>(d, 1016), Qt::LeftButton);
                  return true;
              });
    std::uint8_t* effectReg = block + kxfx::kTapRegWetLevel;
    CHECK_OR(fx->IsAutomated(effectReg), 17, "the Effect register is not bound");
    // The pane drawn whole (a new size redraws everything), as the reference for its L/R
    // switches above the faders.
    const QSize paneSize = mixerPane->size();
    mixerPane->resize(paneSize + QSize(1, 0));
    mixerPane->grab();
    mixerPane->resize(paneSize);
    QApplication::processEvents();
    const QImage drawnWhole = mixerPane->grab().toImage();
    // A value the fader does not show yet, so that it moves.
    const int moveTo = Shows(mixerPane).find("Effect 60 ") != std::string::npos ? 100 : 60;
    const std::string movedText = "Effect " + std::to_string(moveTo) + " ";
    CHECK_OR(host.SendShortMidiCommand(kPort, BYTE(0xB0 | kChannel), 7, BYTE(moveTo)), 18, "controller refused");
    CHECK_OR(rig.ui->PumpUntil([&] {
                 QApplication::processEvents();
                 return Shows(mixerPane).find(movedText) != std::string::npos;
             }, kWaitMs),
             18, "the fader shows %s (block %d)", Shows(mixerPane).c_str(), block[kxfx::kTapRegWetLevel]);
    // The fader moved by MIDI redrew its part of the pane: the switches stay drawn.
    const QImage moved = mixerPane->grab().toImage();
    for (int x : {16, 36, 73, 93, 129, 149}) {
        const QRect cell(x, 35, 16, 16);
        CHECK_OR(moved.copy(cell) == drawnWhole.copy(cell), 18, "the L/R switch at x %d is not drawn after the MIDI move", x);
    }

    // Reset All in dialog 180.
    rt::WhileModal([&] { QTest::mouseClick(mixerPane, Qt::RightButton, {}, QPoint(98, 120)); },
              [&] {
                  if (rt::PickMenuEntry("Display Controller Selection..."))
                      return false;
                  QDialog* d = OpenDialog(180);
                  if (!d)
                      return false;
                  QTest::mouseClick(ById<QPushButton>(d, 1030), Qt::LeftButton);
                  const bool cleared = ById<QListWidget>(d, 1023)->item(0)->text() == "NOT SELECTED";
                  QTest::mouseClick(ById<QPushButton>(d, 1), Qt::LeftButton);
                  return cleared;
              });
    const std::uint32_t thirteen[] = {652, 660, 764, 772, 780, 788, 796, 732, 724, 716, 740, 756, 748};
    for (std::uint32_t at : thirteen)
        CHECK_OR(!fx->IsAutomated(block + at), 19, "+%u is still automated", at);

    // A user preset saved through dialog 176 and loaded through dialog 177 puts its values back
    // into the live block, and the engine keeps them.
    const std::uint32_t feedback = kxfx::tapReg(0, kxfx::kTapFeedback);
    auto presetValues = [&] { return std::to_string(block[kxfx::kTapRegDryLevel]) + "/" + std::to_string(block[feedback]); };
    QTest::mouseClick(mixerPane, Qt::LeftButton, {}, QPoint(154, 120));
    clickRow(1, 300);
    const std::string saved = presetValues();
    CHECK_OR(saved == "49/70", 21, "values %s before the save", saved.c_str());
    CHECK_OR(SaveThroughDialog(view, "Slap Back"), 21, "no Save dialog");
    QTest::mouseClick(mixerPane, Qt::LeftButton, {}, QPoint(154, 70));
    clickRow(1, 240);
    CHECK_OR(presetValues() != saved, 21, "values %s unchanged", saved.c_str());
    bool loaded = false;
    rt::WhileModal([&] { PressTopBar(view, QPoint(403, 16)); },
              [&] {
                  QDialog* d = OpenDialog(177);
                  if (!d)
                      return false;
                  auto* list = ById<QListWidget>(d, 1005);
                  loaded = list->count() == 1 && list->item(0)->text().startsWith("Slap Back");
                  ClickRow(list, 0);
                  QTest::mouseClick(ById<QPushButton>(d, 1), Qt::LeftButton);
                  return true;
              });
    CHECK_OR(loaded, 22, "dialog 177 does not list the preset");
    CHECK_OR(presetValues() == saved, 22, "values %s after the load, not %s", presetValues().c_str(), saved.c_str());
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 22, "the card stopped");
    CHECK_OR(presetValues() == saved, 22, "the engine left %s, not %s", presetValues().c_str(), saved.c_str());

    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 20, "the port did not close");
    std::ofstream out(args.at(3));
    for (long long m : marks)
        out << m << "\n";
    out << rate << "\n";
    panel->instances()->model().HideAll();
    return 0;
}

TEST(Tqe3EndToEnd, ATapTimeTypedInMsecEchoesThatLateAndAutomationAndPresetsWorkByClicks)
{
    CardRun run("echo.wav");
    run.Run("tqe3_delay_echo", {run.orb, run.wav, TQE3_LIBRARY, run.marks});
    const std::string &file = run.wav, &marksFile = run.marks;
    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<long long> marks = rt::ReadMarks(marksFile);
    ASSERT_EQ(marks.size(), 3u);
    ASSERT_EQ(std::uint32_t(marks[2]), wav.rate);
    // The note, and its echo panned hard right: from a little before the note's mark
    // (silence, then the note) to the last mark.
    const std::size_t mark = std::size_t(marks[0] - 44) / 4;
    const std::size_t from = mark - std::min<std::size_t>(mark, 256);
    const std::size_t to = std::min(std::size_t(marks[1] - 44) / 4, wav.frames.size() / 2);
    // The note sounds alike on both sides; right less left leaves the echo.
    std::vector<std::int16_t> left, right;
    for (std::size_t f = from; f < to; ++f) {
        left.push_back(wav.frames[2 * f]);
        right.push_back(std::int16_t(wav.frames[2 * f + 1] - wav.frames[2 * f]));
    }
    const std::size_t lag = wav.rate / 2;
    ASSERT_GT(left.size(), lag + 8000);
    const int notePeak = rt::PeakOf(left, 0, left.size());
    const int echoPeak = rt::PeakOf(right, 0, right.size());
    ASSERT_GT(notePeak, 1000) << "the note did not sound";
    ASSERT_GT(echoPeak, 200) << "no echo";
    auto onsetOf = [](const std::vector<std::int16_t>& y, int peak) {
        std::size_t i = 0;
        while (i < y.size() && std::abs(y[i]) < peak / 2)
            ++i;
        return i;
    };
    const std::size_t note = onsetOf(left, notePeak), echo = onsetOf(right, echoPeak);
    EXPECT_LE(rt::PeakOf(right, 0, note + lag - 100), echoPeak / 20) << "the sides differ before the echo";
    ASSERT_LT(note + lag + 4000, right.size());
    EXPECT_NEAR(double(echo) - double(note), double(lag), 20.0) << "note at " << note << ", echo at " << echo;
    // The lag to the sample: the note's onset (from before its first frame) against the
    // right channel, correlated and normalised by the right channel's level over the same
    // frames. The tone is periodic, so only the onset tells its periods apart; a short window
    // keeps out what the note's wall-clock length and the level's changes do later.
    ASSERT_GE(note, 100u);
    std::size_t best = 0;
    double bestScore = -1e300;
    for (std::size_t d = lag - 50; d <= lag + 50; ++d) {
        double sum = 0, level = 0;
        for (std::size_t i = note - 100; i < note + 300; ++i) {
            sum += double(left[i]) * right[i + d];
            level += double(right[i + d]) * right[i + d];
        }
        const double score = level > 0 ? sum / std::sqrt(level) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    EXPECT_NEAR(double(best), double(lag), 1.0);
    std::fprintf(stderr, "rate %u: note at frame %zu (peak %d), echo at %zu (peak %d); best lag %zu frames\n", wav.rate,
                 note, notePeak, echo, echoPeak, best);
}

}  // namespace
