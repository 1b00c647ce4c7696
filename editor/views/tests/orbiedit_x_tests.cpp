// Orbiedit as a user runs it: its own process on a virtual X server with a window manager
// (Qt's xcb platform), the message server on the WAV card, keys and clicks from the X
// server's keyboard and mouse (XTest) to the window that has the focus, no menu ever opened.
// Each key is checked by what it leaves in the file Ctrl+S writes. Documents closed by every
// way there is while their note monitors run and notes sound leave no sanitizer report.
// The engine's headers come before the others: their records have fields other headers' macros would take.
#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "hwlayer/tlxhw.h"
#include "shared/kx_block.h"
#include "shared/kx_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <utility>
#include <unistd.h>

#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/child.h"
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

// The file's one instrument, loaded into `file`; null when it does not read.
CVoxInstrument* OnlyInstrument(CVoxFile& file, const std::string& path)
{
    return file.Load(path.c_str(), nullptr, nullptr) && file.GetInstrumentCount() == 1 ? file.GetInstrument(0) : nullptr;
}

// The key ranges of the regions of the file's one instrument; empty when it does not read.
std::vector<Region> RegionsOnDisk(const std::string& path)
{
    CVoxFile file;
    std::vector<Region> regions;
    if (CVoxInstrument* inst = OnlyInstrument(file, path))
        for (int i = 0; i < inst->GetRegionCount(); ++i)
            regions.push_back({inst->GetRegion(i)->GetMinKey(), inst->GetRegion(i)->GetMaxKey()});
    return regions;
}

// A value of every case of the file's one instrument, region by region; empty when it does not
// read.
std::vector<double> CaseValuesOnDisk(const std::string& path, const std::function<double(const CVoxSubregion&)>& of)
{
    CVoxFile file;
    std::vector<double> values;
    if (CVoxInstrument* inst = OnlyInstrument(file, path))
        for (int r = 0; r < inst->GetRegionCount(); ++r)
            for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c)
                values.push_back(of(*inst->GetRegion(r)->GetSubregion(c)));
    return values;
}

// The EG1 attack time (s) of every case.
std::vector<double> AttacksOnDisk(const std::string& path)
{
    return CaseValuesOnDisk(path, [](const CVoxSubregion& cell) { return cell.Eg1().attack; });
}

bool NearlyEqual(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 0.01)
            return false;
    return true;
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
constexpr char kEditorGeneralKey[] = "Software\\Corvane\\OrbiSampler Instrument Designer\\General";

// Starts Orbiedit on `path` (empty: without a document) on the X server, every progress
// dialog shown however short its work, and returns its main window where it is once it has the
// focus (a window manager may place it anew first); id 0 when it did not come.
rt::XvfbServer::Window StartEditor(rt::XvfbServer& x, Editor& editor, const std::string& path)
{
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("ORBI_PROGRESS_SHOW_AFTER_MS", "0", 1);
    std::vector<std::string> args{"-s"};
    if (!path.empty())
        args.insert(args.begin(), path);
    if (!editor.process.Start(ORBIEDIT_PROGRAM, args))
        return {};
    const std::string title =
        path.empty() ? std::string(kTitle)
                     : std::string(kTitle) + " - [" + std::filesystem::path(path).filename().string() + "]";
    const rt::XvfbServer::Window main = x.WaitForWindow(title, kWaitMs);
    if (main.id == 0 || !x.WaitForFocus(main.id, kWaitMs))
        return {};
    return x.WaitForWindow(title, kWaitMs);
}

// --- Documents closed while their monitors run --------------------------------------------------

constexpr int kChannels = 16;

std::string DocName(int i) { return "Doc" + std::to_string(i); }

// args: channel and instrument name pairs, a name after "!" one the channel must not hold.
// Waits until each channel of port 0 holds (or does not hold) its instrument.
ORBI_TEST_CHILD(channels_hold)
{
    CTLXHardware hardware(nullptr, "Corvane MidiOut: Port 1");
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const int channel = std::stoi(args[i]);
        const bool holds = args[i + 1][0] != '!';
        const std::string wanted = holds ? args[i + 1] : args[i + 1].substr(1);
        std::string name;
        CHECK_OR(WaitUntil([&] {
                     name.clear();
                     return kx->GetPort(0)->GetInstrumentName(name, channel) && (name == wanted) == holds;
                 }),
                 3, "port 0 channel %d holds \"%s\" (%s \"%s\")", channel, name.c_str(), holds ? "not" : "still",
                 wanted.c_str());
    }
    return 0;
}

// args: a file whose existence ends it, then the channels. Plays notes on port 0, one after
// the other across the channels, each a different key, so that the highest sounding note
// keeps changing.
ORBI_TEST_CHILD(notes_until)
{
    CTLXHardware hardware(nullptr, "Corvane MidiOut: Port 1");
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CMPort& port = *kx->GetPort(0);
    std::vector<int> channels;
    for (std::size_t i = 1; i < args.size(); ++i)
        channels.push_back(std::stoi(args[i]));
    CHECK_OR(!channels.empty(), 4, "no channel");
    int previousChannel = -1, previousNote = 0;
    for (int step = 0; !std::filesystem::exists(args.at(0)); ++step) {
        const int channel = channels[static_cast<std::size_t>(step) % channels.size()];
        const int note = 48 + step % 36;
        port.SendShortMidiCommand(BYTE(0x90 | channel), BYTE(note), 100);
        if (previousChannel >= 0)
            port.SendShortMidiCommand(BYTE(0x80 | previousChannel), BYTE(previousNote), 0);
        previousChannel = channel;
        previousNote = note;
        // The pace of a player, not a condition waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (previousChannel >= 0)
        port.SendShortMidiCommand(BYTE(0x80 | previousChannel), BYTE(previousNote), 0);
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 5, "port 0 did not close");
    return 0;
}

// The close button of the maximised document window: the last of the window's buttons at
// the right end of the main window's menu bar.
bool ClickCloseButton(rt::XvfbServer& x, const rt::XvfbServer::Window& main)
{
    return x.Click(main.x + main.width - 10, main.y + 11);
}

// One run of the editor with its documents, each loaded on a channel of its own, and notes
// sounding on them; its standard error kept in a file.
class Session {
public:
    Session(rt::XvfbServer& x, const std::string& folder) : m_x(x), m_folder(folder)
    {
        std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
        m_card = orbi::PathJoin(folder, "card/out.wav");
        m_errors = orbi::PathJoin(folder, "editor.err");
        m_stop = orbi::PathJoin(folder, "notes.stop");
    }
    ~Session()
    {
        StopNotes();
        if (editor.process.Running()) {
            ::kill(editor.process.Pid(), SIGKILL);
            editor.process.Wait(kWaitMs);
        }
    }

    std::string File(int i)
    {
        const std::string path = orbi::PathJoin(m_folder, DocName(i) + ".orb");
        if (!std::filesystem::exists(path)) {
            rt::OrbPlan plan = rt::SineOrbPlan(100 + 10 * static_cast<unsigned>(i), DocName(i));
            plan.instruments[0].uniqueGuid = true;  // every file's instrument its own in the engine
            EXPECT_TRUE(rt::WriteOrbFile(plan, path));
        }
        return path;
    }
    std::string Title(int i) const { return std::string(kTitle) + " - [" + DocName(i) + ".orb]"; }

    bool StartServer()
    {
        rt::MsgpumpOptions options;
        options.wavFile = m_card;
        return server.Start(options);
    }
    // The editor on document 0, loaded on channel 0; the others handed over by later starts,
    // each on its channel. Returns once the main window has the focus (false when it did not).
    bool Open(int documents)
    {
        ::setenv("DISPLAY", m_x.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int saved = ::dup(2);
        const int out = ::open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved < 0 || out < 0)
            return false;
        ::dup2(out, 2);
        const bool started = editor.process.Start(ORBIEDIT_PROGRAM, {File(0), "-c0", "-p0", "-d"});
        ::dup2(saved, 2);
        ::close(saved);
        ::close(out);
        if (!started)
            return false;
        main = m_x.WaitForWindow(Title(0), kWaitMs);
        if (main.id == 0 || !m_x.WaitForFocus(main.id, kWaitMs))
            return false;
        for (int i = 1; i < documents; ++i)
            if (!HandOver(i))
                return false;
        main = m_x.WaitForWindow(Title(documents - 1), kWaitMs);
        return main.id != 0 && m_x.WaitForFocus(main.id, kWaitMs);
    }
    // The document of `open` whose window is in front (maximised, it names the main window);
    // -1 when none comes.
    int Front(const std::vector<int>& open)
    {
        int front = -1;
        WaitUntil([&] {
            for (int i : open)
                if (m_x.WaitForWindow(Title(i), 0).id == main.id) {
                    front = i;
                    return true;
                }
            return false;
        });
        return front;
    }
    // A later start hands document i over, on channel i, to be loaded there.
    bool HandOver(int i)
    {
        orbi::Process later;
        return later.Start(ORBIEDIT_PROGRAM, {File(i), "-c" + std::to_string(i), "-p0", "-d"}) &&
               later.Wait(kWaitMs).Succeeded();
    }
    // Channel i holds document i's instrument (or, `loaded` false, nothing).
    bool Holds(std::initializer_list<std::pair<int, bool>> channels)
    {
        std::vector<std::string> args;
        for (const auto& [channel, loaded] : channels) {
            args.push_back(std::to_string(channel));
            args.push_back(loaded ? DocName(channel) : "!" + DocName(channel));
        }
        return rt::RunChild("channels_hold", args) == 0;
    }
    // Notes sound on the channels from now on, until StopNotes; true once the card has
    // written some of them.
    bool StartNotes(const std::vector<int>& channels)
    {
        std::vector<std::string> args{m_stop};
        for (int c : channels)
            args.push_back(std::to_string(c));
        m_notes = rt::SpawnChild("notes_until", args);
        return m_notes > 0 && rt::WaitWavCardSounded(m_card, 4096, kWaitMs);
    }
    // The card has gone on writing (notes sound and time passes), at least a few of the
    // editor's monitor periods.
    bool NotesGoOn() { return rt::WaitWavCardWrote(m_card, 64 * 1024, kWaitMs); }
    int StopNotes()
    {
        if (m_notes <= 0)
            return 0;
        std::ofstream(m_stop).put('\n');
        const int rc = rt::WaitChild(m_notes);
        m_notes = -1;
        return rc;
    }
    std::string Errors() const
    {
        std::ifstream in(m_errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The editor ended by itself, successfully, and said nothing of a sanitizer.
    void ExpectCleanEnd(const char* how)
    {
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << how << "\n" << Errors();
        const std::string said = Errors();
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << how << "\n" << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << how << "\n" << said;
    }

    rt::MsgpumpServer server;
    Editor editor;
    rt::XvfbServer::Window main;

private:
    rt::XvfbServer& m_x;
    std::string m_folder, m_card, m_errors, m_stop;
    pid_t m_notes = -1;
};

// Several documents, each loaded on its own channel, their note monitors running while notes
// sound on every channel: each is closed in a way a user (or the system) closes one, and what
// the closed document's window still runs never reads it. The first run closes the document in
// front by Ctrl+F4, by File > Close and by the close button of the maximised window, and ends
// with File > Exit; the second closes the file a later start handed over (while the editor
// was stopped, the monitors' ticks due with it), one while its Load file waits for a server
// that does not answer yet, and ends with SIGTERM over the rest, sent with another hand-over
// while the editor was stopped: that file opens in the later start's own editor. Under the
// sanitizer build a read of a closed document aborts the editor with a report.
TEST(OrbieditUnderX, DocumentsClosedEveryWayWhileTheirNotesSoundAreNeverReadAgain)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it gives the editor's window the focus";
    const std::string root = orbi::PathJoin(orbi::HomeDirectory(), "closes");

    {
        SCOPED_TRACE("closed by keys, the menu and the close button, ended by File > Exit");
        Session s(x, orbi::PathJoin(root, "keys"));
        ASSERT_TRUE(s.StartServer()) << s.server.Output();
        ASSERT_TRUE(s.Open(5)) << s.Errors();
        ASSERT_TRUE(s.Holds({{0, true}, {1, true}, {2, true}, {3, true}, {4, true}})) << s.Errors();
        ASSERT_TRUE(s.StartNotes({0, 1, 2, 3, 4}));

        std::vector<int> open{0, 1, 2, 3, 4};
        const std::vector<std::pair<const char*, std::function<bool()>>> closes{
            {"Ctrl+F4", [&] { return x.Keys("ctrl+F4"); }},
            {"File > Close", [&] { return x.Keys("alt+f") && x.Keys("c"); }},
            {"the close button", [&] { return ClickCloseButton(x, s.main); }},
        };
        for (const auto& [how, close] : closes) {
            SCOPED_TRACE(how);
            const int front = s.Front(open);
            ASSERT_GE(front, 0) << "no document in front";
            ASSERT_TRUE(x.WaitForFocus(s.main.id, kWaitMs));
            ASSERT_TRUE(s.NotesGoOn());
            ASSERT_TRUE(close());
            std::erase(open, front);
            EXPECT_TRUE(s.Holds({{front, false}})) << DocName(front) << " stays loaded: it was not closed";
            EXPECT_GE(s.Front(open), 0) << "no other document came forward";
        }
        ASSERT_TRUE(s.NotesGoOn());
        ASSERT_TRUE(x.WaitForFocus(s.main.id, kWaitMs));
        ASSERT_TRUE(x.Keys("alt+f"));
        ASSERT_TRUE(x.Keys("x"));
        s.ExpectCleanEnd("File > Exit");
        EXPECT_EQ(s.StopNotes(), 0);
        EXPECT_EQ(s.server.Stop(), 0);
    }
    {
        SCOPED_TRACE("closed beside a hand-over and a waiting load, ended by SIGTERM");
        Session s(x, orbi::PathJoin(root, "signals"));
        ASSERT_TRUE(s.StartServer()) << s.server.Output();
        ASSERT_TRUE(s.Open(4)) << s.Errors();
        ASSERT_TRUE(s.Holds({{0, true}, {1, true}, {2, true}, {3, true}})) << s.Errors();
        ASSERT_TRUE(s.StartNotes({0, 1, 2, 3, 5, 6}));
        std::vector<int> open{0, 1, 2, 3};

        // A later start's file reaches the editor while it is stopped, the monitors' ticks due
        // with it; it comes forward and is closed by Ctrl+F4.
        const pid_t pid = s.editor.process.Pid();
        ASSERT_TRUE(rt::StopOutsideRecordWrite(pid));
        orbi::Process later;
        ASSERT_TRUE(later.Start(ORBIEDIT_PROGRAM, {s.File(5), "-c5", "-p0", "-d"}));
        ASSERT_TRUE(s.NotesGoOn());
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(later.Wait(kWaitMs).Succeeded()) << "the hand-over was not taken";
        ASSERT_TRUE(s.Holds({{5, true}})) << s.Errors();
        open.push_back(5);
        ASSERT_EQ(s.Front(open), 5) << "the handed-over file did not come forward";
        ASSERT_TRUE(x.WaitForFocus(s.main.id, kWaitMs));
        ASSERT_TRUE(x.Keys("ctrl+F4"));
        std::erase(open, 5);
        EXPECT_TRUE(s.Holds({{5, false}})) << "the handed-over file stays loaded: it was not closed";

        // Load file while the server does not answer, and the window closed while the load
        // waits.
        int front = s.Front(open);
        ASSERT_GE(front, 0) << "no document in front";
        ASSERT_TRUE(x.WaitForFocus(s.main.id, kWaitMs));
        ASSERT_TRUE(rt::StopOutsideRecordWrite(s.server.pid()));
        ASSERT_TRUE(x.Keys("alt+e"));
        ASSERT_TRUE(x.Keys("l"));
        ASSERT_TRUE(x.Keys("ctrl+F4"));
        std::erase(open, front);
        EXPECT_GE(s.Front(open), 0) << "no other document came forward";
        EXPECT_EQ(x.WaitForWindow(s.Title(front), 0).id, 0u) << DocName(front) << " was not closed";
        ::kill(s.server.pid(), SIGCONT);

        // SIGTERM over the rest and a later start's file, both sent while the editor is
        // stopped: whichever it takes first, the stop wins. The editor ends without opening
        // the file, and tells the later start so, which then is the editor with its file.
        ASSERT_TRUE(rt::StopOutsideRecordWrite(pid));
        Editor last;
        ASSERT_TRUE(last.process.Start(ORBIEDIT_PROGRAM, {s.File(6), "-c6", "-p0", "-d"}));
        // It found the editor running and is handing over (it names its file first).
        ASSERT_TRUE(WaitUntil([&] {
            return orbi::reg::ReadString(HKEY_CURRENT_USER, kEditorGeneralKey, "FileOpen", "") == s.File(6);
        }));
        ASSERT_TRUE(s.NotesGoOn());
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        s.ExpectCleanEnd("SIGTERM");
        const rt::XvfbServer::Window own = x.WaitForWindow(s.Title(6), kWaitMs);
        ASSERT_NE(own.id, 0u) << "the later start's file did not open";
        ASSERT_EQ(last.process.Wait(0).kind, orbi::ProcessExit::kTimedOut) << "the later start did not stay as the editor";
        EXPECT_TRUE(s.Holds({{6, true}})) << "the later start's file was not loaded on its channel";
        ::kill(last.process.Pid(), SIGTERM);
        EXPECT_TRUE(last.process.Wait(kWaitMs).Succeeded()) << "the later start's editor did not end";
        EXPECT_EQ(s.StopNotes(), 0);
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// After a region cut with Ctrl+X (whose clipboard copy shows a progress dialog for a moment),
// Ctrl+S saves and Ctrl+Z undoes; Ctrl+C copies the region clicked, Del deletes it (its
// question answered with Return), Ctrl+V puts the copy back, Ctrl+S saves each step. A value
// typed into the articulation sheet and applied with Enter is taken back by Ctrl+Z in its
// field.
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

    // The first region's case on the articulation sheet: 2 typed into EG1's attack field and
    // applied with Enter; Ctrl+Z with the focus still in the field takes the edit back, and
    // the field shows the old value again (a 5 typed after it gives 5, not 25).
    const std::vector<double> attacks = AttacksOnDisk(path);
    ASSERT_EQ(attacks.size(), original.size());
    ASSERT_EQ(attacks[0], 0.0) << "the first case starts with an attack (its field would not read 0)";
    const auto attacksAre = [&](double first, const char* what) {
        std::vector<double> expected = attacks;
        expected[0] = first;
        pressWithProgress("ctrl+s");
        EXPECT_TRUE(WaitUntil([&] { return NearlyEqual(AttacksOnDisk(path), expected); })) << what;
    };
    clickRegion(0.34);
    // The sheet keeps its size at the bottom right of the window: the attack field's place.
    ASSERT_TRUE(x.Click(main.x + main.width - 187, main.y + main.height - 391));
    press("ctrl+a");
    press("2");
    press("Return");
    attacksAre(2.0, "the attack typed and applied with Enter did not reach the document");
    press("ctrl+z");
    attacksAre(attacks[0], "Ctrl+Z in the sheet's field did not take the applied attack back");
    press("End");
    press("5");
    press("Return");
    attacksAre(5.0, "the field did not show the old attack after Ctrl+Z");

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

// --- A sampler Apply on the instrument the engine holds ----------------------------------------

// The fine tuning (cents) of every case.
std::vector<double> TuningsOnDisk(const std::string& path)
{
    return CaseValuesOnDisk(path, [](const CVoxSubregion& cell) { return cell.GetFineTune(); });
}

// The Sampler page's "Tuning adjust (cents)" changed on the instrument the engine holds (Edit >
// Load file) and applied with "To all cases derived from same sample" clear: the engine's copy
// takes it at once, the file only when saved, so the close asks about it. Applied by the button
// and closed with Ctrl+F4, then in a second run applied by Enter in the field and closed with
// File > Exit: the question comes each time, and Yes keeps the tuning in the file.
TEST(OrbieditUnderX, ATuningAppliedLiveIsAskedAboutWhenTheDocumentCloses)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it gives the question the focus";
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "tuning");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string path = orbi::PathJoin(folder, "tuned.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100, "Tuned"), path));
    ASSERT_EQ(TuningsOnDisk(path), std::vector<double>{0});

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(folder, "card/out.wav");
    ASSERT_TRUE(server.Start(options)) << server.Output();

    const auto press = [&](const std::string& keys) { ASSERT_TRUE(x.Keys(keys)) << keys; };
    // The sheet keeps its size at the bottom right of the window: the places of the Sampler
    // page's tuning field and its Apply button.
    const auto tuningField = [](const rt::XvfbServer::Window& main) {
        return std::pair{main.x + main.width - 233, main.y + main.height - 393};
    };
    // A run of the editor on the file, its sheet on the Sampler page (the page last used),
    // loaded into the engine; `cents` typed into the tuning field once it takes input again.
    const auto typeTuning = [&](Editor& editor, const std::string& cents) -> rt::XvfbServer::Window {
        EXPECT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kEditorGeneralKey, "EditTab", 7));
        const rt::XvfbServer::Window main = StartEditor(x, editor, path);
        EXPECT_NE(main.id, 0u) << "the editor's window did not show or take the focus";
        if (main.id == 0)
            return main;
        press("alt+e");
        press("l");
        EXPECT_EQ(rt::RunChild("engine_holds_file", {"tuned.orb", "1"}), 0) << "Load file did not load it";
        const auto [fieldX, fieldY] = tuningField(main);
        // The panes take no input while the load runs: the field is drawn white again after it.
        EXPECT_TRUE(WaitUntil([&] {
            const rt::XvfbServer::Picture inside = x.Screen(fieldX + 12, fieldY - 3, 6, 6);
            return !inside.pixels.empty() &&
                   std::all_of(inside.pixels.begin(), inside.pixels.end(), [](std::uint32_t p) { return p == 0xFFFFFF; });
        })) << "the tuning field does not take input";
        EXPECT_TRUE(x.Click(main.x + main.width * 34 / 100, main.y + main.height * 3 / 10));
        EXPECT_TRUE(x.Click(fieldX, fieldY));
        press("ctrl+a");
        for (const char c : cents)
            press(c == '-' ? "minus" : std::string(1, c));
        return main;
    };
    const auto answerYes = [&](const rt::XvfbServer::Window& main, const char* how) {
        const rt::XvfbServer::Window question = x.WaitForWindow(kTitle, kWaitMs, main.id);
        ASSERT_NE(question.id, 0u) << how << " asked nothing about the applied tuning";
        ASSERT_TRUE(x.WaitForFocus(question.id, kWaitMs));
        press("alt+y");
    };

    {
        SCOPED_TRACE("the button, then Ctrl+F4");
        Editor editor;
        const rt::XvfbServer::Window main = typeTuning(editor, "1200");
        ASSERT_NE(main.id, 0u);
        ASSERT_TRUE(x.Click(main.x + main.width - 72, main.y + main.height - 215));  // "Apply sampler info"
        press("ctrl+F4");
        answerYes(main, "Ctrl+F4");
        // Saved before it closes: read once the engine holds nothing of it.
        EXPECT_EQ(rt::RunChild("engine_holds_file", {"tuned.orb", "0"}), 0) << "the document did not close";
        EXPECT_EQ(TuningsOnDisk(path), std::vector<double>{1200}) << "Yes did not keep the tuning";
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs));
        press("alt+f");
        press("x");
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << "File > Exit did not end the editor";
    }
    {
        SCOPED_TRACE("Enter in the field, then File > Exit");
        Editor editor;
        const rt::XvfbServer::Window main = typeTuning(editor, "-700");
        ASSERT_NE(main.id, 0u);
        press("Return");
        press("alt+f");
        press("x");
        answerYes(main, "File > Exit");
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << "the editor did not end after Yes";
        EXPECT_EQ(TuningsOnDisk(path), std::vector<double>{-700}) << "Yes did not keep the tuning";
    }
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// --- What a stop asks, and the caption of its box ------------------------------------------

// The width in pixels of a title bar's text: the run of columns around the middle of the bar
// where a pixel stands out from its row's most common colour (the bar's background) by at
// least half the text's own contrast (so the same whether the window is active or not), gaps
// narrower than a word's space joined. 0 when the bar shows no text there.
int TitleTextWidth(const rt::XvfbServer::Picture& bar)
{
    constexpr int kGap = 6;
    constexpr int kFloor = 24;  // summed difference of red, green and blue: a pixel of some text
    constexpr int kAround = 30;  // columns either side of the middle whose text sets the contrast
    if (bar.width <= 2 * kAround)
        return 0;
    std::vector<int> difference(bar.pixels.size());
    for (int y = 0; y < bar.height; ++y) {
        std::map<std::uint32_t, int> counts;
        for (int x = 0; x < bar.width; ++x)
            ++counts[bar.At(x, y)];
        const std::uint32_t background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        for (int x = 0; x < bar.width; ++x)
            for (int shift : {0, 8, 16})
                difference[static_cast<std::size_t>(y * bar.width + x)] +=
                    std::abs(static_cast<int>((bar.At(x, y) >> shift) & 0xFF) - static_cast<int>((background >> shift) & 0xFF));
    }
    const auto columnDifference = [&](int x) {
        int most = 0;
        for (int y = 0; y < bar.height; ++y)
            most = std::max(most, difference[static_cast<std::size_t>(y * bar.width + x)]);
        return most;
    };
    int contrast = 0;
    for (int x = bar.width / 2 - kAround; x <= bar.width / 2 + kAround; ++x)
        contrast = std::max(contrast, columnDifference(x));
    if (contrast < kFloor)
        return 0;
    const auto inked = [&](int x) { return x >= 0 && x < bar.width && 2 * columnDifference(x) >= contrast; };
    int seed = -1;
    for (int d = 0; d <= kAround && seed < 0; ++d)
        for (int x : {bar.width / 2 - d, bar.width / 2 + d})
            if (seed < 0 && inked(x))
                seed = x;
    const auto reach = [&](int step) {
        int last = seed;
        for (int x = seed + step; x >= 0 && x < bar.width && std::abs(x - last) <= kGap; x += step)
            if (inked(x))
                last = x;
        return last;
    };
    return reach(1) - reach(-1) + 1;
}

// At each screen size users have: a file only another program wrote (the Akai converter's)
// closes on a stop signal with no question; a file whose wave links the open repaired asks
// about that repair, in a box whose caption the window manager shows whole: as wide as the
// same caption in the title of the main window without a document.
TEST(OrbieditUnderX, AStopAsksOnlyAboutWhatTheOpenRepairedInABoxWithItsWholeCaption)
{
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "repaired");
    std::filesystem::create_directories(folder);
    const std::string converted = orbi::PathJoin(folder, "PROG B.orb");
    const std::string repaired = orbi::PathJoin(folder, "links.orb");
    for (const std::string& path : {converted, repaired})
        ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 2, 2), path));
    ASSERT_TRUE(rt::MakeFileOfAnotherProgram(converted));
    ASSERT_TRUE(rt::PointFirstCellPastThePool(repaired));

    const std::pair<int, int> sizes[] = {{1280, 960}, {1600, 1200}, {1920, 1080}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        rt::XvfbServer x;
        ASSERT_TRUE(x.Start(kWaitMs, width, height));
        ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it draws the captions";
        if (width == sizes[0].first) {
            Editor editor;
            ASSERT_NE(StartEditor(x, editor, converted).id, 0u) << "the editor's window did not show";
            ::kill(editor.process.Pid(), SIGTERM);
            EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << "the stop asked about a file nobody changed";
        }

        // The main window without a document: its title is the caption alone.
        Editor editor;
        const rt::XvfbServer::Window main = StartEditor(x, editor, std::string());
        ASSERT_NE(main.id, 0u) << "the editor's window did not show";
        // Read once the window has the focus (as the question will) and the window manager has
        // drawn its title: the same width twice running.
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs));
        int whole = 0;
        ASSERT_TRUE(WaitUntil([&, previous = -1]() mutable {
            previous = std::exchange(whole, TitleTextWidth(x.TitleBar(main)));
            return whole > 0 && whole == previous;
        })) << "the main window shows no steady title";

        // A later start hands the file over; its repair is told as it opens.
        orbi::Process later;
        ASSERT_TRUE(later.Start(ORBIEDIT_PROGRAM, {repaired}));
        const rt::XvfbServer::Window told = x.WaitForFocusedWindow("Error", kWaitMs);
        ASSERT_NE(told.id, 0u) << "the open did not tell the repair";
        ASSERT_TRUE(x.Keys("Return"));
        EXPECT_TRUE(later.Wait(kWaitMs).Succeeded());
        ASSERT_NE(x.WaitForWindow(std::string(kTitle) + " - [links.orb]", kWaitMs).id, 0u);
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs));

        ::kill(editor.process.Pid(), SIGTERM);
        const rt::XvfbServer::Window question = x.WaitForWindow(kTitle, kWaitMs, main.id);
        ASSERT_NE(question.id, 0u) << "the stop asked nothing about the repaired file";
        ASSERT_TRUE(x.WaitForFocus(question.id, kWaitMs));
        int shown = 0;
        EXPECT_TRUE(WaitUntil([&] { return std::abs((shown = TitleTextWidth(x.TitleBar(question))) - whole) <= 1; }))
            << "the question's caption is " << shown << " pixels wide, the whole caption " << whole;
        ASSERT_TRUE(x.Keys("alt+n"));
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << "No did not end the editor";
    }
}

// --- A server that stalls under a load ---------------------------------------------------------

// args: the server's process id, a file to create once watching. Watches the engine's mailbox
// from a process of its own and stops the server (SIGSTOP) as soon as a download command is in
// it; once stopped, the command must still be there, unanswered.
ORBI_TEST_CHILD(stop_at_first_download)
{
    const pid_t server = static_cast<pid_t>(std::stol(args.at(0)));
    CTLXHardware hardware(nullptr, "Corvane MidiOut: Port 1");
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    void* block = nullptr;
    CHECK_OR(kx->GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) == 0 && block, 3, "no shared block");
    const auto* command = reinterpret_cast<const volatile std::uint32_t*>(
        static_cast<const std::byte*>(block) + offsetof(orbi::kx::tagKXGlobal_Objs, mailbox) +
        offsetof(orbi::kx::tagKXMailbox, command));
    const auto downloading = [command] {
        return (*command & orbi::kx::kMailboxCodeMask) == (orbi::kx::KXCMD_DOWNLOAD_INSTRUMENT & orbi::kx::kMailboxCodeMask);
    };
    std::ofstream(args.at(1)).put('\n');
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!downloading())
        CHECK_OR(std::chrono::steady_clock::now() < end, 4, "no download came");
    const bool stopped = rt::StopOutsideRecordWrite(server);
    const bool unanswered = downloading();
    std::fprintf(stderr, "%s\n", !stopped ? "the server could not be stopped"
                                 : unanswered ? "stopped under a download"
                                              : "the download was answered before the server stopped");
    std::fflush(stderr);
    // Ended at once: letting the engine objects go would ask the stopped server.
    ::_exit(stopped && unanswered ? 0 : 5);
}

// args: the file's name, the number of its instruments. Waits until the engine holds that many
// instruments of a file of that name.
ORBI_TEST_CHILD(engine_holds_file)
{
    CTLXHardware hardware(nullptr, "Corvane MidiOut: Port 1");
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    const std::string name = args.at(0);
    const int wanted = std::stoi(args.at(1));
    int held = 0;
    CHECK_OR(WaitUntil([&] {
                 held = 0;
                 CLoadedInstruments* list = kx->GetLoadedInstruments();
                 for (DWORD h = list ? list->GetKX() : 0; h != 0; h = list->GetNext())
                     if (std::filesystem::path(list->GetFilePath()).filename() == name)
                         ++held;
                 return held == wanted;
             },
                       120000),
             3, "the engine holds %d instruments of %s, not %d", held, name.c_str(), wanted);
    return 0;
}

// The editor's window `main` answers its menu: Preferences opens from the Tools menu by keys
// and Escape closes it again.
void ExpectMenuAnswers(rt::XvfbServer& x, unsigned long main)
{
    ASSERT_TRUE(x.WaitForFocus(main, kWaitMs));
    ASSERT_TRUE(x.Keys("alt+t"));
    ASSERT_TRUE(x.Keys("r"));
    const rt::XvfbServer::Window preferences = x.WaitForFocusedWindow("Preferences", kWaitMs);
    EXPECT_NE(preferences.id, 0u) << "the window did not answer its menu while the load waits";
    if (preferences.id != 0) {
        EXPECT_TRUE(x.Keys("Escape"));
        EXPECT_TRUE(x.WaitForFocus(main, kWaitMs)) << "Escape did not close Preferences";
        EXPECT_EQ(x.WaitForWindow("Preferences", 0).id, 0u) << "Preferences stays open";
    }
}

// A file of `count` instruments, each with a GUID of its own, in `folder`; "" when not written.
std::string WriteDistinctInstruments(const std::string& folder, const std::string& name, int count)
{
    std::filesystem::create_directories(folder);
    const std::string path = orbi::PathJoin(folder, name);
    rt::OrbPlan plan = rt::BasicOrbPlan(count, 2, 4);
    for (rt::OrbInstrument& inst : plan.instruments)
        inst.uniqueGuid = true;
    return rt::WriteOrbFile(plan, path) ? path : std::string();
}

// Edit > Load file of 128 instruments from the keyboard; the server stops (SIGSTOP) as soon as
// the first download is in the engine's mailbox. The window goes on answering: the Tools menu
// opens from its key and Preferences from its letter, and Escape closes it again. Then the
// server goes on and every instrument is loaded, with nothing to tell; or SIGTERM comes while
// the server is still stopped, and the editor ends; or the document is closed (Ctrl+F4) while
// the server is still stopped: it closes once the request under way has ended, the load goes
// no further, and the engine holds nothing of it once it has gone.
TEST(OrbieditUnderX, AServerStoppedUnderLoadFileHoldsNeitherTheWindowNorTheLoad)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it gives the editor's windows the focus";
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "stall");
    constexpr int kInstruments = 128;
    const std::string path = WriteDistinctInstruments(folder, "many.orb", kInstruments);
    ASSERT_FALSE(path.empty());

    enum class Then { GoesOn, Signalled, Closed };
    for (const Then then : {Then::GoesOn, Then::Signalled, Then::Closed}) {
        const char* const names[] = {"goes.on", "signalled", "closed"};
        const char* const name = names[static_cast<int>(then)];
        SCOPED_TRACE(name);
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start()) << server.Output();
        Editor editor;
        const rt::XvfbServer::Window main = StartEditor(x, editor, path);
        ASSERT_NE(main.id, 0u) << "the editor's window did not show or take the focus";

        const std::string watching = orbi::PathJoin(folder, std::string("watching.") + name);
        const pid_t stopper = rt::SpawnChild("stop_at_first_download", {std::to_string(server.pid()), watching});
        ASSERT_GT(stopper, 0);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(watching); })) << "the watch did not start";
        ASSERT_TRUE(x.Keys("alt+e"));
        ASSERT_TRUE(x.Keys("l"));
        const int stopped = rt::WaitChild(stopper);
        if (stopped != 0)
            ::kill(server.pid(), SIGCONT);
        ASSERT_EQ(stopped, 0) << "the server was not stopped under a download";

        // The server stays stopped until the window has answered: held, it would never answer.
        ExpectMenuAnswers(x, main.id);

        if (then == Then::Signalled) {
            ::kill(editor.process.Pid(), SIGTERM);
            EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded()) << "SIGTERM did not end the editor";
            ::kill(server.pid(), SIGCONT);
        } else if (then == Then::Closed) {
            ASSERT_TRUE(x.Keys("ctrl+F4"));
            ::kill(server.pid(), SIGCONT);
            EXPECT_TRUE(WaitUntil([&] { return x.WaitForWindow(std::string(kTitle) + " - [many.orb]", 0).id == 0; }))
                << "the document was not closed";
            EXPECT_EQ(rt::RunChild("engine_holds_file", {"many.orb", "0"}), 0);
            EXPECT_TRUE(x.WaitForFocus(main.id, kWaitMs));
            EXPECT_EQ(x.WaitForWindow("Orbiedit", 0, main.id).id, 0u) << "the close told something";
            ::kill(editor.process.Pid(), SIGTERM);
            EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
        } else {
            ::kill(server.pid(), SIGCONT);
            EXPECT_EQ(rt::RunChild("engine_holds_file", {"many.orb", std::to_string(kInstruments)}), 0);
            EXPECT_TRUE(x.WaitForFocus(main.id, kWaitMs));
            EXPECT_EQ(x.WaitForWindow("Orbiedit", 0, main.id).id, 0u) << "the load told of a failure";
            ::kill(editor.process.Pid(), SIGTERM);
            EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
        }
        EXPECT_EQ(server.Stop(), 0) << server.Output();
    }
}

// Starts the editor on `path` with the fault hook `hook` set to `value`, and gives Edit > Load
// file by keys; true once the hook has stopped the server (else the server goes on).
bool LoadStoppedByHook(rt::XvfbServer& x, Editor& editor, rt::MsgpumpServer& server, const std::string& path,
                       const char* hook, const char* value, rt::XvfbServer::Window& main)
{
    ::setenv(hook, value, 1);
    main = StartEditor(x, editor, path);
    ::unsetenv(hook);
    EXPECT_NE(main.id, 0u) << "the editor's window did not show or take the focus";
    if (main.id == 0 || !x.Keys("alt+e") || !x.Keys("l"))
        return false;
    const bool stopped = WaitUntil([&] {
        const char state = orbi::ProcessState(server.pid());
        return state == 'T' || state == 't';
    });
    if (!stopped)
        ::kill(server.pid(), SIGCONT);
    return stopped;
}

// Edit > Load file by keys; the editor's fault hook stops the server (SIGSTOP) as the load asks
// the engine's list whether it holds the file's second instrument, before any download. The
// window answers: Preferences opens from the Tools menu by keys and Escape closes it. Once the
// server goes on, every instrument is loaded with nothing to tell.
TEST(OrbieditUnderX, AServerStoppedAsLoadFileAsksWhatTheEngineHoldsHoldsNeitherTheWindowNorTheLoad)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it gives the editor's windows the focus";
    constexpr int kInstruments = 16;
    const std::string path =
        WriteDistinctInstruments(orbi::PathJoin(orbi::HomeDirectory(), "checks"), "checked.orb", kInstruments);
    ASSERT_FALSE(path.empty());

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const auto goOn = [&server] { ::kill(server.pid(), SIGCONT); };
    Editor editor;
    rt::XvfbServer::Window main;
    ASSERT_TRUE(LoadStoppedByHook(x, editor, server, path, "ORBI_FAULT_STOP_SERVER_IN_LOADED_CHECK", "1", main))
        << "the load's check did not stop the server";

    // The server stays stopped until the window has answered: held, it would never answer.
    ExpectMenuAnswers(x, main.id);
    goOn();
    EXPECT_EQ(rt::RunChild("engine_holds_file", {"checked.orb", std::to_string(kInstruments)}), 0);
    EXPECT_TRUE(x.WaitForFocus(main.id, kWaitMs));
    EXPECT_EQ(x.WaitForWindow("Orbiedit", 0, main.id).id, 0u) << "the load told of a failure";
    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// Edit > Load file by keys; the editor's fault hook stops the server (SIGSTOP) once the downloads
// are done, as the load's last steps begin: once the server has answered the ask for the
// channel's bank and patch, or as the link asks the engine's list for the first instrument. The
// window answers: Preferences opens from the Tools menu by keys and Escape closes it. Once the
// server goes on, every instrument is loaded, the empty channel holds the first, and the load
// ends (File > Save As comes back) with nothing to tell: every instrument is linked.
TEST(OrbieditUnderX, AServerStoppedAsLoadFileSelectsAndLinksHoldsNeitherTheWindowNorTheLoad)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start());
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it gives the editor's windows the focus";
    constexpr int kInstruments = 16;
    const std::string path =
        WriteDistinctInstruments(orbi::PathJoin(orbi::HomeDirectory(), "ends"), "ends.orb", kInstruments);
    ASSERT_FALSE(path.empty());

    for (const char* step : {"bank", "link"}) {
        SCOPED_TRACE(step);
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start()) << server.Output();
        const auto goOn = [&server] { ::kill(server.pid(), SIGCONT); };
        Editor editor;
        rt::XvfbServer::Window main;
        ASSERT_TRUE(LoadStoppedByHook(x, editor, server, path, "ORBI_FAULT_STOP_SERVER_IN_LOAD_END", step, main))
            << "the load's last steps did not stop the server";

        // The server stays stopped until the window has answered: held, it would never answer.
        ExpectMenuAnswers(x, main.id);
        goOn();
        EXPECT_EQ(rt::RunChild("engine_holds_file", {"ends.orb", std::to_string(kInstruments)}), 0);
        EXPECT_EQ(rt::RunChild("channels_hold", {"0", "Instrument 0"}), 0);
        // The load's commands come back once it has ended; a link that failed would have told so first.
        // A disabled Save As leaves the menu open, which Escape closes; a dialog slow to come is
        // looked for again before that Escape.
        rt::XvfbServer::Window saveAs;
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (x.WaitForWindow("Orbiedit", 0, main.id).id != 0 || !x.WaitForFocus(main.id, kWaitMs))
                    return true;
                x.Keys("alt+f");
                x.Keys("a");
                saveAs = x.WaitForFocusedWindow("Save As", 3000);
                if (saveAs.id == 0 && (saveAs = x.WaitForWindow("Save As", 0)).id == 0)
                    x.Keys("Escape");
                return saveAs.id != 0;
            },
            2 * kWaitMs));
        EXPECT_EQ(x.WaitForWindow("Orbiedit", 0, main.id).id, 0u) << "the load told of a failure";
        ASSERT_NE(saveAs.id, 0u) << "the load did not end";
        ASSERT_TRUE(x.Keys("Escape"));
        EXPECT_TRUE(x.WaitForFocus(main.id, kWaitMs));
        ::kill(editor.process.Pid(), SIGTERM);
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
        EXPECT_EQ(server.Stop(), 0) << server.Output();
    }
}

// A placement stored on a 1440 x 1080 screen, opened on one of 1280 x 960: the window with its
// frame (its buttons in the title bar, the status bar at its bottom) lies inside the screen.
TEST(OrbieditUnderX, APlacementStoredOnALargerScreenOpensInsideASmallerOne)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start(kWaitMs, 1280, 960));
    ASSERT_TRUE(x.StartWindowManager()) << "openbox is needed: it frames the window";
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, kEditorGeneralKey, "FramePosition", "0, 0, 1440, 1080"));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kEditorGeneralKey, "FrameMaximized", 0));
    Editor editor;
    ASSERT_NE(StartEditor(x, editor, std::string()).id, 0u) << "the editor's window did not show";
    rt::XvfbServer::Window main;
    EXPECT_TRUE(WaitUntil([&] {
        main = x.WaitForWindow(kTitle, 0);
        return main.id != 0 && main.x >= 0 && main.y >= 0 && main.x + main.width <= 1280 &&
               main.y + main.height <= 960 && x.TitleBar(main).width > 0;
    })) << "the window lies at " << main.x << "," << main.y << " " << main.width << "x" << main.height
        << ", its title bar " << (x.TitleBar(main).width > 0 ? "inside" : "outside") << " the screen";
    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
}

}  // namespace
