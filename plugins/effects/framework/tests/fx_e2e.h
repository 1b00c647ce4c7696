// The program around an effect editor in end-to-end tests: a client of Msgpump32 (the engine
// host), the registered components loaded through the navigation item list, the DSP station
// panel offscreen with its effect instance window, and helpers to find and drive the editor's
// windows. Header only; a test child makes one rig after its QApplication.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTest>
#include <memory>
#include <string>

#include "enginectl/effects_plugin.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mixer.h"
#include "host/core/comp/host_services.h"
#include "host/core/comp/nav_items.h"
#include "host/core/engine_host.h"
#include "host/core/tests/host_fakes.h"
#include "host/core/ui/kit.h"
#include "host/ports/dsp/dsp_engine_host.h"
#include "host/ports/dsp/mixer_popups.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"
#include "enginelink/rivlink_midi.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/child.h"
#include "testing/wav_card.h"
#include "plugins/effects/framework/tests/fx_window.h"

namespace orbi::fxed::test {

inline constexpr int kWaitMs = 60000;
inline constexpr long long kCardStep = 64 * 1024;
inline constexpr int kPort = 0;
inline constexpr int kChannel = 0;
inline constexpr BYTE kKey = 60;

// Counts the marks of the performance document.
struct CountingDspHost : dsp::CDspHost {
    int marks = 0;
    void SetDocumentModified() override { ++marks; }
    void Beep() override {}
    void Message(UINT) override {}
    int GetProfileInt(const char*, int fallback) override { return fallback; }
    void WriteProfileInt(const char*, int) override {}
};

// The program's windows as the services see them: the effect window hides through the panel.
class RigWindows final : public comp::CServicesWindows {
public:
    dsp::CEffectInstanceWnd* effects = nullptr;
    int CurrentPort() override { return 0; }
    std::optional<int> SelectedChannel(int) override { return 0; }
    bool AltHeld() override { return false; }
    bool ShiftHeld() override { return false; }
    void StartComponentLoads() override {}
    int WaveStartPoint() override { return 0; }
    void NotifyPortPanel(int, UINT, long) override {}
    void ShowMessage(const std::string&) override {}
    void HideEffectWindow() override
    {
        if (effects)
            effects->model().HideAll();
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    comp::DropWindow WindowAt(QWidget*, ComponentPoint&, bool) override { return {}; }
    int ChannelFromPoint(int, const ComponentPoint&) override { return -1; }
    int CurrentViewId() override { return 0; }
};

// What a pane shows once it has painted.
inline std::string Shows(QWidget* pane)
{
    if (!pane)
        return {};
    QApplication::processEvents();
    pane->repaint();
    return pane->accessibleDescription().toStdString();
}

// The client: engine host, components, mixer, DSP station panel.
class EditorRig {
public:
    EditorRig() : ui(std::make_shared<orbi::host::CUiCalls>()), host(recording.Seams(ui)) {}

    // Starts the host and loads the registered components; an empty answer when all went well,
    // else what failed.
    std::string Start()
    {
        if (!host.Start())
            return "the host did not start";
        services = std::make_unique<comp::CComponentHostServices>(windows, comp::MakeServicesEngine(host));
        nav = std::make_unique<comp::CNavItemList>(
            comp::NavListConfig{.services = services.get(), .panels = [](int, QWidget*) -> QWidget* { return nullptr; }});
        nav->LoadComponents(&morph);
        return {};
    }

    // After the instruments are down: the mixer and the panel, every loaded effect editor in it.
    std::string OpenPanel()
    {
        mixer = std::make_unique<CMixer>();
        if (!mixer->IsValid())
            return "no mixer";
        engine = std::make_unique<dsp::CDspEngineHost>(nullptr, mixer.get());
        for (const auto& item : nav->Items())
            if (CEffectEditorComponent* editor = item->EffectEditor())
                editors.Add(editor, nullptr);
        top.resize(1000, 560);
        panel = new dsp::CDSPStationPanel(engine.get(), &dspHost, &editors, &top);
        if (!panel->Create(QRect(0, 0, 1000, 560)))
            return "no panel";
        windows.effects = panel->instances();
        top.show();
        panel->BroadcastUpdate(dsp::kNotifyConfig, -1);
        panel->morph()->SelectPage(1, false);
        return {};
    }

    // Inserts the effect into aux bus `bus`'s slot through the Aux Busses page; its instance.
    CEffectsPlugin* InsertOnBus(int bus, int slot, int effectId)
    {
        dsp::CAuxBusStrips& busses = panel->aux()->logic();
        const auto choices =
            dsp::BuildEffectChoice(engine.get(), &editors, {dsp::StageKind::Bus, bus}, slot, dsp::PageVariant::AuxBusses);
        for (const auto& c : choices)
            if (c.data == dsp::kChoiceEffect && engine->EffectId(c.effect) == effectId) {
                busses.ApplyEffectChoice(bus, slot, c);
                return busses.SlotFilled(bus, slot) ? mixer->GetAuxBus(bus)->GetEffect(slot) : nullptr;
            }
        return nullptr;
    }

    // Opens MIDI port 0 through the station, waits for the card to write and for the engine
    // to run the effect (its ready word holds the effect id); empty when all went well.
    std::string OpenPortAndWait(CEffectsPlugin* fx, std::uint32_t readyOffset, std::uint32_t effectId,
                                const std::string& wav)
    {
        if (OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) != 0)
            return "the port did not open";
        if (!orbi::testing::WaitWavCardWrote(wav, kCardStep, kWaitMs))
            return "the card does not write";
        if (!orbi::testing::WaitUntil([&] {
                std::uint32_t ready = 0;
                return fx->ReadInstanceWord(readyOffset, &ready) && ready == effectId;
            }, kWaitMs))
            return "the engine never ran effect " + std::to_string(effectId);
        QApplication::processEvents();
        return {};
    }

    // Input 1's send 1 switched on at `level`: what input 1 plays reaches aux bus 1.
    void SendInputToBus(int level)
    {
        dsp::CInputStrips& inputs = panel->inputs()->logic();
        inputs.SwitchSend(0, 0);
        dsp::CAuxSendLevelPopup popup;
        popup.host = &dspHost;
        const dsp::InputStrip& strip = inputs.strip(0);
        popup.Show(strip.shown(), strip.left, strip.right, 0, strip.link);
        popup.SetLevel(level);
    }

    // Opens the slot's effect in the effect instance window; the editor's view.
    QWidget* OpenEditor(int bus, int slot, const char* viewName)
    {
        panel->aux()->logic().OpenEffectForEditing(bus, slot);
        QApplication::processEvents();
        if (!panel->instances()->isVisible())
            return nullptr;
        QWidget* view = Child(panel->instances(), viewName);
        return view && view->isVisible() ? view : nullptr;
    }

    orbi::host::testing::RecordingWindows recording;
    std::shared_ptr<orbi::host::CUiCalls> ui;
    orbi::host::CEngineHost host;
    RigWindows windows;
    std::unique_ptr<comp::CComponentHostServices> services;
    QWidget morph;
    std::unique_ptr<comp::CNavItemList> nav;
    std::unique_ptr<CMixer> mixer;
    std::unique_ptr<dsp::CDspEngineHost> engine;
    CountingDspHost dspHost;
    dsp::CComponentEditorList editors;
    QWidget top;
    dsp::CDSPStationPanel* panel = nullptr;
};

// The parent's side: a sine instrument file and the card's file in the test's home, Msgpump32
// run on that card around a child. Every step checked with gtest assertions.
struct CardRun {
    std::string orb, wav, marks;
    CardRun(const char* wavName)
        : orb(PathJoin(HomeDirectory(), "sine.orb")),
          wav(PathJoin(PathJoin(HomeDirectory(), "card"), wavName)),
          marks(PathJoin(HomeDirectory(), "marks"))
    {
    }
    // Writes the files, runs the server, the child with `args`, stops the server.
    void Run(const char* child, const std::vector<std::string>& args)
    {
        ASSERT_TRUE(orbi::testing::WriteOrbFile(orbi::testing::SineOrbPlan(100), orb));
        ASSERT_EQ(::mkdir(PathFolder(wav).c_str(), 0700), 0);
        orbi::testing::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = wav})) << server.Output();
        EXPECT_EQ(orbi::testing::RunChild(child, args), 0);
        EXPECT_EQ(server.Stop(orbi::testing::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    }
};

}  // namespace orbi::fxed::test
