// The DSP station module in a kernel host of the test process, with a scripted card
// (zrifscript.so) and a stand-in engine the test holds: a block and hardware-output block in
// the arena, an effect registry, render and reset entries that record their calls. Device
// requests go through device I/O; the station's interfaces are called directly.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "platform/khost/tests/fixture.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck.h"
#include "shared/zrif.h"
#include "station/tests/zrifscript.h"
#include "testing/build_paths.h"
#include "testing/dspdeck_plugin.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::zrif;
namespace script = orbi::testing::zrifscript;
using orbi::testing::TestPlugin;

// The stand-in engine's entries: calls are recorded in fixed arrays (render calls run on
// the caller's thread under the station's lock).
struct RenderCall {
    // The position is a byte address inside an output ring, so tests compare it with the ring's
    // offset plus a byte distance; the pair (0, 0) is the call that renders nothing.
    std::uint32_t position, samples;
};
// One global instance serves every case. SetUp clears the records and the scripted answers, and
// AttachEngine sets the block, which Add dereferences without a check. So the block has to be in
// place before the station registers a plug-in.
struct Engine {
    std::array<RenderCall, 4096> calls{};
    // Only the first `count` entries of `calls` are valid. Resetting this number is enough to
    // empty the record.
    std::size_t count = 0;
    int resets = 0;
    // Scripted answer of Reset. The station's start passes a refusal on as its own result, which
    // is how a test makes the format fail after the card has opened.
    std::uint32_t resetStatus = 0;
    bool reenter = false;            // the next render call calls the buffer callback again
    // What the nested buffer callback returned, kept apart because the outer callback's return
    // value reaches the test directly.
    std::uint32_t reenteredResult = 0;
    script::Card* card = nullptr;
    std::vector<tagKXEffectDescriptor> added;
    std::vector<std::uint32_t> withdrawn;
    tagKXGlobal_Objs* block = nullptr;
} g_engine;

void Render(std::uint32_t position, std::uint32_t samples) noexcept
{
    // Calls past the 4,096th are dropped, not written beyond the array.
    if (g_engine.count < g_engine.calls.size())
        g_engine.calls[g_engine.count++] = {position, samples};
    if (g_engine.reenter) {
        // Cleared before the nested call. If that call rendered, it would come back here, and a
        // flag still set would make it recurse without end.
        g_engine.reenter = false;
        g_engine.reenteredResult = g_engine.card->buffer(0, g_engine.card->context);
    }
}
std::uint32_t Reset() noexcept
{
    ++g_engine.resets;
    return g_engine.resetStatus;
}
int Add(const tagKXEffectDescriptor& d) noexcept
{
    // The descriptor is copied, so a test can look at it after the station's own has gone.
    g_engine.added.push_back(d);
    // The index handed out is the count before it grows: with the default count of 4, the first
    // plug-in gets 4, the second 5, and the block then says 6. The literal indices in the tests
    // come from this.
    return static_cast<int>(g_engine.block->effectCount++);
}
std::uint32_t Withdraw(std::uint32_t index) noexcept
{
    // Only the index is recorded. The block's effectCount stays as it was, so no later plug-in is
    // renumbered.
    g_engine.withdrawn.push_back(index);
    return 0;
}
// These three objects are what the tokens made in AttachEngine point to, so they have static
// storage and outlive every case's host.
KxRenderEntry g_render{Render};
KxResetEntry g_reset{Reset};
KxEffectRegistryEntry g_effects{Add, Withdraw};

void SetDword(const char* name, std::uint32_t v)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // the failure recorded.
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, name, v));
}
std::uint32_t GetDword(const char* name)
{
    // The start value is one that no test expects, so a query that leaves it alone shows up as a
    // mismatch and not as a plausible setting.
    DWORD v = 0xDEADBEEF;
    reg::KernelQueryDword(kHardwareSettingsKernelKey, name, &v);
    return v;
}
void SetEnableMap(unsigned index, const std::vector<unsigned>& outputs)
{
    // The map is 32 double words, one per output, with 1 for enabled. Output numbers are used as
    // indices directly and must stay below 32.
    std::uint32_t map[32] = {};
    for (unsigned o : outputs)
        map[o] = 1;
    ASSERT_TRUE(reg::WriteBinary(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, "EnableMap" + std::to_string(index), map, sizeof map));
}

class StationTest : public ::testing::Test {
protected:
    // Runs after the card's driver has loaded and before the card is published. Earlier, its
    // changes would be lost, because DriverEntry resets the card; later, the station could already
    // have listed the outputs.
    virtual void Configure(script::Card&) {}

    void SetUp() override
    {
        // The engine is global, so whatever the previous case recorded or scripted is removed
        // here. The old render entries may stay, since the count of 0 hides them.
        g_engine.count = 0;
        g_engine.resets = 0;
        g_engine.resetStatus = 0;
        g_engine.reenter = false;
        g_engine.added.clear();
        g_engine.withdrawn.clear();
        // Every case starts without hardware settings, as a fresh process does: the station
        // reads them at each start, and a case's settings would otherwise reach the next.
        const LONG cleared = RegDeleteTree(HKEY_LOCAL_MACHINE, kHardwareSettingsKey);
        // A missing key is as good as a deleted one; it is the normal result when nothing has
        // written a setting yet.
        ASSERT_TRUE(cleared == ERROR_SUCCESS || cleared == ERROR_FILE_NOT_FOUND) << cleared;
        kh::HostOptions options;
        options.moduleFolder = ORBI_KX_TEST_DRIVER_DIR;
        options.arenaBytes = std::uint64_t{64} << 20;
        options.listen = false;
        ASSERT_EQ(kh::Start(options), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(script::kService, script::kImage), STATUS_SUCCESS);
        // The card's module is reached through its exported table, so test and driver work on the
        // same Card object.
        const script::Api* api = script::LoadedApi(ORBI_KX_TEST_DRIVER_DIR);
        ASSERT_NE(api, nullptr);
        card = api->card();
        g_engine.card = card;
        Configure(*card);
        // The card is published before the station loads, so its interface is already enabled when
        // the station starts.
        ASSERT_EQ(api->publish(), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(kDspdeckService, kDspdeckImage), STATUS_SUCCESS);
        device = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::uint32_t token = 0;
        ULONG_PTR info = 0;
        // The reply is a 32-bit token, not a pointer, and the output length has to be exactly 4.
        // The token is turned back into the interface below with the station's own tag.
        ASSERT_EQ(devio::Control(device, IOCTL_DSPDECK_GET_STATION, nullptr, 0, &token, 4, &info), STATUS_SUCCESS);
        station = static_cast<IDspdeckStation*>(kh::TokenTarget(token, kDspdeckStationToken));
        ASSERT_NE(station, nullptr);
    }

    void TearDown() override
    {
        // Google Test calls TearDown even when SetUp stopped at a failed ASSERT, so the device may
        // never have been opened. The handle is closed before the host it belongs to stops.
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        kh::Stop();
    }

    // The stand-in engine's block and hardware-output block, attached as the engine does.
    void AttachEngine(std::uint32_t effectCount = 4)
    {
        Arena& arena = kh::HostArena();
        // Both blocks come from the host's arena because the block refers to the hardware output
        // by kernel address; the pointers used by the tests are views of the same memory.
        const KernelAddr b = arena.Allocate(sizeof(tagKXGlobal_Objs), MakeTag("Tblk"), 0);
        const KernelAddr h = arena.Allocate(sizeof(tagKXHwOutput), MakeTag("Thw "), 0);
        ASSERT_TRUE(b && h);
        block = arena.at<tagKXGlobal_Objs>(b.offset);
        hw = arena.at<tagKXHwOutput>(h.offset);
        // Starts from all zeros, so flags, ring offsets and counts that a test finds set later
        // were written after this point.
        std::memset(static_cast<void*>(block), 0, sizeof *block);
        std::memset(static_cast<void*>(hw), 0, sizeof *hw);
        block->hwOutput = h;
        // The default of 4 stands for four effects of the engine at indices 0 to 3, which makes 4
        // the first index a plug-in can get.
        block->effectCount = effectCount;
        // Has to come before the block is attached: attaching registers the plug-ins the station
        // already holds, and that runs through Add, which reads this pointer.
        g_engine.block = block;
        effectsToken = kh::MakeToken(&g_effects, kKxEffectRegistryToken);
        renderToken = kh::MakeToken(&g_render, kKxRenderEntryToken);
        resetToken = kh::MakeToken(&g_reset, kKxResetEntryToken);
        // The registry goes in first, then the block, then the render and reset entries. Attaching
        // the block can register plug-ins at once, and that needs the registry.
        const tagKXEffectRegistry effects{effectsToken};
        station->Attach(&effects, kStationAttachEffects);
        station->Attach(block, kStationAttachBlock);
        const tagKXRenderCallbacks callbacks{renderToken, resetToken};
        station->Attach(&callbacks, kStationAttachCallbacks);
    }

    // IOCTL_DSPDECK_COMMAND: the reply's bytes, resized to what the station wrote (any
    // byte not 0xCD), given an output of `outLength`.
    std::vector<std::uint8_t> Command(std::vector<std::uint32_t> in, std::uint32_t outLength)
    {
        // The fill byte marks what the station did not write. It is the only evidence there is,
        // since the request succeeds and reports a length of 0 whether or not the command was
        // answered.
        std::vector<std::uint8_t> out(outLength, 0xCD);
        ULONG_PTR info = 0;
        EXPECT_EQ(devio::Control(device, IOCTL_DSPDECK_COMMAND, in.data(), 4 * in.size(), out.data(), outLength, &info),
                  STATUS_SUCCESS);
        EXPECT_EQ(info, 0u);
        // The buffer comes back at its full `outLength`, fill bytes included; callers use
        // Untouched to find out whether a reply was written.
        return out;
    }
    static bool Untouched(const std::vector<std::uint8_t>& out)
    {
        return std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xCD; });
    }
    std::uint32_t OutputCount()
    {
        // The count is the second double word of the reply, bytes 4 to 7, so 8 bytes are the least
        // that works; a 7-byte output stays untouched.
        const auto out = Command({DSPDECK_CMD_GET_DEVICE_COUNT}, 8);
        std::uint32_t n;
        std::memcpy(&n, out.data() + 4, 4);
        return n;
    }
    // Plays the card's part: reports its play position in bytes within the ring and returns the
    // station's render position, using the context the station gave in SetCallbacks.
    std::uint32_t Callback(std::uint32_t position) { return card->buffer(position, card->context); }
    // Hands out the recorded calls and empties the record, so each use sees only the calls made
    // since the previous one.
    std::vector<RenderCall> Calls()
    {
        std::vector<RenderCall> c(g_engine.calls.begin(), g_engine.calls.begin() + g_engine.count);
        g_engine.count = 0;
        return c;
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    IDspdeckStation* station = nullptr;
    script::Card* card = nullptr;
    tagKXGlobal_Objs* block = nullptr;
    tagKXHwOutput* hw = nullptr;
    ULONG effectsToken = 0, renderToken = 0, resetToken = 0;
};

// --- Device requests -------------------------------------------------------------------

TEST_F(StationTest, GetStationWritesOnlyIntoFourBytes)
{
    // The buffer is twice the size of the token. The request still succeeds, but nothing is
    // written, not even the first four bytes.
    std::uint8_t out[8];
    std::memset(out, 0xCD, sizeof out);
    // Starts at 1 so that the 0 checked below must have been stored by the request.
    ULONG_PTR info = 1;
    ASSERT_EQ(devio::Control(device, IOCTL_DSPDECK_GET_STATION, nullptr, 0, out, 8, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 0u);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0xCD; }));
}

TEST_F(StationTest, CountAndCapsOfTheOutputs)
{
    const std::uint32_t count = OutputCount();
    // An ASSERT because the checks on output 0 and the name search below make no sense on a
    // shorter list.
    ASSERT_GE(count, 3u) << "the scripted card, the null card and the WAV card";
    const auto caps = Command({DSPDECK_CMD_GET_DEVICE_CAPS, 0}, kDspdeckCapsBytes);
    tagZRIFDeviceInfo info;
    std::memcpy(&info, caps.data(), sizeof info);
    // The scripted card comes first because its device name sorts ahead of the station's own
    // cards, so index 0 is its output 0.
    EXPECT_STREQ(info.name, "Script 0");
    EXPECT_EQ(info.rates, 0x1F);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto c = Command({DSPDECK_CMD_GET_DEVICE_CAPS, i}, kDspdeckCapsBytes);
        names.emplace_back(reinterpret_cast<const char*>(c.data()));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Null output"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "WAV file"), names.end());

    EXPECT_TRUE(Untouched(Command({DSPDECK_CMD_GET_DEVICE_CAPS, count}, kDspdeckCapsBytes))) << "index = count";
    EXPECT_TRUE(Untouched(Command({DSPDECK_CMD_GET_DEVICE_CAPS, 0}, kDspdeckCapsBytes - 1))) << "a short reply";
    EXPECT_TRUE(Untouched(Command({DSPDECK_CMD_GET_DEVICE_COUNT}, 7)));
    // One double word for the command and 740 bytes of settings, 186 double words in all.
    std::vector<std::uint32_t> settings(1 + 740 / 4, 0);
    settings[0] = DSPDECK_CMD_SET_OUTPUT_CONFIG;
    EXPECT_TRUE(Untouched(Command(settings, 16))) << "accepted and ignored";
    EXPECT_TRUE(Untouched(Command({0x4242}, 16))) << "an unknown command";
}

TEST_F(StationTest, StopWhileStoppedDoesNothing)
{
    AttachEngine();
    ULONG_PTR info = 1;
    ASSERT_EQ(devio::Control(device, IOCTL_DSPDECK_STOP_OUTPUT, nullptr, 0, nullptr, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 0u);
    // Nothing clears this list after the driver loads, so it being empty also shows that loading
    // and attaching sent the card no command.
    EXPECT_TRUE(card->commands.empty()) << "no card command";
    EXPECT_EQ(station->Run(2, 0), 0u);
    EXPECT_TRUE(card->commands.empty()) << "Run(2) does nothing";
    // Reset belongs to a start; neither the stop request nor Run(2) may cause one.
    EXPECT_EQ(g_engine.resets, 0);
}

TEST_F(StationTest, FilterCommandsReachThePluginOfTheirIndex)
{
    AttachEngine();
    TestPlugin plugin(77);
    station->AddPluginObject(&plugin);
    ASSERT_EQ(g_engine.added.size(), 1u);
    // The engine's count starts at 4, so the single plug-in sits at index 4.
    const std::uint32_t index = 4;
    const std::uint32_t in[4] = {index, 9, 300, 21};
    std::uint32_t out[4] = {0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD};
    ULONG_PTR info = 0;
    ASSERT_EQ(devio::Control(device, IOCTL_DSPDECK_FILTER_COMMAND, in, sizeof in, out, sizeof out, &info), STATUS_SUCCESS);
    // Three double words come back: 300, 9 and 42, which is twice the 21 sent. The fourth keeps
    // its fill, so the reported 12 bytes match what was written.
    EXPECT_EQ(info, 12u);
    EXPECT_EQ(out[0], 300u);
    EXPECT_EQ(out[1], 9u);
    EXPECT_EQ(out[2], 42u);
    EXPECT_EQ(out[3], 0xCDCDCDCDu);
    // Three kinds of wrong index: 5 is within the table but empty, 64 is the first beyond it, and
    // 0xFFFFFFFF would be -1 if it were taken as signed. The request succeeds each time and
    // reports no bytes.
    for (std::uint32_t bad : {5u, 64u, 0xFFFFFFFFu}) {
        const std::uint32_t other[4] = {bad, 9, 300, 21};
        info = 7;
        ASSERT_EQ(devio::Control(device, IOCTL_DSPDECK_FILTER_COMMAND, other, sizeof other, out, sizeof out, &info),
                  STATUS_SUCCESS);
        EXPECT_EQ(info, 0u) << "index " << bad;
    }
}

// --- Plug-in registry and clients --------------------------------------------------------

TEST_F(StationTest, PluginsAreAppendedThroughTheRegistryWithTheirTokens)
{
    AttachEngine();
    TestPlugin a(1, kEffectStereo), b(2, kPluginMono), c(3, 0, false);
    station->AddPluginObject(&a);
    station->RegisterPlugin(&b);
    station->AddPluginObject(&c);  // does not answer the plug-in interface
    // The object without the plug-in interface is dropped without an entry, so the two others get
    // indices 4 and 5 with no gap.
    ASSERT_EQ(g_engine.added.size(), 2u);
    EXPECT_EQ(g_engine.added[0].id, 1u);
    // The descriptor carries the plug-in's own tokens unchanged; the engine reaches its create and
    // process entries through them.
    EXPECT_EQ(g_engine.added[0].createToken, a.CreateToken());
    EXPECT_EQ(g_engine.added[0].processToken, a.ProcessToken());
    EXPECT_EQ(a.client != nullptr && a.setClientCalls == 1, true) << "slot 3 with the client object";
    IKxEffectPlugin* got = nullptr;
    station->GetPlugin(5, &got);
    EXPECT_EQ(got, &b);
    // `got` still points to b here, so the null checked next proves that an index out of range
    // clears the result and does not just leave it.
    station->GetPlugin(64, &got);
    EXPECT_EQ(got, nullptr);

    // The plug-in call sets the record's +12 from the descriptor's flags.
    std::uint8_t record[16] = {};
    EXPECT_EQ(station->CallPlugin(4, 11, record), 0);
    EXPECT_EQ(station->CallPlugin(5, 12, record), 0);
    EXPECT_EQ(station->CallPlugin(6, 13, record), -1);
    EXPECT_EQ(station->CallPlugin(64, 13, record), -1);
    // One entry with side 2 for the stereo plug-in, and only 12 for the mono one: the two calls
    // answered with -1 reached neither plug-in.
    EXPECT_EQ(a.callSides, std::vector<std::uint32_t>{2});
    EXPECT_EQ(b.calls, std::vector<std::uint32_t>{12});

    // Withdrawing the first leaves the second at its index.
    EXPECT_EQ(station->RemovePluginObject(&a), 0u);
    EXPECT_EQ(g_engine.withdrawn, std::vector<std::uint32_t>{4});
    station->GetPlugin(4, &got);
    EXPECT_EQ(got, nullptr);
    station->GetPlugin(5, &got);
    EXPECT_EQ(got, &b);
    EXPECT_NE(station->RemovePluginObject(&a), 0u) << "held no more";
    // This object was never taken in, so removing it is refused just like a second removal.
    EXPECT_NE(station->RemovePluginObject(&c), 0u);
}

TEST_F(StationTest, AFullEffectTableIsLeftAlone)
{
    // Two ways of being full: 128 effects, and 64, where the next index would be 64 and so the
    // first outside the station's plug-in table. In both, the count in the block must not move.
    for (std::uint32_t count : {128u, 64u}) {
        AttachEngine(count);
        TestPlugin p(5);
        station->RegisterPlugin(&p);
        EXPECT_TRUE(g_engine.added.empty()) << count;
        EXPECT_EQ(std::uint32_t(block->effectCount), count);
        // Starts as a real pointer so that the null below has to come from GetPlugin.
        IKxEffectPlugin* got = &p;
        station->GetPlugin(63, &got);
        EXPECT_EQ(got, nullptr);
        // `p` ends with this pass of the loop. The block is detached and the plug-in removed
        // first, so the next pass cannot attach a block while the station still knows the old
        // object.
        station->Attach(nullptr, kStationAttachBlock);
        station->RemovePluginObject(&p);
    }
}

TEST_F(StationTest, AReAttachRegistersEachPluginOnce)
{
    AttachEngine();
    TestPlugin a(1), b(2);
    station->AddPluginObject(&a);
    station->AddPluginObject(&b);
    // The same object a second time is ignored: two descriptors are recorded, not three.
    station->AddPluginObject(&a);
    ASSERT_EQ(g_engine.added.size(), 2u);
    // The engine starts again with a fresh table.
    g_engine.added.clear();
    // Puts the count back to the engine's own four effects, as a restarted engine would have it;
    // the station must then register its plug-ins again in their first order.
    block->effectCount = 4;
    station->Attach(block, kStationAttachBlock);
    ASSERT_EQ(g_engine.added.size(), 2u);
    EXPECT_EQ(g_engine.added[0].id, 1u);
    EXPECT_EQ(g_engine.added[1].id, 2u);
    // 4 effects plus the two plug-ins, which again sit at 4 and 5.
    EXPECT_EQ(std::uint32_t(block->effectCount), 6u);
    // Attached again without resetting the count or the record: each attach registers both
    // plug-ins, so the record grows from 2 to 4.
    station->Attach(block, kStationAttachBlock);
    EXPECT_EQ(g_engine.added.size(), 4u) << "each once more, not twice";
}

TEST_F(StationTest, ClientCallbacksAndTheirBroadcast)
{
    AttachEngine();
    TestPlugin p(1);
    station->AddPluginObject(&p);
    IDspdeckClient* client = p.client;
    ASSERT_NE(client, nullptr);
    void* iface = nullptr;
    EXPECT_EQ(client->QueryInterface(IID_IDspdeckClient, &iface), STATUS_SUCCESS);
    EXPECT_EQ(iface, client);
    // The client answers only for its own interface. `iface` held the client before, so the null
    // shows that a refusal also clears the result.
    EXPECT_EQ(client->QueryInterface(IID_IKxEffectPlugin, &iface), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(iface, nullptr);
    EXPECT_EQ(station->QueryInterface(IID_IDspdeckStation, &iface), STATUS_SUCCESS);
    EXPECT_EQ(iface, station);

    // A zero in either of the first two arguments is refused, and a refused registration must not
    // raise the flag in the block.
    EXPECT_EQ(client->RegisterCallback(0, 5, &p, 1), -1);
    EXPECT_EQ(client->RegisterCallback(0x1000, 0, &p, 1), -1);
    EXPECT_EQ(block->flags & kFlagsStationClients, 0u);
    EXPECT_EQ(client->RegisterCallback(0x1000, 5, &p, 1), 0);
    // The repeated entry for id 5 reports success but adds nothing, so the broadcast below reaches
    // two entries and not three.
    EXPECT_EQ(client->RegisterCallback(0x1000, 5, &p, 1), 0);
    EXPECT_EQ(client->RegisterCallback(0x1000, 6, &p, 1), 0);
    EXPECT_NE(block->flags & kFlagsStationClients, 0u);
    const std::uint32_t values[4] = {10, 20, 30, 40};
    station->Broadcast(values);
    ASSERT_EQ(p.notified.size(), 2u) << "id 5 listed once";
    // Id 6 was registered last and is told first. The four broadcast values follow two leading
    // words, six in all.
    EXPECT_EQ(p.notified[0], (std::vector<std::uint32_t>{6, 257, 10, 20, 30, 40})) << "new entries at the front";
    EXPECT_EQ(p.notified[1][0], 5u);

    // A last argument of 0 takes the entry out. Id 6 is still listed, so the flag has to stay.
    EXPECT_EQ(client->RegisterCallback(0x1000, 5, &p, 0), 0);
    EXPECT_NE(block->flags & kFlagsStationClients, 0u);
    EXPECT_EQ(station->RemoveClient(63, 6), -1) << "no plug-in there";
    // Index 4 is where this plug-in was registered. Removing id 6 there empties the list, and only
    // then does the flag go.
    EXPECT_EQ(station->RemoveClient(4, 6), 0);
    EXPECT_EQ(block->flags & kFlagsStationClients, 0u) << "the last removal clears bit 4";
    p.notified.clear();
    station->Broadcast(values);
    EXPECT_TRUE(p.notified.empty());

    int called = 0;
    static int* s_called = &called;
    station->CallBack(0, 17, [](std::uint32_t v, std::uint32_t a, std::uint32_t b) { *s_called += int(v + a + b); }, 0, 0);
    // One call adds 17 + 0 + 0; a second would have made it 34.
    EXPECT_EQ(called, 17);
}

// --- Output start, pacing, events --------------------------------------------------------

class OutputTest : public StationTest {
protected:
    // Starts output on device 0 with a ring of 8,192 bytes. A 16-bit stereo sample takes 4 bytes,
    // so 256 samples make a card buffer of 1,024 bytes and the ring holds eight of them.
    void StartStereo16(std::uint32_t samples)
    {
        // Set before Run, because the card gives this number in its answer to the timer-mode
        // query, which the station sends during the start.
        card->bufferSamples = samples;
        AttachEngine();
        SetDword(kSetActiveWaveOutDev, 0);
        SetDword(kSetOutputSampleRate, 44100);
        SetDword(kSetBitWidth, 16);
        SetDword(kSetChannelsPerOut, 2);
        SetDword(kSetOutputBufSize, 8192);
        ASSERT_EQ(station->Run(kStationRunStart, 0), 0u);
    }
};

TEST_F(OutputTest, StartOpensTheCardWithTheSettings)
{
    StartStereo16(256);
    // The order matters: the card is asked for its abilities and buffer size before it is opened,
    // and it starts last.
    EXPECT_EQ(card->commands, (std::vector<std::uint32_t>{ZRIF_CMD_GET_INFO, ZRIF_CMD_QUERY_TIMER_MODE, ZRIF_CMD_OPEN,
                                                           ZRIF_CMD_START}));
    EXPECT_EQ(card->lastOpen.format, kFormat16Bit | kFormatRate44100);
    EXPECT_EQ(card->lastOpen.bufferBytes, 8192u);
    EXPECT_EQ(card->lastOpen.enable[0], 1u) << "an empty map enables output 0";
    EXPECT_EQ(std::count(std::begin(card->lastOpen.enable), std::end(card->lastOpen.enable), 1u), 1);
    EXPECT_EQ(hw->activeOutputs, 1u);
    EXPECT_EQ(hw->enableMap[0], 1u);
    // The engine renders into the very buffer the card was given at open; two different addresses
    // here would mean that nothing rendered is heard.
    EXPECT_EQ(hw->rings[0].offset, card->lastOpen.buffers[0]);
    EXPECT_NE(hw->rings[0].offset, 0u);
    // The ring size less one. It works as a wrap mask only because the size is a power of two.
    EXPECT_EQ(hw->ringMask, 8191u);
    EXPECT_EQ(hw->outputRate, 44100u);
    EXPECT_EQ(g_engine.resets, 1);
    // The setting was usable as it stood, so the start leaves the same value in the registry.
    EXPECT_EQ(GetDword(kSetOutputBufSize), 8192u);
    EXPECT_EQ(station->Run(kStationRunStop, 0), 0u);
    EXPECT_EQ(card->commands.back(), ZRIF_CMD_CLOSE);
    // Stopping clears the ring's address, so the engine's block no longer points at the closed
    // card's buffer.
    EXPECT_EQ(hw->rings[0].offset, 0u);
}

// Follows one run from call to call, so each step depends on the render position left by the one
// before. The distance from the card's position to the render position, taken around the ring,
// decides how much is rendered.
TEST_F(OutputTest, PacingOfATwoHundredFiftySixSampleBuffer)
{
    StartStereo16(256);
    const std::uint32_t base = hw->rings[0].offset;
    // First callback: two buffers ahead on a 1,024 boundary, 2 blocks of 512 bytes.
    EXPECT_EQ(Callback(100), 2048u + 1024u);
    // 100 + 2,048 gives 2,148, rounded down to 2,048. Two blocks of 128 samples at 4 bytes take
    // 512 bytes each, which leads to 3,072, the value returned.
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].position, base + 2048);
    EXPECT_EQ(calls[0].samples, 128u);
    EXPECT_EQ(calls[1].position, base + 2560);
    // Normal step: one buffer on, two blocks.
    EXPECT_EQ(Callback(1124), 4096u);
    // The render position was 3,072 - 1,124 = 1,948 bytes ahead, between one and two buffers, so
    // one buffer of two blocks is enough.
    EXPECT_EQ(Calls().size(), 2u);
    // Exactly one buffer ahead: two buffers at once.
    EXPECT_EQ(Callback(3072), 6144u);
    // 4,096 - 3,072 is exactly 1,024, so two buffers are rendered to win back the lead: four
    // blocks from 4,096 to 6,144.
    calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].position, base + 4096 + 3 * 512);
    // More than two buffers ahead (the card jumped back): (null, 0), nothing moves.
    EXPECT_EQ(Callback(3000), 6144u);
    // 6,144 - 3,000 = 3,144 exceeds two buffers of 1,024. The render entry is still called once,
    // with a position of 0 and not a ring address.
    calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].position, 0u);
    EXPECT_EQ(calls[0].samples, 0u);
    // Around the ring's end.
    EXPECT_EQ(Callback(5120), 0u) << "one buffer ahead again: 4 blocks up to the end";
    // The render position has wrapped to 0, so the distance is 0 - 6,144 modulo 8,192 = 2,048.
    // Exactly two buffers still counts as a normal step.
    EXPECT_EQ(Callback(6144), 1024u);
    EXPECT_EQ(Callback(7168), 2048u);
    calls = Calls();
    // Four blocks up to the ring's end, then two for each of the next two callbacks.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[3].position, base + 8192 - 512);
    EXPECT_EQ(calls[4].position, base + 0);
    // Re-entry renders nothing and answers the render position.
    g_engine.reenter = true;
    EXPECT_EQ(Callback(0), 3072u);
    // The nested call saw the position from before the outer step, 2,048, while the outer call
    // returned 3,072. The position moves only after rendering.
    EXPECT_EQ(g_engine.reenteredResult, 2048u);
    EXPECT_EQ(Calls().size(), 2u);
    // Stopped: nothing.
    station->Run(kStationRunStop, 0);
    // A callback may still arrive after the stop; it answers 0 and renders nothing.
    EXPECT_EQ(Callback(1024), 0u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(OutputTest, NinetySixSamplesCountAsOneHundredTwentyEight)
{
    StartStereo16(96);
    EXPECT_EQ(Callback(0), 1024u + 512u) << "one block of 128 per call";
    auto calls = Calls();
    // 96 samples would be 384 bytes, but the station reckons with 128, or 512 bytes. Two such
    // buffers ahead is 1,024, and one block leads to 1,536.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].samples, 128u);
    EXPECT_EQ(Callback(1024), 2560u) << "one buffer ahead: two blocks";
    // 1,536 - 1,024 = 512 is exactly one buffer, hence two blocks, ending at 2,560.
    EXPECT_EQ(Calls().size(), 2u);
    station->Run(kStationRunStop, 0);
}

TEST_F(OutputTest, BuffersBelowOneBlockRenderWhole)
{
    StartStereo16(64);
    EXPECT_EQ(Callback(0), 256u) << "two buffers ahead, rounded down to 1,024 bytes";
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // 64 samples are less than a block of 128 and are rendered in one call of 64. Two buffers
    // ahead is 512 bytes, which rounds down to 0, so the first call begins at the ring's start.
    EXPECT_EQ(calls[0].samples, 64u);
    EXPECT_EQ(calls[0].position, hw->rings[0].offset);
    station->Run(kStationRunStop, 0);
}

TEST_F(OutputTest, SettingsOutOfRangeAreMended)
{
    card->bufferSamples = 256;
    AttachEngine();
    // The count itself is the first index with no output. The start must fail before the card gets
    // any command.
    SetDword(kSetActiveWaveOutDev, OutputCount());
    EXPECT_EQ(station->Run(kStationRunStart, 0), kStationNoOutput) << "no output at that index";
    EXPECT_TRUE(card->commands.empty());

    // The three settings as written to the registry, then the rate, open format and ring size the
    // start must arrive at.
    struct Case {
        const char* what;
        std::uint32_t rate, bits, bufSize;
        std::uint32_t wantRate, wantFormat, wantBuf;
    };
    const Case cases[] = {
        {"22,050 Hz", 22050, 16, 8192, 44100, kFormat16Bit | kFormatRate44100, 8192},
        {"48 kHz, 24-bit", 48000, 24, 16384, 48000, kFormat32Bit | kFormatRate48000, 16384},
        {"96 kHz", 96000, 16, 4096, 96000, kFormat16Bit | kFormatRate96000, 4096},
        {"not a power of two", 44100, 16, 3000, 44100, kFormat16Bit | kFormatRate44100, 8192},
        {"less than two card buffers", 44100, 16, 1024, 44100, kFormat16Bit | kFormatRate44100, 8192},
        {"a width of 12", 32000, 12, 8192, 32000, kFormat16Bit | kFormatRate32000, 8192},
    };
    // Back to an output that exists; the index written above would make every case below fail.
    SetDword(kSetActiveWaveOutDev, 0);
    for (const Case& c : cases) {
        SetDword(kSetOutputSampleRate, c.rate);
        SetDword(kSetBitWidth, c.bits);
        SetDword(kSetOutputBufSize, c.bufSize);
        ASSERT_EQ(station->Run(kStationRunStart, 0), 0u) << c.what;
        EXPECT_EQ(card->lastOpen.format, c.wantFormat) << c.what;
        EXPECT_EQ(card->lastOpen.bufferBytes, c.wantBuf) << c.what;
        EXPECT_EQ(hw->outputRate, c.wantRate) << c.what;
        // The mended values are also written back to the registry, so a reader sees what is really
        // in use and not what was asked for.
        EXPECT_EQ(GetDword(kSetOutputSampleRate), c.wantRate) << c.what;
        EXPECT_EQ(GetDword(kSetOutputBufSize), c.wantBuf) << c.what;
        station->Run(kStationRunStop, 0);
    }

    // Twenty outputs enabled: the first sixteen stay, each a left and a right buffer.
    std::vector<unsigned> twenty;
    for (unsigned i = 0; i < 20; ++i)
        twenty.push_back(i);
    // Together with one channel per output this tests the upper limit: 20 outputs asked for, 16
    // kept, and 16 times a left and a right buffer fills all 32 entries.
    SetEnableMap(0, twenty);
    SetDword(kSetChannelsPerOut, 1);
    SetDword(kSetBitWidth, 16);
    SetDword(kSetOutputBufSize, 8192);
    ASSERT_EQ(station->Run(kStationRunStart, 0), 0u);
    EXPECT_EQ(hw->activeOutputs, 16u);
    EXPECT_EQ(GetDword(kSetActiveOuts), 16u);
    EXPECT_EQ(std::count(std::begin(card->lastOpen.enable), std::end(card->lastOpen.enable), 1u), 32);
    for (unsigned r = 0; r < 32; ++r)
        EXPECT_NE(hw->rings[r].offset, 0u) << r;
    // The buffers of neighbouring outputs lie one ring size of 8,192 bytes apart.
    EXPECT_EQ(hw->rings[1].offset - hw->rings[0].offset, 8192u);
    station->Run(kStationRunStop, 0);
}

TEST_F(OutputTest, ARefusedOpenOrFormatUndoesTheStart)
{
    card->openError = 0x55;
    AttachEngine();
    SetDword(kSetActiveWaveOutDev, 0);
    // The card's own error code comes back as the result of the start, unchanged.
    EXPECT_EQ(station->Run(kStationRunStart, 0), 0x55u);
    // The refused open is the last command: a card that did not open is not closed either.
    EXPECT_EQ(card->commands.back(), ZRIF_CMD_OPEN);
    EXPECT_EQ(Callback(0), 0u) << "not running";
    // Reset is asked only after the card has opened, so a refused open never reaches the engine.
    EXPECT_EQ(g_engine.resets, 0);
    card->openError = 0;
    // Now the card opens and the engine refuses the format, which forces the station to undo an
    // open that succeeded.
    g_engine.resetStatus = kStationFormatRefused;
    EXPECT_EQ(station->Run(kStationRunStart, 0), kStationFormatRefused);
    EXPECT_EQ(card->commands.back(), ZRIF_CMD_CLOSE) << "opened, never started, closed";
    EXPECT_EQ(std::count(card->commands.begin(), card->commands.end(), ZRIF_CMD_START), 0);
    EXPECT_EQ(hw->rings[0].offset, 0u);
    g_engine.resetStatus = 0;
    // Neither failure leaves anything behind that would block a later start on the same station.
    EXPECT_EQ(station->Run(kStationRunStart, 0), 0u);
    EXPECT_EQ(Callback(0), 2048u + 1024u);
    station->Run(kStationRunStop, 0);
}

TEST_F(OutputTest, CardEventsAndAFormatChangeRestartThroughTheWorker)
{
    StartStereo16(256);
    std::uint32_t record[5] = {};
    // A handled event answers with the record it was given. The station stores its reply in the
    // fifth double word, which is why the record has five.
    EXPECT_EQ(card->event(0x2003, 0, record, card->device), record);
    EXPECT_EQ(record[4], 0x10070u);
    for (std::uint32_t code : {0x2000u, 0x2001u, 0x2002u, 0x2004u})
        EXPECT_EQ(card->event(code, 0, record, card->device), record);
    EXPECT_EQ(card->event(0x2006, 0, record, card->device), nullptr);
    // A code that is otherwise in the handled range still answers null when there is no record to
    // fill.
    EXPECT_EQ(card->event(0x2005, 0, nullptr, card->device), nullptr);

    std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineMixerHold);
    // Empties the list so that the sequence compared below begins with the stop of the running
    // card.
    card->commands.clear();
    // Only the rate is marked as changed. The width stays at 16 bits, as the open format checked
    // below shows.
    tagZRIFFormatChange change{kChangeRate, 0, 48000, 0, 0};
    EXPECT_EQ(card->event(ZRIF_EVENT_FORMAT_CHANGE, 0, &change, card->device), &change);
    // The event returns before the restart is done, so the test waits for the START command, the
    // last of the sequence.
    ASSERT_TRUE(orbi::testing::WaitUntil([&] {
        return std::count(card->commands.begin(), card->commands.end(), ZRIF_CMD_START) == 1;
    }));
    // The stopping card's counts are kept before it closes.
    EXPECT_EQ(card->commands,
              (std::vector<std::uint32_t>{ZRIF_CMD_STOP, ZRIF_CMD_GET_STATS, ZRIF_CMD_CLOSE, ZRIF_CMD_GET_INFO,
                                          ZRIF_CMD_QUERY_TIMER_MODE, ZRIF_CMD_OPEN, ZRIF_CMD_START}));
    EXPECT_EQ(card->lastOpen.format, kFormat16Bit | kFormatRate48000);
    EXPECT_EQ(GetDword(kSetOutputSampleRate), 48000u);
    // The restart also leaves a mark in the registry, beside the new rate.
    EXPECT_EQ(GetDword(kSetZrifResetFlag), 1u);
    EXPECT_EQ(hw->outputRate, 48000u);
    EXPECT_EQ(std::atomic_ref<std::uint16_t>(block->engineFlags).load() & kEngineMixerHold, 0) << "mixer hold cleared";
    // One reset from the first start and one from the restart.
    EXPECT_EQ(g_engine.resets, 2);
    station->Run(kStationRunStop, 0);
}

TEST_F(OutputTest, TheCardsOwnTimerPacesInTimerMode)
{
    // Has to be set before the start, since the station asks for the timer mode only on its way to
    // opening the card.
    card->timerMode = 1;
    StartStereo16(256);
    EXPECT_EQ(Callback(0), 0u) << "timer mode renders nothing from the buffer callback";
    EXPECT_TRUE(Calls().empty());
    station->Run(kStationRunStop, 0);
}

class TenOutputs : public OutputTest {
protected:
    // The number of outputs is read when the station queries the card's interface, so it must be
    // in place before the card is published.
    void Configure(script::Card& c) override { c.outputs = 10; }
};

TEST_F(TenOutputs, OnlyTheFirstEightAreListed)
{
    // The limit holds for the whole list: the scripted card alone fills it, so the null and WAV
    // outputs have no place either.
    EXPECT_EQ(OutputCount(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i) {
        const auto c = Command({DSPDECK_CMD_GET_DEVICE_CAPS, i}, kDspdeckCapsBytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data())), "Script " + std::to_string(i));
    }
    SetDword(kSetActiveWaveOutDev, 7);
    AttachEngine();
    ASSERT_EQ(station->Run(kStationRunStart, 0), 0u);
    // Index 7 is the last one listed and reaches the card as its own output number 7.
    EXPECT_EQ(card->lastOutput, 7u);
    station->Run(kStationRunStop, 0);
    SetDword(kSetActiveWaveOutDev, 8);
    // The card does have an output 8, but it is not listed, so the start finds none.
    EXPECT_EQ(station->Run(kStationRunStart, 0), kStationNoOutput);
}

}  // namespace
