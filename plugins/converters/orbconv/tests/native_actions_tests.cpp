// What the lists do with their rows, over a host-services object that records the requests
// it receives: loads onto one channel, waves to the keyboard, the editor start and the
// answer to a dropped row.
#include <gtest/gtest.h>

#include "plugins/converters/kit/editor_start.h"
#include "plugins/converters/orbconv/native_actions.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::orbconv;

// Logs wave, load and free-channel requests as text with their arguments. The other services
// answer false or null and leave no trace. The fixture writes its questions and work list reads
// into the same vector, so one comparison checks the order across all of them.
struct RecordingHost final : CComponentHost {
    std::vector<std::string> calls;
    bool freeChannel = true;
    // -1 refuses nothing, since the load counter never reaches it.
    int refuseLoadAt = -1;  // the load (0-based) that is refused
    // Clearing calls does not reset this; a test that counts from the first load again must set it
    // to 0.
    int loads = 0;
    bool AddWave(ComponentWaveRequest* r, bool notify) override
    {
        calls.push_back("AddWave(" + std::string(r->path) + "," + std::to_string(r->slot) + "," + std::to_string(notify) + ")");
        return true;
    }
    bool ShowMessage(const char**) override { return false; }
    bool LoadInstrument(ComponentLoadRequest* r, bool start) override
    {
        calls.push_back("Load(" + std::string(r->path) + "," + std::to_string(r->option) + "," + std::to_string(r->port) +
                        "," + std::to_string(r->channel) + "," + std::to_string(start) + ")");
        // The index before the increment is compared, so with refuseLoadAt = 1 load 0 succeeds and
        // load 1 is refused. Refused loads count too.
        return loads++ != refuseLoadAt;
    }
    bool ShowMessage2(const char**) override { return false; }
    bool DatabaseAddFile(const char*) override { return false; }
    bool DatabaseUpdateFile(const char*) override { return false; }
    bool DatabaseRemoveFile(const char*) override { return false; }
    char* DatabaseGetPath(void*) override { return nullptr; }
    bool DropTargetFromPoint(ComponentDropQuery*, bool) override { return false; }
    bool ResolveDropTarget(ComponentDropQuery*) override { return false; }
    bool FindFreeChannel(ComponentLoadRequest* r) override
    {
        // Logged before the answer overwrites the request, so the text shows what was asked for: a
        // target of -1 arrives here as 255.
        calls.push_back("FindFree(" + std::to_string(r->port) + "," + std::to_string(r->channel) + ")");
        if (!freeChannel)
            return false;
        // 1 and 6 differ from the values the tests pass in, so seeing them in a load proves that
        // the answer found here was used.
        r->port = 1;
        r->channel = 6;
        return true;
    }
    bool IsChannelFree(ComponentLoadRequest*) override { return false; }
    bool GetEngineInfo(void*, std::uint32_t) override { return false; }
    bool HideEffectWindow() override { return false; }
};

// Wires a NativeActions to the recording host, a scripted answer and a list of five rows. No
// window is involved: the callbacks replace the ones a pane would supply.
class NativeActionsTest : public ::testing::Test {
protected:
    NativeActionsTest()
    {
        // Orb and wave rows are interleaved, so a result in the right order shows both that the
        // filter works and that list order is kept.
        for (const auto& [kind, name] : std::vector<std::pair<char, std::string>>{
                 {'G', "a.orb"}, {'G', "b.orb"}, {'W', "c.wav"}, {'G', "d.orb"}, {'W', "e.wav"}}) {
            // Held by pointer, so the addresses handed out by the work list stay valid while the
            // vector grows.
            m_rows.push_back(std::make_unique<NativeFileRecord>());
            SetRecord(*m_rows.back(), kind, name, "/disc/" + name, 0, nullptr, 0);
        }
        m_actions.host = &m_host;
        m_actions.ask = [this](const std::string& text, const std::string& caption, UINT) {
            m_asked.push_back(caption + ": " + text);
            m_host.calls.push_back("Ask");
            return m_answer;
        };
        m_actions.workList = [this](char kind) {
            m_host.calls.push_back(std::string("WorkList(") + kind + ")");
            std::vector<NativeFileRecord*> out;
            // Rows of another kind are skipped without a message, so each "Ask" in the log comes
            // from the actions themselves.
            for (auto& r : m_rows)
                if (r->Kind() == kind)
                    out.push_back(r.get());
            return out;
        };
    }
    RecordingHost m_host;
    NativeActions m_actions;
    std::vector<std::unique_ptr<NativeFileRecord>> m_rows;
    std::vector<std::string> m_asked;
    int m_answer = IDYES;
};

TEST_F(NativeActionsTest, ThreeOrbRowsGoToOneChannelWithTheStartOnTheThird)
{
    m_actions.LoadToChannel(nullptr, -1, -1);
    // The order matters: the warning comes first, then one channel search, and only then the list
    // is read. All three loads share the found port 1 and channel 6, and the start flag is 1 on
    // the last alone.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"Ask", "FindFree(255,255)", "WorkList(G)",
                                                      "Load(/disc/a.orb,0,1,6,0)", "Load(/disc/b.orb,0,1,6,0)",
                                                      "Load(/disc/d.orb,0,1,6,1)"}));
    EXPECT_EQ(m_asked, (std::vector<std::string>{"Native File Importer: " + std::string(kCdromWarning)}));

    m_host.calls.clear();
    m_answer = IDNO;
    m_actions.LoadToChannel(nullptr, -1, -1);
    // After a No there is neither a search nor a read of the work list.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"Ask"})) << "No ends the command";
}

TEST_F(NativeActionsTest, ARefusedLoadStopsTheCommandAndIsTold)
{
    // Load 0 (a.orb) passes and load 1 (b.orb) is refused, so d.orb is never requested.
    m_host.refuseLoadAt = 1;
    m_actions.LoadToChannel(nullptr, -1, -1);
    EXPECT_EQ(m_host.calls.size(), 6u) << "warning, search, list, two loads, the message";
    // The message names the target that was asked for, not the port 1 and channel 6 that the
    // search returned.
    EXPECT_EQ(m_asked.back(),
              "Native File Importer: Port <First Available>, Channel <First Available> was not available for loading "
              "your orb file");
    m_host.calls.clear();
    m_host.freeChannel = false;
    m_actions.LoadToChannel(nullptr, -1, -1);
    // Without a free channel the command ends before it reads the work list; the second "Ask" is
    // the failure message.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"Ask", "FindFree(255,255)", "Ask"}));
    // A target that refuses names it, 1-based.
    m_host.calls.clear();
    // The counter stands at 2 from the first command, and the run without a free channel added
    // nothing. Without this reset the refusal at load 0 would never happen.
    m_host.loads = 0;
    m_host.refuseLoadAt = 0;
    const std::string path = "/disc/x.orb";
    m_actions.LoadToChannel(&path, 2, 9);
    // A given target skips the search, although freeChannel is still false, and a given path skips
    // the work list. A single load is also the last one, hence the start flag 1.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"Ask", "Load(/disc/x.orb,0,2,9,1)", "Ask"}));
    // Port 2 and channel 9 are counted from 0 and are shown to the user as 3 and 10.
    EXPECT_EQ(m_asked.back(), "Native File Importer: Port 3, Channel 10 was not available for loading your orb file");
}

TEST_F(NativeActionsTest, WavesGoToTheKeyboardWithTheLastOneNotifying)
{
    m_actions.LoadToPiano(nullptr);
    // Waves bring no warning and no channel search. Both go out with slot -1, and only the last
    // has the notify flag set, so c.wav gets 0 and e.wav gets 1.
    EXPECT_EQ(m_host.calls,
              (std::vector<std::string>{"WorkList(W)", "AddWave(/disc/c.wav,-1,0)", "AddWave(/disc/e.wav,-1,1)"}));
}

TEST_F(NativeActionsTest, DropsLoadOrAreRefusedByTheTable)
{
    // 'F', 'C' and 0 share the fallback text, which covers kinds that have no message of their
    // own.
    const std::vector<std::pair<char, std::string>> table = {
        {'G', "You can only drop Orb files to the Port/Channel Pane"},
        {'W', "You can only drop Wav files to the Virtual Piano Pane"},
        {'H', "You cannot drag/drop Help files.\nDouble Click the help file to view it."},
        {'L', "You cannot drag/drop Downloadable Sound files.\nDouble Click them to invoke the Editor/Converter"},
        {'S', "You cannot drag/drop SoundFont2 files.\nDouble Click them to invoke the Editor/Converter"},
        {'f', "You cannot drag/drop Version 1.0 Performance files.\nDouble Click them to load the performance"},
        {'g', "You cannot drag/drop Performance files.\nDouble Click them to load the performance"},
        {'D', "You cannot drag/drop Distributed Wave files...yet"},
        {'A', "You cannot drag/drop Articulation files...yet"},
        {'F', "You cannot drag/drop UnknownType files."},
        {'C', "You cannot drag/drop UnknownType files."},
        {0, "You cannot drag/drop UnknownType files."},
    };
    for (const auto& [kind, text] : table) {
        EXPECT_EQ(DropRefusal(kind), text) << kind;
        NativeFileRecord row;
        SetRecord(row, kind, "x", "/disc/x", 0, nullptr, 0);
        m_asked.clear();
        m_host.calls.clear();
        // With no target under the pointer each kind is refused, Orb and wave included, and
        // exactly one message must appear.
        m_actions.Drop(row, false, -1, -1, false);
        EXPECT_EQ(m_asked, (std::vector<std::string>{"Native File Importer: " + text})) << kind;
    }
    // An Orb row over a channel row loads there; a wave row over the keyboard goes to it.
    m_asked.clear();
    m_host.calls.clear();
    m_actions.Drop(*m_rows[0], true, 3, 4, false);
    // A drop on a channel still asks the warning first, then loads straight to port 3, channel 4
    // without a search.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"Ask", "Load(/disc/a.orb,0,3,4,1)"}));
    m_host.calls.clear();
    m_actions.Drop(*m_rows[2], false, -1, -1, true);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"AddWave(/disc/c.wav,-1,1)"}));
    m_host.calls.clear();
    // A wave needs the wave flag; an instrument target, even with a valid port and channel, does
    // not accept it.
    m_actions.Drop(*m_rows[2], true, 0, 0, false);
    EXPECT_EQ(m_asked.back(), "Native File Importer: You can only drop Wav files to the Virtual Piano Pane");
}

TEST_F(NativeActionsTest, TheEditorStartsWithAnArgumentVectorAndAFailureIsTold)
{
    // The directory contains a space and the file name below contains quotes, so splitting or
    // quoting either of them would show up in the comparison.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings", "InstallDirectory",
                                       "/opt/orbi suite"));
    std::vector<std::string> started;
    // The starter captures this by reference, so changing it later makes the following starts fail
    // without installing a new starter.
    int error = 0;
    orbi::conv::SetEditorStarter([&](const std::string& program, const std::string& file, const std::string& folder) {
        started.push_back(program + "|" + file + "|" + folder);
        return error;
    });
    const std::string path = "/disc/My \"Font\".sf2";
    m_actions.SendToEditor(&path, kKindSf2);
    // The program is the install directory plus "/Orbiedit", and that directory is also passed as
    // the folder.
    EXPECT_EQ(started, (std::vector<std::string>{"/opt/orbi suite/Orbiedit|/disc/My \"Font\".sf2|/opt/orbi suite"}))
        << "the path is one argument, unquoted";
    EXPECT_TRUE(m_asked.empty());
    started.clear();
    m_actions.SendToEditor(nullptr, kKindOrb);
    // With a null path the editor is started once for each of the three Orb rows.
    EXPECT_EQ(started.size(), 3u);
    started.clear();
    error = ENOENT;
    m_actions.SendToEditor(nullptr, kKindOrb);
    EXPECT_EQ(started.size(), 1u) << "the first failure ends the command";
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_NE(m_asked[0].find("/opt/orbi suite/Orbiedit"), std::string::npos) << m_asked[0];
    // An empty starter brings back the real one, which the last check needs. It also drops the
    // lambda before the locals it refers to go out of scope.
    orbi::conv::SetEditorStarter({});

    // The real start of a program that is not there fails and names it.
    const orbi::conv::EditorStart real = orbi::conv::StartEditor("/disc/a.orb");
    // The result carries the program path along with the error, which lets a caller name the
    // program in its message.
    EXPECT_NE(real.error, 0);
    EXPECT_EQ(real.program, "/opt/orbi suite/Orbiedit");
}

}  // namespace
