// The result list offscreen, clicked and dragged as a user does, over a host-services object
// that records its calls and answers drop questions as a port window on channel 4 would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "host/core/comp/component.h"
#include "host/database/tests/result_records.h"
#include "host/database/ui/result_list.h"

namespace {

using namespace orbi::db;
using orbi::db::testing::File;

// One LoadInstrument call as the host saw it. The defaulted comparison lets a test compare whole
// vectors, so a missing, extra or reordered load fails as well as a wrong field.
struct Load {
    std::string path;
    int index, channel, port;
    bool start;
    bool operator==(const Load&) const = default;
};

// Stands in for the host and keeps what it is told in plain vectors. Both drop entry points end in
// DropTargetFromPoint, so kinds and points hold hover and drop questions in one sequence, with the
// latest at the back.
class RecordingHost final : public CComponentHost {
public:
    bool AddWave(ComponentWaveRequest* request, bool downloadNow) override
    {
        // A trailing "!" records downloadNow, so "/snd/w.wav!" checks the path and the flag in one
        // string.
        waves.push_back(std::string(request->path) + (downloadNow ? "!" : ""));
        return true;
    }
    bool ShowMessage(const char**) override { return true; }
    bool LoadInstrument(ComponentLoadRequest* request, bool start) override
    {
        loads.push_back({request->path, request->option, request->channel, request->port, start});
        return true;
    }
    bool ShowMessage2(const char**) override { return true; }
    bool DatabaseAddFile(const char*) override { return false; }
    bool DatabaseUpdateFile(const char*) override { return false; }
    bool DatabaseRemoveFile(const char*) override { return false; }
    char* DatabaseGetPath(void*) override { return nullptr; }
    bool DropTargetFromPoint(ComponentDropQuery* query, bool resolve) override
    {
        kinds.push_back(query->kind);
        // The query's point is relative to its source widget. It is stored in screen coordinates
        // so that a test can compare it with the pointer.
        points.push_back(static_cast<QWidget*>(query->source)->mapToGlobal(QPoint(query->point->x, query->point->y)));
        // A hover question is answered true without touching port or channel; the target, port 0
        // and channel 4, is filled in when resolve is set.
        if (resolve) {
            query->port = 0;
            query->channel = 4;
        }
        return true;
    }
    bool ResolveDropTarget(ComponentDropQuery* query) override
    {
        // Counted here and not in DropTargetFromPoint, so resolves tells real drops from hover
        // questions.
        ++resolves;
        return DropTargetFromPoint(query, true);
    }
    bool FindFreeChannel(ComponentLoadRequest*) override { return false; }
    bool IsChannelFree(ComponentLoadRequest*) override { return false; }
    bool GetEngineInfo(void*, std::uint32_t) override { return false; }
    bool HideEffectWindow() override { return false; }

    std::vector<Load> loads;
    std::vector<std::string> waves;
    std::vector<int> kinds;
    std::vector<QPoint> points;  // asked about, in screen coordinates
    int resolves = 0;
};

class ResultListWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.SetHost(&host);
        list.Create();
        list.resize(600, 400);
        list.show();
    }
    // Gives the list three top-level rows: 0 is a.orb with three instruments, 1 is w.wav, 2 is
    // Folder. The tests address rows by these numbers, which shift once a.orb is expanded.
    void Fill(bool audition = false)
    {
        ResultListEnvironment env;
        // The flag is captured by value because the callback is called after Fill has returned.
        env.audition = [audition] { return audition; };
        env.message = [this](const std::string& text) { messages.push_back(text); };
        env.setting = [](const char*) { return std::string(); };
        list.SetEnvironment(env);
        list.Model().InsertFile(File("a.orb", kTypeOrb, 0, 0, 32, {"I0", "I1", "I2"}), false);
        list.Model().InsertFile(File("w.wav", kTypeWave), false);
        // The record is a fixture member and not a local, so the pointer handed to the model still
        // points at a live object after Fill returns.
        SoundseekFolderRecord* f = &folder;
        f->SetName("Folder");
        list.Model().InsertRecord(f, false);
        // Lays the rows out at once instead of waiting for the event loop, because Label and Icon
        // read visualRect straight after.
        list.doItemsLayout();
    }
    // A point 10 px inside the right edge of column 0, far from the icon, so a click there counts
    // as one on the row's text.
    QPoint Label(int row) const
    {
        const QRect r = list.visualRect(list.model()->index(row, 0));
        return QPoint(r.left() + r.width() - 10, r.center().y());
    }
    // A point 6 px inside the left edge of column 0, where the icon is hit.
    QPoint Icon(int row) const
    {
        const QRect r = list.visualRect(list.model()->index(row, 0));
        return QPoint(r.left() + 6, r.center().y());
    }
    // Sends a single mouse event, so that a drag can be built from a press, several moves and a
    // release. Following Qt's convention, a move names no button of its own and reports the held
    // ones in buttons; a release passes NoButton there because nothing is held any more.
    void Send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(list.viewport(), &event);
    }
    std::string Text(int row, int column) const
    {
        return list.model()->index(row, column).data().toString().trimmed().toStdString();
    }

    // Declared before list and so destroyed after it, which keeps the pointer given to SetHost
    // valid while the list is torn down.
    RecordingHost host;
    CSoundseekResultList list;
    SoundseekFolderRecord folder;
    std::vector<std::string> messages;
};

TEST_F(ResultListWindow, ColumnsTextsAndPathMode)
{
    Fill();
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Name");
    EXPECT_EQ(Text(0, 0), "a.orb");
    EXPECT_EQ(Text(0, 2), "Orb File 2.0");
    EXPECT_EQ(Text(1, 2), "Wave File");
    EXPECT_EQ(Text(2, 0), "Folder");
    EXPECT_EQ(list.ImageList().size(), 15);
    list.SetFirstColumnMode(1);
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Path");
    EXPECT_GE(list.header()->sectionSize(0), kPathWidthMin);
    EXPECT_EQ(Text(0, 0), "/snd/a.orb");
    list.SetFirstColumnMode(0);
    EXPECT_LE(list.header()->sectionSize(0), kNameWidthMax);
}

TEST_F(ResultListWindow, DoubleClicksLoadAndIconClicksToggle)
{
    Fill();
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, Label(0));
    // A file row loads with index -1, while an instrument row gives its own index; channel and
    // port are both 255 here.
    EXPECT_EQ(host.loads, (std::vector<Load>{{"/snd/a.orb", -1, 255, 255, true}}));
    // Two clicks on the icon show and hide the instrument rows.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, Icon(0));
    // Three top-level rows plus the three instruments of a.orb. I0 takes row 1, so row 2 is now I1
    // and no longer Folder.
    EXPECT_EQ(list.GetItemCount(), 6);
    EXPECT_EQ(Text(2, 0), "I1");
    EXPECT_EQ(Text(2, 2), "Instrument");
    // The 1000 ms wait comes before the press and keeps this click from pairing with the previous
    // one as a double click.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, Icon(0), 1000);
    EXPECT_EQ(list.GetItemCount(), 3);
    // A double click on the icon loads nothing.
    host.loads.clear();
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, Icon(0), 1000);
    EXPECT_TRUE(host.loads.empty());
    // An instrument row: its file and index.
    list.Model().ExpandAll();
    // Expanded, the rows are a.orb, I0, I1, I2, w.wav, Folder: row 3 is I2 with index 2, and row 4
    // is the wave.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, Label(3), 1000);
    EXPECT_EQ(host.loads, (std::vector<Load>{{"/snd/a.orb", 2, 255, 255, true}}));
    // A wave row.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, Label(4), 1000);
    EXPECT_EQ(host.waves, std::vector<std::string>{"/snd/w.wav!"});
}

TEST_F(ResultListWindow, AuditionWithOneRowSelectedGivesTheCurrentChannel)
{
    Fill(true);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, Label(0));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, Label(0), 1000);
    // The same double click as without audition gives channel 255; here the channel is 250, and
    // index, port and start are unchanged.
    EXPECT_EQ(host.loads, (std::vector<Load>{{"/snd/a.orb", -1, 250, 255, true}}));
}

TEST_F(ResultListWindow, DraggingThreeInstrumentsWithShiftOntoChannel4)
{
    Fill();
    list.Model().ExpandAll();  // a.orb, I0, I1, I2, w.wav, Folder
    list.SelectItem(1);
    // SelectItem set the anchor on row 1, so the Shift click on row 3 extends the selection to
    // rows 1 to 3.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, Label(3));
    ASSERT_EQ(list.Model().SelectedCount(), 3);
    Send(QEvent::MouseButtonPress, Label(1), Qt::LeftButton);
    // The first move is long enough to turn the press into a drag and settles its format; the
    // second one is what the position checks below refer to.
    Send(QEvent::MouseMove, Label(1) + QPoint(0, 30), Qt::LeftButton);
    EXPECT_EQ(list.DragFormat(), kResultDragInstrument);
    Send(QEvent::MouseMove, Label(1) + QPoint(0, 60), Qt::LeftButton);
    EXPECT_EQ(host.kinds.back(), kDropInstrument);
    // The host is asked about the point under the pointer; the row's picture is drawn 15 px below.
    const QPoint pointer = list.viewport()->mapToGlobal(Label(1) + QPoint(0, 60));
    EXPECT_EQ(host.points.back(), pointer);
    ASSERT_NE(list.DragImage(), nullptr);
    EXPECT_TRUE(list.DragImage()->isVisible());
    EXPECT_EQ(list.DragImage()->pos(), pointer + QPoint(0, kDragImageOffset));
    Send(QEvent::MouseButtonRelease, Label(1) + QPoint(0, 60), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(host.resolves, 1);
    // The selected instruments go to consecutive channels from the resolved one, 4, 5 and 6, all
    // on port 0. Just the last load carries start.
    EXPECT_EQ(host.loads, (std::vector<Load>{{"/snd/a.orb", 0, 4, 0, false},
                                             {"/snd/a.orb", 1, 5, 0, false},
                                             {"/snd/a.orb", 2, 6, 0, true}}));
    EXPECT_EQ(list.DraggedRecord(), nullptr);
    EXPECT_EQ(list.DragImage(), nullptr);
    // The drop resolves at the release point, which is the same as that of the last move, so the
    // newest point is unchanged.
    EXPECT_EQ(host.points.back(), pointer);
}

TEST_F(ResultListWindow, AFolderRowStartsNoDrag)
{
    Fill();
    Send(QEvent::MouseButtonPress, Label(2), Qt::LeftButton);
    Send(QEvent::MouseMove, Label(2) + QPoint(0, 30), Qt::LeftButton);
    EXPECT_EQ(list.DraggedRecord(), nullptr);
    Send(QEvent::MouseButtonRelease, Label(2) + QPoint(0, 30), Qt::NoButton);
    // With no record being dragged, neither the move nor the release may ask the host anything.
    EXPECT_TRUE(host.kinds.empty());
    EXPECT_EQ(host.resolves, 0);
    EXPECT_TRUE(host.loads.empty());
}

TEST_F(ResultListWindow, EditWithoutAnEditorTellsSo)
{
    Fill();
    list.SelectItem(1);
    list.Execute(kCmdEdit, 1);
    // Fill routes the environment's message callback into messages, so the text can be checked
    // without a message box. Nothing is expanded, so row 1 is w.wav.
    EXPECT_EQ(messages, std::vector<std::string>{kNoEditorText});
    const ResultMenuState state = list.MenuState();
    // Edit stays enabled for the wave row although the command ends in a message; convert is off.
    EXPECT_TRUE(state.load && state.copyToPalette && state.edit && !state.convert);
}

}  // namespace
