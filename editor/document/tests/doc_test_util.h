// Scripted seams of the document's tests: prompts answered in order (an unexpected one
// fails the test), a recording host, pickers and dialogs that answer from queues, and an
// engine that can say which file an instrument was loaded from.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/document/zr_doc.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace doctest {

using namespace orbiedit;
using orbi::testing::Bytes;

// Every prompt must be the next one expected: its text holds `contains`; it answers `answer`.
class PromptScript {
public:
    // The text is matched as a substring, so a test needs to quote only the part of the prompt it
    // cares about.
    struct Expected {
        std::string contains;
        int answer;
    };
    PromptScript()
    {
        // The handler captures this object and stays installed until the destructor puts the
        // previous one back, so scripts and recorders must be destroyed in the reverse order of
        // their creation, as locals in one scope are.
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            // Recorded before any check, so texts also holds prompts that were not expected.
            texts.push_back(r.text);
            // With nothing queued, front() would be undefined. The failure is non-fatal, and the
            // default answer lets the code under test run on to its end.
            if (expected.empty()) {
                ADD_FAILURE() << "unexpected prompt: " << r.text;
                return orbi::PromptDefaultAnswer(r.style);
            }
            // The entry is copied and removed before its text is compared, so a wrong prompt uses
            // up one expectation and the following prompts are still compared with their own.
            const Expected next = expected.front();
            expected.pop_front();
            EXPECT_NE(r.text.find(next.contains), std::string::npos) << "prompt: " << r.text;
            return next.answer;
        });
    }
    ~PromptScript()
    {
        orbi::SetPromptHandler(m_previous);
        EXPECT_TRUE(expected.empty()) << expected.size() << " expected prompts never came, first: "
                                      << (expected.empty() ? "" : expected.front().contains);
    }
    void Expect(std::string contains, int answer = IDOK) { expected.push_back({std::move(contains), answer}); }

    std::deque<Expected> expected;
    std::vector<std::string> texts;

private:
    orbi::PromptHandler m_previous;
};

// Records every prompt and answers its default button: for the library's own reports,
// whose wording is its business.
class PromptRecorder {
public:
    // Installed like the script's handler. Created while a PromptScript is alive, it takes over
    // that script's prompts until it is destroyed.
    PromptRecorder()
    {
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            texts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    ~PromptRecorder() { orbi::SetPromptHandler(m_previous); }
    std::vector<std::string> texts;

private:
    orbi::PromptHandler m_previous;
};

// Stores what the document reports for tests to compare. Only openElsewhere feeds an answer back
// into the document; a test fills it to play the part of other open documents.
class RecordingHost : public IDocHost {
public:
    void UpdateAllViews(CZrDoc&, const void*) override { ++updates; }
    // Keeps the order of the calls, so a complete reload reads as {true, false}.
    void DocumentReload(CZrDoc&, bool starting) override { reloads.push_back(starting); }
    void SetSizeIcon(CZrDoc&, bool r, bool u) override
    {
        // Only the latest state is kept; a change that is later undone leaves no trace here.
        resizedIcon = r;
        unsyncedIcon = u;
    }
    void SetLiveIcon(CZrDoc&, bool on) override { liveIcon = on; }
    // A running sum of the deltas: +100 followed by -30 leaves 70.
    void ChangeCommittedTotal(std::int64_t delta) override { committedTotal += delta; }
    bool IsPathOpenInOtherDocument(const std::string& path, const CZrDoc&) override
    {
        for (const std::string& other : openElsewhere)
            if (IsSameFile(other, path))
                return true;
        return false;
    }
    void AddToRecentFiles(const std::string& path) override { recent.push_back(path); }
    void DocumentClosing(CZrDoc&) override { ++closings; }

    int updates = 0;
    std::vector<bool> reloads;
    bool resizedIcon = false, unsyncedIcon = false, liveIcon = false;
    std::int64_t committedTotal = 0;
    std::vector<std::string> openElsewhere;
    std::vector<std::string> recent;
    int closings = 0;
};

// Answers from queues; a request with nothing queued fails the test and cancels.
class ScriptedPicker : public IFilePicker {
public:
    // Open and Save draw on the same queue, so answers must be queued in the order of the calls,
    // whichever kind they are.
    std::optional<std::string> Open(const FileDialogRequest& r) override { return Next(r); }
    std::vector<std::string> OpenSeveral(const FileDialogRequest& r) override
    {
        // Recorded before the queue is checked, so requests.back() is the latest request even when
        // it had no answer.
        requests.push_back(r);
        // An empty queue is a failure, but a queued empty list is a scripted cancel: the merge
        // test pushes one and expects the document to stay as it was.
        if (several.empty()) {
            ADD_FAILURE() << "unexpected open dialog: " << r.title;
            return {};
        }
        auto answer = several.front();
        several.pop_front();
        return answer;
    }
    std::optional<std::string> Save(const FileDialogRequest& r) override { return Next(r); }
    // There is no queue for folders, so any call fails the test, and it is not added to requests.
    std::optional<std::string> Folder(const std::string& title) override
    {
        ADD_FAILURE() << "unexpected folder dialog: " << title;
        return std::nullopt;
    }

    // A queued nullopt plays a user who cancels, without failing the test.
    std::deque<std::optional<std::string>> answers;
    std::deque<std::vector<std::string>> several;
    std::vector<FileDialogRequest> requests;

private:
    std::optional<std::string> Next(const FileDialogRequest& r)
    {
        requests.push_back(r);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog: " << r.title;
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class RecordingProgress : public IProgressSink {
public:
    void Start(int range, const std::string& caption, bool cancellable) override
    {
        // These checks hold every operation that uses the sink to the same contract: positions out
        // of 100, no cancel button, and no Start while an earlier one is still open.
        EXPECT_EQ(range, 100);
        EXPECT_FALSE(cancellable);
        EXPECT_FALSE(shown) << caption;
        shown = true;
        captions.push_back(caption);
    }
    bool Step(const std::string&, int position) override
    {
        // A step counts only between Start and End.
        EXPECT_TRUE(shown);
        EXPECT_GE(position, 0);
        EXPECT_LE(position, 100);
        ++steps;
        // Calling an empty std::function would throw, and tests that need no hook leave it unset.
        if (onStep)
            onStep();
        return false;
    }
    // Clears the flag that Start checks, so one sink can serve several operations in a row;
    // captions and steps keep adding up across them.
    void End() override { shown = false; }

    std::function<void()> onStep;  // runs inside the library's call
    bool shown = false;
    int steps = 0;
    std::vector<std::string> captions;
};

class ScriptedDialogs : public IDocDialogs {
public:
    bool SelectInstruments(const std::vector<InstrumentRow>& rows, std::vector<bool>& chosen) override
    {
        // Copied before the check, so the rows can be inspected after the call even if no select
        // callback was set.
        selectRows = rows;
        if (!select) {
            ADD_FAILURE() << "unexpected Select Instruments dialog";
            return false;
        }
        return select(rows, chosen);
    }
    int MappedSample(const std::string& text) override
    {
        mappedTexts.push_back(text);
        // IDCANCEL is the fallback because it ends the deletion instead of unmapping more cells.
        if (mapped.empty()) {
            ADD_FAILURE() << "unexpected mapped-sample dialog: " << text;
            return IDCANCEL;
        }
        const int answer = mapped.front();
        mapped.pop_front();
        return answer;
    }
    bool SaveLimited(int& limitMB, bool& unreferenced) override
    {
        if (limit == 0) {
            ADD_FAILURE() << "unexpected Save Limited dialog";
            return false;
        }
        // The outputs are written on Cancel too: a limit of -1 stores -1 in limitMB and returns
        // false, while 10 stores 10 and returns true.
        limitMB = limit;
        unreferenced = dropUnreferenced;
        return limit > 0;
    }
    // Does not fail on an unplanned call and gives the same answer each time, so a test that cares
    // must check unableTexts itself.
    int UnableToSave(const std::string& text) override
    {
        unableTexts.push_back(text);
        return unableChoice;
    }
    int FileModified(bool fullSave, bool& dontAskAgain) override
    {
        fileModifiedFull.push_back(fullSave);
        if (fileModified.empty()) {
            ADD_FAILURE() << "unexpected File modified dialog";
            return IDCANCEL;
        }
        // The binding holds a copy of the pair, so it stays valid after pop_front destroys the
        // queued one.
        const auto [answer, dontAsk] = fileModified.front();
        fileModified.pop_front();
        dontAskAgain = dontAsk;
        return answer;
    }

    std::function<bool(const std::vector<InstrumentRow>&, std::vector<bool>&)> select;
    std::vector<InstrumentRow> selectRows;
    std::deque<int> mapped;
    std::vector<std::string> mappedTexts;
    int limit = 0;  // 0: not expected; -1: Cancel
    bool dropUnreferenced = false;
    std::vector<std::string> unableTexts;
    int unableChoice = 0;
    std::deque<std::pair<int, bool>> fileModified;  // answer, "Don't ask again"
    std::vector<bool> fileModifiedFull;             // "Save type: full" of each one shown
};

// Nothing loaded, except that instruments may be said to come from one file (whose cells'
// bindings then hold), and channels may be said to play instruments of a file (for the save
// worker's engine steps).
class ScriptedEngine : public NoEngine {
public:
    // The first entry for the port and channel wins; with no match, out is left untouched.
    bool InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out) override
    {
        for (const auto& c : channels)
            if (c.port == port && c.channel == channel) {
                out = c.instrument;
                return true;
            }
        return false;
    }
    bool ChannelBankPatch(int port, int channel, int& bank, int& patch) override
    {
        // Both numbers start at -1, so an ordinary channel has no instrument until a test sets
        // them.
        if (port != playingPort || channel != playingChannel)
            return false;
        bank = playingBank;
        patch = playingPatch;
        return true;
    }
    void BlockInstrument(int port, int channel, bool block) override
    {
        // The flag is stored as Event::value, 1 for block and 0 for unblock, in the order of the
        // calls.
        blocks.push_back({port, channel, block});
    }
    bool DownloadInstrument(int port, const std::string& path, int channel, int index) override
    {
        // Here Event::value is the index, and downloadPaths holds the path at the same position.
        // The download is only noted: it changes neither loadedFrom nor channels.
        downloads.push_back({port, channel, index});
        downloadPaths.push_back(path);
        return true;
    }
    void UnloadFile(const std::string& path) override { unloaded.push_back(path); }
    // Every instrument is loaded from `loadedFrom`, at its own bank and patch 0.
    bool FindLoaded(const GUID&, const std::string& path, int& bank, int& patch) override
    {
        if (!IsSameFile(loadedFrom, path))
            return false;
        bank = 0;
        patch = 0;
        return true;
    }
    // Ignores which instrument is asked about: setting or clearing loadedFrom makes all bindings
    // hold or fail together.
    bool BindingHolds(const CVoxInstrument&) override { return !loadedFrom.empty(); }

    struct Channel {
        int port, channel;
        EngineChannelInstrument instrument;
    };
    struct Event {
        int port, channel, value;
        // Lets a test compare a whole list of events with one EXPECT_EQ.
        bool operator==(const Event&) const = default;
    };
    std::vector<Channel> channels;
    int playingPort = -1, playingChannel = -1, playingBank = -1, playingPatch = -1;
    std::vector<Event> blocks;
    std::vector<Event> downloads;
    std::vector<std::string> downloadPaths;
    std::vector<std::string> unloaded;
    std::string loadedFrom;
};

// A document over scripted seams, with the library's statics reset and its temporary
// files in a scratch folder.
class DocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These settings are static, so a value left by an earlier test in the same process would
        // otherwise change this one's results.
        CVoxWave::SetUnityNoteAdjust(0);
        CVoxWave::SetMiddleCOctave(4);
        CVoxWave::SetUseInternalNames(0);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together, such as Edit.GroupsGetUniqueNames, give each test its own
        // folder.
        m_dir = orbi::testing::ScratchPath(std::string(info->test_suite_name()) + "." + info->name());
        // Clears what an earlier run left behind, so it must come before the folders are created.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir + "/tmp");
        CVoxFile::SetTempDir((m_dir + "/tmp").c_str());
    }
    void TearDown() override
    {
        // The document goes first, while the library's temporary folder is still the one it worked
        // with.
        doc.reset();
        CVoxFile::SetTempDir("");
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    DocServices Services()
    {
        DocServices s;
        s.host = &host;
        s.picker = &picker;
        s.progress = &progress;
        s.dialogs = &dialogs;
        s.engine = &engine;
        // Copied when the document is created, so a test must set preferences before NewDoc or
        // OpenPlan; later changes do not reach that document.
        s.preferences = preferences;
        return s;
    }
    CZrDoc& NewDoc()
    {
        // The new document is built before the old one is destroyed, and references from an
        // earlier NewDoc are dangling afterwards.
        doc = std::make_unique<CZrDoc>(Services());
        return *doc;
    }
    // Writes the plan and opens it in a new document.
    CZrDoc& OpenPlan(const orbi::testing::OrbPlan& plan, const std::string& name = "doc.orb")
    {
        const std::string path = Path(name);
        // ASSERT needs a function returning void, so these are EXPECTs: after a failure the test
        // goes on with whatever document resulted.
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, path));
        CZrDoc& d = NewDoc();
        EXPECT_TRUE(d.OnOpenDocument(path));
        return d;
    }

    // The document gets raw pointers to these seams. They are declared before doc, so they outlive
    // it even without TearDown.
    RecordingHost host;
    ScriptedPicker picker;
    RecordingProgress progress;
    ScriptedDialogs dialogs;
    ScriptedEngine engine;
    DocPreferences preferences;
    std::unique_ptr<CZrDoc> doc;
    std::string m_dir;
};

}  // namespace doctest
