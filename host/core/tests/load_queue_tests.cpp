// The instrument load queue against an engine double: duplicates, cancel, faults inside a
// batch, progress and the worker's calls to the user-interface thread (this test's thread).
#include "host/core/load_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/core/strings/host_strings.h"
#include "host/core/tests/host_fakes.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;
namespace fs = std::filesystem;

// Passed to each pump, cross-thread call and wait in these tests, so a batch that hangs ends as a
// failed assertion after 30 seconds instead of blocking the run.
constexpr int kBatchBoundMs = 30000;

// GoogleTest builds a new fixture for each test, so recorded calls, events and queued requests do
// not carry over. The thread running the test stands in for the user-interface thread: the
// worker's calls to it are served when the test pumps `ui`, or when the queue is destroyed.
class LoadQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui = std::make_shared<CUiCalls>();
        queue = std::make_unique<CInstrumentLoadQueue>(engine, windows.Seams(ui));
        // Each file holds two instruments with distinct GUIDs. File 2, for instance, has "Inst 2"
        // with GUID 2 at index 0 and "Second 2" with GUID 102 at index 1.
        for (int f = 0; f < 5; ++f) {
            const std::string path = File("inst" + std::to_string(f) + ".orb");
            engine.files[path] = {{"Inst " + std::to_string(f), TestGuid(static_cast<std::uint8_t>(f))},
                                  {"Second " + std::to_string(f), TestGuid(static_cast<std::uint8_t>(100 + f))}};
        }
    }
    // The queue goes first, while the engine and window doubles its worker may still call are
    // alive. A test that has already destroyed it leaves a null pointer, for which the reset does
    // nothing.
    void TearDown() override { queue.reset(); }

    // A file in the test's private folder (it exists, so paths can be made canonical).
    static std::string File(const std::string& name)
    {
        // The one byte of content is only there to make the file exist. The instruments a path
        // stands for come from `engine.files`.
        const std::string path = PathJoin(HomeDirectory(), name);
        std::ofstream(path) << "x";
        return path;
    }
    // Starts a batch and serves the worker's calls until it has ended. The assertion returns from
    // this helper only, so after a timeout the calling test still runs its own checks.
    void RunBatch(bool option = false, bool freeOthers = false, HWND notify = 0)
    {
        queue->Start(option, freeOthers, "Loading", notify);
        ASSERT_TRUE(ui->PumpUntil([&] { return !queue->IsRunning(); }, kBatchBoundMs)) << "the batch did not end";
    }
    // Picks out the engine calls that begin with the prefix, in the order they were made.
    // Searching backwards from position 0 can match only at the start, so "pc" finds "pc 1 4 10"
    // but not a call with those letters further in.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : engine.calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    FakeLoadEngine engine;
    RecordingWindows windows;
    std::shared_ptr<CUiCalls> ui;
    std::unique_ptr<CInstrumentLoadQueue> queue;
};

// Names a file that SetUp has already written, so f has to be 0 to 4.
std::string Path(int f) { return PathJoin(HomeDirectory(), "inst" + std::to_string(f) + ".orb"); }

TEST_F(LoadQueue, TheSameFileQueuedTwiceDownloadsOnceAndTheSecondChannelGetsAProgramChange)
{
    // The arguments are path, index of the instrument in the file, channel, port, drum bank and
    // program. The expected "pc 1 4 10" therefore reads port 1, channel 4, program 10.
    queue->AddRequest(Path(0), 0, 0, 1, 0, -1);
    queue->AddRequest(Path(0), 0, 4, 1, 0, -1);
    // Duplicates are settled while requests are added, before a batch starts: a valid request will
    // be downloaded, an invalid one gets a program change to the copy that is loaded.
    const auto queued = queue->QueuedRequests();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_TRUE(queued[0].valid);
    EXPECT_FALSE(queued[1].valid) << "a queued duplicate";
    EXPECT_EQ(queued[0].name, "Inst 0");

    RunBatch();
    ASSERT_EQ(engine.downloads.size(), 1u);
    EXPECT_EQ(engine.downloads[0].channel, 0);
    // The loaded copy got program 10 (the double numbers them from 10).
    EXPECT_EQ(Calls("pc"), std::vector<std::string>{"pc 1 4 10"});
    EXPECT_EQ(queue->QueuedCount(), 0);
}

TEST_F(LoadQueue, AnInstrumentAlreadyLoadedGetsAProgramChangeWithItsLoadedProgram)
{
    // The request below asks for index 1 of the same file, whose GUID is 100 + 2 = 102, so it
    // matches this entry and takes over its program 42.
    engine.loaded.push_back({0x55, Path(2), TestGuid(102), 42});  // the second instrument of file 2
    queue->AddRequest(Path(2), 1, 5, 3, 0, -1);
    ASSERT_FALSE(queue->QueuedRequests()[0].valid);

    RunBatch();
    EXPECT_TRUE(engine.downloads.empty());
    EXPECT_EQ(Calls("pc"), std::vector<std::string>{"pc 3 5 42"});
    EXPECT_EQ(windows.Count("open 194"), 0) << "nothing to download: no dialog shown";
    EXPECT_LT(windows.IndexOf("main off"), windows.IndexOf("main on"));
}

TEST_F(LoadQueue, DuplicatePathsAreComparedAsCanonicalPathsExactly)
{
    // Another file whose name differs only in case is another instrument.
    const std::string upper = File("INST0.orb");
    // The GUID is the one "Inst 0" has, so the path alone can tell the two instruments apart.
    engine.files[upper] = {{"Upper", TestGuid(0)}};
    const std::string viaLink = PathJoin(HomeDirectory(), "link.orb");
    // Creating a link throws if the name is taken, so one left by an earlier run in the same
    // folder is removed first.
    fs::remove(viaLink);
    fs::create_symlink(Path(0), viaLink);
    const std::string dotted = PathJoin(HomeDirectory(), "./inst0.orb");
    // The engine double is keyed by the spelling of a path, so each alias needs its own entry even
    // though the queue treats them as one file.
    engine.files[viaLink] = engine.files[Path(0)];
    engine.files[dotted] = engine.files[Path(0)];

    queue->AddRequest(Path(0), 0, 0, 0, 0, -1);
    queue->AddRequest(upper, 0, 1, 0, 0, -1);
    queue->AddRequest(viaLink, 0, 2, 0, 0, -1);
    queue->AddRequest(dotted, 0, 3, 0, 0, -1);
    const auto queued = queue->QueuedRequests();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_TRUE(queued[1].valid) << "a name in another case is another file";
    EXPECT_FALSE(queued[2].valid) << "a link to the same file";
    EXPECT_FALSE(queued[3].valid) << "the same file by another spelling";

    RunBatch();
    // Channels 0 and 1 are downloaded. Channels 2 and 3 both get program 10, the number the first
    // download received.
    ASSERT_EQ(engine.downloads.size(), 2u);
    EXPECT_EQ(engine.downloads[1].path, upper);
    EXPECT_EQ(Calls("pc"), (std::vector<std::string>{"pc 0 2 10", "pc 0 3 10"}));
}

TEST_F(LoadQueue, CancelAfterTwoOfFiveLetsTheThirdFinishAndEmptiesTheList)
{
    for (int f = 0; f < 5; ++f)
        queue->AddRequest(Path(f), 0, f, 0, 0, -1);
    // The Cancel button is pressed (on the user-interface thread) while the third loads.
    engine.onDownload = [&](int n) {
        // Downloads are counted from 0, so 2 is the third. The callback waits here until Cancel
        // has run on the pumping thread, which makes sure the cancel lands while this download is
        // in progress.
        if (n == 2) {
            ASSERT_TRUE(ui->Call([q = queue.get()] { q->Cancel(); }, kBatchBoundMs));
        }
    };
    // Window 77 is not entered in `windows.windows`, so the batch finds no window to notify at its
    // end.
    RunBatch(false, false, 77);

    ASSERT_EQ(engine.downloads.size(), 3u) << "the third finishes, the rest are dropped";
    EXPECT_EQ(engine.downloads[2].channel, 2);
    EXPECT_EQ(queue->QueuedCount(), 0);
    EXPECT_EQ(windows.Count("text 1309 " + HostString(IDS_LOAD_CANCELING)), 1);
    EXPECT_EQ(windows.Count("cancel off"), 1);
    EXPECT_EQ(windows.Count("resume meters"), 1);
    EXPECT_EQ(windows.Count("pos 1064 5"), 0) << "a cancelled batch does not reach its end";
    EXPECT_LT(windows.IndexOf("main off"), windows.IndexOf("main on"));
    EXPECT_EQ(windows.Count("command 77 2"), 0) << "the notify window no longer exists";
    EXPECT_FALSE(queue->IsRunning());
}

TEST_F(LoadQueue, AnExceptionInsideTheBatchStillRunsTheEndingSteps)
{
    // Keeps each flag it is given, so the test can check the order of the changes and not just the
    // last state.
    struct Document : CModifiableDocument {
        std::vector<bool> flags;
        bool IsModified() const override { return !flags.empty() && flags.back(); }
        void SetModifiedFlag(bool m) override { flags.push_back(m); }
    } document;
    SetPerformanceDocument(&document);
    // This is the first entry in `flags`. The batch started with the option set adds the second,
    // false.
    SetDocumentModified(true);
    ASSERT_TRUE(WriteSettingString("Sequencer", "/opt/seq/bin/sequencer"));
    // The space and the quotes would split or alter the argument if the path went through a
    // command line; it has to arrive as a single unchanged argument.
    const std::string midi = PathJoin(HomeDirectory(), "my \"song\" 1.mid");
    queue->SetPendingMidiFile(midi);

    for (int f = 0; f < 3; ++f)
        queue->AddRequest(Path(f), 0, f, 0, 0, -1);
    // Thrown as the second download begins, so two have started and the third request never does.
    engine.onDownload = [](int n) {
        if (n == 1)
            throw std::runtime_error("engine gone");
    };
    // With 77 known as an existing window, the end of the batch does send it its command, unlike
    // in the cancel test.
    windows.windows.insert(77);
    RunBatch(true, false, 77);

    EXPECT_EQ(engine.Started(), 2) << "the batch ends at the exception";
    EXPECT_EQ(windows.Count("resume meters"), 1);
    EXPECT_EQ(document.flags, (std::vector<bool>{true, false})) << "the option flag marks the document unmodified";
    ASSERT_EQ(windows.programs.size(), 1u);
    EXPECT_EQ(windows.programs[0].first, "/opt/seq/bin/sequencer");
    EXPECT_EQ(windows.programs[0].second, std::vector<std::string>{midi}) << "one argument, no quotes added";
    EXPECT_EQ(queue->QueuedCount(), 0);
    EXPECT_EQ(windows.Count("main on"), 1);
    EXPECT_EQ(windows.Count("command 77 2"), 1);
    EXPECT_EQ(windows.Count("command 0 32803"), 1);
    EXPECT_FALSE(queue->IsRunning());
    // The document is a local of this test and must not stay registered after the test returns.
    SetPerformanceDocument(nullptr);

    // The queue takes the next batch as usual.
    engine.onDownload = nullptr;
    queue->AddRequest(Path(4), 0, 9, 0, 0, -1);
    RunBatch();
    EXPECT_EQ(engine.downloads.back().channel, 9);
    EXPECT_EQ(windows.programs.size(), 1u) << "the MIDI file was handed on once";
}

TEST_F(LoadQueue, ABatchShowsOverallAndCurrentProgressToItsEnd)
{
    for (int f = 0; f < 3; ++f)
        queue->AddRequest(Path(f), 0, f, 0, 0, -1);
    // The engine's notifications reach the dialog (user-interface thread) while the second loads.
    engine.onDownload = [&](int n) {
        if (n != 1)
            return;
        ASSERT_TRUE(ui->Call(
            [q = queue.get()] {
                q->OnEngineNotify(orbi::kx::KXN_DOWNLOAD_BEGIN, 0);
                q->OnEngineNotify(orbi::kx::KXN_PROGRESS, 50);
                q->OnEngineNotify(orbi::kx::KXN_DOWNLOAD_LOADING, 0);
                q->OnEngineNotify(orbi::kx::KXN_PROGRESS, 250);
                q->OnEngineNotify(orbi::kx::KXN_DOWNLOAD_FAILED, 0);
            },
            kBatchBoundMs));
    };
    RunBatch();

    // The whole list is compared, so an added, missing or reordered window call fails the test.
    // Bar 1064 counts finished requests: it stands at 0 while the first loads and reaches 3 only
    // after the last.
    const std::vector<std::string> expected = {
        "main off",          "pause meters",
        "open 195",          "text 1311 Loading",
        "range 1064 0 3",    "pos 1064 0",
        "pos 1064 0",        "text 1309 (1 of 3) Inst 0 ",
        "pos 1064 1",        "text 1309 (2 of 3) Inst 1 ",
        "pos 1062 0",        "pos 1062 50",
        "pos 1062 100",      "pos 1062 200",
        "to back",           "prompt 62135",
        "pos 1064 2",        "text 1309 (3 of 3) Inst 2 ",
        "pos 1064 3",        "close",
        "main on",           "resume meters",
    };
    EXPECT_EQ(windows.events, expected);
    ASSERT_EQ(windows.prompts.size(), 1u);
    EXPECT_EQ(windows.prompts[0].text, "The instrument failed verification.");
    EXPECT_EQ(windows.Count("open 194"), 0) << "a batch never shows the single dialog";
}

TEST_F(LoadQueue, ABatchOfOneShowsTheSingleDialogAndSetsTheDrumBank)
{
    queue->AddRequest(Path(3), 0, 9, 2, 1, 5);
    RunBatch();
    EXPECT_EQ(windows.Count("open 194"), 1);
    EXPECT_EQ(windows.Count("open 195"), 0);
    EXPECT_EQ(windows.Count("text 1309 Inst 3"), 1);
    ASSERT_EQ(engine.downloads.size(), 1u);
    EXPECT_EQ(engine.downloads[0].program, 5);
    // The request names program 5, which went with the download, so the only engine calls are
    // those for bank 1 on port 2, channel 9, and no "pc" follows.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"bank 2 9 1", "ctl 2 9 6"}));
}

TEST_F(LoadQueue, AFailedDownloadIsReportedAndTheBatchGoesOn)
{
    queue->AddRequest(Path(0), 0, 0, 0, 0, -1);
    queue->AddRequest(Path(1), 0, 1, 0, 0, -1);
    engine.failing = {0};
    RunBatch();
    ASSERT_EQ(windows.prompts.size(), 1u);
    EXPECT_EQ(windows.prompts[0].text, engine.errorText);
    EXPECT_EQ(windows.prompts[0].helpId, 15u);
    // The mask leaves only the icon bits, so the choice of buttons does not matter here.
    EXPECT_EQ(windows.prompts[0].style & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(engine.downloads.size(), 2u);
}

TEST_F(LoadQueue, AMessageBoxTheUserInterfaceDoesNotServeInTimeDoesNotHoldTheBatch)
{
    // Shortens the worker's wait for an answer so that it gives up quickly.
    queue->SetPromptWaitMs(50);
    queue->AddRequest(Path(0), 0, 0, 0, 0, -1);
    queue->AddRequest(Path(1), 0, 1, 0, 0, -1);
    engine.failing = {0};
    // Guards `started`, which the worker writes and this thread reads.
    std::mutex lock;
    std::condition_variable second;
    bool started = false;
    engine.onDownload = [&](int n) {
        if (n == 1) {
            std::lock_guard<std::mutex> hold(lock);
            started = true;
            second.notify_all();
        }
    };
    // RunBatch would pump and so answer the box; the batch is started directly to keep this thread
    // from serving it.
    queue->Start(false, false, "Loading", 0);
    {
        // This thread serves nothing meanwhile: the worker's box times out and it goes on.
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(second.wait_for(hold, std::chrono::milliseconds(kBatchBoundMs), [&] { return started; }));
    }
    // Pumping now runs whatever calls are still waiting, which is when an abandoned box would
    // appear if it had stayed in the queue.
    ASSERT_TRUE(ui->PumpUntil([&] { return !queue->IsRunning(); }, kBatchBoundMs));
    EXPECT_TRUE(windows.prompts.empty()) << "a box given up is never shown later";
    EXPECT_EQ(engine.downloads.size(), 2u);
}

TEST_F(LoadQueue, RequestsArrivingDuringABatchJoinTheNextOne)
{
    queue->AddRequest(Path(0), 0, 0, 0, 0, -1);
    // Only the first download adds requests; without the check, the following batch would add them
    // again.
    engine.onDownload = [&](int n) {
        if (n != 0)
            return;
        // A drop and a component add requests and ask for a batch while this one runs.
        ASSERT_TRUE(ui->Call(
            [q = queue.get()] {
                q->AddRequest(Path(1), 0, 1, 0, 0, -1);
                q->AddRequest(Path(0), 0, 2, 0, 0, -1);
                q->Start(false, false, "Second", 0);
            },
            kBatchBoundMs));
        // From another thread too.
        queue->AddRequest(Path(2), 0, 3, 0, 0, -1);
    };
    queue->Start(false, false, "First", 0);
    // Between the two batches IsRunning can be false, so the download count is needed as well to
    // know that the second has run.
    ASSERT_TRUE(ui->PumpUntil([&] { return !queue->IsRunning() && engine.downloads.size() == 3; }, kBatchBoundMs));
    ASSERT_TRUE(ui->PumpUntil([&] { return !queue->IsRunning(); }, kBatchBoundMs));
    std::vector<int> channels;
    for (const auto& d : engine.downloads)
        channels.push_back(d.channel);
    // Channel 2 is missing because its file was loaded by the first batch; it gets a program
    // change instead.
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(Calls("pc"), std::vector<std::string>{"pc 0 2 10"}) << "the held duplicate of a loaded instrument";
    EXPECT_EQ(queue->QueuedCount(), 0);
}

TEST_F(LoadQueue, FreeOthersDeletesEveryLoadedInstrumentNoRequestNames)
{
    // The entries are handle, path, GUID and program. The request names the file of handle 2, so 1
    // and 3 are deleted and channel 7 gets that entry's program 1.
    engine.loaded = {{1, Path(0), TestGuid(0), 0}, {2, Path(1), TestGuid(1), 1}, {3, Path(2), TestGuid(2), 2}};
    queue->AddRequest(Path(1), 0, 7, 0, 0, -1);
    RunBatch(false, true);
    EXPECT_EQ(Calls("delete"), (std::vector<std::string>{"delete 1", "delete 3"}));
    EXPECT_LT(windows.IndexOf("panels 17 0"), windows.IndexOf("panels 18 0"));
    EXPECT_EQ(Calls("pc"), std::vector<std::string>{"pc 0 7 1"}) << "the kept instrument is attached";

    // While a performance is merged into a channel nothing is freed.
    engine.calls.clear();
    engine.loaded.push_back({4, Path(3), TestGuid(3), 3});
    queue->SetMergeTargetChannel(5);
    queue->AddRequest(Path(4), 0, 8, 0, 0, -1);
    RunBatch(false, true);
    EXPECT_TRUE(Calls("delete").empty());
}

TEST_F(LoadQueue, DestroyingTheQueueDuringABatchCancelsItAndServesItsEnd)
{
    for (int f = 0; f < 4; ++f)
        queue->AddRequest(Path(f), 0, f, 0, 0, -1);
    engine.failing = {0};  // the worker asks a message box of this thread
    queue->Start(false, false, "Loading", 0);
    // Nothing has been pumped since Start. The destructor itself has to serve the worker's calls
    // on this thread, or the two would wait for each other.
    queue.reset();
    // The cancel may come before the first download or during it, so either none or one is right.
    EXPECT_LE(engine.downloads.size(), 1u);
    EXPECT_EQ(windows.Count("resume meters"), 1);
    EXPECT_EQ(windows.Count("main on"), 1);
}

TEST_F(LoadQueue, UnusedChannelsGetTheInstrumentAndNullRequestsAreRefused)
{
    queue->AddRequest(Path(0), 0, 9, 0, 1, -1);
    queue->AddRequest(Path(1), 0, 3, 0, 0, -1);
    // Channels 9 and 3 are taken by the requests above, which leaves 14 of the 16. The last
    // argument shows up as `matchByIndex` in each new request.
    queue->AddToUnusedChannels(Path(2), 0, true);
    std::vector<int> channels;
    for (const auto& r : queue->QueuedRequests())
        if (r.path == Path(2)) {
            channels.push_back(r.channel);
            EXPECT_EQ(r.port, 0);
            EXPECT_EQ(r.program, -1);
            EXPECT_TRUE(r.matchByIndex);
        }
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
    EXPECT_THROW(queue->Enqueue(nullptr), bad_ptr);
}

}  // namespace
