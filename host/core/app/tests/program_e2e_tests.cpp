// The program as built, used as a musician uses it, against the message server on the WAV
// card: each test runs the application with the program's own windows in a child process.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWindow>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "host/core/app/app_dialogs.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/doc/main_doc.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/small_controls.h"
#include "host/core/ui/status_pane.h"
#include "host/core/doc/main_view.h"
#include "host/core/comp/navigation.h"
#include "host/core/comp/nav_items.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/folder_tabs.h"
#include "host/ports/pages/dwc_file.h"
#include "host/ports/pages/pages_engine.h"
#include "host/ports/pages/tests/test_waves.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/loaded_tab.h"
#include "host/ports/pages/ui/pages_dialogs.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "host/ports/midimix/midi_mixer.h"
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_block.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;

using orbi::host::testing::AnswerNo;
using orbi::host::testing::kProgramWaitMs;
using orbi::host::testing::OffscreenApplication;
using orbi::host::testing::PumpUntil;
using orbi::host::testing::StartProgramWithEngine;

// A click on a page's folder tab.
void ClickTab(CFolderTabMorph* morph, int index)
{
    CTLXFolderTabCtrl* tabs = morph->GetTabCtrl();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetTab(index)->rect.center());
}

template <class Rect>
QPoint Centre(const Rect& r)
{
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The single-wave instrument (null GUID) of the loaded instruments, if any.
std::optional<pages::PagesInstrument> WaveInstrument(pages::CPagesEngine& engine)
{
    for (const pages::PagesInstrument& i : engine.LoadedInstruments())
        if (pages::IsNullGuid(i.guid))
            return i;
    return std::nullopt;
}

// args: an Orb file with one instrument "Sine", a collection file naming one wave.
ORBI_TEST_CHILD(pages_follow_the_port_panel)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        CHECK_OR(panel && panel->isVisible(), 4, "port 1 is not shown");
        auto* loaded = qobject_cast<pages::CLoadedInstrumentsTab*>(panel->Page(ports::kPageLoadedInstruments));
        auto* dwave = qobject_cast<pages::CDistributedWaveTab*>(panel->Page(ports::kPageDistributedWave));
        CHECK_OR(loaded && dwave, 5, "the pages are missing");

        // Loaded Instruments shown; an Orb file opened lands on channel 1 and the list shows it.
        ClickTab(panel->Morph(), ports::kPageLoadedInstruments);
        CHECK_OR(loaded->isVisible(), 6, "the tab click did not show Loaded Instruments");
        CHECK_OR(loaded->List()->GetItemCount() == 0, 7, "the list is not empty");
        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 8, "the Orb file replaced the document");
        CHECK_OR(PumpUntil([&] { return loaded->List()->GetItemCount() == 1; }), 9,
                 "the list did not refresh on the load (%d rows)", loaded->List()->GetItemCount());
        // The name left, the numbers and channels right, every title whole in its header.
        for (int c = 0; c < loaded->List()->model()->columnCount(); ++c) {
            QHeaderView* header = loaded->List()->header();
            const auto cell = loaded->List()->model()->index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
            const auto title = header->model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
            const Qt::Alignment want = c == 0 ? Qt::AlignLeft : Qt::AlignRight;
            CHECK_OR((cell & Qt::AlignHorizontal_Mask) == want && (title & Qt::AlignHorizontal_Mask) == want, 9,
                     "column %d is aligned %#x, its title %#x", c, unsigned(cell), unsigned(title));
            CHECK_OR(header->sectionSize(c) >= header->sectionSizeHint(c), 9, "the title of column %d is cut (%d of %d)",
                     c, header->sectionSize(c), header->sectionSizeHint(c));
        }

        // Channel 2 selected by a click on its row, then a double click on the instrument.
        ports::CChannelWindow* channels = panel->ChannelWindow();
        QTest::mouseClick(channels, Qt::LeftButton, {}, Centre(channels->Logic().Row(1).rect));
        CHECK_OR(panel->SelectedChannel() == 1, 10, "channel 2 is not selected (%d)", panel->SelectedChannel());
        CDataListCtrl* list = loaded->List();
        const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        std::string name;
        CHECK_OR(PumpUntil([&] { return host->GetInstrumentName(0, &name, 1) && name == "Sine"; }), 11,
                 "channel 2 holds '%s'", name.c_str());
        CHECK_OR(PumpUntil([&] {
                     const auto& rows = loaded->Logic().Rows();
                     return rows.size() == 1 && (rows[0].channels[0] & 2u) != 0;
                 }),
                 12, "the list does not show channel 2");

        // A collection loaded on Distributed Wave: the buttons follow, the wave instrument
        // lands on the selected channel and the keyboard stays on it.
        QTest::mouseClick(channels, Qt::LeftButton, {}, Centre(channels->Logic().Row(2).rect));
        CHECK_OR(panel->SelectedChannel() == 2, 13, "channel 3 is not selected");
        ClickTab(panel->Morph(), ports::kPageDistributedWave);
        CHECK_OR(dwave->isVisible(), 14, "the tab click did not show Distributed Wave");
        const std::string collection = args.at(1);
        pages::SetFileDialogHandler([&](const pages::FileDialogRequest&, QString& chosen) {
            chosen = QString::fromStdString(collection);
            return true;
        });
        const pages::DWaveLayout layout = pages::DWaveLayoutFor(dwave->width(), dwave->height());
        QTest::mouseClick(dwave, Qt::LeftButton, {}, Centre(layout.paletteButtons[0]));
        pages::SetFileDialogHandler({});
        CHECK_OR(dwave->Logic().Palette().size() == 1, 15, "the collection was not loaded");
        pages::CEngineHostPages engine(*host);
        CHECK_OR(PumpUntil([&] {
                     const auto wave = WaveInstrument(engine);
                     return wave && wave->channels[0] == 4u;
                 }),
                 16, "the wave instrument is not on channel 3 alone (%s, channels %#x of %zu instruments)",
                 WaveInstrument(engine) ? "loaded" : "not loaded",
                 WaveInstrument(engine) ? unsigned(WaveInstrument(engine)->channels[0]) : 0u,
                 engine.LoadedInstruments().size());
        // A click on the loaded wave selects it (Add needs a selected row).
        CDataListCtrl* waves = dwave->LoadedList();
        CHECK_OR(PumpUntil([&] { return waves->GetItemCount() == 1; }), 20, "the loaded waves list shows %d rows",
                 waves->GetItemCount());
        QTest::mouseClick(waves->viewport(), Qt::LeftButton, {}, waves->visualRect(waves->model()->index(0, 0)).center());
        CHECK_OR(PumpUntil([&] {
                     return dwave->Logic().ButtonEnabled(pages::kDWaveNew) &&
                            dwave->Logic().ButtonEnabled(pages::kDWaveReset) &&
                            dwave->Logic().ButtonEnabled(pages::kDWaveAdd);
                 }),
                 17, "the buttons stay disabled (new %d reset %d add %d)", dwave->Logic().ButtonEnabled(pages::kDWaveNew),
                 dwave->Logic().ButtonEnabled(pages::kDWaveReset), dwave->Logic().ButtonEnabled(pages::kDWaveAdd));
        CHECK_OR(panel->Keyboard()->Logic().SelectedChannel() == 2, 18, "the keyboard plays channel %d",
                 panel->Keyboard()->Logic().SelectedChannel());
        // A key played on the channel highlights its wave while it sounds, in the strip too,
        // with a lower key held meanwhile on channel 1 (its instrument has no wave there).
        CHECK_OR(host->SendShortMidiCommand(0, 0x90, 40, 100), 21, "note-on refused");
        CHECK_OR(host->SendShortMidiCommand(0, 0x92, 60, 100), 21, "note-on refused");
        CHECK_OR(PumpUntil([&] {
                     return dwave->Logic().Highlighted() == 0 && dwave->Logic().RepaintFlags() == 0 &&
                            dwave->Logic().LoadedStripText().rfind("C5 - ", 0) == 0;
                 }),
                 22, "the played key is not followed (the strip says '%s')", dwave->Logic().LoadedStripText().c_str());
        CHECK_OR(host->SendShortMidiCommand(0, 0x82, 60, 0) && host->SendShortMidiCommand(0, 0x80, 40, 0), 23,
                 "note-off refused");
        CHECK_OR(PumpUntil([&] { return dwave->Logic().Highlighted() == -1; }), 24, "the released key stays lit");
        CHECK_OR(app.ExitInstance() == 0, 19, "exit");
    }
    return 0;
}

// Opens of the engine's device the server has counted (one per client connection).
std::uint32_t EngineDeviceOpens()
{
    orbi::Arena* arena = orbi::devio::CallerArena();
    return arena ? arena->word(orbi::kx::kKxWordDeviceOpens)->load() : 0;
}

// args: a bank of 136 instruments. With the bank loaded and Loaded Instruments the page shown
// on ports 1 and 2, switching between the ports (Alt+2, Alt+1 at the main window) lists every
// instrument and opens hardly any connection to the engine.
ORBI_TEST_CHILD(port_switch_keeps_its_connection)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        CMainFrame* frame = app.MainFrame();
        ports::CPortPanel* first = ports::GetPortPanelWindow(0);
        ports::CPortPanel* second = ports::GetPortPanelWindow(1);
        CHECK_OR(first && second, 4, "no port panels");
        auto* loaded = qobject_cast<pages::CLoadedInstrumentsTab*>(first->Page(ports::kPageLoadedInstruments));
        auto* loaded2 = qobject_cast<pages::CLoadedInstrumentsTab*>(second->Page(ports::kPageLoadedInstruments));
        CHECK_OR(loaded && loaded2, 5, "the pages are missing");

        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 6, "the bank replaced the document");
        pages::CEngineHostPages engine(*host);
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && engine.LoadedInstruments().size() == 136; }),
                 7, "the bank did not load (%zu instruments)", engine.LoadedInstruments().size());

        const auto press = [&](Qt::Key key) {
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
            QTest::keyClick(focus, key, Qt::AltModifier);
            QCoreApplication::processEvents();
        };
        // The load's progress window has come and gone: the main window is made active again.
        frame->activateWindow();
        CHECK_OR(QTest::qWaitForWindowActive(frame), 15, "the main window is not active after the load");
        press(Qt::Key_2);
        CHECK_OR(second->isVisible(), 8, "Alt+2 did not show port 2");
        ClickTab(second->Morph(), ports::kPageLoadedInstruments);
        press(Qt::Key_1);
        CHECK_OR(first->isVisible(), 9, "Alt+1 did not show port 1");
        ClickTab(first->Morph(), ports::kPageLoadedInstruments);
        CHECK_OR(loaded->isVisible() && loaded->List()->GetItemCount() == 136, 10, "port 1 lists %d instruments",
                 loaded->List()->GetItemCount());

        for (int round = 0; round < 2; ++round) {
            const std::uint32_t before = EngineDeviceOpens();
            press(Qt::Key_2);
            CHECK_OR(loaded2->isVisible() && loaded2->List()->GetItemCount() == 136, 11, "port 2 lists %d instruments",
                     loaded2->List()->GetItemCount());
            press(Qt::Key_1);
            CHECK_OR(loaded->isVisible() && loaded->List()->GetItemCount() == 136, 12, "port 1 lists %d instruments",
                     loaded->List()->GetItemCount());
            const std::uint32_t opened = EngineDeviceOpens() - before;
            CHECK_OR(opened <= 4, 13, "two port switches opened %u connections to the engine", opened);
        }
        CHECK_OR(app.ExitInstance() == 0, 14, "exit");
    }
    return 0;
}

constexpr unsigned kPianoPeriod = 100;  // 441 Hz on key 60
constexpr unsigned kWavePeriod = 64;    // 689.0625 Hz, recorded at key 60
constexpr long long kCardStep = 64 * 1024;

// The collection `path` opened with the Distributed Wave page's first palette button.
void OpenCollectionOnPage(ports::CPortPanel* panel, pages::CDistributedWaveTab* dwave, const std::string& path)
{
    ClickTab(panel->Morph(), ports::kPageDistributedWave);
    pages::SetFileDialogHandler([&](const pages::FileDialogRequest&, QString& chosen) {
        chosen = QString::fromStdString(path);
        return true;
    });
    const pages::DWaveLayout layout = pages::DWaveLayoutFor(dwave->width(), dwave->height());
    QTest::mouseClick(dwave, Qt::LeftButton, {}, Centre(layout.paletteButtons[0]));
    pages::SetFileDialogHandler({});
}

// Key 60 held on `channel` (0-15) while the card writes a stretch of its file, then released
// and silence written after it: nullptr, or the step that failed.
const char* PlayKey60(CEngineHost* host, const std::string& card, unsigned channel)
{
    OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode);
    if (!rt::WaitWavCardWrote(card, kCardStep))
        return "the card does not write";
    if (!host->SendShortMidiCommand(0, static_cast<BYTE>(0x90 | channel), 60, 110))
        return "note-on refused";
    if (!rt::WaitWavCardWrote(card, kCardStep))
        return "the card stopped";
    if (!host->SendShortMidiCommand(0, static_cast<BYTE>(0x80 | channel), 60, 0))
        return "note-off refused";
    if (!PumpUntil([&] { return host->GetKx()->GetCurVoices() == 0; }))
        return "the note never ended";
    if (!rt::WaitWavCardWrote(card, kCardStep))
        return "the card stopped";
    return nullptr;
}

// args: a bank whose first instrument (bank 0, program 0) plays a sine of kPianoPeriod, a
// collection naming a wave of kWavePeriod on key 60, the WAV card's file. The bank is loaded
// (channel 1), then the collection on channel 3 from the Distributed Wave page: the wave
// instrument takes a location of its own, channel 3 shows it, and key 60 played there sounds.
ORBI_TEST_CHILD(collection_after_a_bank)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        auto* dwave = panel ? qobject_cast<pages::CDistributedWaveTab*>(panel->Page(ports::kPageDistributedWave)) : nullptr;
        CHECK_OR(dwave, 3, "no Distributed Wave page");
        pages::CEngineHostPages engine(*host);
        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 4, "the bank replaced the document");
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && engine.LoadedInstruments().size() == 2; }), 5,
                 "the bank did not load");

        ports::CChannelWindow* channels = panel->ChannelWindow();
        QTest::mouseClick(channels, Qt::LeftButton, {}, Centre(channels->Logic().Row(2).rect));
        CHECK_OR(panel->SelectedChannel() == 2, 6, "channel 3 is not selected");
        OpenCollectionOnPage(panel, dwave, args.at(1));
        CHECK_OR(PumpUntil([&] {
                     const auto wave = WaveInstrument(engine);
                     return wave && wave->channels[0] == 4u;
                 }),
                 7, "the wave instrument is not on channel 3 alone");
        const auto wave = WaveInstrument(engine);
        for (const pages::PagesInstrument& i : engine.LoadedInstruments())
            if (!pages::IsNullGuid(i.guid))
                CHECK_OR(i.bank != wave->bank || i.program != wave->program, 9,
                         "the wave instrument shares bank %ld program %ld with '%s'", wave->bank, wave->program,
                         i.name.c_str());
        std::string name;
        CHECK_OR(host->GetInstrumentName(0, &name, 2) && name == wave->name, 10, "channel 3 holds '%s'", name.c_str());

        const char* failed = PlayKey60(host, args.at(2), 2);
        CHECK_OR(!failed, 11, "%s", failed);
        CHECK_OR(app.ExitInstance() == 0, 17, "exit");
    }
    return 0;
}

// What channel 1's row and the status pane's memory box show.
struct EngineShown {
    std::string row;
    int memory = -1;
};

EngineShown Shown(ports::CPortPanel* panel)
{
    return {panel->ChannelWindow()->Logic().Row(0).name, g_pStatusPane ? g_pStatusPane->State().Load() : -1};
}

// args: an Orb file with one instrument "Sine", the WAV card's file of the second server, and
// the names of three events: the program has the file loaded (set here), the first server has
// ended (killed or stopped; set by the test), the second one serves (set by the test). The
// program shows the engine gone, and a load then says the server is not running; it links to
// the new one, which has nothing loaded and routes as the program had it; the same load there
// sounds.
ORBI_TEST_CHILD(program_follows_a_restarted_server)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    HANDLE loaded = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    HANDLE killed = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(4).c_str());
    CHECK_OR(loaded && killed && again, 2, "no events");
    const auto signalled = [](HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; };
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 3, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        CHECK_OR(panel && panel->ChannelWindow() && g_pStatusPane, 4, "no channel window or status pane");
        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 5, "the file replaced the document");
        // The status pane's memory box shows the share of sample memory in use.
        const auto memoryShown = [&] { return Shown(panel).memory == 100 - host->GetPercentageAvail(); };
        CHECK_OR(PumpUntil([&] { return Shown(panel).row == "Sine" && memoryShown(); }), 6,
                 "the load is not shown: row '%s', memory %d", Shown(panel).row.c_str(), Shown(panel).memory);
        CHECK_OR(host->GetPercentageAvail() > 0, 17, "no memory figure from the engine");
        // What the mixer's output selectors show and the engine routes, per MIDI channel.
        const auto routing = [&] {
            std::string shown, routed;
            BYTE engine[16] = {};
            const bool read = host->GetMidiChannelRouting(0, engine);
            for (int s = 0; s < 16; ++s) {
                const midimix::CMidiMixerLogic* mixer = midimix::MidiMixerOfPort(0);
                shown += std::to_string(mixer ? mixer->Routing(s) : -1) + " ";
                routed += std::to_string(read ? engine[s] : -1) + " ";
            }
            return std::pair{shown, routed};
        };
        // Channel 4 routed to outputs 15, 16 as the mixer's selector does it.
        midimix::CMidiMixerLogic* mixer = midimix::MidiMixerOfPort(0);
        CHECK_OR(mixer, 18, "no MIDI mixer on port 1");
        mixer->Assign(midimix::kRouting, 3, 7);
        const auto before = routing();
        CHECK_OR(before.first == before.second && mixer->Routing(3) == 7, 19, "the mixer shows %s, the engine routes %s",
                 before.first.c_str(), before.second.c_str());
        // Key 60 held on the keyboard, pressed at the main window where the pointer's press
        // arrives, and drawn pressed once the engine plays it.
        CMainFrame* frame = app.MainFrame();
        ports::CKeyboardTab* keys = panel->Keyboard();
        CHECK_OR(frame && keys && keys->isVisible() && frame->windowHandle(), 20, "no keyboard shown");
        int white60 = 0;
        while (ports::CKeyboardLogic::WhiteNote(white60) != 60)
            ++white60;
        const ports::PanelRect key = keys->Logic().WhiteKey(white60);
        const QPoint onKey((key.left + key.right) / 2, key.bottom - 8);
        const auto drawnPressed = [&] {
            return keys->grab().toImage().pixelColor(onKey) == QColor(0, 128, 255);
        };
        QTest::mousePress(frame->windowHandle(), Qt::LeftButton, {}, keys->mapTo(frame, onKey));
        CHECK_OR(keys->Logic().SoundingNote() == 60 && PumpUntil(drawnPressed), 21,
                 "key 60 is not held and drawn pressed (note %d)", keys->Logic().SoundingNote());
        SetEvent(loaded);

        CHECK_OR(PumpUntil([&] { return signalled(killed); }), 7, "the first server never ended");
        CHECK_OR(PumpUntil([&] { return Shown(panel).row.empty() && Shown(panel).memory == 0; }), 8,
                 "the engine's end is not shown: row '%s', memory %d", Shown(panel).row.c_str(), Shown(panel).memory);
        std::string name;
        CHECK_OR(!host->GetInstrumentName(0, &name, 0) && host->GetKx() == nullptr && host->GetPercentageAvail() == 0, 9,
                 "the host still answers for an engine");
        CHECK_OR(PumpUntil([&] { return keys->Logic().SoundingNote() < 0 && !drawnPressed(); }), 22,
                 "the key held on the engine that went stays %s", drawnPressed() ? "drawn pressed" : "held");
        QTest::mouseRelease(frame->windowHandle(), Qt::LeftButton, {}, keys->mapTo(frame, onKey));
        // A load meanwhile says the server is not running (no error code, nothing about the file).
        const std::size_t boxes = prompts.asked.size();
        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 24, "the file replaced the document");
        CHECK_OR(PumpUntil([&] { return prompts.asked.size() > boxes; }), 25, "the load without a server said nothing");
        CHECK_OR(prompts.asked[boxes] == IDS_LOAD_SERVER_NOT_RUNNING &&
                     prompts.texts[boxes] == HostString(IDS_LOAD_SERVER_NOT_RUNNING),
                 26, "the load without a server said (%u) '%s'", prompts.asked[boxes], prompts.texts[boxes].c_str());

        CHECK_OR(PumpUntil([&] { return signalled(again); }), 10, "the server was never started again");
        CHECK_OR(PumpUntil([&] { return host->GetKx() != nullptr; }), 11, "the program did not link to the new server");
        // Nothing loaded there: every byte of sample memory free.
        const std::string freeRow = panel->ChannelWindow()->Logic().Row(8).name;
        CHECK_OR(PumpUntil([&] { return memoryShown(); }) && Shown(panel).row == freeRow && !freeRow.empty() &&
                     host->GetPercentageAvail() == 100 && host->IsChannelFree(0, 0),
                 12, "the new engine's state is not shown: row '%s' ('%s' free), memory %d (%d %% free)",
                 Shown(panel).row.c_str(), freeRow.c_str(), Shown(panel).memory, host->GetPercentageAvail());
        // The new engine routes as the one before, and the mixer shows it.
        const auto after = routing();
        CHECK_OR(after == before, 23, "after the relink the mixer shows %s, the engine routes %s; before: %s",
                 after.first.c_str(), after.second.c_str(), before.first.c_str());

        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 13, "the file replaced the document");
        CHECK_OR(PumpUntil([&] { return Shown(panel).row == "Sine" && memoryShown(); }), 14,
                 "the load on the new engine is not shown: row '%s', memory %d", Shown(panel).row.c_str(),
                 Shown(panel).memory);
        const char* failed = PlayKey60(host, args.at(1), 0);
        CHECK_OR(!failed, 15, "%s", failed);
        CHECK_OR(app.ExitInstance() == 0, 16, "exit");
    }
    return 0;
}

// The collection and the bank loaded in either order keep their own locations.
constexpr unsigned kBankInstruments = 136;
constexpr std::uint32_t kXylophone = 13;
constexpr unsigned kXylophonePeriod = 80;  // 551.25 Hz on key 60; every other instrument plays kPianoPeriod

std::string BankInstrumentName(std::uint32_t i) { return i == kXylophone ? "Xylophone" : "Instrument " + std::to_string(i); }

// args: a bank of kBankInstruments (instrument i at bank i / 128, program i % 128), a
// collection naming one wave, the WAV card's file, and "collection-first" or "bank-first".
// Both are loaded in that order (the collection from the Distributed Wave page, the bank with
// File > Open); every instrument of the bank keeps its bank and program, and a program change
// to kXylophone on channel 5 then key 60 plays the xylophone.
ORBI_TEST_CHILD(bank_keeps_its_numbers)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        auto* dwave = panel ? qobject_cast<pages::CDistributedWaveTab*>(panel->Page(ports::kPageDistributedWave)) : nullptr;
        CHECK_OR(dwave, 3, "no Distributed Wave page");
        pages::CEngineHostPages engine(*host);
        const auto loadBank = [&] {
            const std::size_t before = engine.LoadedInstruments().size();
            return GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)) && PumpUntil([&] {
                       return !host->GetLoadQueue()->IsRunning() &&
                              engine.LoadedInstruments().size() == before + kBankInstruments;
                   });
        };
        const auto loadCollection = [&] {
            OpenCollectionOnPage(panel, dwave, args.at(1));
            return PumpUntil([&] { return WaveInstrument(engine).has_value(); });
        };
        const bool collectionFirst = args.at(3) == "collection-first";
        if (collectionFirst)
            CHECK_OR(loadCollection(), 4, "the collection did not load");
        CHECK_OR(loadBank(), 5, "the bank did not load (%zu instruments)", engine.LoadedInstruments().size());
        if (!collectionFirst)
            CHECK_OR(loadCollection(), 4, "the collection did not load");

        const auto wave = WaveInstrument(engine);
        unsigned checked = 0;
        for (const pages::PagesInstrument& i : engine.LoadedInstruments()) {
            if (pages::IsNullGuid(i.guid))
                continue;
            std::uint32_t n = 0;
            while (n < kBankInstruments && BankInstrumentName(n) != i.name)
                ++n;
            CHECK_OR(n < kBankInstruments, 6, "an instrument '%s' the bank does not hold", i.name.c_str());
            CHECK_OR(i.bank == long(n / 128) && i.program == long(n % 128), 7, "'%s' sits at bank %ld program %ld",
                     i.name.c_str(), i.bank, i.program);
            CHECK_OR(i.bank != wave->bank || i.program != wave->program, 8, "the wave instrument shares '%s''s location",
                     i.name.c_str());
            ++checked;
        }
        CHECK_OR(checked == kBankInstruments, 9, "%u of the bank's instruments listed", checked);

        CHECK_OR(host->SendShortMidiCommand(0, 0xC4, kXylophone, 0), 10, "program change refused");
        const char* failed = PlayKey60(host, args.at(2), 4);
        CHECK_OR(!failed, 11, "%s", failed);
        CHECK_OR(app.ExitInstance() == 0, 17, "exit");
    }
    return 0;
}

// The batch dialog's Cancel clicked while the load of the second instrument reports its
// failure (the worker waits for the message box, so the click lands before the third starts).
struct CancelOnFailure : CPromptSeam {
    CHostApp* app = nullptr;
    std::vector<std::string> texts;
    std::string progressText;
    int overall = -1;
    bool clicked = false;
    int aboveBox = 0;  // boxes shown while a progress dialog stayed above them
    int Ask(const HostPrompt& prompt) override
    {
        texts.push_back(prompt.text);
        aboveBox += app->LoadProgress()->Shown() != nullptr;
        // The dialog steps aside while the box shows; its Cancel is clicked as the box goes.
        CLoadProgressDialog* dialog = app->LoadProgress()->Window(CLoadProgressSink::kBatchDialog);
        if (!clicked && dialog) {
            progressText = dialog->Text(CLoadProgressSink::kTextCurrent)->text().toStdString();
            overall = dialog->Bar(CLoadProgressSink::kBarOverall)->value();
            QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
            clicked = true;
        }
        return IDOK;
    }
};

// args: four Orb files (one instrument each), the performance file to write. The four are
// loaded on channels 1-4 and saved as a performance; the second file is then spoiled, the
// engine reset and the performance opened: its batch shows the batch dialog, Cancel stops it
// after the second, and the first stays loaded alone with every list agreeing.
ORBI_TEST_CHILD(performance_load_shows_progress_and_cancels)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    WriteProfileInt("ResetLevels", 1);  // Reset frees the instruments only
    CancelOnFailure prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        prompts.app = &app;
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        CMainDoc* document = GetMainDoc();
        for (int i = 0; i < 4; ++i) {
            document->OpenDocumentFile(args.at(std::size_t(i)));
            std::string name;
            CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && !host->IsChannelFree(0, i); }), 4,
                     "file %d did not load on channel %d", i, i + 1);
            CHECK_OR(app.LoadProgress()->Shown() == nullptr, 5, "a progress dialog stays after a load");
        }
        const std::string performance = args.at(4);
        CHECK_OR(document->DoSave(performance, true), 6, "the performance was not saved");
        {
            std::ofstream spoil(args.at(1), std::ios::binary | std::ios::trunc);
            spoil << std::string(256, 'x');
        }
        app.MainFrame()->OnReset();
        // The channels are cleared here at once; the instruments go in the server: both must
        // be gone, or the performance's requests would count as loaded already.
        pages::CEngineHostPages engine(*host);
        CHECK_OR(PumpUntil([&] {
                     for (int c = 0; c < 4; ++c)
                         if (!host->IsChannelFree(0, c))
                             return false;
                     return engine.LoadedInstruments().empty();
                 }),
                 7, "the reset left instruments (%zu loaded)", engine.LoadedInstruments().size());

        CHECK_OR(document->OpenDocumentFile(performance), 8, "the performance did not open");
        CLoadProgressDialog* dialog = app.LoadProgress()->Shown();
        CHECK_OR(dialog && dialog->Dialog() == CLoadProgressSink::kBatchDialog, 9, "no batch dialog shows");
        CHECK_OR(!app.MainFrame()->isEnabled(), 10, "the frame stays enabled during the batch");
        // What the batch showed, for a failure's message: its length and the loads it named.
        int batchLength = -1;
        std::string shown;
        CHECK_OR(PumpUntil([&] {
                     if (dialog->isVisible()) {
                         batchLength = dialog->Bar(CLoadProgressSink::kBarOverall)->maximum();
                         const std::string text = dialog->Text(CLoadProgressSink::kTextCurrent)->text().toStdString();
                         if (shown.find(text) == std::string::npos)
                             shown += " '" + text + "'";
                     }
                     return !host->GetLoadQueue()->IsRunning() && !dialog->isVisible();
                 }),
                 11, "the batch did not end");
        if (!prompts.clicked) {
            std::string loadedNames;
            for (const pages::PagesInstrument& i : engine.LoadedInstruments())
                loadedNames += " '" + i.name + "'";
            CHECK_OR(false, 12, "no failure was reported (%zu messages: %s; loaded:%s; a batch of %d showing%s)",
                     prompts.texts.size(), prompts.texts.empty() ? "" : prompts.texts.back().c_str(),
                     loadedNames.c_str(), batchLength, shown.c_str());
        }
        CHECK_OR(prompts.overall == 1 && prompts.progressText.rfind("(2 of 4)", 0) == 0, 13,
                 "the dialog showed '%s' at %d", prompts.progressText.c_str(), prompts.overall);
        CHECK_OR(prompts.aboveBox == 0, 22, "the batch dialog stayed above %d of %zu message boxes", prompts.aboveBox,
                 prompts.texts.size());
        CHECK_OR(PumpUntil([&] { return app.MainFrame()->isEnabled(); }), 14, "the frame stays disabled");

        // What was loaded: the first alone, on its channel; the dropped ones left nothing.
        std::string name;
        CHECK_OR(host->GetInstrumentName(0, &name, 0) && name == "First", 15, "channel 1 holds '%s'", name.c_str());
        for (int c = 1; c < 4; ++c)
            CHECK_OR(host->IsChannelFree(0, c), 16, "channel %d is not free", c + 1);
        CHECK_OR(engine.LoadedInstruments().size() == 1, 17, "%zu instruments are loaded",
                 engine.LoadedInstruments().size());
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        auto* loaded = qobject_cast<pages::CLoadedInstrumentsTab*>(panel->Page(ports::kPageLoadedInstruments));
        CHECK_OR(PumpUntil([&] { return loaded->List()->GetItemCount() == 1; }), 18, "the list shows %d rows",
                 loaded->List()->GetItemCount());
        const auto& window = panel->ChannelWindow()->Logic();
        CHECK_OR(PumpUntil([&] {
                     return window.Row(0).name == "First" && window.Row(1).name == window.Row(8).name &&
                            window.Row(3).name == window.Row(8).name;
                 }),
                 19, "the channel window shows '%s', '%s', '%s' on channels 1, 2, 4", window.Row(0).name.c_str(),
                 window.Row(1).name.c_str(), window.Row(3).name.c_str());
        CHECK_OR(!host->GetLoadQueue()->IsRunning(), 20, "the queue still runs");
        CHECK_OR(app.ExitInstance() == 0, 21, "exit");
    }
    return 0;
}

// Message boxes answered No, each noting whether a load progress dialog showed above it.
struct BoxesUnderProgress : CPromptSeam {
    CHostApp* app = nullptr;
    int boxes = 0, aboveBox = 0;
    int Ask(const HostPrompt&) override
    {
        ++boxes;
        aboveBox += app->LoadProgress()->Shown() != nullptr;
        return IDNO;
    }
};

// args: a file the engine refuses, then a good one (one instrument "Sine"). The refusal's
// message boxes show with no progress dialog above them; the next load goes on.
ORBI_TEST_CHILD(refused_file_boxes_show_above_the_progress)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    BoxesUnderProgress prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        prompts.app = &app;
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        GetMainDoc()->OpenDocumentFile(args.at(0));
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && app.LoadProgress()->Shown() == nullptr; }),
                 3, "the refused load did not end");
        CHECK_OR(prompts.boxes > 0, 4, "the refusal showed no message box");
        CHECK_OR(prompts.aboveBox == 0, 5, "the progress dialog stayed above %d of %d message boxes", prompts.aboveBox,
                 prompts.boxes);
        // The next load goes on as usual (whether its dialog is seen depends on how soon it
        // ends, so it is not checked here).
        GetMainDoc()->OpenDocumentFile(args.at(1));
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && !host->IsChannelFree(0, 0); }), 6,
                 "the good file did not load");
        CHECK_OR(app.ExitInstance() == 0, 8, "exit");
    }
    return 0;
}

// One instrument file opened: the single dialog's bar follows the engine's load (its
// checking and loading phases, wave by wave) while the dialog shows, not only at the end.
ORBI_TEST_CHILD(single_load_progress_moves)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        app.LoadProgress()->Open(CLoadProgressSink::kSingleDialog);  // made now, to watch its bar
        app.LoadProgress()->Close();
        CLoadProgressDialog* dialog = app.LoadProgress()->Window(CLoadProgressSink::kSingleDialog);
        std::vector<int> whileShown;
        QObject::connect(dialog->Bar(CLoadProgressSink::kBarCurrent), &QProgressBar::valueChanged, dialog,
                         [&](int value) {
                             if (dialog->isVisible())
                                 whileShown.push_back(value);
                         });
        GetMainDoc()->OpenDocumentFile(args.at(0));  // an instrument file: queued, not a document
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && !host->IsChannelFree(0, 0); }), 4,
                 "the file did not load");
        std::string seen;
        for (int v : whileShown)
            seen += " " + std::to_string(v);
        const int top = whileShown.empty() ? 0 : *std::max_element(whileShown.begin(), whileShown.end());
        CHECK_OR(top == 2 * 100, 5, "the bar went through:%s", seen.c_str());
        CHECK_OR(std::count_if(whileShown.begin(), whileShown.end(), [](int v) { return v > 100 && v < 200; }) >= 2, 6,
                 "the loading phase did not move wave by wave:%s", seen.c_str());
        CHECK_OR(std::is_sorted(whileShown.begin(), whileShown.end()), 7, "the bar went back:%s", seen.c_str());
        CHECK_OR(app.ExitInstance() == 0, 8, "exit");
    }
    return 0;
}

// The windows at a screen size users have (args: width, height, an Orb file): the frame fills
// the screen; the channel window's four columns and the info popup's buttons lie inside their
// windows; on the Settings and Help pages each control stands next to its label, not at the
// far side of a large window.
ORBI_TEST_CHILD(windows_fit_the_screen)
{
    const int width = std::stoi(args.at(0)), height = std::stoi(args.at(1));
    const std::string config = orbi::PathJoin(orbi::HomeDirectory(), "screen.json");
    std::ofstream(config) << "{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    static int argc = 1;
    static char name[] = "Orbihost";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    AnswerNo prompts;
    CHostApp app({"-nodb", "-nocomp"});
    CHECK_OR(StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
    CMainFrame* frame = app.MainFrame();
    frame->showMaximized();
    CHECK_OR(PumpUntil([&] { return frame->width() >= width - 8; }), 3, "the frame is %d wide on a screen of %d",
             frame->width(), width);
    CEngineHost* host = GetEngineHost();
    GetMainDoc()->OpenDocumentFile(args.at(2));
    CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning() && !host->IsChannelFree(0, 0); }), 4,
             "the instrument did not load");
    const QRect client = frame->rect();
    const auto inside = [&](QWidget* w, const QRect& r) { return client.contains(QRect(w->mapTo(frame, r.topLeft()), r.size())); };

    ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
    ports::CChannelWindow* channels = panel->ChannelWindow();
    CHECK_OR(channels->isVisible(), 5, "the channel window is hidden");
    for (int c = 0; c < 16; ++c) {
        const auto& r = channels->Logic().Row(c).rect;
        CHECK_OR(r.left >= 0 && r.right <= channels->width() && inside(channels, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)),
                 6, "channel %d's row ends at %d of the channel window's %d, at %d of the frame's %d", c + 1, r.right,
                 channels->width(), channels->mapTo(frame, QPoint(r.right, 0)).x(), frame->width());
    }
    // The popup of channel 16 (the right column) and its three buttons.
    channels->OpenPopup(15);
    ports::CChannelInfoPopup* popup = channels->Popup();
    CHECK_OR(popup->isVisible(), 7, "the popup did not open");
    const QRect panelOnScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    CHECK_OR(panelOnScreen.contains(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size())), 8, "the popup leaves the panel");
    CSkinButtonStrip* strip = popup->Buttons();
    CHECK_OR(strip->GetButtonCount() == 3, 9, "%d buttons", strip->GetButtonCount());
    CHECK_OR(PumpUntil([&] { return !strip->GetButton(2)->rect.isNull(); }), 9, "the buttons were not drawn");
    for (int b = 0; b < 3; ++b) {
        const QRect r = strip->GetButton(b)->rect;
        CHECK_OR(!r.isNull() && strip->rect().contains(r) && popup->rect().contains(QRect(strip->mapTo(popup, r.topLeft()), r.size())),
                 10, "button %d (%d..%d) is cut by the strip (%d wide)", b + 1, r.left(), r.right(), strip->width());
    }
    channels->HidePopup();

    // A control's distance from the label or control before it in its row.
    auto* navigation = qobject_cast<orbi::comp::CNavigationMorph*>(g_pMainView->NavigationMorph());
    CHECK_OR(navigation, 11, "no navigation");
    const auto gap = [](QWidget* before, QWidget* after) {
        return after->mapTo(after->window(), QPoint(0, 0)).x() -
               before->mapTo(before->window(), QPoint(before->width(), 0)).x();
    };
    const auto labelled = [](QWidget* in, const QString& text) -> QLabel* {
        for (QLabel* l : in->findChildren<QLabel*>())
            if (l->text() == text && l->isVisible())
                return l;
        return nullptr;
    };
    constexpr int kNear = 40;
    constexpr int kPathRoom = 400;
    navigation->ShowView(orbi::comp::kViewSettings);
    QWidget* settings = orbi::comp::GetNavItemList()->FindById(orbi::comp::kViewSettings)->mainWindow;
    CHECK_OR(settings && settings->isVisible(), 12, "Settings is not shown");
    QLabel* sequencer = labelled(settings, QStringLiteral("Sequencer:"));
    QWidget* icon = ui::FindControl(settings, 1141);
    QWidget* path = ui::FindControl(settings, 1135);
    QWidget* browse = ui::FindControl(settings, 1006);
    CHECK_OR(sequencer && icon && path && browse, 13, "the General page's controls are missing");
    // The path takes the room a program's path needs, not the window's width.
    CHECK_OR(gap(sequencer, icon) < kNear && gap(sequencer, browse) < kPathRoom, 14,
             "the Sequencer row spreads: its icon %d and its Browse button %d pixels from the label",
             gap(sequencer, icon), gap(sequencer, browse));
    navigation->ShowView(orbi::comp::kViewHelp);
    QWidget* help = orbi::comp::GetNavItemList()->FindById(orbi::comp::kViewHelp)->mainWindow;
    CHECK_OR(help && help->isVisible(), 15, "Help is not shown");
    QLabel* intro = labelled(help, QStringLiteral("OrbiStudio Integrated Help Launcher"));
    QLabel* first = nullptr;
    for (QLabel* l : help->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("help will guide you through using")))
            first = l;
    CHECK_OR(intro && first, 16, "the Help page's texts are missing");
    const int below = first->mapTo(help, QPoint(0, 0)).y() - intro->mapTo(help, QPoint(0, intro->height())).y();
    CHECK_OR(below < 120, 17, "the links stand %d pixels below the title", below);

    // Every navigation label, selected (its larger face), drawn whole: what its text adds to
    // the row lies right of the icon and left of the strip at the row's right edge.
    auto* navList = navigation->findChild<orbi::comp::CNavigationListBox*>();
    CHECK_OR(navList, 19, "no navigation list");
    const int startRow = navList->RowOf(orbi::comp::GetNavItemList()->FindById(orbi::comp::kViewPort1));
    for (int row = 0; row < navList->count(); ++row) {
        QListWidgetItem* item = navList->item(row);
        if (!navList->ItemAt(row))
            continue;
        navList->setCurrentRow(row);
        QApplication::processEvents();
        const QRect r = navList->visualItemRect(item);
        const QString text = item->text();
        const QImage with = navList->viewport()->grab(r).toImage();
        item->setText(QString());
        const QImage without = navList->viewport()->grab(r).toImage();
        item->setText(text);
        QRect drawn;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    drawn |= QRect(x, y, 1, 1);
        CHECK_OR(!drawn.isEmpty() && drawn.left() >= orbi::comp::kNavTextLeft &&
                     drawn.right() < r.width() - orbi::comp::kNavStripWidth,
                 20, "the label \"%s\" is drawn over %d..%d of a row %d wide (room %d..%d)", qPrintable(text),
                 drawn.left(), drawn.right(), r.width(), orbi::comp::kNavTextLeft,
                 r.width() - orbi::comp::kNavStripWidth - 1);
    }
    navList->setCurrentRow(startRow);  // the next start opens on Port 1 again
    QApplication::processEvents();

    // The About window is wide enough for its whole title in a title bar.
    {
        CAboutDlg about(frame);
        about.show();
        QApplication::processEvents();
        const int title = about.fontMetrics().horizontalAdvance(about.windowTitle());
        CHECK_OR(about.width() >= title + CAboutDlg::kTitleBarRoom, 21, "the About window is %d wide for a title of %d",
                 about.width(), title);
    }

    // The Distributed Wave lists have one untitled column: no empty header strip above them.
    {
        auto* dwave = qobject_cast<pages::CDistributedWaveTab*>(panel->Page(ports::kPageDistributedWave));
        CHECK_OR(dwave, 22, "no Distributed Wave page");
        for (CDataListCtrl* list : {dwave->PaletteList(), dwave->LoadedList()}) {
            const bool titled = !list->model()->headerData(0, Qt::Horizontal).toString().isEmpty();
            CHECK_OR(titled || list->isHeaderHidden(), 23, "an empty header strip stands above a Distributed Wave list");
        }
    }

    // The progress window's band shows a keyboard: black keys over the white ones.
    {
        CLoadProgressDialog progress(CLoadProgressSink::kBatchDialog, {});
        const QImage band = progress.grab(QRect(0, 0, progress.width(), 34)).toImage();
        int whites = 0, blacks = 0;
        for (int x = 38; x < 38 + 49; ++x) {
            const QColor c = band.pixelColor(x, 13);
            whites += c.lightness() > 200;
            blacks += c.lightness() < 40;
        }
        CHECK_OR(whites > 0 && blacks >= 10, 24, "the band's keyboard has %d white and %d black columns", whites, blacks);
    }
    CHECK_OR(app.ExitInstance() == 0, 18, "exit");
    return 0;
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = orbi::PathJoin(orbi::HomeDirectory(),
                                std::string("card-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(server.Start({.wavFile = orbi::PathJoin(folder, "out.wav")})) << server.Output();
    }
    void TearDown() override
    {
        if (server.Running()) {  // a test that reads the card's file has stopped it already
            EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
        }
    }

    // One instrument on program 5.
    static std::string SineOrb(const std::string& name, const char* instrument = "Sine")
    {
        const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), name);
        EXPECT_TRUE(orbi::host::testing::WriteSineOrb(orb, instrument, 5));
        return orb;
    }

    // The program follows a server ended by `signal` and another one started: its windows, its
    // mixer's routing, a key held at the end, and a load on the new server that then sounds.
    void FollowAServerEndedBy(int signal);

    // The card's file holds one held note, of `hz` (within 0.5 %).
    void ExpectOneNoteOf(const std::string& card, double hz, const char* what)
    {
        const rt::CardWav played = rt::ReadCardWav(card);
        ASSERT_NE(played.rate, 0u) << "no complete card file";
        const std::vector<std::int16_t> held = rt::HeldNote(played);
        ASSERT_FALSE(held.empty()) << "the card holds no one held note";
        EXPECT_NEAR(rt::MeasuredFrequency(held) * played.rate, hz, hz * 0.005) << what;
    }

    // A bank of kBankInstruments with the xylophone at kXylophone, a one-wave collection, both
    // loaded in `order`: the card plays the xylophone's wave.
    void LoadBankAndCollection(const char* order)
    {
        orbi::testing::OrbPlan plan;
        plan.waves.push_back(orbi::testing::SineOrbWave(kPianoPeriod, 40, 12000));
        plan.waves.push_back(orbi::testing::SineOrbWave(kXylophonePeriod, 50, 12000));
        for (std::uint32_t i = 0; i < kBankInstruments; ++i) {
            orbi::testing::OrbInstrument inst;
            inst.name = BankInstrumentName(i);
            inst.bank = i / 128;
            inst.patch = i % 128;
            inst.uniqueGuid = true;
            inst.regions.push_back(orbi::testing::OrbRegion{0, 127, {}, {i == kXylophone ? 1 : 0}});
            plan.instruments.push_back(inst);
        }
        const std::string bank = orbi::PathJoin(orbi::HomeDirectory(), "gm.orb");
        ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, bank));
        const std::string wav = orbi::PathJoin(orbi::HomeDirectory(), "wave.wav");
        ASSERT_TRUE(pages::testing::WriteSineWav(wav, 1, kWavePeriod, 44100, 12000, 60));
        const std::string dwc = orbi::PathJoin(orbi::HomeDirectory(), "one.dwc");
        ASSERT_EQ(pages::WriteDwcFile(dwc, {{60, wav}}), pages::DwcStatus::kOk);
        const std::string card = orbi::PathJoin(folder, "out.wav");
        EXPECT_EQ(rt::RunChild("bank_keeps_its_numbers", {bank, dwc, card, order}), 0);
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
        ExpectOneNoteOf(card, 44100.0 / kXylophonePeriod, "not the xylophone's wave");
    }

    std::string folder;
    rt::MsgpumpServer server;
};

TEST_F(ProgramEndToEnd, LoadedInstrumentsAndDistributedWaveFollowTheSelectedChannel)
{
    const std::string orb = SineOrb("sine.orb");
    const std::string wav = orbi::PathJoin(orbi::HomeDirectory(), "a.wav");
    ASSERT_TRUE(pages::testing::WriteSineWav(wav, 1, 100, 4410));
    const std::string dwc = orbi::PathJoin(orbi::HomeDirectory(), "one.dwc");
    ASSERT_EQ(pages::WriteDwcFile(dwc, {{60, wav}}), pages::DwcStatus::kOk);
    EXPECT_EQ(rt::RunChild("pages_follow_the_port_panel", {orb, dwc}), 0);
}

TEST_F(ProgramEndToEnd, APortSwitchWithAFullBankLoadedKeepsItsEngineConnection)
{
    orbi::testing::OrbPlan plan;
    plan.waves.push_back(orbi::testing::SineOrbWave(100, 4));
    for (std::uint32_t i = 0; i < 136; ++i) {
        orbi::testing::OrbInstrument inst;
        inst.name = "Instrument " + std::to_string(i);
        inst.bank = i / 128;
        inst.patch = i % 128;
        inst.uniqueGuid = true;
        inst.regions.push_back(orbi::testing::OrbRegion{0, 127, {}, {0}});
        plan.instruments.push_back(inst);
    }
    const std::string bank = orbi::PathJoin(orbi::HomeDirectory(), "bank.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, bank));
    EXPECT_EQ(rt::RunChild("port_switch_keeps_its_connection", {bank}), 0);
}

TEST_F(ProgramEndToEnd, ACollectionLoadedAfterABankPlaysItsOwnWave)
{
    orbi::testing::OrbPlan plan;
    plan.waves.push_back(orbi::testing::SineOrbWave(kPianoPeriod, 40, 12000));
    for (std::uint32_t program : {0u, 1u}) {
        orbi::testing::OrbInstrument inst;
        inst.name = program == 0 ? "Piano" : "Strings";
        inst.patch = program;
        inst.uniqueGuid = true;
        inst.regions.push_back(orbi::testing::OrbRegion{0, 127, {}, {0}});
        plan.instruments.push_back(inst);
    }
    const std::string bank = orbi::PathJoin(orbi::HomeDirectory(), "bank.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, bank));
    const std::string wav = orbi::PathJoin(orbi::HomeDirectory(), "wave.wav");
    ASSERT_TRUE(pages::testing::WriteSineWav(wav, 1, kWavePeriod, 44100, 12000, 60));
    const std::string dwc = orbi::PathJoin(orbi::HomeDirectory(), "wave.dwc");
    ASSERT_EQ(pages::WriteDwcFile(dwc, {{60, wav}}), pages::DwcStatus::kOk);
    const std::string card = orbi::PathJoin(folder, "out.wav");
    EXPECT_EQ(rt::RunChild("collection_after_a_bank", {bank, dwc, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    ExpectOneNoteOf(card, 44100.0 / kWavePeriod, "not the collection's wave (the piano plays kPianoPeriod)");
}

TEST_F(ProgramEndToEnd, AServerKilledAndStartedAgainIsFollowedByTheWindowsAndALoadThenSounds)
{
    FollowAServerEndedBy(SIGKILL);
}

// A server stopped by SIGTERM sets every channel back to outputs 1, 2 as it ends: the next one
// still routes as the program had it.
TEST_F(ProgramEndToEnd, AServerStoppedAndStartedAgainIsFollowedWithTheMixersRouting)
{
    FollowAServerEndedBy(SIGTERM);
}

void ProgramEndToEnd::FollowAServerEndedBy(int signal)
{
    const std::string orb = SineOrb("sine.orb");
    const char* const names[] = {"restart.loaded", "restart.killed", "restart.again"};
    HANDLE events[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    const std::string secondFolder = folder + "-second";
    ASSERT_EQ(::mkdir(secondFolder.c_str(), 0700), 0);
    const std::string card = orbi::PathJoin(secondFolder, "out.wav");
    const pid_t child = rt::SpawnChild("program_follows_a_restarted_server", {orb, card, names[0], names[1], names[2]});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(events[0], kProgramWaitMs), WAIT_OBJECT_0) << "the program never loaded the file";
    ASSERT_EQ(::kill(server.pid(), signal), 0);
    EXPECT_EQ(server.Wait(), signal == SIGKILL ? 128 + SIGKILL : 0) << server.Output();
    SetEvent(events[1]);
    rt::MsgpumpServer second;
    ASSERT_TRUE(second.Start({.wavFile = card})) << second.Output();
    SetEvent(events[2]);
    EXPECT_EQ(rt::WaitChild(child), 0);
    EXPECT_EQ(second.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << second.Output();
    for (HANDLE e : events)
        CloseHandle(e);
    ExpectOneNoteOf(card, 44100.0 / 100, "the load on the new server did not sound");
}

TEST_F(ProgramEndToEnd, ABankLoadedAfterACollectionKeepsItsNumbers) { LoadBankAndCollection("collection-first"); }

TEST_F(ProgramEndToEnd, ABankLoadedBeforeACollectionKeepsItsNumbers) { LoadBankAndCollection("bank-first"); }

TEST_F(ProgramEndToEnd, APerformanceLoadShowsItsProgressAndCancelLeavesWhatWasLoadedConsistent)
{
    std::vector<std::string> args;
    const char* names[] = {"First", "Second", "Third", "Fourth"};
    for (const char* name : names)
        args.push_back(SineOrb(std::string(name) + ".orb", name));
    args.push_back(orbi::PathJoin(orbi::HomeDirectory(), "four.zrp"));
    EXPECT_EQ(rt::RunChild("performance_load_shows_progress_and_cancels", args), 0);
}

TEST_F(ProgramEndToEnd, ARefusedFilesMessageBoxesShowWithNoProgressDialogAboveThem)
{
    const std::string refused = orbi::PathJoin(orbi::HomeDirectory(), "refused.orb");
    {
        std::ofstream spoil(refused, std::ios::binary | std::ios::trunc);
        spoil << std::string(256, 'x');
    }
    EXPECT_EQ(rt::RunChild("refused_file_boxes_show_above_the_progress", {refused, SineOrb("sine.orb")}), 0);
}

TEST_F(ProgramEndToEnd, ASingleLoadMovesItsProgressBarWithTheEngine)
{
    // 128 waves, one per key: the loading phase reports them as they load.
    orbi::testing::OrbPlan plan;
    for (int w = 0; w < 128; ++w) {
        orbi::testing::OrbWave wave;
        wave.name = "w" + std::to_string(w);
        for (int s = 0; s < 20000; ++s)
            wave.samples.push_back(static_cast<std::int16_t>((s % (100 + w)) * 50 - 2500));
        wave.frames = static_cast<int>(wave.samples.size());
        wave.loopLength = static_cast<std::uint32_t>(wave.samples.size());
        plan.waves.push_back(wave);
    }
    orbi::testing::OrbInstrument inst;
    inst.name = "Keys";
    for (int w = 0; w < 128; ++w)
        inst.regions.push_back(orbi::testing::OrbRegion{w, w, {}, {w}});
    plan.instruments.push_back(inst);
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "keys.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, orb));
    EXPECT_EQ(rt::RunChild("single_load_progress_moves", {orb}), 0);
}

TEST_F(ProgramEndToEnd, TheWindowsFitTheScreenSizesUsersHave)
{
    const std::string orb = SineOrb("sine.orb");
    for (const auto& [w, h] : {std::pair{1280, 960}, std::pair{1600, 1200}, std::pair{1920, 1080}})
        EXPECT_EQ(rt::RunChild("windows_fit_the_screen", {std::to_string(w), std::to_string(h), orb}), 0) << w << "x" << h;
}

}  // namespace
