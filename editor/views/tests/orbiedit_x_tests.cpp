// Orbiedit as a user runs it: its own process on a virtual X server with a window manager
// (Qt's xcb platform), the message server on the WAV card, keys and clicks from the X
// server's keyboard and mouse (XTest) to the window that has the focus, no menu ever opened.
// Each key is checked by what it leaves in the file Ctrl+S writes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "testing/build_paths.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"
#include "testing/sf2_fixture.h"
#include "testing/xvfb_server.h"

namespace {

namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;  // bounds a hang only

bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Region {
    int low = -1, high = -1;
    bool operator==(const Region&) const = default;
};

// The key ranges of the regions of the file's one instrument; empty when it does not read.
std::vector<Region> RegionsOnDisk(const std::string& path)
{
    CVoxFile file;
    std::vector<Region> regions;
    if (!file.Load(path.c_str(), nullptr, nullptr) || file.GetInstrumentCount() != 1)
        return regions;
    CVoxInstrument* inst = file.GetInstrument(0);
    for (int i = 0; i < inst->GetRegionCount(); ++i)
        regions.push_back({inst->GetRegion(i)->GetMinKey(), inst->GetRegion(i)->GetMaxKey()});
    return regions;
}

class Editor {
public:
    ~Editor()
    {
        if (process.Running()) {
            ::kill(process.Pid(), SIGKILL);
            process.Wait(kWaitMs);
        }
    }
    orbi::Process process;
};

constexpr char kTitle[] = "OrbiStudio (tm) Instrument Editor";

// Starts Orbiedit on `path` on the X server, every progress dialog shown however short its
// work, and returns its main window where it is once it has the focus (a window manager may
// place it anew first); id 0 when it did not come.
rt::XvfbServer::Window StartEditor(rt::XvfbServer& x, Editor& editor, const std::string& path)
{
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("ORBI_PROGRESS_SHOW_AFTER_MS", "0", 1);
    if (!editor.process.Start(ORBIEDIT_PROGRAM, {path, "-s"}))
        return {};
    const std::string title =
        std::string(kTitle) + " - [" + std::filesystem::path(path).filename().string() + "]";
    const rt::XvfbServer::Window main = x.WaitForWindow(title, kWaitMs);
    if (main.id == 0 || !x.WaitForFocus(main.id, kWaitMs))
        return {};
    return x.WaitForWindow(title, kWaitMs);
}

// After a region cut with Ctrl+X (whose clipboard copy shows a progress dialog for a moment),
// Ctrl+S saves and Ctrl+Z undoes; Ctrl+C copies the region clicked, Del deletes it (its
// question answered with Return), Ctrl+V puts the copy back, Ctrl+S saves each step.
TEST(OrbieditUnderX, EveryEditKeyActsOnTheFocusedWindowWithoutItsMenu)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    // Without a window manager the keys go to the window under the pointer, where the
    // clicks leave it.
    const bool managed = x.StartWindowManager();
    RecordProperty("window_manager", managed ? "openbox" : "none");

    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "keys");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string path = orbi::PathJoin(folder, "keys.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 3, 3), path));
    const std::vector<Region> original = RegionsOnDisk(path);
    ASSERT_EQ(original.size(), 3u);

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(folder, "card/out.wav");
    ASSERT_TRUE(server.Start(options)) << server.Output();

    Editor editor;
    const rt::XvfbServer::Window main = StartEditor(x, editor, path);
    ASSERT_NE(main.id, 0u) << "the editor's window did not show or take the focus";

    // The keyboard graph's regions: the first and the last of three, across its width.
    const auto clickRegion = [&](double across) {
        ASSERT_TRUE(x.Click(main.x + static_cast<int>(main.width * across), main.y + main.height * 3 / 10));
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs)) << "the editor's window does not have the focus";
    };
    const auto press = [&](const char* keys) { ASSERT_TRUE(x.Keys(keys)) << keys; };
    // A key whose work shows a progress dialog: the dialog takes the focus and, once it has
    // hidden, gives it back to the main window (a user waits for it before the next key; keys
    // given while it shows are held back from the windows below).
    ASSERT_TRUE(!managed || x.WatchFocus(main.id));
    const auto pressWithProgress = [&](const char* keys) {
        const int left = managed ? x.FocusLeft() : 0;
        press(keys);
        if (!managed)
            return;
        ASSERT_TRUE(WaitUntil([&] { return x.FocusLeft() > left; })) << "no progress dialog took the focus after " << keys;
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs)) << "the focus did not come back after " << keys;
    };
    const auto savedAs = [&](const std::vector<Region>& expected, const char* what) {
        pressWithProgress("ctrl+s");
        EXPECT_TRUE(WaitUntil([&] { return RegionsOnDisk(path) == expected; })) << what;
    };
    const std::vector<Region> withoutFirst(original.begin() + 1, original.end());
    const std::vector<Region> withoutLast(original.begin(), original.end() - 1);

    clickRegion(0.34);
    pressWithProgress("ctrl+x");
    savedAs(withoutFirst, "Ctrl+X cut nothing, or Ctrl+S saved nothing after it");
    press("ctrl+z");
    savedAs(original, "Ctrl+Z did not undo the cut, or Ctrl+S saved nothing after it");

    clickRegion(0.80);
    pressWithProgress("ctrl+c");
    press("Delete");
    const rt::XvfbServer::Window question = x.WaitForWindow(kTitle, kWaitMs, main.id);
    ASSERT_NE(question.id, 0u) << "Del asked nothing";
    ASSERT_TRUE(x.WaitForFocus(question.id, kWaitMs));
    press("Return");
    ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs)) << "the focus did not come back from the question";
    savedAs(withoutLast, "Del deleted nothing");
    press("ctrl+v");
    savedAs(original, "Ctrl+V did not put back what Ctrl+C copied");

    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
    EXPECT_EQ(server.Stop(), 0);
}

// A save whose write fails while its progress shows (the file's folder gone under it): the
// progress steps aside for the error box instead of staying behind it, and once the box is
// answered the focus is back on the main window.
TEST(OrbieditUnderX, AFailedSaveShowsItsBoxWithoutTheProgressBehindIt)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: the window manager gives the box the focus";

    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "gone");
    std::filesystem::create_directories(folder);
    const std::string path = orbi::PathJoin(folder, "gone.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 3, 3), path));

    Editor editor;
    const rt::XvfbServer::Window main = StartEditor(x, editor, path);
    ASSERT_NE(main.id, 0u) << "the editor's window did not show or take the focus";
    ASSERT_TRUE(x.WatchFocus(main.id));
    const auto pressWithProgress = [&](const char* keys) {
        const int left = x.FocusLeft();
        ASSERT_TRUE(x.Keys(keys)) << keys;
        ASSERT_TRUE(WaitUntil([&] { return x.FocusLeft() > left; })) << "no window took the focus after " << keys;
    };

    // An edit to save: the first region cut.
    ASSERT_TRUE(x.Click(main.x + main.width * 34 / 100, main.y + main.height * 3 / 10));
    pressWithProgress("ctrl+x");
    ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs));
    std::filesystem::remove_all(folder);

    pressWithProgress("ctrl+s");
    const rt::XvfbServer::Window box = x.WaitForWindow("Error", kWaitMs, main.id);
    ASSERT_NE(box.id, 0u) << "the failed save said nothing";
    // The progress hid before the box was shown: by the time the box is mapped, the progress
    // is not (the editor asked for both in that order).
    EXPECT_EQ(x.WaitForWindow("Saving instrument file", 0).id, 0u) << "the save's progress stays behind the box";
    ASSERT_TRUE(x.WaitForFocus(box.id, kWaitMs));
    ASSERT_TRUE(x.Keys("Return"));
    ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs)) << "the focus did not come back from the box";
    EXPECT_EQ(x.WaitForWindow("Saving instrument file", 0).id, 0u) << "the save's progress shows after its box";
    // The edit is unsaved: a stop would ask about it, so the editor is killed with the test.
}

// Ctrl+F6 brings the next document window forward and Ctrl+Shift+F6 the one before, from
// the keyboard alone.
TEST(OrbieditUnderX, CtrlF6SwitchesDocuments)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    x.StartWindowManager();
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "two");
    std::filesystem::create_directories(folder);
    const std::string first = orbi::PathJoin(folder, "first.orb");
    const std::string second = orbi::PathJoin(folder, "second.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 1, 1), first));
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 2, 2), second));

    Editor editor;
    const rt::XvfbServer::Window main = StartEditor(x, editor, first);
    ASSERT_NE(main.id, 0u) << "the editor's window did not show or take the focus";
    // A second start hands its file to the running editor.
    orbi::Process handOver;
    ASSERT_TRUE(handOver.Start(ORBIEDIT_PROGRAM, {second}));
    ASSERT_TRUE(handOver.Wait(kWaitMs).Succeeded());
    const auto showing = [&](const char* name) {
        return x.WaitForWindow(std::string(kTitle) + " - [" + name + "]", kWaitMs).id == main.id;
    };
    ASSERT_TRUE(showing("second.orb")) << "the handed-over file did not come forward";
    ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs));
    ASSERT_TRUE(x.Keys("ctrl+F6"));
    EXPECT_TRUE(showing("first.orb")) << "Ctrl+F6 did not switch documents";
    ASSERT_TRUE(x.Keys("ctrl+F6"));
    EXPECT_TRUE(showing("second.orb")) << "a second Ctrl+F6 did not come back";
    ASSERT_TRUE(x.Keys("ctrl+shift+F6"));
    EXPECT_TRUE(showing("first.orb")) << "Ctrl+Shift+F6 did not switch documents";
}

// A SoundFont saved for the first time: its Save As dialog starts in the SoundFont's own
// folder (not the editor's working folder), so a bare name lands beside it.
TEST(OrbieditUnderX, ASoundFontIsSavedBesideItself)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: the window manager gives the dialog the focus";
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "fonts");
    std::filesystem::create_directories(folder);
    ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(folder));
    const std::string path = orbi::PathJoin(folder, "font.sf2");
    rt::WriteBytes(path, rt::BuildSf2(rt::BasicSf2Spec()));
    const std::string saved = orbi::PathJoin(folder, "copy.orb");

    Editor editor;
    const rt::XvfbServer::Window main = StartEditor(x, editor, path);
    ASSERT_NE(main.id, 0u) << "the editor's window did not show or take the focus";
    ASSERT_TRUE(x.Keys("ctrl+s"));
    const rt::XvfbServer::Window dialog = x.WaitForWindow("Save As", kWaitMs, main.id);
    ASSERT_NE(dialog.id, 0u) << "Ctrl+S on a SoundFont asked for no name";
    ASSERT_TRUE(x.WaitForFocus(dialog.id, kWaitMs));
    for (const char* key : {"ctrl+a", "c", "o", "p", "y", "Return"})
        ASSERT_TRUE(x.Keys(key)) << key;
    EXPECT_TRUE(WaitUntil([&] { return RegionsOnDisk(saved).size() == 1; }))
        << "nothing was saved beside the SoundFont";
    std::filesystem::remove(std::filesystem::current_path() / "copy.orb");
}

}  // namespace
