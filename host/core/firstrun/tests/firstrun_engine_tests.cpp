// The configuration pages and the checklist against the engine: the message server Msgpump32
// on the WAV-file card, limited to 64 voices by the port the client opens; the windows in a
// client process through the engine host.
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/firstrun/firstrun_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>

#include "host/core/app/host_globals.h"
#include "host/core/tests/host_fakes.h"
#include "host/core/ui/kit.h"
#include "hwlayer/tlxhw.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::firstrun;
namespace rt = orbi::testing;

constexpr const char* kUserSynthKey = "Software\\Halden\\Kestrel\\Settings";

template <class T>
T* Find(QWidget* parent, int id)
{
    return qobject_cast<T*>(ui::FindControl(parent, id));
}

std::unique_ptr<QApplication> MakeApp()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "firstrun_engine";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

template <class T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

ORBI_TEST_CHILD(firstrun_pages_on_engine)
{
    auto app = MakeApp();
    orbi::host::testing::RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CHECK_OR(host.GetHardware() != nullptr, 3, "no hardware layer");
    // Port 1 opened for 64 voices: the engine is limited to them.
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 24, "port 1 did not open");
    CHECK_OR(host.GetMaxPolyphony() == 64 && host.GetPolyphony() == 64, 4, "the engine has %d of %d voices",
             host.GetPolyphony(), host.GetMaxPolyphony());
    const tagKXSettings synth0 = host.SynthSettings();
    const tagHWSettings output0 = host.OutputSettings();
    const tagMIDIPortConfig ports0 = host.PortConfig();

    {
        CConfigSheet sheet(&host, nullptr);
        sheet.show();
        auto* poly = Find<QSlider>(sheet.SettingsPage(), 1070);
        auto* trans = Find<QSlider>(sheet.SettingsPage(), 1072);
        CHECK_OR(poly->minimum() == 12 && poly->maximum() == 160 && poly->value() == 64, 5,
                 "polyphony slider %d-%d at %d", poly->minimum(), poly->maximum(), poly->value());
        CHECK_OR(trans->minimum() == 6 && trans->maximum() == 32 && trans->value() == 12, 6,
                 "transition slider %d-%d at %d", trans->minimum(), trans->maximum(), trans->value());
        poly->setValue(13);
        CHECK_OR(Find<QLabel>(sheet.SettingsPage(), 1089)->text() == QStringLiteral("14"), 7, "slider 13 does not show 14");
        CHECK_OR(trans->maximum() == 8 && trans->value() == 8, 8, "transition %d-%d at %d after 13", trans->minimum(),
                 trans->maximum(), trans->value());
        Find<QComboBox>(sheet.SettingsPage(), 1348)->setCurrentIndex(9);
        // Every routing list changed, then Cancel.
        CConfigOutputsPage* routing = sheet.OutputsPage();
        CHECK_OR(routing->Model().Enabled(), 9, "the routing page is off with a hardware layer");
        auto* rates = Find<QComboBox>(routing, 1305);
        auto* depths = Find<QComboBox>(routing, 1307);
        auto* midi = Find<QComboBox>(routing, 1235);
        CHECK_OR(rates->count() > 0 && midi->count() > 0, 10, "empty lists: %d rates, %d inputs", rates->count(),
                 midi->count());
        rates->setCurrentIndex((rates->currentIndex() + 1) % rates->count());
        if (depths->count() > 0)
            depths->setCurrentIndex((depths->currentIndex() + 1) % depths->count());
        midi->setCurrentIndex(midi->count() - 1);
        QTest::mouseClick(sheet.CancelButton(), Qt::LeftButton);
        CHECK_OR(SameBytes(synth0, host.SynthSettings()), 11, "Cancel changed the synthesizer settings");
        CHECK_OR(SameBytes(output0, host.OutputSettings()), 12, "Cancel changed the output settings");
        CHECK_OR(SameBytes(ports0, host.PortConfig()), 13, "Cancel changed the port configuration");
    }

    std::uint32_t chosenRate = 0;
    {
        CConfigSheet sheet(&host, nullptr);
        sheet.show();
        Find<QSlider>(sheet.SettingsPage(), 1070)->setValue(48);
        Find<QSlider>(sheet.SettingsPage(), 1072)->setValue(14);
        Find<QComboBox>(sheet.SettingsPage(), 1348)->setCurrentIndex(15);
        auto* rates = Find<QComboBox>(sheet.OutputsPage(), 1305);
        rates->setCurrentIndex(rates->count() - 1);
        chosenRate = sheet.OutputsPage()->Model().Rates().back().data;
        QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    }
    tagKXSettings synth{};
    CHECK_OR(host.GetKx()->GetSettings()->GetSynthConfig(&synth), 14, "no synthesizer settings");
    CHECK_OR(synth.polyphony == 48 && synth.transitionVoices == 14 && synth.masterAttenuation == 16, 15,
             "the engine holds polyphony %d, transition %d, attenuation %d", int(synth.polyphony),
             int(synth.transitionVoices), int(synth.masterAttenuation));
    tagHWSettings output{};
    CHECK_OR(host.GetHardware()->GetOutputConfig(&output), 16, "no output settings");
    CHECK_OR(output.hardwareRate == chosenRate && output.enableMap[0] == 1 && output.enableMap[1] == 0, 17,
             "the hardware holds rate %u (chose %u), outputs %u %u", output.hardwareRate, chosenRate,
             output.enableMap[0], output.enableMap[1]);

    // The wizard's summary of the applied values.
    const SamplerSummary s = FillSummary(&host);
    CHECK_OR(s.attenuation == "-15 dB" && s.polyphony == "160" && s.transition == "12", 18,
             "summary %s / %s / %s", s.attenuation.c_str(), s.polyphony.c_str(), s.transition.c_str());
    CHECK_OR(s.audioHardware == host.GetHardware()->GetActiveHwAdapterName() && !s.audioHardware.empty(), 19,
             "audio hardware \"%s\"", s.audioHardware.c_str());
    CHECK_OR(s.rate == RateText(chosenRate), 20, "rate text %s", s.rate.c_str());
    CHECK_OR(windows.prompts.empty(), 21, "a message was shown: %s", windows.prompts[0].text.c_str());

    // Beyond the engine's 64 voices: the host keeps 64, and a transition count above half of
    // that becomes 6.
    {
        CConfigSheet sheet(&host, nullptr);
        sheet.show();
        Find<QSlider>(sheet.SettingsPage(), 1070)->setValue(160);
        Find<QSlider>(sheet.SettingsPage(), 1072)->setValue(40);
        QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    }
    CHECK_OR(host.GetKx()->GetSettings()->GetSynthConfig(&synth), 22, "no synthesizer settings");
    CHECK_OR(synth.polyphony == 64 && synth.transitionVoices == 6, 23, "the engine holds polyphony %d, transition %d",
             int(synth.polyphony), int(synth.transitionVoices));
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 25, "port 1 did not close");
    return 0;
}

// args: "nt" or "9x".
ORBI_TEST_CHILD(firstrun_checklist_on_engine)
{
    const bool nt = args.at(0) == "nt";
    auto app = MakeApp();
    orbi::host::testing::RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    CHECK_OR(host.Start(), 2, "the host did not start");
    std::error_code ec;
    CHECK_OR(!std::filesystem::exists(PathJoin(WindowsDirectory(), kMixerStateFile), ec), 3, "kx.dat exists");
    RegDeleteTree(HKEY_CURRENT_USER, kUserSynthKey);
    WriteProfileInt("FirstTimeFlag", 1);

    // The wizard ends through its Finish button once it shows.
    int wizards = 0;
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (auto* sheet = qobject_cast<CCustomConfigWizardPS*>(QApplication::activeModalWidget())) {
            ++wizards;
            QTest::mouseClick(sheet->Button(kIdCancel), Qt::LeftButton);
        }
    });
    finish.start(20);
    SetEngineHost(&host);
    bool done = false;
    if (nt) {
        done = RunStartupChecklist();
    } else {
        StartupDialog window;
        ChecklistSeams seams;
        seams.window = &window;
        seams.engineHost = &host;
        seams.ntFamily = false;
        seams.runWizard = [](CChecklistWindow* w) { return RunCustomConfigWizard(dynamic_cast<StartupDialog*>(w)); };
        done = RunStartupChecklist(seams);
    }
    SetEngineHost(nullptr);
    CHECK_OR(done, 4, "the checklist answered false");
    CHECK_OR(wizards == 1, 5, "the wizard showed %d times", wizards);
    CHECK_OR(!IsFirstRun(), 6, "FirstTimeFlag was not cleared");
    const DWORD attenuation = reg::ReadDword(HKEY_CURRENT_USER, kUserSynthKey, "MasterAttenuation", 99);
    CHECK_OR(attenuation == (nt ? 99u : 1u), 7, "MasterAttenuation %u", attenuation);
    return 0;
}

TEST(FirstRunEngine, PagesAndChecklistWithTheMessageServer)
{
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = PathJoin(folder, "out.wav");
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(rt::RunChild("firstrun_pages_on_engine"), 0);
    EXPECT_EQ(rt::RunChild("firstrun_checklist_on_engine", {"nt"}), 0);
    EXPECT_EQ(rt::RunChild("firstrun_checklist_on_engine", {"9x"}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
