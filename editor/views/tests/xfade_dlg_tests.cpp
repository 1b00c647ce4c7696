// The multi-crossfade editor offscreen in the editor's frame: the command with the active
// document's instrument, a corner dragged with the mouse, an instrument link dropped from this
// process (and links it refuses), the panes emptied when the document closes, and the window's
// place kept in XfadeToolPos.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "editor/document/clipboard_formats.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/document/zr_doc.h"
#include "editor/models/tests/xfade_fixture.h"
#include "editor/views/inst_data_source.h"
#include "editor/views/main_frame.h"
#include "editor/views/xfade_dlg.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;

void Mouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Drags corner `corner` of a pane to x.
void DragCorner(CCrossfadeGraph* pane, int corner, int x)
{
    const QPoint from = pane->CornerPoint(corner);
    Mouse(pane, QEvent::MouseButtonPress, from + QPoint(1, 1), Qt::LeftButton);
    Mouse(pane, QEvent::MouseMove, QPoint(x, from.y()), Qt::LeftButton);
    Mouse(pane, QEvent::MouseButtonRelease, QPoint(x, from.y()), Qt::NoButton);
}

class Crossfade : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSplashWnd::EnableSplashScreen(false);
        path = orbi::PathJoin(orbi::HomeDirectory(), "xfade.orb");
        ASSERT_TRUE(orbi::testing::WriteOrbFile(xfadetest::XfadePlan(), path));
    }
    doctest::PromptScript prompts;
    EditorSettings settings;
    std::string path;
};

TEST_F(Crossfade, TheCommandOpensItWithTheActiveInstrumentAndACornerDrags)
{
    orbi::reg::WriteBinary(HKEY_CURRENT_USER, kGeneralKey, "XfadeToolPos", "short", 5);  // not 16 bytes: the default
    CMainFrame frame(settings, false);
    CZrDoc* doc = frame.OpenDocument(path, 0);
    ASSERT_NE(doc, nullptr);
    frame.show();
    ASSERT_TRUE(frame.ExecuteCommand(kCmdCrossfadeEditor)) << "the command is enabled";
    CCrossfadeDlg* dlg = frame.CrossfadeEditor();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Multi-crossfade editor"));
    EXPECT_EQ(dlg->size(), QSize(500, 275));
    EXPECT_EQ(dlg->Model().Mode(), kXfadeModeFourLayers) << "the 4-layer instrument came into pane 0";
    EXPECT_EQ(dlg->Pane(0)->Title(), QStringLiteral("Four"));
    EXPECT_EQ(dlg->Pane(0)->Subtitle(), QStringLiteral("Layer 4"));
    auto* mode = qobject_cast<QComboBox*>(FindControl(dlg, kIdXfadeMode));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentIndex(), kXfadeModeFourLayers);
    auto* atten = qobject_cast<QComboBox*>(FindControl(dlg, kIdXfadeAtten));
    EXPECT_EQ(atten->itemText(0), QStringLiteral("None"));
    EXPECT_EQ(atten->count(), 26);

    // Pane 1's fade-in end dragged past its fade-out start raises it; past the end it stops at 127.
    CCrossfadeGraph* pane = dlg->Pane(1);
    for (int k = 0; k < 4; ++k)
        dlg->Pane(k)->SetValues(kXfadeInitial);
    for (int k = 0; k < 4; ++k)
        dlg->Model().CornerMoved(k, kXfadeInitial);
    pane->SetValues(kXfadeInitial);
    const QRect g = pane->GraphArea();
    DragCorner(pane, 1, g.left() + 110 * (g.width() - 1) / 127);
    EXPECT_EQ(pane->GetValue(1), 110);
    EXPECT_EQ(pane->GetValue(2), 110);
    EXPECT_EQ(dlg->Model().At(1).values, (XfadeValues{0, 110, 110, 127})) << "the dialog took the move";
    DragCorner(pane, 3, g.right() + 50);
    EXPECT_EQ(pane->GetValue(3), 127);
    DragCorner(pane, 0, g.left() - 50);
    EXPECT_EQ(pane->GetValue(0), 0);

    // A locked pane 0 follows pane 1's fade-out start.
    auto* lock = qobject_cast<QCheckBox*>(FindControl(dlg->Pane(0), kIdXfadeLock));
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(FindControl(dlg->Pane(3), kIdXfadeLock), nullptr) << "no Lock box on pane 3";
    lock->click();
    DragCorner(pane, 2, g.left() + 120 * (g.width() - 1) / 127);
    EXPECT_EQ(dlg->Pane(0)->GetValue(0), 120);

    // The pane under a point; the painting is of an active pane.
    EXPECT_EQ(dlg->PaneFromPoint(dlg->Pane(2)->geometry().center()), 2);
    EXPECT_EQ(dlg->PaneFromPoint(QPoint(1, 1)), -1);
    const QImage shot = pane->grab().toImage();
    const int middle = (pane->CornerPoint(0).x() + pane->CornerPoint(3).x()) / 2;
    EXPECT_EQ(QColor(shot.pixel(middle, g.bottom() - 2)), QColor(0, 128, 128)) << "the trapezoid's fill";
    EXPECT_EQ(QColor(shot.pixel(g.right() - 1, g.top() + 1)), QColor(Qt::white));

    // Closing the document empties the panes.
    frame.ChildOf(doc)->close();
    EXPECT_EQ(dlg->Model().At(0).instrument, nullptr);
    EXPECT_EQ(dlg->Pane(0)->Title(), QStringLiteral("Drop instrument"));
    dlg->move(140, 160);
}

// The mouse goes to the dialog's window, as a real one's does. A corner dragged out of its
// pane leaves the pointer in the pane's rows of that corner (the top ones for level 128,
// the bottom ones for 0); the window moved off the work area is pushed back into it.
TEST_F(Crossfade, ACornerDragHoldsThePointerInItsPaneAndTheWindowStaysInTheWorkArea)
{
    CMainFrame frame(settings, false);
    ASSERT_NE(frame.OpenDocument(path, 0), nullptr);
    frame.show();
    ASSERT_TRUE(frame.ExecuteCommand(kCmdCrossfadeEditor));
    CCrossfadeDlg* dlg = frame.CrossfadeEditor();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    QWindow* window = dlg->windowHandle();
    ASSERT_NE(window, nullptr);
    CCrossfadeGraph* pane = dlg->Pane(1);
    ASSERT_TRUE(pane->IsActive());
    struct Case {
        int corner;
        QPoint away;  // from the corner, out of the pane
        bool top;     // held in the top rows
    };
    for (const Case& c : {Case{1, QPoint(5, 3 * pane->height()), true}, Case{2, QPoint(-5, 3 * pane->height()), true},
                          Case{0, QPoint(5, -3 * pane->height()), false}, Case{3, QPoint(-5, -2 * pane->height()), false}}) {
        SCOPED_TRACE("corner " + std::to_string(c.corner));
        const QPoint corner = pane->mapTo(dlg, pane->CornerPoint(c.corner));
        QTest::mousePress(window, Qt::LeftButton, {}, corner);
        QTest::mouseMove(window, corner + c.away);
        const QPoint held = pane->mapFromGlobal(QCursor::pos());
        EXPECT_TRUE(pane->rect().contains(held)) << held.x() << "," << held.y();
        EXPECT_TRUE(c.top ? held.y() < 8 : held.y() >= pane->height() - 8) << held.y();
        QTest::mouseRelease(window, Qt::LeftButton, {}, pane->mapTo(dlg, held));
    }

    const QRect work = dlg->screen()->availableGeometry();
    for (const QPoint& to : {QPoint(work.left() - 3 * dlg->frameGeometry().width(), work.top() - 400),
                             QPoint(work.right() + 400, work.bottom() + 400)}) {
        dlg->move(to);
        QApplication::processEvents();
        const QRect frameRect = dlg->frameGeometry(), client = dlg->geometry();
        EXPECT_GE(frameRect.right(), work.left() + 40);
        EXPECT_LE(client.left(), work.right() - 20);
        EXPECT_GE(client.top(), work.top() + 20);
        EXPECT_LE(client.top(), work.bottom());
    }
}

TEST_F(Crossfade, InstrumentLinksDropIntoPanes)
{
    CMainFrame frame(settings, false);
    CZrDoc* doc = frame.OpenDocument(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(frame.ExecuteCommand(kCmdCrossfadeEditor));
    CCrossfadeDlg* dlg = frame.CrossfadeEditor();
    dlg->Clear();
    const auto link = [&](int instrument) {
        auto* data = new CInstDataSource;
        EXPECT_TRUE(data->CacheInstrumentLink(doc, doc->File().GetInstrument(instrument)));
        return std::unique_ptr<CInstDataSource>(data);
    };
    const QPoint pane0 = dlg->Pane(0)->geometry().center(), pane2 = dlg->Pane(2)->geometry().center();
    // "Plain" on pane 0 of an empty editor stays in mode 2; "Two" on pane 2, "Mixed" on pane 1.
    EXPECT_TRUE(dlg->DropLink(link(2).get(), pane0));
    EXPECT_EQ(dlg->Model().Mode(), kXfadeModeMulti);
    EXPECT_TRUE(dlg->DropLink(link(1).get(), pane2));
    EXPECT_EQ(dlg->Model().At(2).instrument, doc->File().GetInstrument(1));
    EXPECT_EQ(dlg->Pane(2)->Subtitle(), QStringLiteral("All layers"));
    prompts.Expect("Two is already active in another pane of this window.");
    EXPECT_TRUE(dlg->DropLink(link(1).get(), pane0));
    // Outside the panes, another format, or a link of another process: refused.
    EXPECT_FALSE(dlg->DropLink(link(4).get(), QPoint(1, 1)));
    QMimeData files;
    files.setData(QStringLiteral("text/uri-list"), "file:///x.orb");
    EXPECT_FALSE(dlg->DropLink(&files, pane0));
    auto foreign = link(4);
    foreign->setData(QString::fromLatin1(clip::kInstanceMime), QByteArray(16, '\x5A'));
    EXPECT_FALSE(dlg->DropLink(foreign.get(), dlg->Pane(1)->geometry().center()));
    EXPECT_EQ(dlg->Model().At(1).instrument, nullptr);

    // Apply writes the instruments and marks the document.
    auto* apply = qobject_cast<QPushButton*>(FindControl(dlg, kIdXfadeApply));
    ASSERT_TRUE(apply->isEnabled());
    dlg->Model().CornerMoved(2, {3, 4, 5, 6});
    apply->click();
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->File().GetInstrument(1)->GetRegion(0)->GetSubregion(1)->GetParam(ARTPARAM_XFADE_OUT_FINISH), 6);
    // Clear empties the panes, the instruments stay.
    qobject_cast<QPushButton*>(FindControl(dlg, kIdXfadeClear))->click();
    EXPECT_EQ(dlg->Model().At(2).instrument, nullptr);
    EXPECT_EQ(doc->File().GetInstrument(1)->GetRegion(0)->GetSubregion(1)->GetParam(ARTPARAM_XFADE_OUT_FINISH), 6);
}

TEST_F(Crossfade, ThePlaceIsKeptInXfadeToolPos)
{
    const std::int32_t rect[4] = {120, 130, 720, 430};
    ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_CURRENT_USER, kGeneralKey, "XfadeToolPos", rect, sizeof rect));
    EXPECT_EQ(ReadXfadeToolPos(), QRect(120, 130, 600, 300));
    {
        CMainFrame frame(settings, false);
        ASSERT_TRUE(frame.ExecuteCommand(kCmdCrossfadeEditor));
        EXPECT_EQ(frame.CrossfadeEditor()->size(), QSize(600, 300));
        frame.CrossfadeEditor()->setGeometry(50, 60, 520, 290);
    }
    std::vector<BYTE> bytes;
    ASSERT_TRUE(orbi::reg::ReadBinary(HKEY_CURRENT_USER, kGeneralKey, "XfadeToolPos", bytes));
    ASSERT_EQ(bytes.size(), 16u);
    std::int32_t v[4];
    std::memcpy(v, bytes.data(), 16);
    EXPECT_EQ(v[2] - v[0], 520);
    EXPECT_EQ(v[3] - v[1], 290);
}

}  // namespace
