// The program's wiring of the components on Qt's offscreen platform: the host services over
// real windows (the window under a point, the port panels, the hooks), the makers of the two
// process-wide objects, and the performance file's effect editors.
#include "host/core/comp/comp_program.h"

#include <QListWidget>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "host/core/app/host_globals.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/comp/tests/comp_test.h"
#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"
#include "testing/components/test_component.h"

namespace {

using namespace orbi::comp;
using orbi::comp::testing::RegisterTestComponent;
using orbi::comp::testing::TestComponentPath;
using orbi::testing::TestComponentEntries;

// Runs the component services over real widgets and reads back what they asked of a panel and an
// engine. RecordingPanel and QuietEngine are the receiving ends: calls arrive there and are kept
// or dropped, so no sound engine is needed. The navigation list, the component host, the hooks,
// the current port and the startup flags are process-wide, so a test sets them first and the
// fixture, or the test itself, puts them back. Test component libraries report their own calls and
// live objects, which shows what crossed into them.
class RecordingPanel final : public orbi::host::CPanelNotify {
public:
    std::vector<std::pair<int, int>> calls;
    void BroadcastUpdate(int code, int argument) override { calls.emplace_back(code, argument); }
    bool IsPanelVisible() const override { return true; }
};

// An engine without audio: each channel counts as free, instrument loads are dropped, and for a
// wave just the slot is kept, in call order.
class QuietEngine final : public CServicesEngine {
public:
    bool IsChannelFree(int, int) override { return true; }
    void QueueInstrumentLoad(const std::string&, int, int, int) override {}
    void AddWave(const std::string&, int slot, bool) override { waveSlots.push_back(slot); }
    std::uint32_t HardwareSampleRate() override { return 44100; }
    std::vector<int> waveSlots;
};

class CompProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This also empties the call records of the test components. They stay loaded between
        // tests, so the exact call texts compared below would otherwise begin with calls from an
        // earlier test.
        orbi::comp::testing::ClearComponentRegistry();
        // With no stored settings the defaults apply; the slot 24 expected in the wave test
        // depends on that.
        RegDeleteTree(HKEY_CURRENT_USER, orbi::host::kSettingsKey);
        orbi::host::SetStartupFlags(0);
        orbi::host::SetCurrentPort(0);
    }
    void TearDown() override
    {
        // The hooks capture test locals by reference, and those locals are gone once the test body
        // has returned, so no hook may survive into the next test.
        ClearHostServiceHooks();
        orbi::host::SetCurrentPort(0);
        orbi::comp::testing::ClearComponentRegistry();
    }
};

// A drop over a port's channel list resolves to the current port and the row under the
// point, the point converted into the list's coordinates on the way.
TEST_F(CompProgram, DropTargetsOverRealWindows)
{
    QWidget top;
    top.setGeometry(50, 60, 400, 300);
    auto* source = new QWidget(&top);
    source->setGeometry(0, 0, 50, 50);
    auto* list = new QListWidget(&top);
    list->setGeometry(100, 50, 200, 150);
    // The control id is what sets this plain list widget apart as a channel list.
    orbi::host::ui::SetControlId(list, kIdChannelList);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

    // Values that no correct call yields, so a hook that is not called shows up in the checks.
    QPoint asked(-1, -1);
    int askedPort = -1;
    // The first hook, the selected channel of a port, stays empty; the second gives the row under
    // a point, here 3 whatever the point.
    SetPortChannelHooks(nullptr, [&](int port, const QPoint& point) {
        askedPort = port;
        asked = point;
        return 3;
    });
    orbi::host::SetCurrentPort(1);

    CHostServiceWindows windows;
    CComponentHostServices services(windows, nullptr);
    // The source sits at the window's origin, so its coordinates equal the window's. The list
    // starts at (100, 50), which turns (160, 110) into (60, 60) for the hook.
    ComponentPoint point{160, 110};  // over the list, in the source's coordinates
    // Port and channel start at -7, which is no result here, so 1 and 3 below must have been
    // written by the call.
    ComponentDropQuery query{source, &point, -7, -7, kDropInstrument};
    ASSERT_TRUE(services.ResolveDropTarget(&query));
    EXPECT_EQ(query.port, 1);
    EXPECT_EQ(query.channel, 3);
    EXPECT_EQ(askedPort, 1);
    EXPECT_EQ(asked, QPoint(60, 60));
    // The query holds a pointer to the caller's point and the conversion is done in place. A point
    // that has been through a query is therefore in another window's coordinates and must not be
    // used again as a source point.
    EXPECT_EQ(point.x, 60);
    EXPECT_EQ(point.y, 60);

    // Elsewhere on the window: no target for an instrument; a performance is taken.
    ComponentPoint elsewhere{10, 10};
    ComponentDropQuery instrument{source, &elsewhere, -7, -7, kDropInstrument};
    EXPECT_FALSE(services.DropTargetFromPoint(&instrument, false));
    ComponentPoint again{10, 10};
    ComponentDropQuery performance{source, &again, -7, -7, kDropPerformance};
    EXPECT_TRUE(services.ResolveDropTarget(&performance));
    // The -7 is replaced by -1: a performance is accepted without belonging to a port.
    EXPECT_EQ(performance.port, -1);

    // No source window: nothing.
    ComponentPoint p{1, 1};
    ComponentDropQuery none{nullptr, &p, 0, 0, kDropPerformance};
    EXPECT_FALSE(services.DropTargetFromPoint(&none, false));
}

TEST_F(CompProgram, WavesReachTheCurrentPortsPanel)
{
    RecordingPanel panel;
    orbi::host::RegisterPanel(orbi::host::HostPanel::Port3, &panel);
    // Ports count from 0 here, so current port 2 is the panel registered as Port3.
    orbi::host::SetCurrentPort(2);
    CHostServiceWindows windows;
    auto engine = std::make_unique<QuietEngine>();
    // The services take ownership of the engine in the next step; this plain pointer is good for
    // as long as they live.
    QuietEngine* quiet = engine.get();
    CComponentHostServices services(windows, std::move(engine));

    ComponentWaveRequest request{"/waves/a.wav", 0};
    ASSERT_TRUE(services.AddWave(&request, true));
    EXPECT_EQ(request.slot, 24);  // without the keyboard: the setting's default
    SetWaveStartPointHook([] { return 48; });
    // The request still carries 24 from the first call and comes back with 48, so the slot passed
    // in does not decide the result.
    ASSERT_TRUE(services.AddWave(&request, true));
    EXPECT_EQ(request.slot, 48);
    EXPECT_EQ(quiet->waveSlots, (std::vector<int>{24, 48}));
    // One broadcast for each wave added, with the same code and argument both times.
    EXPECT_EQ(panel.calls, (std::vector<std::pair<int, int>>{{12, -1}, {12, -1}}));
    // The panel is a local object, so its registration has to end before it does.
    orbi::host::UnregisterPanel(orbi::host::HostPanel::Port3, &panel);

    // No frame: starting the loads does nothing.
    ComponentLoadRequest load{"/a.orb", -1, 0, 0};
    EXPECT_TRUE(services.LoadInstrument(&load, true));

    int hides = 0;
    SetHideEffectWindowHook([&] { ++hides; });
    EXPECT_TRUE(services.HideEffectWindow());
    EXPECT_EQ(hides, 1);
    // The port area's selected channel for "the current channel".
    SetPortChannelHooks([](int port) { return port == 2 ? std::optional<int>(9) : std::nullopt; }, nullptr);
    EXPECT_EQ(windows.SelectedChannel(2), 9);
    EXPECT_EQ(windows.SelectedChannel(1), std::nullopt);
}

TEST_F(CompProgram, TheApplicationMakesTheListAndTheHostServices)
{
    RegisterTestComponent("TestEffectEditor");
    // Puts the makers in place; the two CreateGlobalObject calls after it depend on them.
    InstallComponentObjects();
    ASSERT_TRUE(orbi::host::CreateGlobalObject(orbi::host::HostObject::NavItemList));
    ASSERT_TRUE(orbi::host::CreateGlobalObject(orbi::host::HostObject::ComponentHost));
    CNavItemList* list = GetNavItemList();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(GetComponentHost(), nullptr);

    // Built-in panels come from the areas' registered makers.
    RegisterNavPanelMaker(kViewDspStation, [](QWidget* parent) { return new QWidget(parent); });
    CMorphPaneHost host;
    list->Build(&host);
    // The station has a maker and gets a window. Port 1 has none, yet its item is still in the
    // list, with a null window, so users of an item must check mainWindow.
    EXPECT_TRUE(list->FindById(kViewDspStation)->mainWindow);
    EXPECT_FALSE(list->FindById(kViewPort1)->mainWindow);
    // An empty maker takes the registration back, because the fixture does not reset the makers.
    RegisterNavPanelMaker(kViewDspStation, {});

    const TestComponentEntries editor(TestComponentPath("TestEffectEditor"));
    EXPECT_EQ(editor.Host(), GetComponentHost());
    EXPECT_EQ(editor.LiveObjects(), 1);

    orbi::host::DestroyGlobalObject(orbi::host::HostObject::ComponentHost);
    orbi::host::DestroyGlobalObject(orbi::host::HostObject::NavItemList);
    EXPECT_EQ(GetComponentHost(), nullptr);
    EXPECT_EQ(GetNavItemList(), nullptr);
    // The editor's object lives until the global objects are destroyed; a count other than 0 here
    // would mean an interface was never handed back to its library.
    EXPECT_EQ(editor.LiveObjects(), 0);
}

TEST_F(CompProgram, NoComponentsFromTheStartupFlags)
{
    RegisterTestComponent("TestWaveEditor");
    // The flag has to be set before Build. The editor is registered, so its absence below comes
    // from the flag and not from an empty registry.
    orbi::host::SetStartupFlags(orbi::host::kStartupNoComponents);
    CNavItemList list;
    CMorphPaneHost host;
    list.Build(&host);
    EXPECT_EQ(list.Items().size(), 8u);
    EXPECT_EQ(list.FindById(kComponentWaveEditors), nullptr);
}

TEST_F(CompProgram, EffectEditorsRefreshTheirOwnEffects)
{
    RegisterTestComponent("TestEffectEditor");
    RegisterTestComponent("TestEffectEditor257");
    auto* list = new CNavItemList();
    // RefreshAutomation is given no list, so the list must be in its process-wide place before the
    // call.
    orbi::host::SetHostObject(orbi::host::HostObject::NavItemList, list);
    CMorphPaneHost host;
    list->Build(&host);

    const TestComponentEntries reverb(TestComponentPath("TestEffectEditor"));
    const TestComponentEntries chorus(TestComponentPath("TestEffectEditor257"));
    auto* effect = reinterpret_cast<CEffectsPlugin*>(&host);  // only compared, never used
    CNavEffectEditors editors;
    editors.RefreshAutomation(257, effect);
    EXPECT_EQ(chorus.LastEffect(), effect);
    EXPECT_EQ(reverb.LastEffect(), nullptr);
    // 69696 is 0x11040, the effects category. The first two calls come from building the list, and
    // the refresh adds the third.
    EXPECT_EQ(chorus.Calls(), "Get(69696);SetHost;RefreshAutomation");
    editors.RefreshAutomation(258, effect);  // no editor serves it
    // The other editor shows nothing beyond what Build did: neither id 257 nor 258 reached it.
    EXPECT_EQ(reverb.Calls(), "Get(69696);SetHost");
    delete list;  // clears its place
    EXPECT_EQ(GetNavItemList(), nullptr);
    editors.RefreshAutomation(257, effect);  // without a list: nothing
}

}  // namespace
