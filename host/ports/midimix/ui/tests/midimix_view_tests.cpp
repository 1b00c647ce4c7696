// The MIDI mixer and control surface windows offscreen: inside a folder tab morph with the
// skin loaded, driven by mouse and keys, checked by what the engine received and by pixels.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/tests/gui_test.h"
#include "host/ports/midimix/tests/fake_engine.h"
#include "host/ports/midimix/ui/midimix_views.h"
#include "host/ports/panel/panel_views.h"

using namespace orbi::host;
using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;
using orbi::host::ui::testing::Grab;
using orbi::host::ui::testing::PixelOf;

namespace {

// Loads the skin bitmaps once for all the tests here, before the first of them builds a window.
// Hosted reads g_pSkinBitmaps in its constructor, so every test that uses Hosted must run under
// this fixture.
struct SkinFixture : ::testing::Test {
    static void SetUpTestSuite()
    {
        // The pointer is global and is not deleted here, so the check keeps a set that is already
        // loaded and avoids a second load.
        if (!g_pSkinBitmaps) {
            g_pSkinBitmaps = new CSkinBitmaps;
            g_pSkinBitmaps->Load();
        }
    }
};

// A page in a morph, as a port panel holds it.
template <class Page>
struct Hosted {
    // The other widgets are created under top and nothing here deletes the pointers: Qt destroys
    // the children when top goes.
    QWidget top;
    CFolderTabMorph* morph;
    QWidget* keyboard;
    Page* page;
    // The page keeps working with the engine and host it is given, so a test declares those before
    // its Hosted. Locals are destroyed in reverse order, and the window then goes first.
    Hosted(RecordingEngine& engine, CMidiMixHost* host, int w, int h)
    {
        morph = new CFolderTabMorph(g_pSkinBitmaps->GetMemDC(6), &top);
        morph->Create(&top, QRect(0, 0, w, h), 0);
        keyboard = new QWidget(&top);
        page = new Page(0, keyboard, &engine, host, morph);
        morph->AddPage(page, true);
        morph->SelectPage(0, false);
        top.resize(w, h);
        morph->setGeometry(0, 0, w, h);
        top.show();
        // Delivers the pending show and resize events, so that a test reads the final geometry.
        QCoreApplication::processEvents();
    }
    // Steps the bar as its arrow button would. QScrollBar stops at its maximum, so surplus steps
    // do no harm.
    void ScrollRight(int times)
    {
        QScrollBar* bar = morph->GetScrollBar(0);
        for (int i = 0; i < times; ++i)
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
};

}  // namespace

TEST_F(SkinFixture, MixerScrollsByStripsUpToItsRightEdge)
{
    RecordingEngine engine;
    Hosted<CMidiMixerTab> h(engine, nullptr, 600, 420);
    CMidiMixerTab& page = *h.page;
    ASSERT_TRUE(page.isVisible());
    QScrollBar* bar = h.morph->GetScrollBar(0);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->pageStep(), page.width());
    h.ScrollRight(12);
    const int offset = page.Logic().ScrollOffset();
    // The strips take 912 pixels, 16 of 57 each, so the largest offset is whatever part of them
    // the page cannot show.
    EXPECT_EQ(offset, 912 - page.width());
    EXPECT_EQ(bar->value(), offset);
    // The separator line of the last strip lands at the window's right edge minus one.
    const QImage shot = Grab(page);
    // The last strip's final column is 15 * 57 + 56 = 911. Less the offset 912 - width, this gives
    // x = width - 1; the next check looks one pixel further left.
    EXPECT_EQ(PixelOf(shot, 15 * 57 + 56 - offset, 290), QColor(189, 189, 189));
    EXPECT_EQ(PixelOf(shot, 15 * 57 + 55 - offset, 290), QColor(128, 128, 128));
    // The Keyboard sits below the strips, 63 pixels high.
    EXPECT_EQ(h.keyboard->parentWidget(), &page);
    EXPECT_TRUE(h.keyboard->isVisible());
    EXPECT_EQ(h.keyboard->geometry(), QRect(0, page.height() - 63, page.width(), 63));
}

TEST_F(SkinFixture, MixerPopupAssignsAndKeysSweep)
{
    RecordingEngine engine;
    // The spy is not passed to anyone here. It has to be alive while the assignment is made for
    // its modified flag to show the change.
    DocumentSpy document;
    Hosted<CMidiMixerTab> h(engine, nullptr, 960, 420);
    CMidiMixerTab& page = *h.page;
    const Rect label = page.Logic().Control(2, kFader).label;
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(label.left + 5, label.top + 5));
    CListPopupWnd* popup = page.ControllerPopupWnd();
    ASSERT_TRUE(popup->isVisible());
    // The rows run from 0 to 122. Row 10 comes out as controller 10 in the messages checked below.
    EXPECT_EQ(popup->List()->count(), 123);
    EXPECT_EQ(popup->List()->currentRow(), 7);
    // Moving the current row is already the choice: the popup closes and the fader takes the row
    // without a click.
    popup->List()->setCurrentRow(10);  // Pan
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(page.Logic().Control(2, kFader).row, 10);
    EXPECT_TRUE(document.modified);

    page.setFocus();
    // With Pan assigned, Shift+Home runs the fader to the centre value 64. The 64 messages from 1
    // to 64 match one message for each value on the way, not a single jump.
    QTest::keyClick(&page, Qt::Key_Home, Qt::ShiftModifier);
    // Take also empties the engine's record, which is why the later comparison after the M key can
    // expect a single message.
    const auto sent = engine.Take();
    ASSERT_EQ(sent.size(), 64u);
    // 0xB2 is a control change (0xB0) on channel index 2, the strip whose label was clicked.
    EXPECT_EQ(sent.front(), (ShortMidi{0xB2, 10, 1}));
    EXPECT_EQ(sent.back(), (ShortMidi{0xB2, 10, 64}));
    // The fader's value box shows it; its label the short name.
    QCoreApplication::processEvents();
    QTest::keyClick(&page, Qt::Key_M);
    EXPECT_EQ(engine.channelControl[2] & 1, 1u);
    // Muting sends controller 123, All Notes Off, so that notes already sounding on the channel
    // end as well.
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB2, 123, 0}}));
}

// A strip's routing popup whose current pair is not among its entries (no engine to name the
// mixer's inputs: one entry) changes nothing as it opens; the routing changes once an entry
// is chosen.
TEST_F(SkinFixture, TheRoutingPopupChangesNothingUntilAnEntryIsChosen)
{
    RecordingEngine engine;
    // Set before the page is built, so the page starts with a pair that the popup will not be able
    // to list. Pair 7 begins at input 2 * 7 + 1 = 15.
    engine.routing[3] = 7;   // inputs 15, 16
    engine.mixerInputs = 0;  // the server has gone
    Hosted<CMidiMixerTab> h(engine, nullptr, 960, 420);
    CMidiMixerTab& page = *h.page;
    ASSERT_EQ(page.Logic().Routing(3), 7);
    const Rect outputs = page.Logic().Strip(3).outputs;
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(outputs.left + 5, outputs.top + 5));
    CListPopupWnd* popup = page.RoutingPopupWnd();
    // Several rounds of events give a deferred selection or close the chance to happen before the
    // popup is checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(popup->isVisible()) << "the popup closed by itself";
    EXPECT_EQ(popup->List()->count(), 1);
    EXPECT_EQ(page.Logic().Routing(3), 7);
    EXPECT_TRUE(engine.routingWrites.empty()) << "a routing was written with no entry chosen";
    // QListWidget reports a row change only when the row differs, so a popup that had opened with
    // row 0 current would have nothing to report here.
    popup->List()->setCurrentRow(0);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(page.Logic().Routing(3), 0);
    ASSERT_EQ(engine.routingWrites.size(), 1u);
    // A write is recorded with an entry per strip, so index 3 picks the strip whose popup was
    // used.
    EXPECT_EQ(engine.routingWrites[0][3], 0);
}

TEST_F(SkinFixture, MixerMuteButtonAndMeterPaint)
{
    RecordingEngine engine;
    Hosted<CMidiMixerTab> h(engine, nullptr, 960, 420);
    CMidiMixerTab& page = *h.page;
    const Rect b = page.Logic().Strip(0).buttons;
    // Taken before the click, as the reference for both halves of the button pair.
    const QImage before = Grab(page);
    // The pair is two halves of 28 pixels, and five pixels from the left edge falls in the mute
    // half.
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(b.left + 5, b.top + 5));
    EXPECT_TRUE(page.Logic().Strip(0).muted);
    const QImage after = Grab(page);
    // The mute half shows its "on" row now; the solo half is unchanged.
    EXPECT_NE(after.copy(b.left, b.top, 28, b.Height()), before.copy(b.left, b.top, 28, b.Height()));
    EXPECT_EQ(after.copy(b.left + 28, b.top, 28, b.Height()), before.copy(b.left + 28, b.top, 28, b.Height()));

    const Rect meter = page.Logic().Strip(1).meter;
    const QImage dark = Grab(page).copy(meter.left, meter.top, meter.Width(), meter.Height());
    engine.noteOn[1] = 127;
    // Notification 6 brings the engine's note value to the meter. Strip 1 was not touched by the
    // mute click on strip 0, so a changed picture comes from the meter.
    page.OnPanelNotify(6, 0);
    QCoreApplication::processEvents();
    const QImage lit = Grab(page).copy(meter.left, meter.top, meter.Width(), meter.Height());
    EXPECT_NE(lit, dark);
    EXPECT_EQ(page.Logic().Strip(1).meterLevel, 127);
}

TEST_F(SkinFixture, SurfaceLabelTypingBeepsAtTheThirteenthCharacter)
{
    RecordingEngine engine;
    BeepHost host;
    DocumentSpy document;
    engine.instruments[0] = {MakeGuid(7), "Pad", {1, 64}};
    Hosted<CControlSurfaceTab> h(engine, &host, 960, 400);
    CControlSurfaceTab& page = *h.page;
    // After notification 1 the fader at index 1 is automatic because of the instrument set above.
    // This must not send anything to the engine.
    page.OnPanelNotify(1, -1);
    EXPECT_TRUE(page.Logic().IsAutomatic(1));
    EXPECT_TRUE(engine.sent.empty());
    page.setFocus();
    // Thirteen letters go to the label of fader 0, the current one. The first twelve stay, and the
    // "m" is refused with the one beep.
    QTest::keyClicks(&page, "abcdefghijklm");
    EXPECT_EQ(page.Logic().Label(0), "abcdefghijkl");
    EXPECT_EQ(host.beeps, 1);
    QTest::keyClick(&page, Qt::Key_Backspace);
    EXPECT_EQ(page.Logic().Label(0), "abcdefghijk");
    // The automatic fader 2 is drawn on the lit track (bitmap 1), fader 3 on the plain one.
    const QImage shot = Grab(page);
    const Rect t1 = page.Logic().Fader(1).track;
    const Rect t2 = page.Logic().Fader(2).track;
    EXPECT_NE(shot.copy(t1.left, t1.top, t1.Width(), 20), shot.copy(t2.left, t2.top, t2.Width(), 20));
    // Shift+End on a Pan fader sweeps to 64.
    page.Logic().Bind(3, 10);
    // A known start of 0 makes the sweep to 64 exactly 64 messages long.
    page.Logic().SetValue(0, 3, 0, true);
    // Drops whatever the setup sent, so that the count below is of the sweep alone.
    engine.Take();
    // Each Tab moves on by one fader, so three lead from fader 0 to fader 3.
    QTest::keyClick(&page, Qt::Key_Tab);
    QTest::keyClick(&page, Qt::Key_Tab);
    QTest::keyClick(&page, Qt::Key_Tab);
    ASSERT_EQ(page.Logic().CurrentFader(), 3);
    QTest::keyClick(&page, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(engine.Take().size(), 64u);
    EXPECT_EQ(page.Logic().Fader(3).value[0], 64);
}

TEST_F(SkinFixture, ProgramPagesWithoutAnEngineHostMoveOnScreenOnly)
{
    // The rest of the test depends on this, so a failure ends it at once.
    ASSERT_EQ(ProgramEngine(), nullptr);  // no engine host in this process
    CMidiMixerTab mixer(3, nullptr);
    CControlSurfaceTab surface(3, nullptr);
    // Constructing a page is enough for it to be found by its port number.
    EXPECT_EQ(MidiMixerOfPort(3), &mixer.Logic());
    EXPECT_EQ(ControlSurfaceOfPort(3), &surface.Logic());
    EXPECT_EQ(mixer.windowTitle(), QString("MIDI Mixer"));
    EXPECT_EQ(surface.windowTitle(), QString("MIDI Control Surface"));
    mixer.Logic().SetFader(0, 50, true);
    EXPECT_EQ(mixer.Logic().Control(0, kFader).value, 50);
    // The value moves although the control has no engine cell behind it; -1 stands for none.
    EXPECT_EQ(mixer.Logic().Control(0, kFader).cell, -1);
    surface.Logic().SetValue(0, 0, 99, true);
    EXPECT_EQ(surface.Logic().Fader(0).value[0], 99);
    surface.OnPanelNotify(1, -1);
    EXPECT_EQ(surface.Logic().Labels(), nullptr);
    mixer.resize(700, 420);
    mixer.show();
    QCoreApplication::processEvents();
    // Painting has to work without an engine too.
    EXPECT_FALSE(Grab(mixer).isNull());
}

TEST_F(SkinFixture, ABorrowedKeyboardGoesBackWhenThePageGoes)
{
    RecordingEngine engine;
    QWidget panel;
    auto* keyboard = new QWidget(&panel);
    panel.resize(900, 400);
    panel.show();
    {
        // The page is a local inside the panel, so it is destroyed at the end of the block while
        // the panel lives on.
        CMidiMixerTab page(0, keyboard, &engine, nullptr, &panel);
        page.resize(900, 400);
        page.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(keyboard->parentWidget(), &page);
        // An open popup goes with the page too.
        page.Logic().OpenPopup(kFader, 0);
        page.ControllerPopupWnd()->ShowAt(QPoint(0, 0));
    }
    // Had the page kept the keyboard as its child, Qt would have deleted it with the page and this
    // pointer would dangle.
    EXPECT_EQ(keyboard->parentWidget(), &panel);
    EXPECT_FALSE(keyboard->isVisible());
}

TEST_F(SkinFixture, ThePortPanelHoldsTheRegisteredPages)
{
    RegisterMidiMixPages();
    {
        // The inner block destroys the panel and its pages before the lookup by port is checked
        // for null.
        ports::CPortPanel panel(0);
        ASSERT_TRUE(panel.Create(nullptr, QRect(0, 0, 900, 520)));
        panel.show();
        QCoreApplication::processEvents();
        auto* mixer = dynamic_cast<CMidiMixerTab*>(panel.Page(ports::kPageMidiMixer));
        auto* surface = dynamic_cast<CControlSurfaceTab*>(panel.Page(ports::kPageControlSurface));
        ASSERT_NE(mixer, nullptr);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(MidiMixerOfPort(0), &mixer->Logic());
        EXPECT_EQ(ControlSurfaceOfPort(0), &surface->Logic());
        // Their titles are their tabs (the pages other areas provide may be absent here).
        std::vector<QString> tabs;
        for (int i = 0; i < panel.Morph()->GetTabCtrl()->GetTabCount(); ++i)
            tabs.push_back(panel.Morph()->GetTabCtrl()->GetTab(i)->text);
        ASSERT_GE(tabs.size(), 2u);
        EXPECT_EQ(tabs.front(), "MIDI Mixer");
        EXPECT_NE(std::find(tabs.begin(), tabs.end(), QString("MIDI Control Surface")), tabs.end());
        // The mixer is the page shown first: it borrows the Keyboard.
        EXPECT_TRUE(mixer->isVisible());
        EXPECT_EQ(panel.Keyboard()->parentWidget(), mixer);
        // The panel's notifications reach the pages.
        mixer->Logic().Assign(kFader, 3, 11);
        // The notification puts the default row 7 back in place of 11, which shows that it arrived
        // at the mixer. The surface is checked in the same way: fader 2 returns from 7 to 2.
        panel.BroadcastUpdate(1, -1);
        EXPECT_EQ(mixer->Logic().Control(3, kFader).row, 7);
        surface->Logic().Bind(2, 7);
        panel.BroadcastUpdate(1, -1);
        EXPECT_EQ(surface->Logic().Fader(2).bound[0], 2);
        // Showing the surface hands it the Keyboard.
        panel.Morph()->SelectPage(static_cast<int>(std::find(tabs.begin(), tabs.end(), QString("MIDI Control Surface")) - tabs.begin()), false);
        // Lets the hide and show events of the page change run, since the Keyboard moves with
        // them.
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.Keyboard()->parentWidget(), surface);
    }
    EXPECT_EQ(MidiMixerOfPort(0), nullptr);
    // The registrations outlive the panel, so empty entries replace them for the tests that follow
    // in this process.
    ports::RegisterPortPage(ports::kPageMidiMixer, {});
    ports::RegisterPortPage(ports::kPageControlSurface, {});
}
