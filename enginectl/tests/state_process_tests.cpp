// The library's shared state between real processes: ids, live connections counted per
// process with the dead pruned before any count is read, and the loop owner and editor flag
// of a process that died reading as none.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "enginectl/kxctl_state.h"
#include "enginectl/tests/kxctl_server.h"
#include "platform/ipc/ipc.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

constexpr const char* kHolding = "kxctl.holding";

// Takes an id and prints it as its exit code's source: the id itself (small in a fresh state).
ORBI_TEST_CHILD(kxctl_id) { return static_cast<int>(KxctlTakeId()); }

// Counts `n` connections, makes itself loop owner and editor, tells so, then waits to be killed.
ORBI_TEST_CHILD(kxctl_holder)
{
    const int n = std::stoi(args.at(0));
    for (int i = 0; i < n; ++i)
        KxctlCountConnection(+1);
    KxctlSetLoopOwner(KxctlTakeId());
    KxctlSetEditorOpen(true);
    Signal(kHolding);
    for (;;)
        pause();
}

TEST(KxctlState, IdsAreDistinctAcrossProcessesAndStartAtOneAfterAReset)
{
    KxctlResetSharedState();
    EXPECT_EQ(KxctlTakeId(), 1u);
    EXPECT_EQ(rt::RunChild("kxctl_id"), 2);
    EXPECT_EQ(rt::RunChild("kxctl_id"), 3);
    EXPECT_EQ(KxctlTakeId(), 4u);
    KxctlResetSharedState();
    EXPECT_EQ(rt::RunChild("kxctl_id"), 1);
}

TEST(KxctlState, AKilledProcessDropsOutOfEveryCountAndOwnsNothing)
{
    KxctlResetSharedState();
    EXPECT_EQ(KxctlCountConnection(+1), 1u);
    HANDLE holding = CreateEvent(nullptr, FALSE, FALSE, kHolding);
    const pid_t holder = rt::SpawnChild("kxctl_holder", {"3"});
    ASSERT_TRUE(WaitSignal(holding));
    EXPECT_EQ(KxctlLiveConnections(), 4u);
    EXPECT_NE(KxctlLoopOwner(), 0u);
    EXPECT_TRUE(KxctlEditorOpen());
    EXPECT_EQ(+KxctlShared()->liveConnections, 4u);

    kill(holder, SIGKILL);
    rt::WaitChild(holder);
    EXPECT_EQ(KxctlLiveConnections(), 1u) << "the killed process's connections are still counted";
    EXPECT_EQ(+KxctlShared()->liveConnections, 1u);
    EXPECT_EQ(KxctlLoopOwner(), 0u);
    EXPECT_FALSE(KxctlEditorOpen());
    // The last live connection of the system now brings the count to 0.
    EXPECT_EQ(KxctlCountConnection(-1), 0u);
    EXPECT_EQ(KxctlCountConnection(-1), 0u) << "a count never goes below 0";
    CloseHandle(holding);
}

TEST(KxctlState, TheLoopOwnerIsReleasedOnlyByItself)
{
    KxctlResetSharedState();
    KxctlSetLoopOwner(7);
    KxctlReleaseLoopOwner(8);
    EXPECT_EQ(KxctlLoopOwner(), 7u);
    KxctlReleaseLoopOwner(7);
    EXPECT_EQ(KxctlLoopOwner(), 0u);
}

}  // namespace
