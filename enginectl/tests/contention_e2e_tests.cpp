// A client's connection to the engine and its mailbox under contention, with the message
// server Msgpump32 and clients in processes of their own: requests go over the thread's kept
// connection, also after a fork and a restart of the server; an unload that answers true has
// freed the file's instruments, one whose frees stayed refused answers false with the
// refusal.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kxctl_state.h"
#include "instfile/voxfile.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_block.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "shared/kx_results.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"

namespace ctl_contention {

using namespace orbi;
namespace rt = orbi::testing;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 60000;
constexpr unsigned kClients = 16;
constexpr unsigned kRounds = 12;
constexpr const char* kGo = "ctl.unload.go";

std::string OwnFile(unsigned i) { return PathJoin(HomeDirectory(), "own-" + std::to_string(i) + ".orb"); }

// One looped sine instrument with a GUID of its own.
bool WriteOwnInstrument(const std::string& path, const std::string& name)
{
    rt::OrbPlan plan = rt::SineOrbPlan(100, name);
    plan.instruments[0].uniqueGuid = true;
    return rt::WriteOrbFile(plan, path);
}

// The GUID of the file's one instrument; false when it holds none or more.
bool OnlyInstrument(const std::string& path, GUID& guid)
{
    std::vector<GUID> guids;
    if (!CVoxFile::ReadInstrumentGuids(path.c_str(), guids) || guids.size() != 1)
        return false;
    guid = guids[0];
    return true;
}

bool Loaded(const GUID& guid)
{
    kx::tagKXWave* view = kxctl::KxFindInstrumentByGuid(&guid);
    if (view)
        kxctl::KxReleaseInstrument(view);
    return view != nullptr;
}

// Downloads the file onto the channel; a busy mailbox is offered the download again.
WORD LoadOffered(CKx& kx, const std::string& path, int channel)
{
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!kx.DownloadInstrument(path, channel) && kx.GetResult() == kKxBusy && Clock::now() < giveUp)
        std::this_thread::yield();
    return kx.GetResult();
}

// Opens of the engine's device the server counted: one per connection of a client.
std::uint32_t DeviceOpens()
{
    Arena* arena = devio::CallerArena();
    return arena ? arena->word(kx::kKxWordDeviceOpens)->load() : 0;
}

bool ListAnswered()
{
    DWORD handles[8];
    return kxctl::KxGetLoadedList(handles, 8);
}

// args: the event it sets when it has checked the fork, the event that tells it the server
// was restarted.
ORBI_TEST_CHILD(ctl_kept_connection)
{
    HANDLE checked = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE restarted = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    CHECK_OR(checked && restarted, 2, "no events");
    CHECK_OR(ListAnswered(), 3, "no answer from the engine");
    const std::uint32_t opens = DeviceOpens();
    for (int i = 0; i < 200; ++i)
        CHECK_OR(ListAnswered(), 4, "request %d was not answered", i);
    CHECK_OR(DeviceOpens() == opens, 5, "200 requests opened %u connections", DeviceOpens() - opens);

    // A forked child's requests go over a connection of its own, and the parent's stays.
    const pid_t child = fork();
    if (child == 0)
        _exit(ListAnswered() && DeviceOpens() == opens + 1 ? 0 : 1);
    int status = 0;
    CHECK_OR(child > 0 && waitpid(child, &status, 0) == child, 6, "no forked child");
    CHECK_OR(WIFEXITED(status) && WEXITSTATUS(status) == 0, 7, "the forked child was not answered over a connection of its own");
    CHECK_OR(ListAnswered() && DeviceOpens() == opens + 1, 8, "the parent's connection did not outlive the fork (%u opens)",
             DeviceOpens() - opens);
    SetEvent(checked);

    // The server restarted: requests answer that there is no engine until the process attaches
    // to the new one; then they reach it, and its connection is kept.
    CHECK_OR(WaitForSingleObject(restarted, kWaitMs) == WAIT_OBJECT_0, 9, "never told of the restart");
    Arena* before = devio::CallerArena();
    CHECK_OR(!ListAnswered(), 14, "a request after the restart reached the new engine before the process attached");
    CHECK_OR(rt::WaitUntil([] { return KxctlAttachEngineAgain() != 0; }, kWaitMs), 15,
             "the process did not attach to the new engine");
    CHECK_OR(ListAnswered(), 10, "the first request after the restart was not answered");
    CHECK_OR(devio::CallerArena() != before, 11, "the request did not reach the new server");
    const std::uint32_t reopened = DeviceOpens();
    for (int i = 0; i < 50; ++i)
        CHECK_OR(ListAnswered(), 12, "request %d after the restart was not answered", i);
    CHECK_OR(DeviceOpens() == reopened, 13, "50 requests after the restart opened %u connections", DeviceOpens() - reopened);
    return 0;
}

TEST(KeptConnection, ManyRequestsAForkAndAServerRestart)
{
    const char* const names[] = {"ctl.kept.checked", "ctl.kept.restarted"};
    HANDLE checked = CreateEvent(nullptr, TRUE, FALSE, names[0]);
    HANDLE restarted = CreateEvent(nullptr, TRUE, FALSE, names[1]);
    ASSERT_TRUE(checked && restarted);
    rt::MsgpumpServer first;
    ASSERT_TRUE(first.Start()) << first.Output();
    const pid_t client = rt::SpawnChild("ctl_kept_connection", {names[0], names[1]});
    ASSERT_GT(client, 0);
    ASSERT_EQ(WaitForSingleObject(checked, kWaitMs), WAIT_OBJECT_0) << "the client did not get past the fork";
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    rt::MsgpumpServer second;
    ASSERT_TRUE(second.Start()) << second.Output();
    SetEvent(restarted);
    EXPECT_EQ(rt::WaitChild(client), 0);
    EXPECT_EQ(second.Stop(), 0) << second.Output();
    CloseHandle(checked);
    CloseHandle(restarted);
}

// args: its index (its file and channel). From the go on it loads its file and unloads it,
// round after round, while the others do the same.
ORBI_TEST_CHILD(ctl_load_unload)
{
    const unsigned index = static_cast<unsigned>(std::stoul(args.at(0)));
    const std::string path = OwnFile(index);
    GUID guid{};
    CHECK_OR(OnlyInstrument(path, guid), 2, "no instrument in %s", path.c_str());
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, kGo);
    CKx kx;
    CHECK_OR(go && kx.IsBound(), 3, "no engine");
    CHECK_OR(WaitForSingleObject(go, kWaitMs) == WAIT_OBJECT_0, 4, "never told to go");
    unsigned refused = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        const WORD load = LoadOffered(kx, path, static_cast<int>(index));
        CHECK_OR(load == 0 && Loaded(guid), 5, "round %u: the load answered 0x%x", round, unsigned(load));
        bool unloaded = false;
        for (int attempt = 0; attempt < 10 && !unloaded; ++attempt) {
            unloaded = kx.UnloadFile(path);
            if (unloaded) {
                CHECK_OR(!Loaded(guid), 6, "round %u: the unload answered true with the instrument still loaded",
                         round);
            } else {
                ++refused;
                CHECK_OR(kx.GetResult() != 0, 7, "round %u: a failed unload leaves no error", round);
                CHECK_OR(Loaded(guid), 8, "round %u: the unload answered false but freed the instrument", round);
            }
        }
        CHECK_OR(unloaded, 9, "round %u: ten unloads in a row were refused", round);
    }
    std::fprintf(stderr, "client %u: %u unloads refused\n", index, refused);
    return 0;
}

TEST(MailboxContention, SixteenClientsLoadingAndUnloadingNeverLeaveAFreedFileLoaded)
{
    for (unsigned i = 0; i < kClients; ++i)
        ASSERT_TRUE(WriteOwnInstrument(OwnFile(i), "Own " + std::to_string(i)));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, kGo);
    ASSERT_NE(go, nullptr);
    std::vector<pid_t> clients;
    for (unsigned i = 0; i < kClients; ++i)
        clients.push_back(rt::SpawnChild("ctl_load_unload", {std::to_string(i)}));
    SetEvent(go);
    for (unsigned i = 0; i < kClients; ++i)
        EXPECT_EQ(rt::WaitChild(clients[i]), 0) << "client " << i;
    CloseHandle(go);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// args: an Orb file. With the mailbox held by another writer for longer than a free is
// offered, the unload answers false with the busy mailbox and the instrument stays loaded;
// once the mailbox is free again the unload frees it.
ORBI_TEST_CHILD(ctl_unload_refused)
{
    const std::string path = args.at(0);
    GUID guid{};
    CHECK_OR(OnlyInstrument(path, guid), 2, "no instrument");
    CKx kx;
    CHECK_OR(kx.IsBound(), 3, "no engine");
    CHECK_OR(LoadOffered(kx, path, 0) == 0 && Loaded(guid), 4, "the load failed: 0x%x", unsigned(kx.GetResult()));
    Arena* arena = devio::CallerArena();
    CHECK_OR(arena, 5, "no arena");
    // Another writer: a thread of this process holding the mailbox's lock.
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    bool took = false;
    std::thread writer([&] {
        const ArenaLock lock = arena->Lock(kx::kKxMutexMailbox);
        took = lock == ArenaLock::Locked || lock == ArenaLock::Recovered;
        SetEvent(held);
        WaitForSingleObject(release, kWaitMs);
        if (took)
            arena->Unlock(kx::kKxMutexMailbox);
    });
    WaitForSingleObject(held, kWaitMs);
    const bool unloaded = kx.UnloadFile(path);
    const WORD refusal = kx.GetResult();
    const bool stillLoaded = Loaded(guid);
    SetEvent(release);
    writer.join();
    CHECK_OR(took, 6, "the mailbox's lock could not be taken");
    CHECK_OR(!unloaded, 7, "the unload answered true while every free was refused");
    CHECK_OR(refusal == kKxBusy, 8, "the refused unload's error is 0x%x", unsigned(refusal));
    CHECK_OR(stillLoaded, 9, "the refused unload freed the instrument");
    CHECK_OR(kx.UnloadFile(path) && !Loaded(guid), 10, "the unload with a free mailbox failed: 0x%x",
             unsigned(kx.GetResult()));
    return 0;
}

TEST(MailboxContention, AnUnloadWhoseFreesStayRefusedAnswersFalse)
{
    const std::string path = OwnFile(99);
    ASSERT_TRUE(WriteOwnInstrument(path, "Held"));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("ctl_unload_refused", {path}), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// args: an Orb file. The client's first request: a download onto channel 0, made at once.
ORBI_TEST_CHILD(ctl_first_download)
{
    const std::string path = args.at(0);
    GUID guid{};
    CHECK_OR(OnlyInstrument(path, guid), 2, "no instrument");
    CKx kx;
    CHECK_OR(kx.IsBound(), 3, "no engine");
    CHECK_OR(kx.DownloadInstrument(path, 0), 4, "the first download answered 0x%x", unsigned(kx.GetResult()));
    CHECK_OR(Loaded(guid), 5, "the first download answered success without the instrument");
    return 0;
}

// Waits until a download waits in the mailbox, posted and not yet taken.
ORBI_TEST_CHILD(ctl_download_posted)
{
    kx::tagKXGlobal_Objs* block = kxctl::KxBindBlock();
    Arena* arena = devio::CallerArena();
    CHECK_OR(block && arena, 2, "no engine");
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (arena->word(kx::kKxWordMailboxState)->load() != kx::kMailboxPosted ||
           (block->mailbox.command & kx::kMailboxCodeMask) != kx::KXCMD_DOWNLOAD_INSTRUMENT) {
        CHECK_OR(Clock::now() < giveUp, 3, "no download was posted");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// A client that asks the moment the server has said it serves is served: here the server is
// held at its notice itself, with everything before it done and its loop not yet run, until
// the client's download waits in the mailbox.
TEST(MailboxContention, TheFirstDownloadRightAfterTheReadinessNoticeIsServed)
{
    const std::string path = OwnFile(98);
    ASSERT_TRUE(WriteOwnInstrument(path, "First"));
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.holdNotice = true;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const pid_t client = rt::SpawnChild("ctl_first_download", {path});
    ASSERT_GT(client, 0);
    EXPECT_EQ(rt::RunChild("ctl_download_posted", {}), 0);
    ASSERT_TRUE(server.ReleaseNotice()) << server.Output();
    EXPECT_EQ(rt::WaitChild(client), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace ctl_contention
