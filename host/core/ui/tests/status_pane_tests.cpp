// The status pane as a window: number boxes, lights copied from the skin's sheet, clicks.
#include <gtest/gtest.h>

#include <QTest>

#include "host/core/ui/rules/tests/fake_status_engine.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/status_pane.h"
#include "host/core/ui/tests/gui_test.h"

namespace {

using namespace orbi::host;
using orbi::host::testing::FakeStatusEngine;

// The skin is loaded once for the whole suite and published through g_pSkinBitmaps, from which the
// tests take the expected pictures. Most checks compare pixels of a pane's back buffer with pixels
// of those sheets, so a pane need not be on screen to be tested.
class StatusPaneWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_skin = new CSkinBitmaps;
        s_skin->Load();
        g_pSkinBitmaps = s_skin;
    }
    static void TearDownTestSuite()
    {
        // The global is cleared before the delete, so it does not point at a freed skin.
        g_pSkinBitmaps = nullptr;
        delete s_skin;
        s_skin = nullptr;
    }
    static CSkinBitmaps* s_skin;

    // The pixels of a rectangle of the pane's back buffer.
    static QImage Part(CStatusPane& pane, const QRect& r)
    {
        // QImage equality depends on the pixel format too, so both sides of a comparison are
        // brought to RGB32.
        return pane.BackBuffer().toImage().copy(r).convertToFormat(QImage::Format_RGB32);
    }
};

CSkinBitmaps* StatusPaneWindow::s_skin = nullptr;

TEST_F(StatusPaneWindow, ZeroIsAnEmptyBoxAndFiveSitsRight)
{
    FakeStatusEngine engine;
    CStatusPane pane(&engine, nullptr);
    EXPECT_EQ(g_pStatusPane, &pane);
    pane.resize(97, 108);
    const QRect inner(68, 22, 25, 11);  // reading 2's box less one pixel
    const QImage empty = Part(pane, inner);
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            ASSERT_EQ(QColor(empty.pixel(x, y)), QColor(99, 99, 99)) << x << "," << y;

    engine.counter2 = 5;
    pane.OnPanelNotify(kStatusNotifyMeterTick, 0);
    // The tick has already redrawn the back buffer when the call returns: no part is left marked,
    // and the image can be read at once.
    EXPECT_EQ(pane.State().RedrawMask(), 0u);
    const QImage five = Part(pane, inner);
    // These start values mean that nothing was found. If no pixel differs from the box colour,
    // `right` stays -1 and the assertion stops the test; `left` alone would be 25 and pass the
    // later check against 12.
    int left = five.width(), right = -1;
    for (int y = 0; y < five.height(); ++y)
        for (int x = 0; x < five.width(); ++x)
            if (QColor(five.pixel(x, y)) != QColor(99, 99, 99)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "the digit is drawn";
    // "%3d": two spaces before the digit put it right of the box's middle.
    EXPECT_GT(left, inner.width() / 2);
}

TEST_F(StatusPaneWindow, LightsComeFromTheSheet)
{
    FakeStatusEngine engine;  // ports 1 and 3 open
    // Indexes 0 and 2 are the open ports 1 and 3. They get the same value and must show the linked
    // row, while indexes 1 and 3 must show the closed one.
    engine.linkage[2] = 4 | 1;
    engine.linkage[0] = 1 | 4;
    CStatusPane pane(&engine, nullptr);
    pane.resize(97, 108);
    const QImage sheet = g_pSkinBitmaps->GetMemDC(23)->toImage().convertToFormat(QImage::Format_RGB32);
    const int expected[4] = {kLightRowLinked, kLightRowClosed, kLightRowLinked, kLightRowClosed};
    for (int i = 0; i < 4; ++i) {
        const auto at = StatusPortLightAt(i);
        // Each light has its own 13-pixel column in the sheet and its state picks the row: light 2
        // is copied from x 26.
        EXPECT_EQ(Part(pane, QRect(at.x, at.y, 13, 14)), sheet.copy(13 * i, expected[i], 13, 14)) << i;
    }
    // The MIDI-input light, steady: its first row.
    const QImage midi = g_pSkinBitmaps->GetMemDC(35)->toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Part(pane, QRect(16, 70, 65, 12)), midi.copy(0, 0, 65, 12));
    engine.midiInLoop = false;
    // The engine's flag was changed behind the pane's back; the tick makes the pane read it again,
    // and the picture moves to the second row, 12 pixels down.
    pane.OnPanelNotify(kStatusNotifyMeterTick, 0);
    EXPECT_EQ(Part(pane, QRect(16, 70, 65, 12)), midi.copy(0, 12, 65, 12));
}

TEST_F(StatusPaneWindow, ClickingTheThirdLightLinksAndRedraws)
{
    FakeStatusEngine engine;
    CStatusPane pane(&engine, nullptr);
    pane.resize(97, 108);
    pane.show();
    const QImage sheet = g_pSkinBitmaps->GetMemDC(23)->toImage().convertToFormat(QImage::Format_RGB32);
    QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(12, 92));
    EXPECT_EQ(engine.linkageWrites, 0);
    // X is 10 + 38 + 4 = 52, on the third light. The click must store 5 for index 2, the value 4 |
    // 1 that the sheet test uses for a linked port.
    QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(10 + 2 * 19 + 4, 92));
    EXPECT_EQ(engine.linkage[2], 5);
    const auto at = StatusPortLightAt(2);
    // No tick is sent in between, so the click itself must have redrawn the light.
    EXPECT_EQ(Part(pane, QRect(at.x, at.y, 13, 14)), sheet.copy(26, kLightRowLinked, 13, 14));
    // This point lies in the MIDI-input light, which spans x 16 to 80 and y 70 to 81.
    QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(20, 75));
    EXPECT_TRUE(engine.midiInLoop);
}

TEST_F(StatusPaneWindow, WithoutEngineOnlyBackgroundAndEmptyBoxes)
{
    // The cast gives the null the type of an engine pointer, which selects the constructor under
    // test.
    CStatusPane pane(static_cast<CStatusEngine*>(nullptr), nullptr);
    pane.resize(97, 108);
    const QImage before = pane.BackBuffer().toImage();
    pane.OnPanelNotify(kStatusNotifyMeterTick, 0);
    EXPECT_EQ(pane.BackBuffer().toImage(), before);
    // The sampled point is inside reading 2's box, which shows the empty colour even with no
    // engine.
    EXPECT_EQ(QColor(before.pixel(80, 27)), QColor(99, 99, 99));
    const QImage picture = g_pSkinBitmaps->GetMemDC(24)->toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Part(pane, QRect(0, 0, 60, 60)), picture.copy(0, 0, 60, 60));
}

TEST_F(StatusPaneWindow, PointerNamesTheLivePane)
{
    {
        // The inner block ends the pane's life before the last check, which expects the destructor
        // to have cleared the global pointer.
        CStatusPane pane;  // no engine host in this process
        EXPECT_EQ(g_pStatusPane, &pane);
        pane.resize(97, 108);
        pane.OnPanelNotify(kStatusNotifyMeterTick, 0);
        EXPECT_EQ(pane.State().Load(), 0);
    }
    EXPECT_EQ(g_pStatusPane, nullptr);
}

}  // namespace

namespace {

// The settings panel as the program's panel list holds it.
class RecordingPanel : public orbi::host::CPanelNotify {
public:
    // Messages are kept in order of arrival, so a test can compare the whole sequence and notice
    // an extra one.
    std::vector<std::pair<int, int>> got;
    void BroadcastUpdate(int code, int argument) override { got.emplace_back(code, argument); }
    bool IsPanelVisible() const override { return true; }
};

TEST_F(StatusPaneWindow, TheStatusPaneIsInThePanelListAndTellsTheSettingsPanel)
{
    using namespace orbi::host;
    RecordingPanel settings;
    // The list is given a plain pointer, so the panel is taken out again at the end of the test,
    // before `settings` goes out of scope.
    RegisterPanel(HostPanel::Settings, &settings);
    {
        FakeStatusEngine engine;
        CStatusPane pane(&engine, nullptr);
        pane.resize(97, 108);
        EXPECT_EQ(GetPanel(HostPanel::StatusPane), &pane);
        engine.counter3 = 9;
        EXPECT_EQ(BroadcastToPanels(kPanelsStatus, kPanelNotifyMeterTick, -1), 1);
        EXPECT_EQ(pane.State().Reading3(), 9);
        pane.State().TogglePortLink(3);
        // Exactly one message must have arrived by now; a second one, or none, fails the
        // comparison.
        EXPECT_EQ(settings.got, (std::vector<std::pair<int, int>>{{14, -1}}));
    }
    // The pane was never unregistered by hand: its destructor has to take it out of the list.
    EXPECT_EQ(GetPanel(HostPanel::StatusPane), nullptr);
    UnregisterPanel(HostPanel::Settings, &settings);
}

}  // namespace
