// The load into the engine as the document decides it, over scripted engines: the save it
// needs first and its question, the messages of an engine that cannot be reached, and the
// steps of a load whose downloads fail.
#include "editor/document/tests/doc_test_util.h"

namespace {

using namespace doctest;
using orbi::testing::BasicOrbPlan;

constexpr char kPortFailed[] = "Failed to access MIDI port.  The instrument was not loaded.";
constexpr char kLinkFailed[] = "Error communicating with the OrbiSampler; live updates may not be available.";

// An engine with a connection and ports, whose downloads and MIDI loop answer as told.
class ReachableEngine : public ScriptedEngine {
public:
    bool HasConnection() override { return true; }
    bool HasPort(int port) override { return port >= 0 && port < 4; }
    bool StartMidiLoop(std::string& error) override
    {
        error = loopError;
        return loopError.empty();
    }
    bool DownloadInstrument(int port, const std::string& path, int channel, int index) override
    {
        ScriptedEngine::DownloadInstrument(port, path, channel, index);
        return downloadsSucceed;
    }
    int ChannelBank(int, int) override { return channelBank; }
    bool SetChannelBank(int port, int channel, int bank) override
    {
        bankSelects.push_back({port, channel, bank});
        return true;
    }
    bool ProgramChange(int port, int channel, int program) override
    {
        programChanges.push_back({port, channel, program});
        return true;
    }

    std::string loopError;
    bool downloadsSucceed = true;
    int channelBank = 0;
    std::vector<Event> bankSelects, programChanges;
};

class EngineLoad : public DocTest {
protected:
    ReachableEngine reachable;  // outlives the document (TearDown closes it first)
};

TEST_F(EngineLoad, WithoutAnEngineEveryLoadFailsWithItsMessageOnceAndTheDocumentKeepsItsState)
{
    PromptScript prompts;
    DocServices s = Services();
    s.engine = nullptr;  // the document's own null engine
    doc = std::make_unique<CZrDoc>(s);
    const std::string path = Path("doc.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(2, 1, 1), path));
    ASSERT_TRUE(doc->OnOpenDocument(path));
    host.liveIcon = true;
    prompts.Expect(kPortFailed);
    EXPECT_FALSE(doc->LoadIntoEngine(0, 0));
    EXPECT_EQ(prompts.texts.size(), 1u);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(host.liveIcon) << "the frame's icons are left as they were";
    EXPECT_EQ(doc->GetPathName(), path);
    for (int i = 0; i < doc->File().GetInstrumentCount(); ++i)
        EXPECT_FALSE(doc->File().GetInstrument(i)->OwnedByEditor());
    EXPECT_FALSE(doc->LinkToEngine());
    EXPECT_FALSE(doc->IsFirstInstrumentLoaded());
    int bank = 7, patch = 9;
    doc->FindEngineBankPatch(doc->File().GetInstrument(0), bank, patch);
    EXPECT_EQ(bank, 7);
    EXPECT_EQ(patch, 9);
    EXPECT_EQ(prompts.texts.size(), 1u) << "the link's own failures are quiet";
}

TEST_F(EngineLoad, AMidiLoopThatDoesNotStartShowsTheEnginesText)
{
    PromptScript prompts;
    reachable.loopError = "The engine's own words.";
    DocServices s = Services();
    s.engine = &reachable;
    doc = std::make_unique<CZrDoc>(s);
    const std::string path = Path("doc.orb");
    ASSERT_TRUE(orbi::testing::WriteOrbFile(BasicOrbPlan(1, 1, 1), path));
    ASSERT_TRUE(doc->OnOpenDocument(path));
    prompts.Expect("The engine's own words.");
    EXPECT_FALSE(doc->LoadIntoEngine(0, 0));
    EXPECT_TRUE(reachable.downloads.empty());
    prompts.Expect(kPortFailed);
    EXPECT_FALSE(doc->LoadIntoEngine(0, 4)) << "no engine port 4";
}

TEST_F(EngineLoad, FailedDownloadsGiveNoLiveIconAndNoOwnedCopies)
{
    PromptScript prompts;
    reachable.downloadsSucceed = false;
    reachable.channelBank = 5;
    DocServices s = Services();
    s.engine = &reachable;
    doc = std::make_unique<CZrDoc>(s);
    const std::string path = Path("doc.orb");
    auto plan = BasicOrbPlan(2, 1, 1);
    plan.instruments[0].bank = 3;
    plan.instruments[0].patch = 4;
    plan.instruments[1].bank = 6;  // the file's first stays the one at bank 3
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
    ASSERT_TRUE(doc->OnOpenDocument(path));
    host.liveIcon = true;
    prompts.Expect("2 instruments of " + path + ", the first \"Instrument 0\", were not loaded into the engine.");
    prompts.Expect(kLinkFailed);
    EXPECT_FALSE(doc->LoadIntoEngine(2, 1));
    // Every instrument tried on port 1 without a channel, the first selected on the empty
    // channel: a bank select (its bank differs), then a program change.
    EXPECT_EQ(reachable.downloads, (std::vector<ScriptedEngine::Event>{{1, -1, 0}, {1, -1, 1}}));
    EXPECT_EQ(reachable.bankSelects, (std::vector<ScriptedEngine::Event>{{1, 2, 3}}));
    EXPECT_EQ(reachable.programChanges, (std::vector<ScriptedEngine::Event>{{1, 2, 4}}));
    EXPECT_FALSE(host.liveIcon);
    for (int i = 0; i < doc->File().GetInstrumentCount(); ++i)
        EXPECT_FALSE(doc->File().GetInstrument(i)->OwnedByEditor());
}

// The save a load needs first: which question, what "Don't ask again" turns off, and the
// answers. The engine is out of reach, so each load ends after its save.
TEST_F(EngineLoad, AModifiedFileIsSavedFirstAfterTheFileModifiedQuestion)
{
    struct Case {
        const char* what;
        bool resized;
        bool warnOnReload, warnOnFullSave;
        std::vector<std::pair<int, bool>> answers;  // of the File modified dialog
        std::vector<bool> full;                     // "Save type: full" of each question
        bool saved;
        bool reloadAfter, fullSaveAfter;
        bool asksPath;
    };
    const Case cases[] = {
        {"full save, asked as full", true, true, true, {{IDOK, false}}, {true}, true, true, true, false},
        {"full save, don't ask again", true, true, true, {{IDOK, true}}, {true}, true, false, false, false},
        {"partial save, don't ask again", false, true, true, {{IDOK, true}}, {false}, true, false, true, false},
        {"full save without its own warning", true, true, false, {{IDOK, false}}, {true}, true, true, false, false},
        {"cancelled", false, true, true, {{IDCANCEL, false}}, {false}, false, true, true, false},
        {"Save As", false, true, true, {{kIdSaveAs, false}}, {false}, true, true, true, true},
        {"never asked", true, false, false, {}, {}, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PromptScript prompts;
        preferences.warnOnReload = c.warnOnReload;
        preferences.warnOnFullSave = c.warnOnFullSave;
        dialogs.fileModified.assign(c.answers.begin(), c.answers.end());
        dialogs.fileModifiedFull.clear();
        CZrDoc& d = OpenPlan(BasicOrbPlan(1, 1, 1), std::string("doc-") + std::to_string(&c - cases) + ".orb");
        const std::string path = d.GetPathName();
        const std::string saveAs = Path(std::string("as-") + std::to_string(&c - cases) + ".orb");
        if (c.asksPath)
            picker.answers.push_back(saveAs);
        d.SetModified(1, c.resized ? 1 : 0, 0);
        if (c.saved)
            prompts.Expect(kPortFailed);
        EXPECT_FALSE(d.LoadIntoEngine(0, 0));
        EXPECT_EQ(dialogs.fileModifiedFull, c.full);
        EXPECT_TRUE(dialogs.fileModified.empty());
        EXPECT_EQ(d.IsModified(), !c.saved);
        EXPECT_EQ(d.GetPathName(), c.asksPath ? saveAs : path);
        EXPECT_EQ(d.Preferences().warnOnReload, c.reloadAfter);
        EXPECT_EQ(d.Preferences().warnOnFullSave, c.fullSaveAfter);
        EXPECT_TRUE(picker.answers.empty());
    }
}

}  // namespace
