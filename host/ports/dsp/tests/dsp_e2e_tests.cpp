// The Inputs page end to end: the message server Msgpump32 on the WAV-file card, and a client
// process whose Inputs page (over the control library's mixer) writes input strip 1's fader
// and Mute into the shared block while a note plays. The card's output follows the mixer's
// volume law: the level ratio of the two fader positions, then silence.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/mixer/mix_tables.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_mixer.h"
#include "host/ports/dsp/bus_strips.h"
#include "host/ports/dsp/dsp_engine_host.h"
#include "host/ports/dsp/input_strips.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"
#include "shared/kxeffects.h"
#include "host/core/comp/component.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"

#include <QApplication>
#include <QLabel>
#include <cstdlib>

namespace {

using namespace orbi;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr int kPort = 0;
constexpr int kChannel = 0;  // routed to input pair 0: strip 1
constexpr BYTE kKey = 60;
constexpr int kLowered = 72;  // the fader step the page makes

struct NullHost : dsp::CDspHost {
    int modified = 0;
    void SetDocumentModified() override { ++modified; }
    void Beep() override {}
    void Message(UINT) override {}
    int GetProfileInt(const char*, int fallback) override { return fallback; }
    void WriteProfileInt(const char*, int) override {}
};

// args: the Orb file, the WAV card's file, a file for the card positions of the phases.
// Plays one held note on strip 1's channel: at the default volume, with the fader moved to
// kLowered by the page, muted by the page.
ORBI_TEST_CHILD(dsp_strip_level)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->IsBound(), 3, "no port");
    CHECK_OR(port->DownloadInstrument(orb, kChannel, 0, -1), 4, "the download failed: 0x%x", unsigned(port->GetLastError()));

    CMixer mixer;
    CHECK_OR(mixer.IsValid(), 5, "no mixer");
    dsp::CDspEngineHost engine(nullptr, &mixer);
    NullHost host;
    dsp::CInputStrips page(&engine, &host, nullptr, nullptr);
    page.Layout(1000, 460);
    page.OnPanelNotify(dsp::kNotifyConfig, 0);
    CHECK_OR(page.count() == mixer.GetNumInputChannels() / 2 && page.count() > 0, 6, "%d strips", page.count());
    CHECK_OR(page.strip(0).left == mixer.GetInputChannel(0)->GetControls(), 7, "strip 1 is not bound to channel 1");
    const int start = page.strip(0).left->volume.value;
    CHECK_OR(start == kx::kUnityLevel, 8, "volume %d at start", start);

    std::vector<long long> marks;
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 10, "the port did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 12, "note-on refused");
    marks.push_back(rt::WavCardBytes(wav));
    CHECK_OR(rt::WaitWavCardWrote(wav, 3 * kCardStep, kWaitMs), 13, "the card stopped");

    marks.push_back(rt::WavCardBytes(wav));
    page.SetVolume(0, kLowered, false);
    CHECK_OR(page.strip(0).left->volume.value == kLowered, 14, "the fader wrote %d", page.strip(0).left->volume.value);
    CHECK_OR(rt::WaitWavCardWrote(wav, 3 * kCardStep, kWaitMs), 15, "the card stopped");

    marks.push_back(rt::WavCardBytes(wav));
    page.Mute(0);
    CHECK_OR(page.strip(0).left->volume.value == 0, 16, "mute wrote %d", page.strip(0).left->volume.value);
    CHECK_OR(rt::WaitWavCardWrote(wav, 3 * kCardStep, kWaitMs), 17, "the card stopped");

    marks.push_back(rt::WavCardBytes(wav));
    page.Mute(0);
    CHECK_OR(page.strip(0).left->volume.value == kLowered, 18, "unmute wrote %d", page.strip(0).left->volume.value);
    CHECK_OR(rt::WaitWavCardWrote(wav, 3 * kCardStep, kWaitMs), 19, "the card stopped");
    marks.push_back(rt::WavCardBytes(wav));

    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 20, "note-off refused");
    CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 21, "the note never ended");
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 22, "the port did not close");
    CHECK_OR(host.modified > 0, 23, "the fader marked nothing");
    std::ofstream out(args.at(2));
    for (long long m : marks)
        out << m << "\n";
    return 0;
}

TEST(DspStationEndToEnd, InputStripFaderAndMuteChangeTheRenderedLevelByTheVolumeLaw)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(100));
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "strip.wav");
    const std::string marksFile = PathJoin(HomeDirectory(), "marks");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("dsp_strip_level", {orb, file, marksFile}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<long long> marks = rt::ReadMarks(marksFile);
    ASSERT_EQ(marks.size(), 5u);
    // Each phase from one card step after its change (what the card had rendered ahead is
    // past) to the next change; the left channel (the strip's even channel, panned left).
    const auto phase = [&](int n) {
        const std::size_t from = std::size_t(marks[std::size_t(n)] - 44 + kCardStep) / 4;
        const std::size_t to = std::min(std::size_t(marks[std::size_t(n) + 1] - 44) / 4, wav.frames.size() / 2);
        std::vector<std::int16_t> left;
        for (std::size_t f = from; f < to; ++f)
            left.push_back(wav.frames[2 * f]);
        return left;
    };
    const std::vector<std::int16_t> unity = phase(0), lowered = phase(1), muted = phase(2), back = phase(3);
    ASSERT_GT(unity.size(), 8000u);
    ASSERT_GT(lowered.size(), 8000u);
    ASSERT_GT(muted.size(), 8000u);
    const double a = rt::RmsOf(unity), b = rt::RmsOf(lowered), c = rt::RmsOf(back);
    ASSERT_GT(a, 300.0) << "the note did not sound";
    const double law = double(kx::kMixVolume[kLowered]) / kx::kMixVolume[kx::kUnityLevel];
    EXPECT_NEAR(b / a, law, 0.05 * law) << "fader " << int(kx::kUnityLevel) << " -> " << kLowered;
    EXPECT_LE(rt::PeakOf(muted, 0, muted.size()), 1) << "muted: nothing above the dither";
    EXPECT_NEAR(c / a, law, 0.05 * law) << "unmuted: the saved volume again";
    std::fprintf(stderr, "rms at %d: %.0f, at %d: %.0f (ratio %.4f, law %.4f), muted peak %d, unmuted %.0f\n",
                 int(kx::kUnityLevel), a, kLowered, b, b / a, law, rt::PeakOf(muted, 0, muted.size()), c);
}

// --- A reverb on aux bus 1, fed by input 1's send ------------------------------------------------

// args: the Orb file, the WAV card's file, a file for the card positions. Plays the note dry,
// then inserts the built-in reverb on aux bus 1 through the Aux Busses page, turns input 1's
// send 1 on through the Inputs page and its send level popup, and plays the note again.
// Marks: the card at each note's end (no voice left) and some time after.
ORBI_TEST_CHILD(dsp_reverb_tail)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(orb, kChannel, 0, -1), 3, "the download failed");
    CMixer mixer;
    CHECK_OR(mixer.IsValid(), 4, "no mixer");
    dsp::CDspEngineHost engine(nullptr, &mixer);
    NullHost host;
    dsp::CInputStrips inputs(&engine, &host, nullptr, nullptr);
    dsp::CAuxBusStrips busses(&engine, &host, nullptr, nullptr);
    inputs.Layout(1000, 460);
    busses.Layout(1000, 340);
    inputs.OnPanelNotify(dsp::kNotifyConfig, 0);
    busses.OnPanelNotify(dsp::kNotifyConfig, 0);
    CHECK_OR(busses.count() > 0, 5, "no aux bus strips");

    std::vector<long long> marks;
    auto note = [&](int code) {
        CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), code, "note-on refused");
        CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), code + 1, "the card stopped");
        CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), code + 2, "note-off refused");
        CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), code + 3, "the note never ended");
        marks.push_back(rt::WavCardBytes(wav));
        CHECK_OR(rt::WaitWavCardWrote(wav, 4 * kCardStep, kWaitMs), code + 4, "the card stopped");
        marks.push_back(rt::WavCardBytes(wav));
        return 0;
    };
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 10, "the port did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");
    if (int failed = note(20))
        return failed;

    // The reverb on bus 1 (its first slot) as the effect choice applies it.
    dsp::EffectChoiceItem reverb;
    for (int n = 0; n < engine.NumInstalledEffects(); ++n)
        if (engine.EffectId(engine.InstalledEffect(n)) == int(kx::kEffectReverb))
            reverb = {dsp::kChoiceEffect, engine.InstalledEffect(n), "Reverb"};
    CHECK_OR(reverb.effect, 30, "no built-in reverb");
    busses.ApplyEffectChoice(0, 0, reverb);
    std::string name;
    CHECK_OR(engine.EffectName(reverb.effect, &name), 30, "the reverb has no name");
    CHECK_OR(busses.SlotFilled(0, 0) && busses.SlotText(0, 0) == name, 31, "the bus slot holds \"%s\"",
             busses.SlotText(0, 0).c_str());
    // Input 1's send to bus 1: switched on by a click, its level set in the popup.
    inputs.SwitchSend(0, 0);
    dsp::CAuxSendLevelPopup level;
    level.host = &host;
    const dsp::InputStrip& strip = inputs.strip(0);
    level.Show(strip.shown(), strip.left, strip.right, 0, strip.link);
    level.SetLevel(110);
    CHECK_OR(strip.left->send[0].value == 110, 32, "send 1 is %d", strip.left->send[0].value);
    if (int failed = note(40))
        return failed;
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 50, "the port did not close");
    std::ofstream out(args.at(2));
    for (long long m : marks)
        out << m << "\n";
    return 0;
}

TEST(DspStationEndToEnd, AReverbOnAnAuxBusFedByAnInputSendLeavesADecayingTail)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(100));
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string orb = PathJoin(HomeDirectory(), "sine-reverb.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = PathJoin(HomeDirectory(), "card-reverb");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "reverb.wav");
    const std::string marksFile = PathJoin(HomeDirectory(), "marks-reverb");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("dsp_reverb_tail", {orb, file, marksFile}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<long long> marks = rt::ReadMarks(marksFile);
    ASSERT_EQ(marks.size(), 4u);
    // After each note's end: the first 150 ms past one card step (what was rendered ahead),
    // and 150 ms at the end of the wait.
    const std::size_t window = 2 * (wav.rate * 15 / 100);
    const auto after = [&](int n, bool late) {
        const std::size_t at = late ? std::size_t(marks[std::size_t(2 * n + 1)] - 44) / 2 - window
                                    : std::size_t(marks[std::size_t(2 * n)] - 44 + kCardStep) / 2;
        return std::vector<std::int16_t>(wav.frames.begin() + long(at), wav.frames.begin() + long(at + window));
    };
    const std::vector<std::int16_t> dryEarly = after(0, false), wetEarly = after(1, false), wetLate = after(1, true);
    const double dry = rt::RmsOf(dryEarly), early = rt::RmsOf(wetEarly), late = rt::RmsOf(wetLate);
    EXPECT_LE(rt::PeakOf(dryEarly, 0, dryEarly.size()), 1) << "without the send the note leaves nothing";
    EXPECT_GT(early, 10.0) << "the reverb's tail sounds after the note ended";
    EXPECT_LT(late, 0.5 * early) << "and decays";
    std::fprintf(stderr, "after the note: dry rms %.2f; with the reverb rms %.1f, %.1f later\n", dry, early, late);
}

// --- The reverb's editor pane in the effect instance window -----------------------------------------

// An effect editor component for the reverb whose pane shows the attached instance's
// parameter block: its size and its flags word (+0).
class ReverbPaneComponent : public CEffectEditorComponent {
public:
    int GetCaps() override { return kComponentHasPane; }
    char* GetHelpFile(char*) override { return nullptr; }
    QWidget* CreatePane(QWidget* parent) override { return m_label = new QLabel(parent); }
    QWidget* CreateView(QWidget*) override { return nullptr; }
    bool ShowPane(bool) override { return true; }
    bool ShowView(bool) override { return false; }
    void SetHost(CComponentHost*) override {}
    int GetEffectId() override { return int(kx::kEffectReverb); }
    void AttachEffect(CEffectsPlugin* effect) override
    {
        const auto* params = effect ? static_cast<const std::uint8_t*>(effect->GetInterface()) : nullptr;
        if (!m_label || !params)
            return;
        std::uint32_t flags;
        std::memcpy(&flags, params, 4);
        char text[64];
        std::snprintf(text, sizeof text, "%s flags %08x", effect->GetID() == 256 ? "reverb" : "?", flags);
        m_label->setText(QString::fromLatin1(text));
    }
    void RefreshAutomation(CEffectsPlugin*) override {}
    QLabel* m_label = nullptr;
};

// args: none. Inserts the reverb on aux bus 1 through the Aux Busses page of a DSP station
// panel, opens it for editing there, and checks what the component's pane shows.
ORBI_TEST_CHILD(dsp_reverb_pane)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "dsp_reverb_pane";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    CMixer mixer;
    CHECK_OR(mixer.IsValid(), 2, "no mixer");
    dsp::CDspEngineHost engine(nullptr, &mixer);
    NullHost host;
    ReverbPaneComponent reverb;
    dsp::CComponentEditorList editors;
    editors.Add(&reverb, nullptr);
    QWidget top;
    top.resize(1000, 560);
    auto* panel = new dsp::CDSPStationPanel(&engine, &host, &editors, &top);
    CHECK_OR(panel->Create(QRect(0, 0, 1000, 560)), 3, "no panel");
    top.show();
    panel->BroadcastUpdate(dsp::kNotifyConfig, -1);
    panel->morph()->SelectPage(1, false);
    dsp::CAuxBusStrips& busses = panel->aux()->logic();
    CHECK_OR(busses.count() > 0, 4, "no bus strips");
    const auto items = dsp::BuildEffectChoice(&engine, &editors, {dsp::StageKind::Bus, 0}, 0, dsp::PageVariant::AuxBusses);
    CHECK_OR(items.size() == 1 && items[0].data == dsp::kChoiceEffect, 5, "%zu choices", items.size());
    busses.ApplyEffectChoice(0, 0, items[0]);
    CHECK_OR(busses.SlotFilled(0, 0), 6, "the reverb was not inserted");
    busses.OpenEffectForEditing(0, 0);
    QApplication::processEvents();
    CHECK_OR(panel->instances()->isVisible(), 7, "the effect instance window is hidden");
    CHECK_OR(reverb.m_label && reverb.m_label->isVisible(), 8, "no pane");
    const std::string shown = reverb.m_label->text().toStdString();
    std::uint32_t flags = 0;
    CHECK_OR(std::sscanf(shown.c_str(), "reverb flags %x", &flags) == 1, 9, "the pane shows \"%s\"", shown.c_str());
    CHECK_OR(flags & kxfx::kFlagGlideBetweenBlocks, 10, "flags %08x: not a created reverb", flags);
    CHECK_OR(panel->instances()->list(1)->count() == 1 &&
                 panel->instances()->list(1)->item(0)->text() == "Ch:1, Reverb 1",
             11, "the list does not name the instance");
    return 0;
}

TEST(DspStationEndToEnd, TheReverbsEditorPaneShowsTheInstancesParameters)
{
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("dsp_reverb_pane", {}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
