// The navigation item list with the test component libraries, on Qt's offscreen platform.
#include "host/core/comp/nav_items.h"

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/component_host_double.h"

#include "host/core/comp/tests/comp_test.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "testing/components/test_component.h"

namespace {

using namespace orbi::comp;
using orbi::comp::testing::RegisterTestComponent;
using orbi::comp::testing::TestComponentPath;
using orbi::testing::TestComponentEntries;

// A host-services object that only has to exist: components keep the pointer.
using NullHost = orbi::testing::NullComponentHost;

// Gives each test an empty component registry, a host object and a parent widget of known size.
// Tests register the libraries they need, build a list from Config and compare the items with the
// call logs that the libraries keep.
class NavItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before and after each test, since registrations do not end with the fixture and
        // would add items to another test's list.
        orbi::comp::testing::ClearComponentRegistry();
        morphHost = std::make_unique<QWidget>();
        // The size is fixed so that the panels' geometry can be compared with the widget's
        // rectangle.
        morphHost->resize(640, 480);
    }
    void TearDown() override { orbi::comp::testing::ClearComponentRegistry(); }

    NavListConfig Config(bool noComponents = false)
    {
        NavListConfig config;
        config.noComponents = noComponents;
        config.services = &host;
        // Captures the fixture, so a list must not ask for panels after the test has ended. It
        // returns a plain widget owned by the given parent and notes which view was asked for.
        config.panels = [this](int viewId, QWidget* parent) {
            panelsAsked.push_back(viewId);
            return new QWidget(parent);
        };
        return config;
    }
    // The item names in list order, so that one comparison checks content and order together.
    static std::vector<std::string> Names(const CNavItemList& list)
    {
        std::vector<std::string> names;
        for (const auto& item : list.Items())
            names.push_back(item->name);
        return names;
    }

    NullHost host;
    std::unique_ptr<QWidget> morphHost;
    std::vector<int> panelsAsked;
};

TEST_F(NavItems, ListOrderPanelsAndComponents)
{
    // Registered out of category order on purpose. The list sorts by category, with wave editors
    // before converters before effect editors, while the two wave editors keep the order in which
    // they were registered.
    RegisterTestComponent("TestEffectEditor");
    RegisterTestComponent("TestWaveEditorNoPane");
    RegisterTestComponent("TestConverter");
    RegisterTestComponent("TestWaveEditor");
    CNavItemList list(Config());
    list.Build(morphHost.get());

    const std::vector<std::string> expected = {
        "Port 1", "Port 2", "Port 3", "Port 4", "DSP Station", "Test Wave Editor (no pane)", "Test Wave Editor",
        "Test Converter", "Test Effect Editor 256", "Settings", "Diagnostics", "Help"};
    EXPECT_EQ(Names(list), expected);
    std::vector<int> ids;
    for (const auto& item : list.Items())
        ids.push_back(item->id);
    // The id of a component item is its category, so both wave editors carry 0x11000 and an id
    // alone does not identify an item.
    const std::vector<int> expectedIds = {0x10120, 0x10130, 0x10140, 0x10150, 0x10160, 0x11000,
                                          0x11000, 0x11030, 0x11040, 0x10180, 0x10110, 0x10100};
    EXPECT_EQ(ids, expectedIds);
    // The system panels are made in the order Settings, Diagnostics, Help after the others.
    const std::vector<int> asked = {0x10120, 0x10130, 0x10140, 0x10150, 0x10160, 0x10180, 0x10110, 0x10100};
    EXPECT_EQ(panelsAsked, asked);

    struct Panel {
        int index, controlId;
        const char* title;
    };
    // The indices count the components too: five panels and four components come first, which puts
    // Settings at 9.
    for (const Panel& p : {Panel{0, 62040, "Port 1"}, Panel{3, 62043, "Port 4"}, Panel{4, 62044, "DSP Station"},
                           Panel{9, 62008, "Settings"}, Panel{10, 62005, "Diagnostics"}, Panel{11, 62006, "Help"}}) {
        const NavItem& item = *list.Items()[static_cast<std::size_t>(p.index)];
        ASSERT_TRUE(item.mainWindow);
        EXPECT_EQ(item.mainWindow->parentWidget(), morphHost.get());
        EXPECT_TRUE(item.mainWindow->isHidden());
        EXPECT_EQ(orbi::host::ui::ControlId(item.mainWindow), p.controlId);
        EXPECT_EQ(item.mainWindow->windowTitle().toStdString(), p.title);
        // A panel fills its host from the start, even while hidden.
        EXPECT_EQ(item.mainWindow->geometry(), morphHost->rect());
        EXPECT_TRUE(item.ready);
        EXPECT_FALSE(item.isComponent);
    }
}

// What each kind is asked at load, in order.
TEST_F(NavItems, ComponentsAreLoadedByTheirKind)
{
    for (const char* name : {"TestWaveEditor", "TestWaveEditorNoPane", "TestConverter", "TestEffectEditor"})
        RegisterTestComponent(name);
    CNavItemList list(Config());
    list.Build(morphHost.get());

    struct Case {
        const char* library;
        int id;
        const char* calls;
        bool pane;
    };
    // The numbers in the call logs are the categories in decimal: 69632 is 0x11000, 69680 is
    // 0x11030 and 69696 is 0x11040. A pane is created and hidden before the host is set. The
    // effect editor is not asked for its capabilities.
    const Case cases[] = {
        {"TestWaveEditor", 0x11000, "Get(69632);GetCaps;CreatePane;ShowPane(0);SetHost", true},
        {"TestWaveEditorNoPane", 0x11000, "Get(69632);GetCaps;SetHost", false},
        {"TestConverter", 0x11030, "Get(69680);GetCaps;SetHost", false},
        {"TestEffectEditor", 0x11040, "Get(69696);SetHost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // Reads the log that the library itself keeps, so it shows the calls that Build has
        // already made.
        const TestComponentEntries entries(TestComponentPath(c.library));
        ASSERT_TRUE(entries.Loaded());
        EXPECT_EQ(entries.Calls(), c.calls);
        EXPECT_EQ(entries.Host(), &host);
        EXPECT_EQ(entries.LiveObjects(), 1);
        const NavItem* item = nullptr;
        // Looked up by name, because the two wave editors share one id.
        for (const auto& i : list.Items())
            if (i->name == entries.Name())
                item = i.get();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->id, c.id);
        EXPECT_TRUE(item->ready);
        EXPECT_TRUE(item->HasInterface());
        // The interface sits in the holder for the item's category, and current must point to that
        // same object.
        EXPECT_EQ(item->holders[static_cast<std::size_t>(CategoryIndex(c.id))].Get(), item->current);
        EXPECT_EQ(static_cast<bool>(item->mainWindow), c.pane);
        if (c.pane) {
            EXPECT_EQ(item->mainWindow->parentWidget(), morphHost.get());
            EXPECT_TRUE(item->mainWindow->isHidden());
        }
    }
    ASSERT_NE(list.FindEffectEditor(256), nullptr);
    EXPECT_EQ(list.FindEffectEditor(256)->name, "Test Effect Editor 256");
    // Effect editors are found by effect number; one that no component serves gives null.
    EXPECT_EQ(list.FindEffectEditor(257), nullptr);
    EXPECT_NE(list.FindById(0x11030)->Converter(), nullptr);
    // Each accessor answers for its own kind, so a converter item gives no effect editor.
    EXPECT_EQ(list.FindById(0x11030)->EffectEditor(), nullptr);
}

TEST_F(NavItems, WithoutMorphPaneHostNoPaneIsMade)
{
    RegisterTestComponent("TestWaveEditor");
    CNavItemList list(Config());
    list.Build(nullptr);
    const NavItem* editor = list.FindById(0x11000);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->HasInterface());
    EXPECT_FALSE(editor->mainWindow);
    const TestComponentEntries entries(TestComponentPath("TestWaveEditor"));
    // The same editor makes a pane when it has a host widget. Without one the two pane calls drop
    // out of the log, and the others keep their order.
    EXPECT_EQ(entries.Calls(), "Get(69632);GetCaps;SetHost");
}

TEST_F(NavItems, NoComponentsLoadsNothing)
{
    RegisterTestComponent("TestWaveEditor");
    CNavItemList list(Config(true));
    list.Build(morphHost.get());
    const std::vector<std::string> expected = {"Port 1", "Port 2",   "Port 3",      "Port 4",
                                               "DSP Station", "Settings", "Diagnostics", "Help"};
    EXPECT_EQ(Names(list), expected);
    // Five port and station panels and three system panels; the component that was registered is
    // not in the list.
    EXPECT_EQ(panelsAsked.size(), 8u);
}

// A library that cannot be loaded is skipped with a warning and the start goes on; a path
// that no longer exists is skipped silently; a library without entry points stays an item
// without interface.
TEST_F(NavItems, BrokenComponentsAreSkipped)
{
    // The three problem entries are registered ahead of the good ones, so the test also shows that
    // loading goes on after them.
    ASSERT_TRUE(RegisterWaveEditor("Old Contract", TestComponentPath("TestOldContract").c_str()));
    ASSERT_TRUE(RegisterWaveEditor("Gone", "/nowhere/Gone.so"));
    ASSERT_TRUE(RegisterWaveEditor("No Entries", TestComponentPath("TestNoEntries").c_str()));
    RegisterTestComponent("TestWaveEditor");
    RegisterTestComponent("TestConverter");

    CNavItemList list(Config());
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the capture, so that the warnings land in log.
    list.Build(morphHost.get());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"Old Contract\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Gone"), std::string::npos) << log;

    // The library without entry points keeps the name it was registered with and its place ahead
    // of the working wave editor.
    const std::vector<std::string> expected = {
        "Port 1", "Port 2",          "Port 3",         "Port 4",   "DSP Station", "No Entries",
        "Test Wave Editor",          "Test Converter", "Settings", "Diagnostics", "Help"};
    EXPECT_EQ(Names(list), expected);
    // Index 5 is the first place after the five port and station panels.
    const NavItem& noEntries = *list.Items()[5];
    EXPECT_FALSE(noEntries.ready);
    EXPECT_FALSE(noEntries.HasInterface());
    EXPECT_FALSE(noEntries.mainWindow);
}

// A category whose count cannot be read is passed over; a failing enumeration ends the
// enumeration of every later category.
TEST_F(NavItems, RegistryFailures)
{
    RegisterTestComponent("TestWaveEditor");
    RegisterTestComponent("TestConverter");
    RegisterTestComponent("TestEffectEditor");
    NavListConfig config = Config();
    // Replaces the count for wave editors alone and forwards the other categories to the real
    // registry.
    config.registry.count = [](int category) { return category == 0x11000 ? -1 : GetComponentCount(category); };
    {
        // The inner scope destroys the first list before the second one loads the same libraries.
        CNavItemList list(config);
        list.Build(morphHost.get());
        EXPECT_EQ(list.FindById(0x11000), nullptr);
        EXPECT_NE(list.FindById(0x11030), nullptr);
        EXPECT_NE(list.FindById(0x11040), nullptr);
    }
    // Starts from a fresh configuration, so the failing count above does not affect the second
    // half.
    config = Config();
    config.registry.enumerate = [](int category, tagTLXComponent* records, int capacity) {
        // Wave editors come before the failing category and are kept. Effect editors come after it
        // and are lost, though their own enumeration would succeed.
        return category == 0x11030 ? false : EnumComponents(category, records, capacity);
    };
    CNavItemList list(config);
    list.Build(morphHost.get());
    EXPECT_NE(list.FindById(0x11000), nullptr);
    EXPECT_EQ(list.FindById(0x11030), nullptr);
    EXPECT_EQ(list.FindById(0x11040), nullptr);
}

TEST_F(NavItems, DestroyAllGivesEveryInterfaceBack)
{
    for (const char* name : {"TestWaveEditor", "TestConverter", "TestEffectEditor"})
        RegisterTestComponent(name);
    auto list = std::make_unique<CNavItemList>(Config());
    list->Build(morphHost.get());
    // A QPointer turns null when its widget is deleted, so the checks after DestroyAll prove
    // deletion and not just removal from the list.
    QPointer<QWidget> pane = list->FindById(0x11000)->mainWindow;
    QPointer<QWidget> panel = list->Items()[0]->mainWindow;
    ASSERT_TRUE(pane);
    ASSERT_TRUE(panel);
    list->DestroyAll();
    EXPECT_TRUE(list->Items().empty());
    EXPECT_FALSE(pane);
    EXPECT_FALSE(panel);
    for (const char* name : {"TestWaveEditor", "TestConverter", "TestEffectEditor"}) {
        const TestComponentEntries entries(TestComponentPath(name));
        EXPECT_EQ(entries.LiveObjects(), 0) << name;
        const std::string calls = entries.Calls();
        // The last four characters of the log: giving the interface back must be the final call
        // that a component receives.
        EXPECT_EQ(calls.substr(calls.size() - 4), "Free") << name;
    }
    list.reset();  // a second DestroyAll from the destructor finds nothing
}

TEST_F(NavItems, ComponentViewsBecomeSettingsPages)
{
    for (const char* name : {"TestWaveEditor", "TestWaveEditorNoPane", "TestEffectEditor"})
        RegisterTestComponent(name);
    // The tab host outlives the list, as the settings panel outlives the components.
    CFolderTabMorph tabs(nullptr);
    ASSERT_TRUE(tabs.Create(morphHost.get(), QRect(0, 0, 400, 300), 0));
    CNavItemList list(Config());
    list.Build(morphHost.get());
    // Taken as the starting point, so the test does not depend on how many pages a new tab host
    // has.
    const int before = tabs.GetPageCount();
    list.CreateComponentViews(&tabs);
    EXPECT_EQ(tabs.GetPageCount(), before + 2);  // the effect editor has no view
    for (const char* name : {"TestWaveEditor", "TestWaveEditorNoPane"}) {
        SCOPED_TRACE(name);
        const TestComponentEntries entries(TestComponentPath(name));
        const std::string calls = entries.Calls();
        // The view is made after the host was set, so a component can already use the host while
        // creating it. The view starts hidden.
        EXPECT_NE(calls.find("SetHost;CreateView;ShowView(0)"), std::string::npos) << calls;
        const NavItem* item = nullptr;
        for (const auto& i : list.Items())
            if (i->name == entries.Name())
                item = i.get();
        ASSERT_TRUE(item && item->viewWindow);
        // A view belongs to the tab host, unlike a pane, whose parent is the morph host.
        EXPECT_EQ(item->viewWindow->parentWidget(), &tabs);
        EXPECT_TRUE(item->viewWindow->isHidden());
    }
    EXPECT_FALSE(list.FindById(0x11040)->viewWindow);
}

}  // namespace
