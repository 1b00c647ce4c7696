// The object service on fixture instruments built in engine memory: list walks and views,
// GUID, bank and patch lookups, channel queries, names, loops, regions, voices,
// controllers, automation chains, the mixer's operations, and records or links it must
// not follow.
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"
#include "shared/kx_marshal.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::Val;
using orbi::testing::KxDriverTest;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxProbe;

// Put into reply buffers before a call. A reply that still holds it means the sub-command wrote
// nothing, which the tests keep apart from an answer of 0.
constexpr std::uint32_t kUntouched = 0xA5A5A5A5;

// Instruments are built by Instrument() in a test arena and, unless told otherwise, linked into
// the engine's list. Requests then go through Obj or Word, and results are checked in the reply,
// in the view count, or directly in the engine's records through block. Register and Reg name the
// same mixer register, once as an arena address for requests and once as a reference for the test.
class ObjectTest : public KxDriverTest {
protected:
    void SetUp() override
    {
        KxDriverTest::SetUp();
        StartEngine();
        KxDeclareRequestMarshalling();
        // A 4 MiB arena (4 << 20 bytes). The optional lets it be created after the engine has
        // started and dropped before the base class tears down.
        memory.emplace(orbi::testing::KxFixtureMemory(device, 4u << 20));
    }
    void TearDown() override
    {
        // The builders were constructed on *memory, so they go first, then the arena, then the
        // driver.
        builders.clear();
        memory.reset();
        KxDriverTest::TearDown();
    }

    // One sub-command; the reply goes to `out` (outLength bytes).
    void Obj(std::uint32_t sub, std::vector<std::uint32_t> args, void* out, std::uint32_t outLength)
    {
        // Word 0 is the sub-command and words 1 to 4 the arguments; those not given stay 0.
        std::uint32_t in[5] = {sub};
        for (std::size_t i = 0; i < args.size() && i < 4; ++i)
            in[1 + i] = args[i];
        // The length covers only the arguments given: one makes 8 bytes, four make 20. The service
        // can thus tell a missing argument from a zero one. Pass at most four, as the array holds
        // no more.
        const auto r = Send(IOCTL_KX_OBJECT_SERVICE, in, static_cast<std::uint32_t>(4 + 4 * args.size()), out, outLength);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        // The byte count is 0 even when a reply was written, so only the contents of the buffer
        // tell what happened.
        EXPECT_EQ(r.bytes, 0u);
    }
    // Returns kUntouched when the service wrote no reply. Sub-commands that work through a caller
    // address or only have side effects are sent this way too, with the result ignored.
    std::uint32_t Word(std::uint32_t sub, std::vector<std::uint32_t> args = {})
    {
        std::uint32_t out = kUntouched;
        Obj(sub, std::move(args), &out, 4);
        return out;
    }
    KxInstrumentBuilder& Instrument(std::uint32_t bank, std::uint32_t program, const char* name, bool link = true)
    {
        // Held by pointer, so a reference returned earlier stays valid when the vector grows with
        // the next instrument.
        builders.emplace_back(std::make_unique<KxInstrumentBuilder>(*memory, bank, program));
        KxInstrumentBuilder& b = *builders.back();
        std::strcpy(b.record().name, name);
        b.record().mappingSize = 4096;
        // Gives each program its own GUID, for example 0x1005 for program 5. Two instruments with
        // the same program in different banks would share it.
        b.record().guid.Data1 = 0x1000 + program;
        // Without the link the record is in engine memory but not in the list, which is what the
        // tests of unlisted records need.
        if (link)
            b.Link(*block);
        return b;
    }
    std::uint32_t Addr(const KxInstrumentBuilder& b) const { return b.instrument().offset; }
    std::uint32_t Views() { return KxProbe().holdings(getpid()).views; }
    // A register of the block's mixer area: the volume register of input channel c.
    std::uint32_t Register(unsigned c) const
    {
        // Adds up field offsets from the block's kernel address, because requests take arena
        // addresses and not pointers of this process.
        return block->kernelBlock.offset + offsetof(tagKXGlobal_Objs, channels) + c * sizeof(tagVChannel) +
               offsetof(tagVChannel, volume);
    }
    tagMAREG& Reg(unsigned c) const { return block->channels[c].volume; }
    // Address of the first register in the chain for this port, controller and channel, or 0 if
    // the chain is empty. The table is indexed by controller first, then channel.
    std::uint32_t Head(unsigned port, unsigned controller, unsigned channel) const
    {
        const auto* watch = orbi::testing::KxAt<tagKXControllerWatch>(block->ports[port].controllerWatch.offset);
        return watch->heads[controller][channel].offset;
    }

    std::optional<orbi::testing::KxTestArena> memory;
    std::vector<std::unique_ptr<KxInstrumentBuilder>> builders;
};

// Each record returned adds one view, so three steps along the list leave three to release. The
// request at the end of the list answers 0 and adds none.
TEST_F(ObjectTest, TheListIsWalkedInOrderWithViewsEachReleasedByItsOwnRequest)
{
    EXPECT_EQ(Word(KXOBJ_GET_FIRST), 0u);
    auto& a = Instrument(0, 1, "alpha");
    auto& b = Instrument(0, 2, "beta");
    auto& c = Instrument(0, 3, "gamma");
    const auto views = Views();
    const std::uint32_t first = Word(KXOBJ_GET_FIRST);
    EXPECT_EQ(first, Addr(a));  // a view of arena memory keeps its address
    // Takes the current view and the record's own address. They are equal here because a view
    // keeps the arena address.
    const std::uint32_t second = Word(KXOBJ_GET_NEXT, {first, Addr(a)});
    EXPECT_EQ(second, Addr(b));
    const std::uint32_t third = Word(KXOBJ_GET_NEXT, {second, Addr(b)});
    EXPECT_EQ(third, Addr(c));
    EXPECT_EQ(Word(KXOBJ_GET_NEXT, {third, Addr(c)}), 0u);
    // A zero record leaves the reply unwritten, unlike the end of the list, which answers 0.
    EXPECT_EQ(Word(KXOBJ_GET_NEXT, {0, 0}), kUntouched);
    EXPECT_EQ(Views(), views + 3);
    for (std::uint32_t v : {first, second, third})
        Word(KXOBJ_RELEASE, {v, v});
    EXPECT_EQ(Views(), views);
}

// Follows the view count through hits and misses. A failed GUID lookup answers 0 while a failed
// bank and patch lookup writes nothing; neither adds a view.
TEST_F(ObjectTest, LookupsByGuidAndByBankAndPatch)
{
    Instrument(0, 1, "one");
    auto& drum = Instrument(kBankDrum | 2, 5, "drum");
    const auto views = Views();
    GUID wanted{};
    wanted.Data1 = 0x1005;
    EXPECT_EQ(Word(KXOBJ_FIND_BY_GUID, {devio::CallerRef(&wanted, sizeof wanted).offset}), Addr(drum));
    wanted.Data1 = 0x2222;
    EXPECT_EQ(Word(KXOBJ_FIND_BY_GUID, {devio::CallerRef(&wanted, sizeof wanted).offset}), 0u);
    EXPECT_EQ(Views(), views + 1);

    EXPECT_EQ(Word(KXOBJ_GET_BY_BANK_PATCH, {2, 5}), Addr(drum));  // the drum bit is not matched
    EXPECT_EQ(Word(KXOBJ_GET_BY_BANK_PATCH, {2, 6}), kUntouched);
    EXPECT_EQ(Word(KXOBJ_GET_INSTRUMENT, {Addr(drum)}), Addr(drum));
    // One view each from the GUID hit, the bank and patch hit and the direct request, all at the
    // same address.
    EXPECT_EQ(Views(), views + 3);
    // Two releases with identical arguments each remove one of the three views, leaving one.
    EXPECT_EQ(Word(KXOBJ_RELEASE_VIEW, {Addr(drum), Addr(drum)}), 1u);
    EXPECT_EQ(Word(KXOBJ_RELEASE_VIEW, {Addr(drum), Addr(drum)}), 1u);
    EXPECT_EQ(Views(), views + 1);
    EXPECT_EQ(Word(KXOBJ_GET_INSTRUMENT, {0}), kUntouched);
}

TEST_F(ObjectTest, RecordQueriesAndChannelTables)
{
    auto& r = Instrument(kBankDrum | 2, 5, "piano");
    std::strcpy(r.record().path, "/orb/piano.orb");
    r.record().handle = ServerAddr(0x7777);
    const std::uint32_t a = Addr(r);
    EXPECT_EQ(Word(KXOBJ_IS_HANDLE_VALID, {a}), 1u);
    // The record's bank is kBankDrum | 2; the drum bit is left out of the answer.
    EXPECT_EQ(Word(KXOBJ_GET_BANK, {a}), 2u);
    EXPECT_EQ(Word(KXOBJ_GET_PATCH, {a}), 5u);
    // The answer is the handle stored in the record.
    EXPECT_EQ(Word(KXOBJ_DELETE, {a}), 0x7777u);
    EXPECT_EQ(Word(KXOBJ_IS_HANDLE_VALID, {a}), 1u);  // delete leaves it listed
    char text[256];
    Obj(KXOBJ_GET_NAME, {a}, text, sizeof text);
    EXPECT_STREQ(text, "piano");
    Obj(KXOBJ_GET_PATH, {a}, text, sizeof text);
    EXPECT_STREQ(text, "/orb/piano.orb");
    GUID g{};
    Obj(KXOBJ_GET_GUID, {a}, &g, sizeof g);
    EXPECT_EQ(g.Data1, 0x1005u);

    block->ports[1].channelInstrument[3] = KernelAddr(a);
    block->ports[1].channelInstrument[5] = KernelAddr(a);
    block->ports[2].channelInstrument[0] = KernelAddr(a);
    // One bit per channel: channels 3 and 5 give 8 + 32 = 40.
    EXPECT_EQ(Word(KXOBJ_GET_ATTACHED_CHANNEL, {a, 1}), (1u << 3) | (1u << 5));
    EXPECT_EQ(Word(KXOBJ_GET_ATTACHED_CHANNEL, {a, 4}), kUntouched);  // no port 4: nothing written
    EXPECT_EQ(Word(KXOBJ_GET_ATTACHED_PORT, {a}), 0b110u);
    // Port 2 still holds the instrument, but with a count of 2 only ports 0 and 1 are looked at,
    // so its bit disappears.
    block->portCount = 2;
    EXPECT_EQ(Word(KXOBJ_GET_ATTACHED_PORT, {a}), 0b010u);
    // Bank in the high byte and patch in the low one: 2 and 5 give 0x0205. A valid channel without
    // an instrument gives all ones, while a port or channel out of range leaves the reply
    // unwritten.
    EXPECT_EQ(Word(KXOBJ_GET_PORT_BANK_PATCH, {1, 3}), 0x0205u);
    EXPECT_EQ(Word(KXOBJ_GET_PORT_BANK_PATCH, {1, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(Word(KXOBJ_GET_PORT_BANK_PATCH, {9, 3}), kUntouched);
    EXPECT_EQ(Word(KXOBJ_GET_PORT_BANK_PATCH, {1, 16}), kUntouched);

    // Four bytes longer than the 256 handed over, so a write past the end shows up in the fill
    // pattern.
    char name[260];
    std::memset(name, 'x', sizeof name);
    Word(KXOBJ_GET_PORT_INSTRUMENT_NAME, {1, 3, devio::CallerRef(name, 256).offset});
    EXPECT_STREQ(name, "piano");
    Word(KXOBJ_GET_PORT_INSTRUMENT_NAME, {1, 4, devio::CallerRef(name, 256).offset});
    EXPECT_STREQ(name, "empty");
    // A name without its terminator: 255 bytes and a zero, nothing past the 256.
    std::memset(r.record().name, 'n', sizeof r.record().name);
    std::memset(name, 'x', sizeof name);
    Word(KXOBJ_GET_PORT_INSTRUMENT_NAME, {1, 3, devio::CallerRef(name, 256).offset});
    EXPECT_EQ(std::strlen(name), 255u);
    EXPECT_EQ(name[256], 'x');
}

// A record that is not in the list (or a list link that does not name itself) is not
// followed: queries answer 0 and nothing changes.
TEST_F(ObjectTest, AnUnlistedRecordOrABrokenLinkChangesNothing)
{
    auto& listed = Instrument(0, 1, "listed");
    auto& loose = Instrument(1, 0, "loose", false);
    // The loose instrument gets a wave, a case and a region for key 60, so it lacks nothing but
    // its place in the list. The parameter request below would find something to change if the
    // listing were not checked.
    const KernelAddr wave = loose.AddWave(false, 64);
    const KernelAddr c = loose.AddCase(wave, orbi::testing::DefaultParameters());
    loose.AddKeyRegion(60, 60, {}, {c});
    const tagParameters before = loose.Params(c);
    const std::uint32_t a = Addr(loose);
    for (std::uint32_t sub : {KXOBJ_IS_HANDLE_VALID, KXOBJ_GET_BANK, KXOBJ_GET_PATCH, KXOBJ_DELETE,
                              KXOBJ_GET_ATTACHED_PORT})
        EXPECT_EQ(Word(sub, {a}), 0u) << sub;
    // These leave the reply unwritten, where the queries above answer 0.
    for (std::uint32_t sub : {KXOBJ_GET_INSTRUMENT, KXOBJ_RELEASE_VIEW, KXOBJ_GET_NAME})
        EXPECT_EQ(Word(sub, {a, a}), kUntouched) << sub;
    Word(KXOBJ_SET_SUBREGION_PARAMS, {a, 60, 1});
    EXPECT_EQ(std::memcmp(&loose.Params(c), &before, sizeof before), 0);
    Word(KXOBJ_ATTACH_DRUMS, {4});  // bank 1, program 0 is not listed
    EXPECT_EQ(Val(block->ports[0].channelInstrument[4].offset), 0u);
    // Addresses stored in the channel table are checked against the list as well: the channel
    // reads as if it held no instrument.
    block->ports[0].channelInstrument[2] = KernelAddr(a);
    EXPECT_EQ(Word(KXOBJ_GET_PORT_BANK_PATCH, {0, 2}), 0xFFFFFFFFu);

    // A link to the loose record that does not name itself ends the walk.
    listed.record().next = KernelAddr(a);
    loose.record().self = KernelAddr(a + 8);
    EXPECT_EQ(Word(KXOBJ_IS_HANDLE_VALID, {a}), 0u);
    EXPECT_EQ(Word(KXOBJ_GET_NEXT, {Addr(listed), Addr(listed)}), 0u);
    // A cycle is walked a bounded number of times.
    loose.record().self = KernelAddr(a);
    // Now listed leads to loose and loose back to listed. The loose record is found on the second
    // step, but a search for bank 9, patch 9 matches neither record and ends only through the
    // limit on steps.
    loose.record().next = KernelAddr(Addr(listed));
    EXPECT_EQ(Word(KXOBJ_IS_HANDLE_VALID, {a}), 1u);
    EXPECT_EQ(Word(KXOBJ_GET_BY_BANK_PATCH, {9, 9}), kUntouched);
}

TEST_F(ObjectTest, LoadedListTakesACapacityAndNeverWritesPastTheBuffer)
{
    auto& a = Instrument(0, 1, "a");
    auto& b = Instrument(0, 2, "b");
    auto& c = Instrument(0, 3, "c");
    // The number of entries written follows this count, so it is set to match the three linked
    // instruments.
    block->waveManager.loadedInstruments = 3;
    std::uint32_t list[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    // A request with one argument carries no capacity; the loaded count decides.
    Word(KXOBJ_GET_LOADED_LIST, {devio::CallerRef(list, sizeof list).offset});
    EXPECT_EQ(list[0], Addr(a));
    EXPECT_EQ(list[1], Addr(b));
    EXPECT_EQ(list[2], Addr(c));
    EXPECT_EQ(list[3], kUntouched);
    std::uint32_t two[3] = {kUntouched, kUntouched, kUntouched};
    // The reference covers all 12 bytes and the count is 3, so only the capacity of 2 can keep the
    // third word untouched.
    Word(KXOBJ_GET_LOADED_LIST, {devio::CallerRef(two, 12).offset, 2});  // capacity 2
    EXPECT_EQ(two[1], Addr(b));
    EXPECT_EQ(two[2], kUntouched);
    // A whole request with A2 = 0 gives no capacity: the count holds.
    std::fill(std::begin(list), std::end(list), kUntouched);
    Word(KXOBJ_GET_LOADED_LIST, {devio::CallerRef(list, sizeof list).offset, 0, 0, 0});
    EXPECT_EQ(list[2], Addr(c));
    EXPECT_EQ(list[3], kUntouched);
    // The count says 3, the buffer holds 1: only what fits is written.
    std::uint32_t one[2] = {kUntouched, kUntouched};
    // The reference covers 4 bytes, room for a single address; the second word is a guard outside
    // it.
    Word(KXOBJ_GET_LOADED_LIST, {devio::CallerRef(one, 4).offset});
    EXPECT_EQ(one[0], Addr(a));
    EXPECT_EQ(one[1], kUntouched);
}

TEST_F(ObjectTest, LoopsAreReadAndWrittenThroughTheirOwner)
{
    auto& inst = Instrument(0, 1, "looped");
    const KernelAddr wave = inst.AddWave(false, 64);
    tagParameters p = orbi::testing::DefaultParameters();
    p.loops = inst.AddLoop(100, 200);
    const KernelAddr looped = inst.AddCase(wave, p);
    const KernelAddr plain = inst.AddCase(wave, orbi::testing::DefaultParameters());
    // The loop requests name the articulation of a case as the owner, not the loop itself or the
    // case.
    const std::uint32_t owner = inst.Case(looped).articulation.offset;
    tagKXLoop loop{};
    Obj(KXOBJ_GET_LOOP, {owner}, &loop, sizeof loop);
    EXPECT_EQ(Val(loop.size), 16u);
    EXPECT_EQ(Val(loop.start), 100u);
    EXPECT_EQ(Val(loop.length), 200u);
    // Size 16, type 1, start 300, length 50. Reading it back through the same owner shows that the
    // engine's record was changed.
    tagKXLoop changed{16, 1, 300, 50};
    Obj(KXOBJ_SET_LOOP, {owner}, &changed, sizeof changed);
    Obj(KXOBJ_GET_LOOP, {owner}, &loop, sizeof loop);
    EXPECT_EQ(Val(loop.start), 300u);
    EXPECT_EQ(Val(loop.type), 1u);

    std::memset(&loop, 0x55, sizeof loop);
    // An owner without a loop clears the reply, so the 0x55 fill must be gone.
    Obj(KXOBJ_GET_LOOP, {inst.Case(plain).articulation.offset}, &loop, sizeof loop);
    EXPECT_EQ(Val(loop.size), 0u);
    EXPECT_EQ(Val(loop.length), 0u);
    Obj(KXOBJ_SET_LOOP, {inst.Case(plain).articulation.offset}, &changed, sizeof changed);  // no loop: nothing

    // An owner outside engine memory is not followed.
    const KernelAddr outside = orbi::kh::HostArena().Allocate(sizeof(tagParameters), MakeTag("Else"), 0);
    // A full copy of p, loop address included, so the contents would pass. Only the place of the
    // record, an arena block the engine does not know, makes the request leave the reply alone.
    auto* foreign = orbi::testing::KxAt<tagParameters>(outside.offset);
    *foreign = p;
    std::memset(&loop, 0x55, sizeof loop);
    Obj(KXOBJ_GET_LOOP, {outside.offset}, &loop, sizeof loop);
    EXPECT_EQ(Val(loop.start), 0x55555555u) << "the caller's record stays as it was";
}

TEST_F(ObjectTest, SubregionParamsRewriteEveryCaseOfTheKey)
{
    auto& inst = Instrument(0, 1, "filters");
    const KernelAddr wave = inst.AddWave(false, 64);
    const KernelAddr c0 = inst.AddCase(wave, orbi::testing::DefaultParameters());
    const KernelAddr c1 = inst.AddCase(wave, orbi::testing::DefaultParameters());
    // A one-bit velocity dimension splits the key into two cases, and both have to be rewritten.
    inst.AddKeyRegion(60, 60, {{kDimVelocity, 1}}, {c0, c1});
    // A byte offset into tagParameters with the 32-bit word expected there after switching on and
    // after switching off.
    struct Word32 {
        std::uint32_t offset, on, off;
    };
    const Word32 words[] = {{172, 0x008281FF, 0x0014017F}, {176, 0x00093C00, 0x00033C80}, {152, 0x42620000, 0},
                            {60, 0x04B00000, 0},           {108, 0x04B00000, 0x80000000}, {84, 0x3E137C11, 0x80000000},
                            {88, 0x0C1DF47A, 0x80000000},  {112, 0x0C1DF47A, 0x80000000}};
    // On runs first, so the off pass also shows that each word is replaced and not merged: offset
    // 60 goes from 0x04B00000 to 0.
    for (std::uint32_t on : {1u, 0u}) {
        Word(KXOBJ_SET_SUBREGION_PARAMS, {Addr(inst), 60, on});
        for (KernelAddr c : {c0, c1})
            for (const Word32& w : words) {
                std::uint32_t v;
                std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&inst.Params(c)) + w.offset, 4);
                EXPECT_EQ(v, on ? w.on : w.off) << w.offset;
            }
    }
    // Word checks only that the request completes with success; no parameters are compared after
    // it.
    Word(KXOBJ_SET_SUBREGION_PARAMS, {Addr(inst), 200, 1});  // a key above 127: nothing
}

TEST_F(ObjectTest, DrumsAttachToPortZero)
{
    // Same bank but program 1, and linked first: a lookup by bank alone would attach this one.
    Instrument(1, 1, "not drums");
    auto& drums = Instrument(1, 0, "drums");
    Word(KXOBJ_ATTACH_DRUMS, {9});
    EXPECT_EQ(Val(block->ports[0].channelInstrument[9].offset), Addr(drums));
    Word(KXOBJ_ATTACH_DRUMS, {16});
    // The mask is exactly 1 << 9, so the request for channel 16 attached nothing to channels 0 to
    // 15 of port 0.
    EXPECT_EQ(Word(KXOBJ_GET_ATTACHED_CHANNEL, {Addr(drums), 0}), 1u << 9);
}

TEST_F(ObjectTest, WaveAssignmentsAndDimensionControllers)
{
    auto& inst = Instrument(0, 1, "dims");
    const KernelAddr wave = inst.AddWave(false, 64);
    const KernelAddr c = inst.AddCase(wave, orbi::testing::DefaultParameters());
    // Two one-bit dimensions make 2 x 2 = 4 cases, here all the same one.
    inst.AddKeyRegion(40, 41, {{kDimVelocity, 1}, {64, 1}}, {c, c, c, c});
    inst.AddKeyRegion(70, 70, {{kDimAftertouch, 1}}, {c, c});
    std::uint8_t keys[128], controllers[128];
    // The fill of 9 differs from both valid answers, so the entries of keys without a region must
    // be written too.
    std::memset(keys, 9, sizeof keys);
    Word(KXOBJ_GET_WAVE_ASSIGNMENTS, {Addr(inst), devio::CallerRef(keys, 128).offset});
    for (unsigned k = 0; k < 128; ++k)
        EXPECT_EQ(keys[k], (k == 40 || k == 41 || k == 70) ? 1 : 0) << k;

    // Key-switch range 20-30 (+574 bits 1-7 and 8-14): no keyboard dimension, no 0x40.
    inst.record().globalParms.pedalWord = static_cast<std::uint16_t>((20 << 1) | (30 << 8));
    Word(KXOBJ_GET_DIMENSION_CONTROLLERS,
         {Addr(inst), devio::CallerRef(keys, 128).offset, devio::CallerRef(controllers, 128).offset});
    for (unsigned k = 0; k < 128; ++k) {
        // Keys 40 and 41, with velocity and controller 64, read 0x21; key 70, with aftertouch
        // alone, reads 0x01. The second table marks the controller numbers used as dimensions, so
        // only entry 64 is set.
        const std::uint8_t want = (k == 40 || k == 41) ? 0x21 : k == 70 ? 0x01 : 0;
        EXPECT_EQ(keys[k], want) << k;
        EXPECT_EQ(controllers[k], k == 64 ? 1 : 0) << k;
    }
    // With a keyboard dimension somewhere, the keys of the range carry 0x40.
    inst.AddKeyRegion(90, 90, {{kDimKeyboard, 1}, {kDimStereo, 1}, {kDimLayer, 1}, {kDimReleaseTrigger, 1}},
                      std::vector<KernelAddr>(16, c));
    Word(KXOBJ_GET_DIMENSION_CONTROLLERS,
         {Addr(inst), devio::CallerRef(keys, 128).offset, devio::CallerRef(controllers, 128).offset});
    EXPECT_EQ(keys[20], 0x40);
    // Both ends of the range are included, and key 31 is the first one outside it.
    EXPECT_EQ(keys[30], 0x40);
    EXPECT_EQ(keys[31], 0);
    EXPECT_EQ(keys[90], 0x01 | 0x02 | 0x04 | 0x08 | 0x10);
}

TEST_F(ObjectTest, RegionsAreLookedUpWithTheChannelsStateAndFitTheReply)
{
    auto& inst = Instrument(0, 1, "layers");
    const KernelAddr wave = inst.AddWave(false, 64);
    const KernelAddr c = inst.AddCase(wave, orbi::testing::DefaultParameters());
    // The returned address of the key's region list is what the request takes as its first
    // argument.
    const KernelAddr list = inst.AddKeyRegion(60, 60, {{kDimLayer, 1}}, {c, c});
    const std::uint32_t portState = block->ports[0].portState.offset;
    std::uint8_t reply[40];
    std::memset(reply, 0x77, sizeof reply);
    Obj(KXOBJ_GET_REGIONS, {list.offset, portState, 0, 100}, reply, 33);
    // A count byte, then for each case its index and a marker: two layer cases give 2, then 0 with
    // the layer marker, then 1 with the layer marker.
    const std::uint8_t want[] = {2, 0, kLayerMarker, 1, kLayerMarker};
    EXPECT_EQ(std::memcmp(reply, want, sizeof want), 0);
    std::memset(reply, 0x77, sizeof reply);
    // A 4-byte reply is cut in the middle of the second pair, after index 1. Byte 4 keeps its
    // fill, so the reply length is respected even where it splits an entry.
    Obj(KXOBJ_GET_REGIONS, {list.offset, portState, 0, 100}, reply, 4);
    EXPECT_EQ(std::memcmp(reply, want, 4), 0);
    EXPECT_EQ(reply[4], 0x77);
    // A port state that is not one of the engine's: the reply is only cleared.
    Obj(KXOBJ_GET_REGIONS, {list.offset, portState + 4, 0, 100}, reply, 33);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 0);
}

TEST_F(ObjectTest, StopAllVoicesAndResetControllers)
{
    auto* voices = orbi::testing::KxAt<tagKXVoice>(block->voiceTable.offset);
    // Every voice gets values unlike those of a stopped one, so each field checked below must have
    // been written.
    for (unsigned v = 0; v < kVoices; ++v) {
        voices[v].state = kStateSustain;
        voices[v].keyHeld = 0;
        voices[v].playFlags = 0x11;
        voices[v].playFlags2 = 3;
        voices[v].voiceFlags = 0x40000 | 0x123;
    }
    Word(KXOBJ_STOP_ALL_VOICES);
    for (unsigned v = 0; v < kVoices; ++v) {
        EXPECT_EQ(Val(voices[v].state), kStateFree);
        EXPECT_EQ(Val(voices[v].keyHeld), 1);
        EXPECT_EQ(Val(voices[v].playFlags), 0);
        EXPECT_EQ(Val(voices[v].playFlags2), 0);
        // Of 0x40123 only bit 0x40000 survives the stop.
        EXPECT_EQ(Val(voices[v].voiceFlags), 0x40000u);
    }

    // A render call in flight (the render lock held): the stop waits for it, so nothing the
    // caller frees next is still being rendered.
    voices[3].state = kStateSustain;
    KxProbe().holdRenderLock(1);
    std::atomic<bool> stopped{false};
    // Sent from a second thread because the request blocks while this one holds the render lock.
    std::thread stop([&] {
        Word(KXOBJ_STOP_ALL_VOICES);
        stopped = true;
    });
    // Long enough for a stop that did not wait to finish. The voice must still be sustaining as
    // well, so nothing is changed before the lock is obtained.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    EXPECT_EQ(Val(voices[3].state), kStateSustain);
    // Must come before the join, or both threads would wait on each other for good.
    KxProbe().holdRenderLock(0);
    stop.join();
    EXPECT_EQ(Val(voices[3].state), kStateFree);

    auto* ps = orbi::testing::KxAt<tagKXPortState>(block->ports[2].portState.offset);
    // The pan of a channel is kept both in the port state and in row 10 of the port's controller
    // data, and a reset has to bring both to the centre value of 64.
    ps->pan[5] = 3;
    block->ports[2].ccData.rows[10][5] = 3;
    // An address one byte off a real port state is refused, as is channel 16 in the next request.
    Word(KXOBJ_RESET_CONTROLLERS, {block->ports[2].portState.offset + 1, 5});  // not a port state
    EXPECT_EQ(ps->pan[5], 3);
    Word(KXOBJ_RESET_CONTROLLERS, {block->ports[2].portState.offset, 16});
    EXPECT_EQ(ps->pan[5], 3);
    Word(KXOBJ_RESET_CONTROLLERS, {block->ports[2].portState.offset, 5});
    EXPECT_EQ(ps->pan[5], 64);
    EXPECT_EQ(block->ports[2].ccData.rows[10][5], 64);
}

// Automation chains: added at the tail, removed from head, middle and tail, refused when
// bound already, and never extended past a link the render path would not follow.
TEST_F(ObjectTest, AutomationChainsAddAndRemoveRegisters)
{
    const unsigned port = 1, channel = 4, controller = 7;
    auto add = [&](unsigned c) { return Word(KXOBJ_ADD_AUTOMATION, {Register(c), port, channel, controller}); };
    // Reads the chain from its head by the stored links. The limit of 10 keeps a looped chain from
    // hanging the test.
    auto chain = [&] {
        std::vector<std::uint32_t> regs;
        for (std::uint32_t at = Head(port, controller, channel); at != 0 && regs.size() < 10;) {
            regs.push_back(at);
            at = orbi::testing::KxAt<tagMAREG>(at)->next.offset;
        }
        return regs;
    };
    EXPECT_EQ(add(0), 1u);  // the head of an empty chain
    // The binding holds the port number together with the bound flag. Removal clears the flag, and
    // the flag decides whether a register counts as automated.
    EXPECT_EQ(Reg(0).binding, port | kMaregBound);
    EXPECT_EQ(Reg(0).channel, channel);
    EXPECT_EQ(Reg(0).controller, controller);
    EXPECT_EQ(add(1), 1u);
    EXPECT_EQ(add(2), 1u);
    EXPECT_EQ(add(3), 1u);
    EXPECT_EQ(chain(), (std::vector<std::uint32_t>{Register(0), Register(1), Register(2), Register(3)}));
    EXPECT_EQ(add(2), 0u);  // twice: refused, chain unchanged
    EXPECT_EQ(chain().size(), 4u);
    EXPECT_EQ(Word(KXOBJ_IS_AUTOMATED, {Register(2)}), 1u);

    // Register 1 must now link to register 3, leaving 0, 1, 3. Taking the head and then the tail
    // leaves register 1 alone.
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(2)}), 1u);  // middle
    EXPECT_EQ(Reg(2).binding & kMaregBound, 0);
    EXPECT_EQ(Word(KXOBJ_IS_AUTOMATED, {Register(2)}), 0u);
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(0)}), 1u);  // head
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(3)}), 1u);  // tail
    EXPECT_EQ(chain(), (std::vector<std::uint32_t>{Register(1)}));
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(3)}), 0u);
    EXPECT_EQ(add(2), 1u);  // unbound again: may be added anew
    // Register 2 was linked to register 3 when it was removed. If that old link were kept, the
    // chain would read 1, 2, 3 here.
    EXPECT_EQ(chain(), (std::vector<std::uint32_t>{Register(1), Register(2)}));
}

TEST_F(ObjectTest, AutomationRefusesBadRegistersArgumentsAndChains)
{
    const std::uint32_t outside = block->kernelBlock.offset + 100;  // in the block, not a register area
    struct Case {
        std::uint32_t reg, port, channel, controller;
    };
    // Each entry spoils one argument: an address outside the register areas, port 4, channel 16,
    // controller 121 and a zero address. Register 0 must stay unbound after each.
    for (Case c : {Case{outside, 0, 0, 1}, Case{Register(0), 4, 0, 1}, Case{Register(0), 0, 16, 1},
                   Case{Register(0), 0, 0, 121}, Case{0, 0, 0, 1}}) {
        EXPECT_EQ(Word(KXOBJ_ADD_AUTOMATION, {c.reg, c.port, c.channel, c.controller}), 0u);
        EXPECT_EQ(Reg(0).binding, 0);
    }
    // A chain whose last register links to itself: adding stops after a bounded walk.
    ASSERT_EQ(Word(KXOBJ_ADD_AUTOMATION, {Register(0), 0, 0, 1}), 1u);
    // The walk to the tail never meets a zero link, so the add gives up, answers 0 and leaves
    // register 1 unbound.
    Reg(0).next = KernelAddr(Register(0));
    EXPECT_EQ(Word(KXOBJ_ADD_AUTOMATION, {Register(1), 0, 0, 1}), 0u);
    EXPECT_EQ(Reg(1).binding, 0);
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(1)}), 0u);
    // A register whose stored binding is out of range is not looked for.
    Reg(2).binding = kMaregBound | 9;
    EXPECT_EQ(Word(KXOBJ_IS_AUTOMATED, {Register(2)}), 0u);
    EXPECT_EQ(Word(KXOBJ_REMOVE_AUTOMATION, {Register(2)}), 0u);
}

TEST_F(ObjectTest, MixerOperationsPassTheirArgumentsAndResults)
{
    // From here the mixer calls are recorded and return 7, so a 7 in the reply shows that the
    // result was passed through unchanged.
    KxProbe().recordMixer(7);
    EXPECT_EQ(Word(KXOBJ_MIXER_RESET, {0x5C3}), 7u);
    EXPECT_EQ(KxProbe().mixerLog().lastFlags, 0x5C3u);
    EXPECT_EQ(Word(KXOBJ_ADD_EFFECT, {256, 3, 1}), 7u);
    auto log = KxProbe().mixerLog();
    EXPECT_EQ(log.inserts, 1u);
    EXPECT_EQ(log.lastArgs[0], 256u);
    EXPECT_EQ(log.lastArgs[1], 3u);
    EXPECT_EQ(log.lastArgs[2], 1u);
    EXPECT_EQ(Word(KXOBJ_REMOVE_EFFECT, {2, 5, 4}), 7u);
    // Fetched again because log is a copy, and the last arguments are replaced by each call.
    log = KxProbe().mixerLog();
    EXPECT_EQ(log.removes, 1u);
    EXPECT_EQ(log.lastArgs[0], 2u);
    // This separate control code takes no buffers and is counted under defaults.
    Send(IOCTL_KX_RESET_MIXER, nullptr, 0, nullptr, 0);
    EXPECT_EQ(KxProbe().mixerLog().defaults, 1u);
}

TEST_F(ObjectTest, ReservedAndUnknownSubCommandsDoNothing)
{
    // A copy of the whole block, since a sub-command that does nothing must leave every byte
    // alone. The comparison holds only while nothing else writes to the block in between.
    std::vector<std::uint8_t> before(reinterpret_cast<std::uint8_t*>(block),
                                     reinterpret_cast<std::uint8_t*>(block) + kBlockBytes);
    // The arguments are all non-zero, so a zero argument cannot be the reason that nothing
    // happens.
    for (std::uint32_t sub : {265u, 282u, 287u, 255u, 297u, 0u})
        EXPECT_EQ(Word(sub, {1, 2, 3, 4}), kUntouched) << sub;
    EXPECT_EQ(std::memcmp(before.data(), block, kBlockBytes), 0);
}

}  // namespace
