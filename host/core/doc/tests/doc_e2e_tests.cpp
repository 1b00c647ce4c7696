// The performance document end to end: the message server Msgpump32 on the WAV-file card and a
// client process whose document opens an Orb file (loaded onto the current port's first free
// channel) and a General MIDI file (its programs, the drums and the unused channels loaded
// from the configured General MIDI library, the sequencer started on it); then the status
// pane's readings, traffic and port links against that engine. The performance saved and
// opened again after a reset brings the instruments back.
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rivlink_midi.h"
#include "host/core/doc/main_doc.h"
#include "host/core/engine_host.h"
#include "host/core/midi_file.h"
#include "host/core/ui/rules/status_rules.h"
#include "host/core/tests/host_fakes.h"
#include "host/core/util/settings.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "testing/debian_package.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;

class FakeSaveDialogAnswer : public CSaveDialog {
public:
    std::string answer;
    std::string AskSaveName(const std::string&, const std::string&) override { return answer; }
};

// An Orb file of instruments with these names, at patches `patch`, `patch` + 1, ... (every
// instrument of the test its own program number).
void WriteNamedOrb(const std::string& path, const std::vector<std::string>& names, std::uint32_t patch)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(static_cast<int>(names.size()), 1, 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        plan.instruments[i].name = names[i];
        plan.instruments[i].patch = patch + static_cast<std::uint32_t>(i);
    }
    ASSERT_TRUE(rt::WriteOrbFile(plan, path));
}

std::string NameOn(CEngineHost& host, int port, int channel)
{
    std::string name;
    host.GetInstrumentName(port, &name, channel);
    return name;
}

// Every channel of port 0 holds its instrument.
bool Hold(CEngineHost& host, const std::vector<std::pair<int, std::string>>& names)
{
    return std::all_of(names.begin(), names.end(), [&](const auto& n) { return NameOn(host, 0, n.first) == n.second; });
}

// args: the folder of the files.
ORBI_TEST_CHILD(doc_opens_files)
{
    const std::string& dir = args.at(0);
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CInstrumentLoadQueue& queue = *host.GetLoadQueue();
    // A sequencer holds port 0 open: the engine takes MIDI events (program changes) only then.
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
    const auto settle = [&] {
        // The open's own start may wait for the batch before it: pump until both ended.
        for (int i = 0; i < 3; ++i)
            if (!ui->PumpUntil([&] { return !queue.IsRunning(); }, kWaitMs))
                return false;
        ui->Pump();
        return !queue.IsRunning();
    };

    GMLibraryPaths gm;
    gm.present = true;
    gm.directory = dir + "/gm/";
    gm.ini = gm.directory + "GMLibrary.ini";
    gm.gmOrb = gm.directory + "gm.orb";
    gm.drumsOrb = gm.directory + "drums.orb";
    CEngineHostDocEngine engine(host);
    CPerformanceFileStore performance;
    FakeSaveDialogAnswer dialog;
    dialog.answer = dir + "/set.zrp";
    DocServices services;
    services.engine = &engine;
    services.performance = &performance;
    services.saveDialog = &dialog;
    services.currentPort = [] { return 0; };
    services.gmLibrary = [&] { return gm; };
    CMainDoc doc(services);

    // Channels 0 and 1 of port 0 are taken; the Orb file goes to channel 2.
    host.QueueInstrumentLoad(dir + "/busy.orb", 0, 0, 0, 0, -1);
    host.QueueInstrumentLoad(dir + "/busy.orb", 1, 1, 0, 0, -1);
    host.StartInstrumentLoads(false, false, "Busy", 0);
    CHECK_OR(settle(), 3, "the first batch did not end");
    CHECK_OR(!host.IsChannelFree(0, 1) && host.IsChannelFree(0, 2), 4, "channels 0 and 1 are not the busy ones");
    CHECK_OR(!doc.OpenDocumentFile(dir + "/Lead.ORB"), 5, "an instrument replaced the document");
    CHECK_OR(settle(), 6, "the instrument's batch did not end");
    CHECK_OR(NameOn(host, 0, 2) == "Lead", 7, "channel 2 holds '%s'", NameOn(host, 0, 2).c_str());
    CHECK_OR(doc.GetTitle() == "Untitled", 8, "the title became '%s'", doc.GetTitle().c_str());

    // Instruments of a General MIDI bank converted to an Orb file go to the next free channel, 3.
    const std::string& bank = args.at(1);
    if (!bank.empty()) {
        std::vector<std::string> names;
        {
            CVoxFile file;
            CHECK_OR(file.Load(bank.c_str(), nullptr, nullptr), 30, "the bank does not read back");
            for (int i = 0; i < file.GetInstrumentCount(); ++i)
                names.push_back(file.GetInstrument(i)->GetName());
        }
        CHECK_OR(!doc.OpenDocumentFile(bank), 31, "the bank replaced the document");
        CHECK_OR(settle(), 32, "the bank's batch did not end");
        const std::string on3 = NameOn(host, 0, 3);
        CHECK_OR(std::find(names.begin(), names.end(), on3) != names.end(), 33, "channel 3 holds '%s'", on3.c_str());
        CHECK_OR(NameOn(host, 0, 2) == "Lead", 34, "the bank moved the instrument of channel 2");
    }

    // The General MIDI file: program 5 on channel 1 (mapped to piano.orb, instrument 1), drums.
    WriteSettingString("Sequencer", "/bin/true");
    CHECK_OR(!doc.OpenDocumentFile(dir + "/song.mid"), 9, "a MIDI file replaced the document");
    CHECK_OR(settle(), 10, "the MIDI file's batch did not end");
    CHECK_OR(windows.prompts.empty(), 11, "a message box: %s", windows.prompts[0].text.c_str());
    CHECK_OR(NameOn(host, 0, 9) == "Kit", 12, "channel 9 holds '%s'", NameOn(host, 0, 9).c_str());
    CHECK_OR(NameOn(host, 0, 1) == "Piano B", 13, "channel 1 holds '%s'", NameOn(host, 0, 1).c_str());
    // Channels that share a loaded instrument get it by program change, which the engine
    // takes from its MIDI input as it renders.
    const std::vector<std::pair<int, std::string>> played{{0, "Grand"}, {2, "Grand"}, {3, "Grand"}, {15, "Grand"}};
    ui->PumpUntil([&] { return Hold(host, played); }, kWaitMs);
    for (const auto& [channel, name] : played)
        CHECK_OR(NameOn(host, 0, channel) == name, 14, "channel %d holds '%s'", channel, NameOn(host, 0, channel).c_str());
    CHECK_OR(host.GetChannelControl(0, 9) & 6, 15, "the drum channel's control bits are not set");
    bool sequenced = false;
    for (const auto& [program, programArgs] : windows.programs)
        sequenced = sequenced || (program == "/bin/true" && programArgs == std::vector<std::string>{dir + "/song.mid"});
    CHECK_OR(sequenced, 16, "the sequencer was not started on the MIDI file");

    // Saved as a performance, everything freed, opened again: the instruments come back.
    SetEngineHost(&host);
    CHECK_OR(doc.OnCommand(ID_FILE_SAVE_AS) && doc.GetPathName() == dir + "/set.zrp" && !doc.IsModified(), 30,
             "the performance was not saved");
    CHECK_OR(host.Reset(1), 31, "the engine did not reset");
    CHECK_OR(host.LoadedInstruments().empty(), 32, "%zu instruments after the reset", host.LoadedInstruments().size());
    doc.OnNewDocument();
    CHECK_OR(doc.OpenDocumentFile(dir + "/set.zrp"), 33, "the performance did not open");
    CHECK_OR(settle(), 34, "the performance's batch did not end");
    CHECK_OR(doc.GetTitle() == "set.zrp" && !doc.IsModified(), 35, "title '%s'", doc.GetTitle().c_str());
    const std::vector<std::pair<int, std::string>> reopened{{0, "Grand"}, {1, "Piano B"}, {9, "Kit"}, {15, "Grand"}};
    ui->PumpUntil([&] { return Hold(host, reopened); }, kWaitMs);
    for (const auto& [channel, name] : reopened)
        CHECK_OR(NameOn(host, 0, channel) == name, 36, "after reopening channel %d holds '%s'", channel,
                 NameOn(host, 0, channel).c_str());
    SetEngineHost(nullptr);

    // The status pane's readings against the engine: port 0 open, its traffic seen on a tick
    // and taken, a link of port 2 stored in the engine.
    CEngineHostStatus statusEngine(host);
    CStatusPaneState status(&statusEngine);
    CHECK_OR(status.PortOpen(0) && !status.PortOpen(1), 20, "port 0 is not the open one");
    status.Tick();
    CHECK_OR(status.Load() == 100 - host.GetPercentageAvail(), 21, "load %d", status.Load());
    CHECK_OR(host.SendShortMidiCommand(0, 0x90, 60, 100), 22, "note-on refused");
    CHECK_OR(ui->PumpUntil(
                 [&] {
                     status.Tick();
                     return status.LightRows()[0] == kLightRowTraffic;
                 },
                 kWaitMs),
             23, "no traffic light on port 0");
    host.SendShortMidiCommand(0, 0x80, 60, 0);
    status.TogglePortLink(1);
    BYTE linkage[4] = {};
    CHECK_OR(host.GetPortLinkage(linkage) && linkage[1] == (2 | 1) && (linkage[0] & 2), 24,
             "port 2 not linked: %02x %02x", linkage[0], linkage[1]);
    status.TogglePortLink(1);
    CHECK_OR(host.GetPortLinkage(linkage) && linkage[1] == 2 && !(linkage[0] & 2), 25, "port 2 still linked");

    CHECK_OR(CloseRiverlinkMidi(0) == 0, 17, "port 0 did not close");
    return 0;
}

TEST(DocEndToEnd, OpeningAnOrbAndAGeneralMidiFileLoadsTheirInstrumentsAndTheStatusPaneReadsTheEngine)
{
    const std::string dir = PathJoin(HomeDirectory(), "doc");
    std::filesystem::create_directories(dir + "/gm");
    WriteNamedOrb(dir + "/busy.orb", {"Busy A", "Busy B"}, 10);
    WriteNamedOrb(dir + "/Lead.ORB", {"Lead"}, 20);
    WriteNamedOrb(dir + "/gm/gm.orb", {"Grand"}, 0);
    WriteNamedOrb(dir + "/gm/drums.orb", {"Kit"}, 30);
    WriteNamedOrb(dir + "/gm/piano.orb", {"Piano A", "Piano B"}, 40);
    std::ofstream(dir + "/gm/GMLibrary.ini") << "[General]\nGMOrb=gm.orb\nDrumsOrb=drums.orb\n[UpdateMapper]\n5=piano.orb,1\n";
    {
        WORD format = 0;
        HMIDIFILE f = MidiFileOpen((dir + "/song.mid").c_str(), 'w', &format, nullptr);
        ASSERT_NE(f, nullptr);
        const MidiFileEvent events[] = {{0, 0xC1, 5, 0, 0}, {0, 0xC9, 0, 0, 0}, {10, 0x91, 60, 90, 0}, {96, 0x81, 60, 0, 0}};
        for (const auto& e : events)
            ASSERT_EQ(MidiFileWriteEvent(f, 0, &e), 0);
        ASSERT_EQ(MidiFileClose(f), 0);
    }
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Instruments of the timgm6mb-soundfont package's bank as an Orb file, when installed.
    std::string bank;
    const std::string sf2 = rt::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (!sf2.empty()) {
        bank = dir + "/timgm6mb.orb";
        CVoxFile file;
        ASSERT_TRUE(file.Load(sf2.c_str(), nullptr, nullptr));
        // Its first two instruments keep the load short (the whole bank takes minutes under
        // the sanitizers).
        while (file.GetInstrumentCount() > 2)
            file.DeleteInstrument(file.GetInstrumentCount() - 1);
        ASSERT_TRUE(file.Save(bank.c_str(), nullptr, nullptr));
    }
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = PathJoin(folder, "doc.wav")})) << server.Output();
    EXPECT_EQ(rt::RunChild("doc_opens_files", {dir, bank}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
