// How quickly the program answers with a full General MIDI bank loaded: the real message
// server Msgpump32 (null card) and the program's windows in this process (offscreen), a bank
// of 136 instruments loaded, Loaded Instruments the page shown on ports 1 and 2. Timed: a
// switch of port (Alt+2 or Alt+1 at the main window, until the shown page lists the bank;
// goal 100 ms) and the Sampler settings' Apply (goal 1 s). Also reported: the connections to
// the engine that one switch opened, as the engine counts them.
//
//   loaded_instruments_bench [switches] [applies]     (defaults 20 and 5)
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/nav_items.h"
#include "host/core/doc/main_doc.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/folder_tabs.h"
#include "host/ports/pages/pages_engine.h"
#include "host/ports/pages/ui/loaded_tab.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "platform/devio/devio.h"
#include "shared/kx_block.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;
using Clock = std::chrono::steady_clock;

// More than 128, so the instruments spill into a second bank; both the load wait and each switch
// check compare against this count.
constexpr int kBank = 136;

// Reads the engine's running count of device opens from the arena of this process, or 0 while
// there is none. The value only has meaning as a difference between two readings, which is how Run
// uses it.
std::uint32_t EngineDeviceOpens()
{
    orbi::Arena* arena = orbi::devio::CallerArena();
    return arena ? arena->word(orbi::kx::kKxWordDeviceOpens)->load() : 0;
}

// Every instrument is added to a plan that holds a single short sine wave, so the bank is large in
// instruments but small in sample data. Returns false when the file cannot be written.
bool WriteBank(const std::string& path)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(100, 4));
    for (int i = 0; i < kBank; ++i) {
        rt::OrbInstrument inst;
        inst.name = "Instrument " + std::to_string(i);
        // A patch number stops at 127, so instrument 130 becomes bank 1, patch 2.
        inst.bank = static_cast<std::uint32_t>(i / 128);
        inst.patch = static_cast<std::uint32_t>(i % 128);
        inst.uniqueGuid = true;
        inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
        plan.instruments.push_back(inst);
    }
    return rt::WriteOrbFile(plan, path);
}

// Clicks the centre of the tab's own rectangle, so the page changes through the control's mouse
// handling.
void ClickTab(CFolderTabMorph* morph, int index)
{
    CTLXFolderTabCtrl* tabs = morph->GetTabCtrl();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetTab(index)->rect.center());
}

// Timings in milliseconds, kept in the order they were taken. Print needs at least one, since it
// reads the first and last elements.
struct Figures {
    std::vector<double> ms;
    void Print(const char* what, double goal) const
    {
        // Sorting a copy leaves the samples in order; with 20 of them the median printed is the
        // 11th smallest, the upper of the middle two.
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        std::printf("%-14s n=%zu  min %.1f ms  median %.1f ms  max %.1f ms  (goal %.0f ms)\n", what, v.size(), v.front(),
                    v[v.size() / 2], v.back(), goal);
    }
};

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the process's exit status: 0 on success, otherwise a different number for each stage
// that failed.
int Run(int switches, int applies)
{
    const std::string bank = orbi::PathJoin(orbi::HomeDirectory(), "bank.orb");
    if (!WriteBank(bank)) {
        std::fprintf(stderr, "the bank could not be written\n");
        return 2;
    }
    rt::MsgpumpServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
        return 3;
    }
    // Only a refused Apply changes this; it does not return at once, so the program and the server
    // are still shut down in order.
    int status = 0;
    {
        // Declared first in this block and so destroyed last, after the program whose windows
        // depend on it.
        const std::unique_ptr<QApplication> qt = testing::OffscreenApplication();
        testing::AnswerNo prompts;
        CHostApp app({"-nodb", "-nocomp"});
        if (!testing::StartProgramWithEngine(app, prompts)) {
            std::fprintf(stderr, "the program did not start with its engine host\n");
            return 4;
        }
        CEngineHost* host = GetEngineHost();
        CMainFrame* frame = app.MainFrame();
        ports::CPortPanel* panels[2] = {ports::GetPortPanelWindow(0), ports::GetPortPanelWindow(1)};
        pages::CLoadedInstrumentsTab* loaded[2] = {};
        for (int p = 0; p < 2; ++p)
            loaded[p] = panels[p] ? qobject_cast<pages::CLoadedInstrumentsTab*>(panels[p]->Page(ports::kPageLoadedInstruments))
                                  : nullptr;
        // A non-zero result from OpenDocumentFile counts as failure. GetMainDoc is tested first
        // because the call goes through its pointer.
        if (!loaded[0] || !loaded[1] || !GetMainDoc() || GetMainDoc()->OpenDocumentFile(bank)) {
            std::fprintf(stderr, "no pages, or the bank could not be opened\n");
            return 5;
        }
        pages::CEngineHostPages engine(*host);
        // Started after OpenDocumentFile has returned, so the printed load time covers the wait
        // below and not that call.
        const auto loadStart = Clock::now();
        // Both conditions are needed: an idle queue alone does not show that all 136 instruments
        // arrived.
        if (!testing::PumpUntil([&] {
                return !host->GetLoadQueue()->IsRunning() && engine.LoadedInstruments().size() == kBank;
            })) {
            std::fprintf(stderr, "the bank did not load\n");
            return 6;
        }
        std::printf("bank of %d instruments loaded in %.0f ms\n", kBank, MsSince(loadStart));
        // Without an active window Qt has no focus widget, and the key presses below are meant to
        // go where the focus is.
        frame->activateWindow();
        if (!QTest::qWaitForWindowActive(frame)) {
            std::fprintf(stderr, "the main window is not active\n");
            return 7;
        }
        const Qt::Key keys[2] = {Qt::Key_1, Qt::Key_2};
        // Port 0 is Alt+1 and port 1 is Alt+2. Events already queued by the key are processed
        // before it returns, so their cost falls inside the timed switch.
        const auto press = [&](int port) {
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
            QTest::keyClick(focus, keys[port], Qt::AltModifier);
            QCoreApplication::processEvents();
        };
        // Port 0 comes last so that it is the one shown when timing starts; the first timed switch
        // goes to port 1 and really changes the page.
        for (int p : {1, 0}) {
            press(p);
            ClickTab(panels[p]->Morph(), ports::kPageLoadedInstruments);
        }

        Figures switching;
        std::uint32_t opens = 0;
        for (int i = 0; i < switches; ++i) {
            // Alternates 1, 0, 1, 0, so no switch goes to the port already shown.
            const int port = (i + 1) % 2;
            const std::uint32_t before = EngineDeviceOpens();
            const auto start = Clock::now();
            press(port);
            // Checked once, with no further waiting: the page must be visible and complete as soon
            // as the key press has been handled. The check itself is part of the time.
            if (!loaded[port]->isVisible() || loaded[port]->List()->GetItemCount() != kBank) {
                std::fprintf(stderr, "port %d does not list the bank\n", port + 1);
                return 8;
            }
            switching.ms.push_back(MsSince(start));
            // Keeps the worst switch, not the sum.
            opens = std::max(opens, EngineDeviceOpens() - before);
        }
        switching.Print("port switch", 100);
        std::printf("%-14s at most %u engine connections opened by one switch\n", "", opens);

        auto* settings = qobject_cast<settings::CSettingsPanel*>(orbi::comp::GetNavItemList()->FindById(orbi::comp::kViewSettings)->mainWindow);
        if (!settings || !settings->Sampler()) {
            std::fprintf(stderr, "no settings panel\n");
            return 9;
        }
        Figures applying;
        for (int i = 0; i < applies; ++i) {
            const auto start = Clock::now();
            // Applies through the model, without a click on a button; the events it leaves queued
            // are processed before the time is taken.
            if (!settings->Sampler()->Model().Apply()) {
                std::fprintf(stderr, "the Apply was refused\n");
                status = 10;
                break;
            }
            QCoreApplication::processEvents();
            applying.ms.push_back(MsSince(start));
        }
        // Empty when the very first Apply is refused, and Print cannot take an empty list.
        if (!applying.ms.empty())
            applying.Print("settings Apply", 1000);
        // The program exits while the server still runs; the server is stopped only after the
        // program and Qt objects are gone.
        app.ExitInstance();
    }
    server.Stop(rt::MsgpumpStop::ShutdownMessage);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, so there is at least one switch to
    // print.
    const int switches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int applies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Made before Run and kept until it returns, so the folders outlast the server and the
    // program.
    rt::PrivateFolders folders;
    if (!folders.made()) {
        std::fprintf(stderr, "no private folders\n");
        return 1;
    }
    return Run(switches, applies);
}
