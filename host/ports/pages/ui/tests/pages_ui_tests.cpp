// The pages' Qt views offscreen: the Build dialog's defaults and its OK, the loaded
// instruments list with double clicks and the export, the capture window's readout and stored
// position, and the Distributed Wave page's buttons and lists.
// The non-Qt headers first: the engine records name a field "slots", a Qt keyword.
#include "host/ports/pages/dwc_file.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "host/ports/pages/tests/test_waves.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "host/core/ui/data_controls.h"
#include "host/core/ui/kit.h"
#include "host/ports/pages/ui/build_dialog.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/loaded_tab.h"
#include "host/ports/pages/ui/pages_dialogs.h"
#include "platform/base/base.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::pages;
using namespace orbi::host::pages::testing;
using namespace orbi::host::ui;

// Builds a path in the canonical home directory, where these tests write their files.
std::string Home(const std::string& name) { return PathJoin(CanonicalPath(HomeDirectory()), name); }

// File dialogs answered in order; what each was asked is kept.
struct Answers {
    std::deque<QString> answers;
    std::vector<FileDialogRequest> asked;
    // The handler found at construction goes back in the destructor, because the one installed
    // here captures this and must not outlive it.
    FileDialogHandler previous;
    Answers()
    {
        previous = SetFileDialogHandler([this](const FileDialogRequest& r, QString& chosen) {
            asked.push_back(r);
            // A dialog the test did not prepare for is answered as Cancel instead of opening and
            // blocking the run; it is still recorded in asked.
            if (answers.empty())
                return false;
            chosen = answers.front();
            answers.pop_front();
            // An empty answer in the queue plays the part of Cancel.
            return !chosen.isEmpty();
        });
    }
    ~Answers() { SetFileDialogHandler(previous); }
};

// Gives null when the id is not found or the control is of another type.
template <typename T>
T* Control(QWidget* parent, int id)
{
    return qobject_cast<T*>(FindControl(parent, id));
}

// The point is in viewport coordinates, so events aimed at it have to be sent to the list's
// viewport.
QPoint RowCenter(CDataListCtrl* list, int row)
{
    return list->visualRect(list->model()->index(row, 0)).center();
}

TEST(PagesUi, TheBuildDialogShowsItsDefaultsIgnoresEnterAndBuildsOnOk)
{
    const std::string wave = Home("w.wav");
    ASSERT_TRUE(WriteSineWav(wave, 1, 100, 2000));
    FakePagesEngine engine;
    CBuildOrbDialog dialog({{wave, 64, true}}, &engine, nullptr);
    EXPECT_EQ(Control<QLineEdit>(&dialog, CBuildOrbDialog::kName)->text(), "DWave Instrument");
    EXPECT_EQ(Control<QLineEdit>(&dialog, CBuildOrbDialog::kLocation)->text().toStdString(), DefaultBuildLocation());
    EXPECT_TRUE(Control<QCheckBox>(&dialog, CBuildOrbDialog::kPreset)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(&dialog, CBuildOrbDialog::kDownload)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(&dialog, CBuildOrbDialog::kBoost)->isChecked());
    EXPECT_EQ(Control<QSpinBox>(&dialog, CBuildOrbDialog::kPatch)->maximum(), 127);

    const std::string orb = Home("ui.orb");
    {
        // The scope ends the canned answers before the dialog is shown and run.
        Answers files;
        files.answers = {QString::fromStdString(orb)};
        QTest::mouseClick(Control<QPushButton>(&dialog, CBuildOrbDialog::kBrowse), Qt::LeftButton);
        ASSERT_EQ(files.asked.size(), 1u);
        EXPECT_EQ(files.asked[0].title, "Build Orb instrument: DWave Instrument");
    }
    // Browse only sets the location; the check for the file further down shows that nothing is
    // written until OK.
    EXPECT_EQ(dialog.Options().location, orb);
    dialog.show();
    // Return must neither close the dialog nor start the build, so the dialog stays visible and
    // the file is still absent.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(std::ifstream(orb).good());
    QTest::mouseClick(Control<QPushButton>(&dialog, CBuildOrbDialog::kOk), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Result().built);
    EXPECT_TRUE(std::ifstream(orb).good());
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1], "start");
}

TEST(PagesUi, TheLoadedListShowsChannelsAndShiftDoubleClickWithAllBusyTakesTheSelectedChannel)
{
    FakePagesEngine engine;
    // The masks stand for the four ports, and a set bit n is shown as channel n + 1: bits 0, 1 and
    // 15 of the third mask read "1, 2, 16". After name, bank and program the ports begin at column
    // 3, so the third one is column 5.
    engine.loaded = {Instrument(7, "Choir", 0, 4, {0, 0, (1u << 0) | (1u << 1) | (1u << 15), 0})};
    // With all sixteen channels of port 1 busy there is no free one to assign to, and the double
    // click has to fall back on the selected channel.
    for (int c = 0; c < 16; ++c)
        engine.busy.insert({1, c});
    CLoadedInstrumentsTab page(1, &engine, nullptr);
    page.resize(800, 300);
    page.show();
    CDataListCtrl* list = page.List();
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->model()->data(list->model()->index(0, 5)).toString(), "1, 2, 16");
    EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), "Bank #");
    // This makes 6 the selected channel. The calls expected below then carry port 1 and channel 6,
    // with bank 0 and program 4 from the instrument.
    page.BroadcastUpdate(7, 6);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowCenter(list, 0));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"bank 1 6 0", "pc 1 6 4"}));

    Answers files;
    const std::string out = Home("names.txt");
    files.answers = {QString::fromStdString(out)};
    ASSERT_TRUE(page.ExportPatchNamesToFile());
    // Opened as binary so that the carriage returns in the expected text are compared as written
    // on every platform.
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "Bank 0\r\n============\r\nChoir\r\n");

    // The first code empties the list and the second fills it again from the engine, whose loaded
    // instruments have not changed.
    page.BroadcastUpdate(17, 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    page.BroadcastUpdate(18, 0);
    EXPECT_EQ(list->GetItemCount(), 1);
}

// A dragged row shows its picture 15 pixels below the pointer while the drag runs: the row's
// cells, the dragged row's and no other; it goes when the button is released.
TEST(PagesUi, ADraggedLoadedRowShowsItsPictureUnderThePointer)
{
    FakePagesEngine engine;
    engine.loaded = {Instrument(7, "Choir", 0, 4, {1u, 0, 0, 0}), Instrument(8, "Organ", 0, 5, {0, 0, 0, 0})};
    CLoadedInstrumentsTab page(1, &engine, nullptr);
    page.resize(800, 300);
    page.show();
    // Screen positions and grabbed pixels are compared below, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    CDataListCtrl* list = page.List();
    ASSERT_EQ(list->GetItemCount(), 2);
    QWidget* v = list->viewport();
    // Events are built by hand to fix the exact global position and the button state. A move has
    // no button of its own, but its held buttons must include the left one or the filter ignores
    // it.
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(at), QPointF(v->mapToGlobal(at)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(v, &e);
    };
    // The second row is dragged, so a picture wrongly taken from the first row would fail the
    // comparison.
    const int row = 1;
    const QPoint from = RowCenter(list, row);
    const QString name = list->model()->data(list->model()->index(row, 0)).toString();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(list->DragImage(), nullptr) << "a press alone is no drag";
    mouse(QEvent::MouseMove, from + QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
    QWidget* image = list->DragImage();
    ASSERT_TRUE(image && image->isVisible()) << "the dragged row shows no picture";
    // The pointer moved 30 down and the picture hangs 15 below it, which makes 45; after the next
    // move it is 60 + 15 = 75.
    EXPECT_EQ(image->pos(), v->mapToGlobal(from + QPoint(0, 45)));
    EXPECT_EQ(image->height(), list->visualRect(list->model()->index(row, 0)).height());
    EXPECT_GE(image->width(), list->header()->sectionSize(0));
    // The picture is the dragged row as the list draws it.
    const QRect cells = list->visualRect(list->model()->index(row, 0));
    // The same area is grabbed from the list itself. Both images are converted to one format
    // without alpha, so the comparison rests on the visible pixels alone.
    const QImage drawn = v->grab(QRect(cells.topLeft(), image->size())).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image->grab().toImage().convertToFormat(QImage::Format_RGB32), drawn) << name.toStdString();
    mouse(QEvent::MouseMove, from + QPoint(5, 60), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(list->DragImage()->pos(), v->mapToGlobal(from + QPoint(5, 75)));
    mouse(QEvent::MouseButtonRelease, from + QPoint(5, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(list->DragImage(), nullptr) << "the picture outlives the drag";
}

TEST(PagesUi, TheCaptureWindowRecordsShowsItsReadoutAndKeepsItsPosition)
{
    FakeCapture capture;
    FakePagesEngine engine;
    {
        CAudioCaptureWindow window(&capture, &engine);
        EXPECT_EQ(window.Progress()->Text(), "No File Specified...");
        EXPECT_FALSE(window.Action(kCmdStop)->isEnabled());
        Answers files;
        // Recording asks for a file first, so the answer has to be queued before the action is
        // triggered.
        files.answers = {QString::fromStdString(Home("ui-take.wav"))};
        window.show();
        window.Action(kCmdRecord)->trigger();
        EXPECT_EQ(capture.calls, (std::vector<std::string>{"configure", "start"}));
        EXPECT_TRUE(window.Action(kCmdStop)->isEnabled());
        EXPECT_FALSE(window.Action(kCmdRecord)->isEnabled());
        EXPECT_EQ(window.windowTitle(), "OrbiStudio Audio Capture...  - (/.../ui-take.wav)");
        // This is 125 seconds at 44,100 frames a second and four bytes a frame, 22,050,000 in all,
        // which the readout shows as 02:05.
        capture.captured = 125u * 44100u * 4u;
        window.RefreshReadout();
        EXPECT_EQ(window.Progress()->Text(), "Time Rec: 02:05");
        EXPECT_EQ(window.StatusText(1), "44.1 kHz");
        EXPECT_EQ(window.StatusText(2), "16 Bits");
        window.Action(kCmdStop)->trigger();
        EXPECT_TRUE(window.Action(kCmdReset)->isEnabled());
        EXPECT_EQ(window.StatusText(0), "Audio capture stopped.");
        // The window is moved and closed inside the scope, so it is destroyed before the next one
        // is made. The position can then reach the second window only through what was stored.
        window.move(140, 90);
        window.close();
        EXPECT_FALSE(window.isVisible());
    }
    CAudioCaptureWindow again(&capture, &engine);
    EXPECT_EQ(again.pos(), QPoint(140, 90));
}

TEST(PagesUi, TheDistributedWavePageLoadsACollectionAndFillsBothLists)
{
    FakePagesEngine engine;
    FakeKeyboard keyboard;
    CDistributedWaveTab page(0, &engine, &keyboard, nullptr);
    page.resize(600, 403);
    page.show();
    const std::string file = Home("ui.dwc");
    // The entry with the higher number comes first in the file, and the check on row 0 below
    // expects it there, so the list is not in ascending order.
    ASSERT_EQ(WriteDwcFile(file, {{62, "/w/a.wav"}, {60, "/w/b.wav"}}), DwcStatus::kOk);
    Answers files;
    files.answers = {QString::fromStdString(file)};
    // The strip buttons are drawn by the page and are not widgets, so clicks go to the page at
    // fixed points, and the size set above matters to them.
    QTest::mouseClick(&page, Qt::LeftButton, Qt::NoModifier, QPoint(120, 10));  // Load
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].title, "Select a Distributed Wave Collection file to load...");
    EXPECT_EQ(QtFileFilter(files.asked[0].filter), "Distributed Wave Collections Files (*.dwc)");
    ASSERT_EQ(page.PaletteList()->GetItemCount(), 2);
    ASSERT_EQ(page.LoadedList()->GetItemCount(), 2);
    // The stored 62 is 5 * 12 + 2, two semitones above the C of octave 5, and so is shown as D5.
    EXPECT_EQ(page.LoadedList()->model()->data(page.LoadedList()->model()->index(0, 0)).toString(), "D5 - /w/a.wav");
    EXPECT_TRUE(page.Logic().ButtonEnabled(kDWaveSave));

    // Save through its button.
    const std::string saved = Home("ui-saved.dwc");
    // The load used up the first answer, so the save needs its own.
    files.answers = {QString::fromStdString(saved)};
    QTest::mouseClick(&page, Qt::LeftButton, Qt::NoModifier, QPoint(180, 10));
    std::vector<DwcEntry> entries;
    ASSERT_EQ(ReadDwcFile(saved, entries), DwcStatus::kOk);
    EXPECT_EQ(entries.size(), 2u);

    // Reset empties the loaded waves but leaves the palette as it was.
    page.RunCommand(CDistributedWaveTab::kCmdReset);
    EXPECT_EQ(page.LoadedList()->GetItemCount(), 0);
    EXPECT_EQ(page.PaletteList()->GetItemCount(), 2);
}

}  // namespace
