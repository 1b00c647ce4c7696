// The DSP station windows offscreen: the panel's pages and notification routing, the strips
// drawn from the skin, the popups opened by clicks and keys, the effect instance window with
// an effect editor component's pane.
#include "shared/kx_mixer.h"
#include "host/core/app/host_events.h"
#include "host/core/comp/component.h"
#include "host/core/ui/skin.h"
#include "host/ports/dsp/tests/dsp_fakes.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <cstdlib>

namespace orbi::dsp {
namespace {

using testing::FakeEngine;
using testing::FakeHost;

// Holds the QApplication and the skin for the whole run. Pixmaps need a living application, so the
// skin is loaded after it and deleted before it.
class QtEnvironment : public ::testing::Environment {
public:
    // The platform variable has to be set before the QApplication is constructed, which reads it;
    // the tests then need no display.
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps referring to argc and argv, so they must outlive this call.
        static int argc = 1;
        static char name[] = "orbihost_dsp_ui_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        g_pSkinBitmaps = new CSkinBitmaps;
        g_pSkinBitmaps->Load();
    }
    void TearDown() override
    {
        delete g_pSkinBitmaps;
        g_pSkinBitmaps = nullptr;
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};
// Registered during static initialization, before the tests are run. GoogleTest owns the
// environment and deletes it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// An effect editor component whose pane lists the attached instance's name.
class TestEffectEditor : public CEffectEditorComponent {
public:
    explicit TestEffectEditor(int id) : m_id(id) {}
    int GetCaps() override { return kComponentHasPane; }
    char* GetHelpFile(char*) override { return nullptr; }
    // Counts its calls so that a test can tell a reused pane from a second one. The label belongs
    // to the parent widget.
    QWidget* CreatePane(QWidget* parent) override
    {
        ++panes;
        m_label = new QLabel(parent);
        return m_label;
    }
    QWidget* CreateView(QWidget*) override { return nullptr; }
    // Only records the flag; showing the label is left to CComponentEditorItem, which sets the
    // widget's visibility itself.
    bool ShowPane(bool show) override
    {
        shown = show;
        return true;
    }
    bool ShowView(bool) override { return false; }
    void SetHost(CComponentHost*) override {}
    int GetEffectId() override { return m_id; }
    void AttachEffect(CEffectsPlugin* effect) override
    {
        attached = effect;
        // The handles come from FakeEngine and point to FakeEffect objects, so the pointer is
        // taken back through void*. An attach before CreatePane leaves no text, which makes the
        // label's text a check on the order as well.
        if (m_label && effect)
            m_label->setText(QString::fromStdString(static_cast<testing::FakeEffect*>(static_cast<void*>(effect))->name));
    }
    void RefreshAutomation(CEffectsPlugin*) override {}

    int panes = 0;
    bool shown = false;
    CEffectsPlugin* attached = nullptr;
    QLabel* label() const { return m_label; }

private:
    int m_id;
    QLabel* m_label = nullptr;
};

// Builds a shown panel over fake engine and host. The panel is a child of top and keeps pointers
// to the fakes and the editor list, so top has to go before them.
struct PanelFixture : ::testing::Test {
    FakeEngine engine;
    FakeHost host;
    CComponentEditorList editors;
    TestEffectEditor reverb{256};
    std::unique_ptr<QWidget> top;
    CDSPStationPanel* panel = nullptr;

    void SetUp() override
    {
        // Two enabled entries give the output popup its two rows; entry 2 is the one listed as
        // outputs 5,6.
        engine.enableMap[0] = 1;
        engine.enableMap[2] = 1;
        engine.hw.activeOutputs = 2;
        // The id equals that of the reverb component. An effect without a matching component is
        // not offered, as NoComponentSorryNoEffects shows.
        engine.Install(256, "Reverb");
        top = std::make_unique<QWidget>();
        top->resize(1000, 560);
        panel = new CDSPStationPanel(&engine, &host, &editors, top.get());
        // Added without a pane parent: the pane can appear in the instance window only if the
        // panel supplies that parent later.
        editors.Add(&reverb, nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use panel
        // unchecked.
        ASSERT_TRUE(panel->Create(QRect(0, 0, 1000, 560)));
        top->show();
        panel->show();
        panel->BroadcastUpdate(kNotifyConfig, 0);
        QApplication::processEvents();
    }
    // Deletes the panel along with its parent. A test may delete the panel earlier, since Qt then
    // takes it out of the parent's children.
    void TearDown() override { top.reset(); }
    void Select(int page)
    {
        panel->morph()->SelectPage(page, false);
        QApplication::processEvents();
    }
};

TEST_F(PanelFixture, PagesAndTabs)
{
    EXPECT_EQ(g_pDSPStationPanel, panel);
    ASSERT_EQ(panel->morph()->GetPageCount(), 3);
    EXPECT_EQ(panel->inputs()->windowTitle(), "Inputs");
    EXPECT_EQ(panel->aux()->windowTitle(), "Aux Busses");
    EXPECT_EQ(panel->master()->windowTitle(), "Master");
    EXPECT_EQ(panel->morph()->GetCurrentPage(), 0);
    EXPECT_EQ(panel->inputs()->logic().count(), 16);
    EXPECT_EQ(panel->aux()->logic().count(), 8);
    EXPECT_EQ(panel->master()->logic().count(), 2);
    EXPECT_FALSE(panel->instances()->isVisible());
    // Starts on the last page, 2, to check that NextTab wraps to 0.
    Select(2);
    panel->NextTab();
    EXPECT_EQ(panel->morph()->GetCurrentPage(), 0) << "next tab after Master is Inputs";
}

TEST_F(PanelFixture, RegisteredAsTheDspStationPanelAndAnswersTheTabMessages)
{
    EXPECT_EQ(host::GetPanel(host::HostPanel::DspStation), panel);
    EXPECT_TRUE(panel->IsPanelVisible());
    host.profile["CurrentTab"] = 2;
    QEvent restore(host::kEventRestoreTab);
    // sendEvent delivers at once and takes no ownership, so the result can be checked on the next
    // line and the same event sent again below.
    QApplication::sendEvent(panel, &restore);
    EXPECT_EQ(panel->morph()->GetCurrentPage(), 2);
    QEvent next(host::kEventNextTab);
    QApplication::sendEvent(panel, &next);
    EXPECT_EQ(panel->morph()->GetCurrentPage(), 0);
    host.profile["CurrentTab"] = 3;  // not below the page count: nothing
    QApplication::sendEvent(panel, &restore);
    EXPECT_EQ(panel->morph()->GetCurrentPage(), 0);
    // Through the program's panel list: code 1 reaches the pages.
    engine.channels.resize(8);
    host::GetPanel(host::HostPanel::DspStation)->BroadcastUpdate(host::kPanelNotifyReload, -1);
    // A strip takes two channels, left and right, so the 8 channels kept above make 4 strips.
    EXPECT_EQ(panel->inputs()->logic().count(), 4);
    // Destroying the panel must clear both the panel list's entry and the global pointer.
    delete panel;
    EXPECT_EQ(host::GetPanel(host::HostPanel::DspStation), nullptr);
    EXPECT_EQ(g_pDSPStationPanel, nullptr);
}

TEST_F(PanelFixture, MeterTicksReachOnlyTheCurrentPage)
{
    Select(2);
    // Channel 0 is the left side of Inputs strip 0, whose cached level shows whether a tick got
    // through.
    engine.channels[0].meter = 77;
    panel->BroadcastUpdate(kNotifyMeterTick, 0);
    EXPECT_EQ(panel->inputs()->logic().strip(0).cachedMeterL, 0) << "the Inputs page is not shown";
    Select(0);
    // The level has not changed in between, so only the page being current can account for 77
    // arriving now.
    panel->BroadcastUpdate(kNotifyMeterTick, 0);
    EXPECT_EQ(panel->inputs()->logic().strip(0).cachedMeterL, 77);
}

TEST_F(PanelFixture, ShowingThePanelStoresTheTab)
{
    Select(1);
    panel->hide();
    // Cleared so that a tab stored by the earlier page change cannot pass for the one stored on
    // showing. Page 1 is used because a default entry would read as 0.
    host.profile.clear();
    panel->show();
    QApplication::processEvents();
    EXPECT_EQ(host.profile["CurrentTab"], 1);
}

// Makes Create fail on purpose and passes no editor list. The two broadcasts at the end must cope
// with pages that were not made.
TEST(DspPanel, NoBaseWindowNoPages)
{
    FakeEngine engine;
    FakeHost host;
    CDSPStationPanel panel(&engine, &host, nullptr);
    EXPECT_FALSE(panel.Create(QRect(0, 0, 800, 500), /*fail*/ true));
    EXPECT_EQ(panel.inputs(), nullptr);
    EXPECT_EQ(panel.instances(), nullptr);
    panel.BroadcastUpdate(kNotifyConfig, 0);
    panel.BroadcastUpdate(kNotifyMeterTick, 0);
}

TEST_F(PanelFixture, AFaderMoveRedrawsTheFaderFromTheSkin)
{
    CInputsPanel* page = panel->inputs();
    const InputStrip& st = page->logic().strip(1);
    // Done before the first picture is taken, so that the redraw for the new selection does not
    // count as a difference.
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(st.output.left + 3, st.plate.top + 3));  // selects strip 2
    const QImage before = page->bitmap().toImage();
    // Drag strip 2's left fader to the top of its travel.
    const QPoint knob(st.faderL.left + 10, st.faderL.top + 60);
    QTest::mousePress(page, Qt::LeftButton, {}, knob);
    QTest::mouseMove(page, QPoint(knob.x(), st.faderL.top + 11));
    // Sent by hand with the left button in its state, so the page sees a drag whatever buttons
    // QTest's own move reports.
    QMouseEvent move(QEvent::MouseMove, QPointF(knob.x(), st.faderL.top + 11), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(page, &move);
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(knob.x(), st.faderL.top + 11));
    // Strip index 1 covers channels 2 and 3. Only the left fader is dragged; the right one follows
    // through the link.
    EXPECT_EQ(engine.channels[2].volume.value, 127);
    EXPECT_EQ(engine.channels[3].volume.value, 127) << "linked: +31 clamped";
    const QImage after = page->bitmap().toImage();
    // The loops read both images at the same coordinates, so a size mismatch has to stop the test
    // here.
    ASSERT_EQ(before.size(), after.size());
    bool inside = false, outside = false;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                // The right edge is exclusive. A changed pixel sets one of the two flags, which
                // proves both that the strip was redrawn and that the redraw kept to it.
                const bool inStrip = x >= st.strip.left && x < st.strip.right;
                (inStrip ? inside : outside) = true;
            }
    EXPECT_TRUE(inside) << "strip 2 redrawn";
    EXPECT_FALSE(outside) << "nothing else changed";
}

TEST_F(PanelFixture, EffectChoiceByClickAndKeys)
{
    CInputsPanel* page = panel->inputs();
    const Rect slot = page->logic().strip(0).inserts[0];
    // Ten pixels in hits the part of the slot that opens the choice; the Edit part is clicked
    // further right, at 95.
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(slot.left + 10, slot.top + 5));
    CEffectChoiceDlg* choice = page->effectChoice();
    ASSERT_TRUE(choice->isVisible());
    ASSERT_EQ(choice->list()->count(), 1);
    EXPECT_EQ(choice->list()->item(0)->text(), "Reverb");
    QTest::keyClick(choice->list(), Qt::Key_Return);
    EXPECT_FALSE(choice->isVisible());
    // Comparing the whole call list also proves that Return added the effect just once, to input 0
    // with id 256.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"add I0 256"}));
    EXPECT_EQ(page->logic().SlotText(0, 0), "Reverb");

    // The slot's Edit part opens the effect instance window with the component's pane.
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(slot.left + 95, slot.top + 5));
    QApplication::processEvents();
    CEffectInstanceWnd* window = panel->instances();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->list(0)->count(), 1);
    EXPECT_EQ(window->list(0)->item(0)->text(), "Ch:1, Reverb 1");
    ASSERT_NE(reverb.label(), nullptr);
    EXPECT_TRUE(reverb.label()->isVisible());
    EXPECT_EQ(reverb.label()->geometry().left(), CEffectInstanceWnd::kPaneLeft);
    EXPECT_EQ(reverb.label()->text(), "Reverb") << "the pane shows the instance";
    // The pane is made once in the course of opening the window, however often it is placed or
    // shown.
    EXPECT_EQ(reverb.panes, 1);

    // Hidden with the panel; back with the Inputs page.
    panel->hide();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    panel->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

// A single click on the entry the popup opens with highlighted (the first) chooses it, as a
// click on another entry does; the click goes to the popup's window.
TEST_F(PanelFixture, EffectChoiceClickOnTheHighlightedEntryChoosesIt)
{
    CInputsPanel* page = panel->inputs();
    const Rect slot = page->logic().strip(0).inserts[0];
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(slot.left + 10, slot.top + 5));
    CEffectChoiceDlg* choice = page->effectChoice();
    ASSERT_TRUE(choice->isVisible());
    // Row 0 is already current, so clicking it changes no row; a popup that reacted to row changes
    // alone would miss this click.
    ASSERT_EQ(choice->list()->currentRow(), 0);
    // The click below goes to the native window instead of a widget, so that window must be on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(choice));
    // Its entries are written in a face that reads, whole within their rows.
    const QRect entryRow = choice->list()->visualItemRect(choice->list()->item(0));
    EXPECT_GE(QFontInfo(choice->list()->font()).pixelSize(), 11);
    EXPECT_LE(QFontMetrics(choice->list()->font()).height(), entryRow.height());
    const QRect entry = choice->list()->visualItemRect(choice->list()->item(0));
    // visualItemRect is relative to the list's viewport, while the window click needs coordinates
    // of the popup.
    const QPoint at = choice->list()->viewport()->mapTo(choice, entry.center());
    QTest::mouseClick(choice->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(choice->isVisible());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"add I0 256"}));
    EXPECT_EQ(page->logic().SlotText(0, 0), "Reverb");
}

TEST_F(PanelFixture, AuxPagesInstancesFollowTheAuxPage)
{
    // Placed straight into the engine, without the choice popup, so the test deals only with the
    // instance window.
    engine.Insert({StageKind::Bus, 1}, 256);
    Select(1);
    CAuxBusPanel* page = panel->aux();
    const Rect slot = page->logic().strip(1).inserts[0];
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(slot.left + 95, slot.top + 5));
    QApplication::processEvents();
    CEffectInstanceWnd* window = panel->instances();
    ASSERT_TRUE(window->isVisible());
    // Strip index 1 starts at channel 1 * 2 + 1 = 3, hence Ch:3. The instance is in list 1, the
    // list of the Aux Busses page.
    EXPECT_EQ(window->list(1)->item(0)->text(), "Ch:3, Reverb 1");
    EXPECT_TRUE(window->list(1)->isVisible());
    panel->hide();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    panel->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "the Aux Busses page shown again shows page 1";
    // Leaves the instance in place and changes only the page, so the window staying hidden after
    // the next show is due to the page alone.
    Select(0);
    panel->hide();
    panel->show();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible()) << "the Inputs page does not show page 1";
}

TEST_F(PanelFixture, NoComponentSorryNoEffects)
{
    CComponentEditorList none;
    FakeEngine bare;
    bare.Install(256, "Reverb");
    // Built without a panel, so the size and the config notification are given by hand. The page
    // is declared after its engine and editor list and is therefore destroyed before them.
    CInputsPanel page(&bare, &host, &none, nullptr, nullptr);
    page.resize(800, 460);
    page.OnPanelNotify(kNotifyConfig, 0);
    page.show();
    const Rect slot = page.logic().strip(0).inserts[2];
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(slot.left + 10, slot.top + 5));
    ASSERT_TRUE(page.effectChoice()->isVisible());
    ASSERT_EQ(page.effectChoice()->list()->count(), 1);
    EXPECT_EQ(page.effectChoice()->list()->item(0)->text(), "Sorry no effects available");
    // The message row can be confirmed like an effect, but must add nothing to the engine.
    QTest::keyClick(page.effectChoice()->list(), Qt::Key_Return);
    EXPECT_TRUE(bare.calls.empty());
}

TEST_F(PanelFixture, OutputPopupListsTheEnabledPairs)
{
    CInputsPanel* page = panel->inputs();
    const Rect out = page->logic().strip(0).output;
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(out.left + 20, out.top + 5));
    COutputSelectDlg* popup = page->outputChoice();
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->list()->count(), 2);
    EXPECT_EQ(popup->list()->item(1)->text(), "Test Card Outputs 5,6");
    // Moves the highlight to the second row; the choice is applied by Return further down.
    QTest::keyClick(popup->list(), Qt::Key_Down);
    EXPECT_TRUE(popup->isVisible()) << "a key step applies nothing";
    QTest::keyClick(popup->list(), Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    // The engine stores 1, the position among the enabled pairs, and not 2, the entry's index in
    // enableMap.
    EXPECT_EQ(engine.GetOutput({StageKind::Input, 0}), 1u);
    EXPECT_EQ(page->logic().OutputText(0), "Outputs 5,6");
}

TEST_F(PanelFixture, AutomationPopupFromARightClick)
{
    CInputsPanel* page = panel->inputs();
    const Rect fader = page->logic().strip(0).faderL;
    // The right button on a fader opens the automation popup, where the left button would start a
    // drag.
    QTest::mouseClick(page, Qt::RightButton, {}, QPoint(fader.left + 5, fader.top + 5));
    CMidiAutomationDlg* popup = page->automation();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->controllers()->currentRow(), 0);
    EXPECT_EQ(popup->port()->currentText(), "Port 1");
    EXPECT_EQ(popup->channel()->currentText(), "Channel 1");
    popup->PressCancel();
    EXPECT_FALSE(popup->isVisible());
    // Neither opening the popup with its first choices nor cancelling it may reach the engine.
    EXPECT_TRUE(engine.calls.empty());
}

}  // namespace
}  // namespace orbi::dsp
