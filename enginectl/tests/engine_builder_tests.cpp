// The request builders through the real engine module (kx.so, with the DSP station double):
// instruments built in engine memory are found, named, counted and released through the
// builders, and the engine answers each request as the library's classes rely on.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/driver/tests/driver_fixture.h"
#include "enginectl/kx_device.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::kxctl;
using orbi::testing::KxInstrumentBuilder;

// Runs request builders against a started engine whose instruments are written straight into
// engine memory, so no file is loaded. SetUp brings up driver and engine before it takes an arena
// from the device, and Instrument() then builds records in that arena and links them into the
// engine's block. The tests query those records by handle, GUID, bank and program, or channel, and
// compare the answers with the values Instrument() derived. Where views are mapped, Views() is
// read before and after to prove that each one was given back.
class EngineBuilderTest : public orbi::testing::KxDriverTest {
protected:
    void SetUp() override
    {
        StartDriver(true, orbi::testing::kKxImage);
        StartEngine();
        ASSERT_NE(block, nullptr);
        memory.emplace(orbi::testing::KxFixtureMemory(device, 4u << 20));
    }
    void TearDown() override
    {
        // The builders were constructed on the arena, so they go first, then the arena, and the
        // driver it came from last.
        builders.clear();
        memory.reset();
        KxDriverTest::TearDown();
    }
    // Returns the record's offset, which the tests use as the instrument's handle. The GUID and
    // server handle come from the program alone: program 2 gives 0x1002 and 0x70002 in whatever
    // bank. Instruments in one test therefore need different programs.
    DWORD Instrument(std::uint32_t bank, std::uint32_t program, const char* name)
    {
        builders.emplace_back(std::make_unique<KxInstrumentBuilder>(*memory, bank, program));
        KxInstrumentBuilder& b = *builders.back();
        std::strcpy(b.record().name, name);
        std::strcpy(b.record().path, (std::string("/orb/") + name + ".orb").c_str());
        b.record().mappingSize = 4096;
        b.record().guid.Data1 = 0x1000 + program;
        b.record().handle = ServerAddr(0x70000 + program);
        b.Link(*block);
        return b.instrument().offset;
    }
    std::size_t Views()
    {
        auto h = kh::Holdings(getpid());
        // No holdings for this process counts as zero views.
        return h ? h->views : 0;
    }

    std::optional<orbi::testing::KxTestArena> memory;
    std::vector<std::unique_ptr<KxInstrumentBuilder>> builders;
};

TEST_F(EngineBuilderTest, TheLoadedListIsWalkedAndEveryViewReleased)
{
    const DWORD a = Instrument(0, 1, "alpha");
    const DWORD b = Instrument(0, 2, "beta");
    const DWORD kit = Instrument(1, 0, "kit");
    // Taken after the instruments are built, so that only views the requests below leave behind
    // can change the count.
    const std::size_t views = Views();
    std::vector<std::string> names;
    std::vector<DWORD> handles;
    for (tagKXWave* v = KxGetFirstInstrument(); v;) {
        names.emplace_back(v->name);
        handles.push_back(KxViewHandle(v));
        // The successor is asked for while v is still held, because the request takes the current
        // view as its argument.
        tagKXWave* next = KxGetNextInstrument(v);
        KxReleaseInstrument(v);
        v = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "kit"}));
    EXPECT_EQ(handles, (std::vector<DWORD>{a, b, kit}));
    EXPECT_EQ(Views(), views);

    GUID guid{};
    // 0x1000 plus program 2, which is beta.
    guid.Data1 = 0x1002;
    tagKXWave* found = KxFindInstrumentByGuid(&guid);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(KxViewHandle(found), b);
    KxReleaseInstrument(found);
    guid.Data1 = 0x9999;
    EXPECT_EQ(KxFindInstrumentByGuid(&guid), nullptr);

    tagKXWave* drums = KxGetInstrumentByBankPatch(1, 0);
    ASSERT_NE(drums, nullptr);
    EXPECT_STREQ(drums->name, "kit");
    KxReleaseInstrumentView(drums);
    tagKXWave* onChannel = KxGetInstrumentOnChannel(a);
    ASSERT_NE(onChannel, nullptr);
    EXPECT_STREQ(onChannel->name, "alpha");
    KxReleaseInstrumentView(onChannel);
    EXPECT_EQ(Views(), views);

    tagKXWave* mapped = KxMapInstrument(a);
    ASSERT_NE(mapped, nullptr);
    // The handle stands for the start of the view, so handle plus 2 must land on the name, two
    // bytes into the record.
    EXPECT_EQ(KxObjectToUser(mapped, a + 2, 1), static_cast<void*>(mapped->name));
    KxUnmapObject(a, mapped, kWaveRecordBytes);
    EXPECT_EQ(Views(), views);
}

TEST_F(EngineBuilderTest, RecordQueriesChannelsAndTheBoundedList)
{
    const DWORD a = Instrument(0, 1, "alpha");
    const DWORD b = Instrument(3, 9, "beta");
    Instrument(0, 4, "gamma");
    EXPECT_EQ(KxGetPortBankPatch(0, 3) & 0xFFFF, 0xFFFFu);  // an empty channel
    char text[257];
    ASSERT_TRUE(KxGetPortInstrumentName(0, 3, text));
    EXPECT_STREQ(text, "empty");
    // Beta is put on two channels by writing the port tables directly. They hold engine addresses,
    // not the offsets used as handles.
    block->ports[0].channelInstrument[3] = KernelAddr(b);
    block->ports[2].channelInstrument[5] = KernelAddr(b);
    EXPECT_EQ(KxGetPortBankPatch(0, 3), (3u << 8) | 9u);
    ASSERT_TRUE(KxGetPortInstrumentName(0, 3, text));
    EXPECT_STREQ(text, "beta");
    EXPECT_EQ(KxGetAttachedChannel(b, 0), 1u << 3);
    EXPECT_EQ(KxGetAttachedChannel(b, 2), 1u << 5);
    // One bit per port: ports 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(KxGetAttachedPort(b), 0x5u);
    EXPECT_EQ(KxGetBankNumber(b), 3u);
    EXPECT_EQ(KxGetInstNumber(b), 9u);
    EXPECT_TRUE(KxIsHandleValid(a));
    // An address inside a loaded record is not a handle; only its start is.
    EXPECT_FALSE(KxIsHandleValid(a + 4));
    ASSERT_TRUE(KxGetInstrumentName(a, text));
    EXPECT_STREQ(text, "alpha");
    ASSERT_TRUE(KxGetInstrumentPath(a, text));
    EXPECT_STREQ(text, "/orb/alpha.orb");
    GUID guid;
    ASSERT_TRUE(KxGetInstrumentGuid(a, &guid));
    EXPECT_EQ(guid.Data1, 0x1001u);

    // The engine writes no more handles than the caller has room for.
    DWORD list[3] = {0xAAAA, 0xBBBB, 0xCCCC};
    // Three instruments are loaded but there is room for two, so the third slot must keep its
    // marker.
    ASSERT_TRUE(KxGetLoadedList(list, 2));
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], b);
    EXPECT_EQ(list[2], 0xCCCCu);

    EXPECT_EQ(KxDeleteInstrument(a), 0x70001u);  // the server handle, for the free command
    // A handle that matches no instrument answers 0.
    EXPECT_EQ(KxDeleteInstrument(0x1234), 0u);
}

TEST_F(EngineBuilderTest, BlockRegistersAreAutomatedThroughTheirEngineAddress)
{
    const void* reg = &block->channels[1].volume;
    EXPECT_EQ(KxIsBlockAutomated(block, reg), 0u);
    EXPECT_EQ(KxAddBlockAutomation(block, reg, 0, 2, 7), 1u);
    EXPECT_EQ(KxIsBlockAutomated(block, reg), 1u);
    // Read from the block itself: the top bit of the binding byte is set while the register is
    // automated.
    EXPECT_EQ(block->channels[1].volume.binding & 0x80, 0x80);
    EXPECT_EQ(KxRemoveBlockAutomation(block, reg), 1u);
    EXPECT_EQ(KxIsBlockAutomated(block, reg), 0u);
    // The block's last dword is no register: outside the area, nothing is sent.
    const auto* end = reinterpret_cast<const std::uint8_t*>(block) + kBlockBytes - 4;
    EXPECT_EQ(KxAddBlockAutomation(block, end, 0, 2, 7), 0u);
}

}  // namespace
