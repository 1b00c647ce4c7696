// The keyboard graph window on the offscreen platform, hosted by its stand-in region view:
// drags with QTest reach the instrument and the document's marks, the note monitor paints
// the playing keys (pixel probes of grab()), the region properties dialog refuses a key group
// outside its field, the zoom and MIDI-select buttons and the popups work, and the settings
// are read at construction and written at destruction.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "editor/document/editor_strings.h"
#include "editor/models/tests/kbgraph_test_doc.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_shell.h"
#include "editor/views/kbgraph_host.h"
#include "editor/views/kbgraph_region_dlg.h"
#include "editor/views/kbgraph_view.h"
#include "host/core/ui/kit.h"
#include "instfile/vox.h"
#include "platform/registry/registry.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbiedit;
namespace ui = orbi::host::ui;

// With no scroll, key n covers x from n * 10 to n * 10 + 9, so n * kKw + 5 probes the middle of a
// key.
constexpr int kKw = 10;
constexpr int kY = 200;

// A shown graph over three regions, 10-19, 30-39 and 50-59, with B in the middle as the current
// one. The ten free keys on either side of B leave room for a short move and make a longer one
// collide.
struct Rig {
    Rig(int keyWidth = kKw)
    {
        // The graph reads its settings at construction, so these must be written before the host
        // is made; they also wipe out what an earlier test saved.
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "KeyWidth", static_cast<DWORD>(keyWidth));
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "KeyScroll", 0);
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "MidiSelect", 0);
        a = Add(10, 19);
        b = Add(30, 39);
        c = Add(50, 59);
        doc->SetCurrent(inst, b);
        host = std::make_unique<CKbGraphHost>(table);
        host->resize(128 * keyWidth + kKbRightPanel + 2, 302);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        graph = host->Graph();
        host->SetDocument(doc.get());
        // Done last, so that building the rig does not count as a change and IsModified reports
        // only what the test does.
        doc->SetModified(0, 0, 0);
    }
    CVoxRegion* Add(int low, int high)
    {
        CVoxRegion* r = test.Add(low, high);
        // A known unity note lets a test see whether a drag retuned the cell.
        r->GetSubregion(0)->SetUnityNoteRaw(60);
        return r;
    }
    // Every call renders the whole graph again, so the result reflects the state at that moment.
    QRgb Pixel(int x, int y) const { return graph->grab().toImage().pixel(x, y) | 0xFF000000u; }

    // Member order matters. The references below bind to this object's fields, so it comes first,
    // and the host comes after the table and the document so that it is destroyed while both still
    // exist.
    kbtest::TestDocument test;
    std::unique_ptr<CZrDoc>& doc = test.doc;
    CVoxInstrument*& inst = test.inst;
    CVoxRegion *a = nullptr, *b = nullptr, *c = nullptr;
    ParamDisplayTable table;
    std::unique_ptr<CKbGraphHost> host;
    CKeyboardGraph* graph = nullptr;
};

void Drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

TEST(KeyboardGraphWindow, ADragMovesARegionThreeKeysRightAndMarksTheDocument)
{
    // Each pass builds a new rig, so the second drag also starts from 30-39.
    for (const bool retune : {false, true}) {
        Rig rig;
        rig.graph->SetPreferences({.retuneOnDrag = retune});
        // The pixel positions below are worked out from this key width and a scroll of 0, so the
        // test stops here if either differs.
        ASSERT_EQ(rig.graph->Model().KeyWidth(), kKw);
        ASSERT_EQ(rig.graph->Model().Scroll(), 0);
        // From x = 351 to x = 381 is 30 pixels, three keys of 10: B goes from 30-39 to 33-42,
        // still clear of C at 50.
        Drag(rig.graph, QPoint(35 * kKw + 1, kY), QPoint(38 * kKw + 1, kY));
        EXPECT_EQ(rig.b->GetMinKey(), 33);
        EXPECT_EQ(rig.b->GetMaxKey(), 42);
        EXPECT_TRUE(rig.doc->IsModified());
        // A move changes values in place, so the file becomes unsynced but not resized; inserting
        // a region does resize it.
        EXPECT_FALSE(rig.doc->File().IsResized());
        EXPECT_TRUE(rig.doc->File().IsUnsynced());
        // Retuning adds the three keys of the move, 60 + 3 = 63. Region A was not dragged and
        // keeps 60 in both passes.
        EXPECT_EQ(rig.b->GetSubregion(0)->GetUnityNote(), retune ? 63 : 60);
        EXPECT_EQ(rig.a->GetSubregion(0)->GetUnityNote(), 60);
        EXPECT_EQ(rig.host->Count(kNoticeValuesDragged), retune ? 1 : 0);
        // The column is painted where the region now lies.
        EXPECT_EQ(rig.Pixel(41 * kKw + 5, kY), kKbCurrentColumn);
        // Key 31 belonged to B before the move and is now left of its lowest key, 33, so its old
        // column must be gone.
        EXPECT_EQ(rig.Pixel(31 * kKw + 5, kY), kKbBackgroundFocused);
    }
}

TEST(KeyboardGraphWindow, ABlockedMoveIsHatchedWhereItWouldLandAndPutBackOnRelease)
{
    Rig rig;
    QTest::mousePress(rig.graph, Qt::LeftButton, Qt::NoModifier, QPoint(35 * kKw + 1, kY));
    QTest::mouseMove(rig.graph, QPoint(50 * kKw + 1, kY));  // B over C
    // Fifteen keys to the right would put B on 45-54, over C's keys 50-54.
    ASSERT_EQ(rig.graph->Model().Mode(), kKbMoveBlocked);
    // One picture serves all 2000 probes of the loop; Pixel would render the graph for each of
    // them.
    const QImage shown = rig.graph->grab().toImage();
    int red = 0;
    // Only keys 45-49 are scanned, the part of B's landing place that C does not cover.
    for (int x = 45 * kKw; x < 50 * kKw; ++x)
        for (int y = kY - 20; y < kY + 20; ++y)
            red += (shown.pixel(x, y) | 0xFF000000u) == 0xFFFF6E6Eu;
    // A hatch leaves gaps, so some red is enough; an exact count would tie the test to the
    // pattern.
    EXPECT_GT(red, 0) << "the red hatch over the blocked column";
    QTest::mouseRelease(rig.graph, Qt::LeftButton, Qt::NoModifier, QPoint(50 * kKw + 1, kY));
    EXPECT_EQ(rig.b->GetMinKey(), 30);
    EXPECT_FALSE(rig.doc->IsModified());
}

TEST(KeyboardGraphWindow, ABarDragChangesTheValueAndPostsWhileItMoves)
{
    Rig rig;
    const std::int32_t h = rig.graph->Model().Handles()[1];
    // Entry 1 is B's handle, with x in the low and y in the high 16 bits, each sign-extended by
    // the cast.
    const QPoint handle(static_cast<std::int16_t>(h & 0xFFFF), static_cast<std::int16_t>(h >> 16));
    Drag(rig.graph, handle, handle - QPoint(0, 100));
    EXPECT_GT(rig.b->GetSubregion(0)->GetParam(0), 5.0);
    EXPECT_TRUE(rig.doc->IsModified());
    // A posted notice is counted only once the event loop runs, hence the pumping instead of a
    // plain check after the release.
    EXPECT_TRUE(orbi::testing::PumpUntil([&] { return rig.host->Count(kNoticeValuesDragged) == 2; }, 10000))
        << "one posted while moving, one sent at the end";
}

TEST(KeyboardGraphWindow, APlayingNotePaintsItsKeyInThePlayingColour)
{
    Rig rig;
    std::uint8_t monitor[128] = {};
    rig.graph->SetNoteMonitor(monitor);
    const int strip = kKbCaptionHeight;
    EXPECT_EQ(rig.Pixel(64 * kKw + 5, strip + 15), 0xFFFFFFFFu) << "a white key";
    monitor[64] = 1;  // E: widened 5 pixels to the left at width 10
    monitor[61] = 1;  // C#
    // The graph reads the test's own array, so writing a byte is enough to press a key, and the
    // tick brings it to the screen.
    rig.graph->MonitorTick();
    EXPECT_EQ(rig.Pixel(64 * kKw + 5, 30), kKbPlayingWhite);
    // x = 637 lies in the ten pixels of note 63, a black key, but at this height the widened E
    // shows there.
    EXPECT_EQ(rig.Pixel(64 * kKw - 3, 45), kKbPlayingWhite) << "the lower part, widened";
    EXPECT_EQ(rig.Pixel(61 * kKw + 5, 30), kKbPlayingBlack);
    // Note 62 lies between the two playing keys and must stay white.
    EXPECT_EQ(rig.Pixel(62 * kKw + 5, 30), 0xFFFFFFFFu);
    monitor[64] = monitor[61] = 0;
    rig.graph->MonitorTick();
    EXPECT_EQ(rig.Pixel(64 * kKw + 5, 30), 0xFFFFFFFFu);
}

TEST(KeyboardGraphWindow, MidiSelectFromTheMonitorSelectsTheRegionUnderTheHighestNote)
{
    Rig rig;
    std::uint8_t monitor[128] = {};
    rig.host->SetNoteMonitor(monitor);
    // From here on nothing calls MonitorTick by hand; the selection has to follow from the event
    // loop alone.
    QTest::mouseClick(qobject_cast<QWidget*>(ui::FindControl(rig.graph, kIdKbMidiSelect)), Qt::LeftButton);
    ASSERT_TRUE(rig.graph->Model().MidiSelect());
    monitor[12] = 1;
    // Note 12 lies in A and note 55 in C, while B is current, so a choice of the lowest note would
    // end on A and fail.
    monitor[55] = 1;
    EXPECT_TRUE(orbi::testing::PumpUntil([&] { return rig.doc->GetCurrentRegion() == rig.c; }, 10000));
    EXPECT_EQ(rig.graph->Model().GetSelectedCount(), 1);
    // The array is declared after the rig and so goes first; the pointer is taken back before that
    // happens.
    rig.host->SetNoteMonitor(nullptr);
}

TEST(KeyboardGraphWindow, RegionPropertiesRefuseAKeyGroupOutsideItsFieldAndStoreOneInside)
{
    Rig rig;
    doctest::PromptScript prompts;
    prompts.Expect("between 0 and 65535");
    QString from, to;
    int stage = 0;
    orbi::testing::WhileModal([&] { rig.graph->EditRegionProperties(); },
                              [&] {
                                  // This callback runs again until it returns true, so returning
                                  // false while the dialog is not up just means another try.
                                  auto* dialog = qobject_cast<CRegionPropertiesDlg*>(QApplication::activeModalWidget());
                                  if (!dialog)
                                      return false;
                                  auto* group = qobject_cast<QLineEdit*>(ui::FindControl(dialog, kIdKeyGroup));
                                  auto* ok = qobject_cast<QPushButton*>(ui::FindControl(dialog, IDOK));
                                  from = qobject_cast<QLineEdit*>(ui::FindControl(dialog, kIdNoteFrom))->text();
                                  to = qobject_cast<QLineEdit*>(ui::FindControl(dialog, kIdNoteTo))->text();
                                  // The first pass types 70000, which is above 65535 and refused,
                                  // so the dialog stays open. The second pass types 12, and stage
                                  // is then 2, which ends the callbacks.
                                  group->setText(stage++ == 0 ? QStringLiteral("70000") : QStringLiteral("12"));
                                  ok->click();
                                  return stage == 2;
                              });
    char low[16], high[16];
    // The expected texts come from the same kind of conversion the program offers, so the test
    // does not fix how notes are spelled.
    CVoxWave::NotenumToString(30, low, sizeof low);
    CVoxWave::NotenumToString(39, high, sizeof high);
    EXPECT_EQ(from, QString::fromLatin1(low));
    EXPECT_EQ(to, QString::fromLatin1(high));
    EXPECT_EQ(rig.b->GetKeyGroup(), 12);
    EXPECT_TRUE(rig.doc->IsModified());
    EXPECT_TRUE(rig.doc->File().IsUnsynced());
}

TEST(KeyboardGraphWindow, TheRegionPopupsNewRegionInsertsAtTheRightPressedNote)
{
    Rig rig;
    // Key 80 is beyond C, which ends at 59, so the press lands where no region lies.
    const QPoint at(80 * kKw + 5, kY);
    QTest::mousePress(rig.graph, Qt::RightButton, Qt::NoModifier, at);
    // The popup opens on the release and blocks until it is closed, so the release, not the press,
    // has to run inside WhileModal.
    orbi::testing::WhileModal([&] { QTest::mouseRelease(rig.graph, Qt::RightButton, Qt::NoModifier, at); },
                              [] { return orbi::testing::PickMenuEntry("&New region"); });
    ASSERT_EQ(rig.inst->GetRegionCount(), 4);
    EXPECT_EQ(rig.doc->GetCurrentRegion()->GetMinKey(), 80);
    EXPECT_EQ(rig.doc->GetUndoKind(), UndoKind::InstrumentUndo);
    EXPECT_TRUE(rig.doc->File().IsResized());
}

TEST(KeyboardGraphWindow, ButtonsCaptionsAndSettings)
{
    {
        // The inner block ends the rig's life, and the settings are written then; the registry
        // checks have to come after it.
        Rig rig;
        auto* caption = qobject_cast<CCaptionButton*>(ui::FindControl(rig.graph, kIdKbParamCaption));
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->DropArrow());
        EXPECT_EQ(caption->text().toStdString(), EditorString(IDS_PARAMETER_BASE + 0));
        rig.graph->SetDisplayParam(38);
        EXPECT_EQ(caption->text().toStdString(), EditorString(IDS_PARAMETER_BASE + 38));
        EXPECT_EQ(rig.graph->Model().Range().minimum, -50);
        auto* drag = qobject_cast<CCaptionButton*>(ui::FindControl(rig.graph, kIdKbDragCaption));
        EXPECT_EQ(drag->text().toStdString(), EditorString(IDS_DRAG_METHOD_BASE + 2));
        EXPECT_FALSE(ui::FindControl(rig.graph, kIdKbTrackbar)->isHidden());
        rig.graph->SetDisplayParam(30);
        EXPECT_TRUE(ui::FindControl(rig.graph, kIdKbTrackbar)->isHidden());

        QTest::mouseClick(qobject_cast<QWidget*>(ui::FindControl(rig.graph, kIdKbZoomIn)), Qt::LeftButton);
        EXPECT_EQ(rig.graph->Model().KeyWidth(), 12);
        QTest::mouseClick(qobject_cast<QWidget*>(ui::FindControl(rig.graph, kIdKbMidiSelect)), Qt::LeftButton);
        EXPECT_TRUE(rig.graph->Model().MidiSelect());
    }
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "KeyWidth", 0), 12u);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "MidiSelect", 0), 1u);
    // Written after the rig is gone, since its destruction would overwrite the value, and before
    // the new host reads it.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "KeyWidth", 8);
    ParamDisplayTable table;
    CKbGraphHost host(table);
    EXPECT_EQ(host.Graph()->Model().KeyWidth(), 7) << "a width off the ladder becomes 7";
}

}  // namespace
