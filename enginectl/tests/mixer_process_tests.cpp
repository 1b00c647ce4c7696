// The mixer classes, the mixer state blob and the effect plug-ins between real processes: the
// link library's server runs the engine and the DSP station with two test kernel effect
// plug-ins in its kernel host; this process is the client.
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shared/kxeffects.h"

#include "enginectl/effects_plugin.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/mixer.h"
#include "enginectl/mixer_blob.h"
#include "enginectl/tests/kxctl_server.h"
#include "enginectl/tqe_installer.h"
#include "enginelink/rivlink32.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "platform/registry/registry.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

// These event names are the only link between the processes at start-up, so the parent and the
// child must use the same ones.
constexpr const char* kFxReady = "kxctl.fx.ready";
constexpr const char* kHolderReady = "kxctl.fx.holder";
constexpr const char* kHolderRelease = "kxctl.fx.release";
constexpr DWORD kWaitMs = 30000;
constexpr std::uint32_t kPluginA = 0x7101, kPluginB = 0x7102;

// The server writes its thread id here and TearDown reads it back, as the shutdown message is
// posted to a thread, not to a process.
std::string ThreadFile() { return PathJoin(HomeDirectory(), "kxctl-fx-thread.txt"); }

// The server: the engine, the station and the effect plug-ins' folder as its modules.
ORBI_TEST_CHILD(kxctl_fx_server)
{
    MSG msg;
    // Peeking makes the thread's message queue exist before its id is published; a message posted
    // to a thread without a queue would be lost.
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    rt::WriteQuietStartSettings();
    if (rt::StartRivlinkHost(ORBI_EFFECT_TEST_DRIVER_DIR, true) != STATUS_SUCCESS)
        return 2;
    kx::tagKXGlobal_Objs* block = InitDriver();
    if (!block)
        return 3;
    KxctlResetSharedState();
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    if (!entry)
        return 4;
    FILE* f = std::fopen(ThreadFile().c_str(), "w");
    std::fprintf(f, "%u\n", static_cast<unsigned>(GetCurrentThreadId()));
    std::fclose(f);
    // Signalled last, when the engine is up and the thread file is closed, so a test that has seen
    // the event can rely on both.
    Signal(kFxReady);
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        // The mailbox is served after every message, whatever its kind, and before the shutdown
        // check, so requests already waiting are handled before the loop ends.
        kx::KxMailboxServe(kh::HostArena(), *block,
                           [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
                               entry->handler(code, argument, pointer);
                           });
        if (msg.message == kx::WM_KX_SERVICE)
            entry->handler(kx::WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
        if (msg.message == kx::WM_KX_SHUTDOWN)
            break;
    }
    // The engine is cleaned up while the kernel host it runs in is still there; only then is the
    // host stopped.
    CleanupDriver();
    kh::Stop();
    return 0;
}

// Holds a mixer until told to let it go (or killed).
ORBI_TEST_CHILD(kxctl_fx_holder)
{
    // Opened, not created: the parent must have made this event before it spawns the holder.
    HANDLE release = OpenEvent(EVENT_ALL_ACCESS, FALSE, kHolderRelease);
    auto mixer = std::make_unique<CMixer>();
    if (!mixer->IsValid())
        return 2;
    Signal(kHolderReady);
    if (!WaitSignal(release))
        return 3;
    // The mixer goes before the process reports success. A killed holder never gets here, so its
    // mixer is not destroyed by its own code.
    mixer.reset();
    return 0;
}

void RegisterPlugin(const std::string& name, const std::string& path)
{
    reg::WriteString(HKEY_CURRENT_USER, kEffectsKey, name, path);
}

std::uint32_t Word(const std::uint8_t* p)
{
    // Copied rather than cast, because blob records are 125 bytes long and their words fall on
    // unaligned addresses.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each test gets its own server process. The plug-ins are registered before a test makes its first
// mixer, and the prompts the client would show are collected in m_prompts and answered with IDOK.
class MixerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPlugin("Test effect 1", "tqe_test_lib1.so");
        RegisterPlugin("Editor", PathJoin(ORBI_EFFECT_TEST_LIB_DIR, "tqe_test_plain.so"));
        RegisterPlugin("Test effect 2", PathJoin(ORBI_EFFECT_TEST_LIB_DIR, "tqe_test_lib2.so"));
        // Created before the spawn, so that the child's signal cannot come before there is an
        // event to receive it.
        HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, kFxReady);
        m_server = rt::SpawnChild("kxctl_fx_server");
        ASSERT_GT(m_server, 0);
        ASSERT_TRUE(WaitSignal(ready, kWaitMs));
        CloseHandle(ready);
        m_prompts = std::make_shared<std::vector<PromptRequest>>();
        // The handler holds its own share of the list, so the list lives as long as the handler
        // does.
        SetPromptHandler([p = m_prompts](const PromptRequest& r) {
            p->push_back(r);
            return IDOK;
        });
    }
    void TearDown() override
    {
        SetPromptHandler({});
        if (m_server > 0) {
            FILE* f = std::fopen(ThreadFile().c_str(), "r");
            unsigned thread = 0;
            if (f) {
                if (std::fscanf(f, "%u", &thread) != 1)
                    thread = 0;
                std::fclose(f);
            }
            // The server's loop ends on this message, and the exit code checked next is 0 only if
            // its start-up steps succeeded and it left the loop in order.
            PostThreadMessage(thread, kx::WM_KX_SHUTDOWN, 0, 0);
            EXPECT_EQ(rt::WaitChild(m_server), 0);
        }
    }

    pid_t m_server = -1;
    std::shared_ptr<std::vector<PromptRequest>> m_prompts;
};

// Turns an effect id into its index in the engine's effect table, the number that slot words
// carry; -1 if no entry has the id. Entries without an effect object are passed over.
int FindEffect(CMixer& mixer, std::uint32_t id)
{
    for (int e = 0; e < mixer.GetNumEffectsIntalled(); ++e)
        if (mixer.GetEffect(e) && static_cast<std::uint32_t>(mixer.GetEffect(e)->GetID()) == id)
            return e;
    return -1;
}

TEST_F(MixerProcess, PluginsAreInstalledAsServicesAndAppearInTheEffectTable)
{
    CTQEInstaller installer;
    ASSERT_EQ(installer.GetCount(), 3u);
    // Records keep the order of registration, not of the alphabet: "Editor" was written second and
    // stays at index 1.
    EXPECT_STREQ(installer.GetRecord(0)->driver, "tqetest1.sys");
    EXPECT_EQ(installer.GetRecord(0)->flags & kTQEInternal, 0u);
    EXPECT_STREQ(installer.GetRecord(1)->driver, "Internal");
    EXPECT_STREQ(installer.GetRecord(1)->name, "Editor");
    EXPECT_EQ(installer.GetRecord(1)->flags, kTQEInternal);
    EXPECT_STREQ(installer.GetRecord(2)->driver, "tqetest2.sys");

    auto mixer = std::make_unique<CMixer>();
    ASSERT_TRUE(mixer->IsValid());
    // Services are numbered over the plug-ins that have a driver, not over the records: record 2
    // becomes TQE1 because the internal record 1 takes no number.
    EXPECT_TRUE(rt::ServiceExists("TQE0"));
    EXPECT_TRUE(rt::ServiceExists("TQE1"));
    EXPECT_FALSE(rt::ServiceExists("TQE2"));
    EXPECT_EQ(KxEffectServicesInstalled(), 2u);
    EXPECT_EQ(mixer->GetNumEffectsIntalled(), 6);  // four built-in effects and the two plug-ins
    const int a = FindEffect(*mixer, kPluginA);
    // The four built-in effects take indexes 0 to 3, so a plug-in can only come after them.
    ASSERT_GE(a, 4);
    char name[32];
    // With 16 bytes offered, the call fails and reports the 32 it needs in size; the second call
    // then passes that value and succeeds.
    DWORD size = 16;
    EXPECT_EQ(mixer->GetEffect(a)->GetName(name, &size), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(mixer->GetEffect(a)->GetName(name, &size), 1);
    EXPECT_STREQ(name, "Test effect 1");
    // An installed effect has no slot: no command, and no device opened for one.
    std::uint32_t data = 5;
    size = 4;
    EXPECT_EQ(mixer->GetEffect(a)->SendFilterCommand(1, &data, &size), 0);
    EXPECT_EQ(data, 5u);
    // This was the last mixer and no slot uses a plug-in, so both services must go with it.
    mixer.reset();
    EXPECT_FALSE(rt::ServiceExists("TQE0"));
    EXPECT_FALSE(rt::ServiceExists("TQE1"));
}

TEST_F(MixerProcess, DriverNamesWithPathsAndLibrariesOutsideTheModuleFolderAreInternal)
{
    reg::WriteString(HKEY_CURRENT_USER, kEffectsKey, "Escaping", "tqe_test_libbad.so");
    reg::WriteString(HKEY_CURRENT_USER, kEffectsKey, "Elsewhere", "/tmp/../tmp/tqe_test_lib1.so");
    reg::WriteString(HKEY_CURRENT_USER, kEffectsKey, "Climbing", "../enginectl/tqe_test_lib1.so");
    CTQEInstaller installer;
    ASSERT_EQ(installer.GetCount(), 6u);
    // Records 0 to 2 come from SetUp, so the three added above are 3 to 5. They stay listed, but
    // without a driver to install.
    for (std::size_t n = 3; n < 6; ++n) {
        EXPECT_STREQ(installer.GetRecord(n)->driver, "Internal") << n;
        EXPECT_EQ(installer.GetRecord(n)->flags, kTQEInternal);
    }
    EXPECT_STREQ(installer.GetRecord(3)->path, "tqe_test_libbad.so");
    tagTQEPluginRecord record{};
    EXPECT_EQ(installer.RegisterFilter("/tmp/tqe_test_lib1.so", &record, kTQEQuery), FALSE);
    // The same library is accepted on the next line with kTQEQuery, so it is the mode 3 that is
    // refused here.
    EXPECT_EQ(installer.RegisterFilter("tqe_test_lib1.so", &record, 3), FALSE);
    EXPECT_EQ(installer.RegisterFilter("tqe_test_lib1.so", &record, kTQEQuery), TRUE);
    EXPECT_FALSE(KxEffectDriverNameValid("a/b.sys", 260));
    EXPECT_FALSE(KxEffectDriverNameValid("..sys", 260));
    EXPECT_FALSE(KxEffectDriverNameValid("x..y.sys", 260));
    EXPECT_FALSE(KxEffectDriverNameValid("c:\\x.sys", 260));
    EXPECT_TRUE(KxEffectDriverNameValid("TQE-1_x.SYS", 260));
    // The installer must refuse a bad name by itself as well, and leave no service behind.
    EXPECT_EQ(KxInstallEffectDriver("TQE9", "../kx.sys"), FALSE);
    EXPECT_FALSE(rt::ServiceExists("TQE9"));
}

TEST_F(MixerProcess, FilterCommandReachesThePluginOfTheSlotThroughTheStation)
{
    CMixer mixer;
    ASSERT_TRUE(mixer.IsValid());
    CInputChannel* channel = mixer.GetInputChannel(3);
    CAuxBus* bus = mixer.GetAuxBus(2);
    // The reverb in front puts plug-in B in slot 1 of the channel, while plug-in A has slot 0 of
    // the bus, so the command is tried at two slot positions.
    ASSERT_EQ(channel->AddEffect(kx::kEffectReverb), 1);
    ASSERT_EQ(channel->AddEffect(kPluginB), 1);
    ASSERT_EQ(bus->AddEffect(kPluginA), 1);
    for (auto [stage, id] : {std::pair<CMixerStage*, std::uint32_t>{channel, kPluginB}, {bus, kPluginA}}) {
        CEffectsPlugin* fx = stage->GetEffect(stage->GetNumEffectsInUse() - 1);
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(fx->GetID()), id);
        // The plug-in answers in the same buffer: the command, the slot's instance, twice the
        // input (21 gives 42) and its own id.
        std::uint32_t data[4] = {21, 0, 0, 0};
        DWORD size = sizeof data;
        ASSERT_EQ(fx->SendFilterCommand(0x55, data, &size), 1);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(data[0], 0x55u);
        EXPECT_EQ(data[1], KxSlotInstance(fx->GetSlot()));
        // Without this the comparison above would also hold if both sides were zero.
        EXPECT_NE(data[1], 0u);
        EXPECT_EQ(data[2], 42u);
        EXPECT_EQ(data[3], id);  // the plug-in behind the slot's effect index answered
    }
}

TEST_F(MixerProcess, StagesAreStacksAndAnswerZeroWhenFullOrEmpty)
{
    CMixer mixer;
    ASSERT_TRUE(mixer.IsValid());
    // Channel and bus are tested through their common base, at the first channel and the last bus.
    for (CMixerStage* stage : {static_cast<CMixerStage*>(mixer.GetInputChannel(0)), static_cast<CMixerStage*>(mixer.GetAuxBus(7))}) {
        EXPECT_EQ(stage->RemoveEffect(), 0);
        for (std::uint32_t id : {kx::kEffectReverb, kx::kEffectChorus, kx::kEffectTapDelay, kx::kEffectContourEq})
            ASSERT_EQ(stage->AddEffect(id), 1);
        EXPECT_EQ(stage->AddEffect(kx::kEffectReverb), 0);  // full
        EXPECT_EQ(stage->GetNumEffectsInUse(), 4);
        EXPECT_EQ(static_cast<std::uint32_t>(stage->GetEffect(3)->GetID()), kx::kEffectContourEq);
        EXPECT_EQ(stage->RemoveEffect(), 1);
        // Only the top was taken off: slot 3 is empty, and the tap delay below it is still in
        // place.
        EXPECT_EQ(stage->GetEffect(3), nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(stage->GetEffect(2)->GetID()), kx::kEffectTapDelay);
    }
    EXPECT_EQ(mixer.GetAuxBus(1)->AddEffect(0xDEAD), 0);  // refused by the engine
    EXPECT_EQ(mixer.GetAuxBus(1)->GetNumEffectsInUse(), 0);
    // 33 inputs are one more than the 32 allowed, and 9 buses below are one more than the 8.
    // Neither refused call may change a setting, which the comparison of the whole structures
    // shows.
    tagMIXSettings before{}, s{33, 4, 0};
    ASSERT_TRUE(mixer.GetSettings(&before));
    EXPECT_FALSE(mixer.SetSettings(&s));
    s = {16, 9, 0};
    EXPECT_FALSE(mixer.SetSettings(&s));
    tagMIXSettings after{};
    ASSERT_TRUE(mixer.GetSettings(&after));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(after.maxInputChannels, 32);
}

TEST_F(MixerProcess, InstanceWordsAreReadInsideTheInstanceOnly)
{
    CMixer mixer;
    ASSERT_TRUE(mixer.IsValid());
    CAuxBus* bus = mixer.GetAuxBus(0);
    ASSERT_EQ(bus->AddEffect(kx::kEffectTapDelay), 1);
    CEffectsPlugin* fx = bus->GetEffect(0);
    auto* params = static_cast<std::uint8_t*>(fx->GetInterface());
    ASSERT_NE(params, nullptr);
    std::uint32_t v = 0, want = 0;
    // The word read by offset must equal the one seen through the interface pointer, so both count
    // from the same start.
    ASSERT_TRUE(fx->ReadInstanceWord(128, &v));
    std::memcpy(&want, params + 128, 4);
    EXPECT_EQ(v, want);
    // The last whole word starts 4 bytes before the end. 0xFFFFFFFC is tried because adding 4 to
    // it wraps to 0, which a check on the sum would let through; 130 is refused as it is not a
    // multiple of 4.
    EXPECT_TRUE(fx->ReadInstanceWord(kxfx::kTapDelayInstanceBytes - 4, &v));
    EXPECT_FALSE(fx->ReadInstanceWord(kxfx::kTapDelayInstanceBytes, &v));
    EXPECT_FALSE(fx->ReadInstanceWord(0xFFFFFFFCu, &v));
    EXPECT_FALSE(fx->ReadInstanceWord(130, &v));
    EXPECT_FALSE(fx->ReadInstanceWord(0, nullptr));
    EXPECT_EQ(bus->RemoveEffect(), 1);
}

// A mixer with effects, parameters, bypass, automation, outputs, masters and routing.
void Populate(CMixer& mixer)
{
    tagMIXSettings s{16, 8, 0};
    ASSERT_TRUE(mixer.SetSettings(&s));
    CInputChannel* c = mixer.GetInputChannel(5);
    ASSERT_EQ(c->AddEffect(kx::kEffectChorus), 1);
    ASSERT_EQ(c->AddEffect(kPluginA), 1);
    auto* params = static_cast<std::uint8_t*>(c->GetEffect(1)->GetInterface());
    ASSERT_NE(params, nullptr);
    // Gives the plug-in's 16 parameter bytes distinct values, 0x30 to 0x3F, so that a lost or
    // shifted block shows up after a restore.
    for (int i = 0; i < 16; ++i)
        params[i] = static_cast<std::uint8_t>(0x30 + i);
    c->GetEffect(0)->SetBypassMode(true);
    c->GetControls()->volume.value = 77;
    ASSERT_EQ(c->AddAutomation(&c->GetControls()->volume, 1, 2, 7), 1u);
    c->SetOutput(3);
    CAuxBus* b = mixer.GetAuxBus(6);
    ASSERT_EQ(b->AddEffect(kx::kEffectReverb), 1);
    b->GetControls()->returnLeft.value = 11;
    b->SetOutput(1);
}

TEST_F(MixerProcess, StateSizeRoundTripAndDamagedBlobs)
{
    CMixer mixer;
    ASSERT_TRUE(mixer.IsValid());
    Populate(mixer);
    kx::tagKXGlobal_Objs* block = ClientBlock();
    // Set directly in the shared engine block, so the routing part of the blob's tail has a value
    // to carry too.
    block->ports[1].channelRouting[4] = 6;

    DWORD size = 0;
    // Without a buffer the call returns 0 and only reports the size needed.
    EXPECT_EQ(mixer.GetMixerState(nullptr, &size), 0);
    const std::uint32_t chorusParams = block->effects[1].paramSize, reverbParams = block->effects[0].paramSize;
    EXPECT_EQ(size, 4428u + chorusParams + 16u + reverbParams + 98u);
    // The 16 extra bytes are a guard: they must still be 0xAA after the save.
    std::vector<std::uint8_t> first(size + 16, 0xAA);
    // One byte too few is refused as well, and the variable is set to the full size again.
    DWORD small = size - 1;
    EXPECT_EQ(mixer.GetMixerState(first.data(), &small), 0);
    EXPECT_EQ(small, size);
    ASSERT_EQ(mixer.GetMixerState(first.data(), &size), 1);
    for (std::size_t i = size; i < first.size(); ++i)
        ASSERT_EQ(first[i], 0xAA);  // exactly `size` bytes
    first.resize(size);
    EXPECT_EQ(Word(first.data()), 0x00020005u);
    // Channel 5, slot 1: the plug-in's word; reserved bytes zero.
    const std::uint8_t* slot = first.data() + 12 + 5 * 125 + 89 + 8;
    EXPECT_EQ(Word(slot) & 0xFFFF, static_cast<std::uint32_t>(FindEffect(mixer, kPluginA)));
    EXPECT_EQ(Word(slot + 4), 0u);
    EXPECT_EQ(Word(first.data() + 12 + 5 * 125 + 1 + 4), 0u);  // the volume register's link

    // Every cut point, a slot naming an effect this engine lacks, a bad tail: refused, nothing changed.
    for (DWORD cut = 0; cut < size; ++cut)
        ASSERT_EQ(mixer.SetMixerState(first.data(), cut), 0) << cut;
    std::vector<std::uint8_t> bad = first;
    // Channel 9 is untouched by Populate, so its empty slot 0 now claims an effect. The next two
    // cases hit the tail's counts: masters at its start, ports 33 bytes in, which is size - 65.
    bad[12 + 9 * 125 + 89] = 0x7F;
    bad[12 + 9 * 125 + 89 + 2] = 0x02;  // in use, index 127
    EXPECT_EQ(mixer.SetMixerState(bad.data(), size), 0);
    bad = first;
    bad[size - 98] = 31;
    EXPECT_EQ(mixer.SetMixerState(bad.data(), size), 0);
    bad = first;
    bad[size - 65] = 5;  // five ports
    EXPECT_EQ(mixer.SetMixerState(bad.data(), size), 0);
    std::vector<std::uint8_t> unchanged(size);
    // Saving again shows that none of the refused blobs left a partial change, and hold back at 0
    // shows that no refusal left the engine held.
    ASSERT_EQ(mixer.GetMixerState(unchanged.data(), &size), 1);
    EXPECT_EQ(unchanged, first);
    EXPECT_EQ(block->hold, 0);

    // Restored, then saved again: the same bytes; the effects and the automation are in place.
    ASSERT_EQ(mixer.Reset(), 1u);
    EXPECT_EQ(mixer.GetInputChannel(5)->GetNumEffectsInUse(), 0);
    ASSERT_EQ(mixer.SetMixerState(first.data(), size), 1);
    std::vector<std::uint8_t> second(size);
    ASSERT_EQ(mixer.GetMixerState(second.data(), &size), 1);
    EXPECT_EQ(second, first);
    CInputChannel* c = mixer.GetInputChannel(5);
    ASSERT_EQ(c->GetNumEffectsInUse(), 2);
    EXPECT_TRUE(c->GetEffect(0)->GetBypassMode());
    EXPECT_EQ(static_cast<std::uint8_t*>(c->GetEffect(1)->GetInterface())[15], 0x3F);
    EXPECT_EQ(c->IsAutomated(&c->GetControls()->volume), 1u);
    EXPECT_EQ(c->GetOutput(), 3u);
    // A blob of the current version is restored without asking the user anything.
    EXPECT_TRUE(m_prompts->empty());
    EXPECT_EQ(block->hold, 0);
}

TEST_F(MixerProcess, OldMinorVersionRestoresEffectsAndAsksForAResave)
{
    CMixer mixer;
    ASSERT_TRUE(mixer.IsValid());
    Populate(mixer);
    DWORD size = 0;
    mixer.GetMixerState(nullptr, &size);
    std::vector<std::uint8_t> blob(size);
    ASSERT_EQ(mixer.GetMixerState(blob.data(), &size), 1);
    blob.resize(size - 98);  // a minor version 1 blob ends after the parameter blocks
    // The version is little-endian, so changing its first byte turns 0x00020005 into 0x00020001.
    blob[0] = 1;
    ASSERT_EQ(mixer.Reset(), 1u);
    ASSERT_EQ(mixer.SetMixerState(blob.data(), static_cast<DWORD>(blob.size())), 1);
    ASSERT_EQ(m_prompts->size(), 1u);
    EXPECT_EQ((*m_prompts)[0].text, kMixerResaveMessage);
    EXPECT_EQ((*m_prompts)[0].caption, kMixerWarningCaption);
    EXPECT_EQ(mixer.GetInputChannel(5)->GetNumEffectsInUse(), 2);
    EXPECT_EQ(mixer.GetAuxBus(6)->GetNumEffectsInUse(), 1);

    std::uint32_t other = 0x00030000;
    // Another major version still answers 1, unlike a damaged blob: the user is told, and the
    // mixer is reset without anything being restored.
    ASSERT_EQ(mixer.SetMixerState(&other, 4), 1);
    EXPECT_EQ(m_prompts->back().text, kMixerIncompatibleMessage);
    EXPECT_EQ(mixer.GetInputChannel(5)->GetNumEffectsInUse(), 0);  // stays reset
}

TEST_F(MixerProcess, PluginDriversStayWhileAnotherMixerOrAnInsertUsesThem)
{
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, kHolderReady);
    // Both events exist before the spawn, because the holder opens this one by name and signals
    // the other.
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, kHolderRelease);
    const pid_t holder = rt::SpawnChild("kxctl_fx_holder");
    ASSERT_TRUE(WaitSignal(ready, kWaitMs));
    EXPECT_TRUE(rt::ServiceExists("TQE0"));
    {
        CMixer mine;
        // The count is of mixers across processes: the holder's and this one.
        EXPECT_EQ(KxEffectModuleUsers(), 2u);
    }
    EXPECT_TRUE(rt::ServiceExists("TQE0"));  // the other process's mixer still holds them
    // SIGKILL gives the holder no chance to give up its use of the plug-ins. Waiting for it makes
    // sure the process is gone before the next mixer counts the users.
    kill(holder, SIGKILL);
    rt::WaitChild(holder);
    {
        CMixer mine;  // the killed holder dropped out of the count
        EXPECT_EQ(KxEffectModuleUsers(), 1u);
        // The insert is left in the channel when this mixer is destroyed, so it outlives the mixer
        // that made it.
        ASSERT_EQ(mine.GetInputChannel(0)->AddEffect(kPluginB), 1);
    }
    EXPECT_TRUE(rt::ServiceExists("TQE1"));  // an insert holds a plug-in's effect
    {
        // A new mixer finds the insert left in the engine and removes it. When this mixer goes as
        // well, nothing uses the plug-ins and both services disappear.
        CMixer mine;
        EXPECT_EQ(mine.GetInputChannel(0)->RemoveEffect(), 1);
    }
    EXPECT_FALSE(rt::ServiceExists("TQE0"));
    EXPECT_FALSE(rt::ServiceExists("TQE1"));
    SetEvent(release);
    CloseHandle(ready);
    CloseHandle(release);
}

}  // namespace
