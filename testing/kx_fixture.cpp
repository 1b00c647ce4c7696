/*
 * Builds the records of a sampler engine in one stretch of memory, where they refer to each other
 * by 32-bit offsets from its base. KxTestArena hands out zeroed pieces by moving a mark forward
 * and takes none back singly. KxTestEngine lays out the global block, voices and port records,
 * attaches the context to them and selects a first channel. KxInstrumentBuilder then adds waves,
 * loops, cases and key regions, in that order, since each takes the addresses of those before it.
 * Many links are stored twice, as a kernel address and as its ToServer form, and the two must stay
 * in step.
 */
#include "testing/kx_fixture.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>

#include "engine/midi/channel_state.h"

namespace orbi::testing {

using namespace orbi::kx;

KxTestArena::KxTestArena(std::size_t bytes)
{
    // Fresh anonymous pages are zero and page-aligned, and only the pages a test touches
    // are ever made: most of a large arena stays untouched.
    const std::size_t length = bytes == 0 ? 1 : bytes;
    // mmap refuses a length of zero, hence the one byte at least. m_size still becomes 0 then, so
    // a later Allocate of any bytes throws.
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // The deleter carries the mapped length because munmap needs it. Only this constructor gives
    // m_storage memory to own; the others work in memory that stays the caller's.
    m_storage = std::unique_ptr<std::uint8_t, KxArenaUnmap>(static_cast<std::uint8_t*>(memory), KxArenaUnmap{length});
    m_base = m_storage.get();
    m_size = bytes;
    // Allocation starts behind the reserved bytes at the front of the arena.
    m_next = kArenaReservedBytes;
}

void KxArenaUnmap::operator()(std::uint8_t* memory) const
{
    if (memory)
        ::munmap(memory, bytes);
}

KxTestArena::KxTestArena(std::uint8_t* memory, std::size_t bytes) : m_base(memory), m_size(bytes)
{
    std::memset(memory, 0, bytes);
    m_next = kArenaReservedBytes;
}

// Allocates inside part of an arena that exists already. `first` and `end` are both offsets from
// `arenaBase`, not a start and a length: with 4096 and 8192 the window has 4096 bytes, and its
// addresses are valid for the whole arena. Nothing is cleared here.
KxTestArena KxTestArena::Window(std::uint8_t* arenaBase, std::size_t first, std::size_t end)
{
    KxTestArena a{WindowTag{}};
    a.m_base = arenaBase;
    a.m_size = end;
    a.m_next = first;
    return a;
}

// `align` must be a power of two. With m_next at 100 and an alignment of 64, the piece starts at
// (100 + 63) & ~63 = 128. When it does not fit, this throws and leaves the mark where it was.
KernelAddr KxTestArena::Allocate(std::size_t bytes, std::size_t align)
{
    const std::size_t start = (m_next + align - 1) & ~(align - 1);
    if (start + bytes > m_size)
        throw std::bad_alloc();
    m_next = start + bytes;
    // Needed for windows, whose memory may hold old bytes; callers rely on unset fields being
    // zero.
    std::memset(m_base + start, 0, bytes);
    return KernelAddr(static_cast<std::uint32_t>(start));
}

KxTestEngine::KxTestEngine(std::size_t arenaBytes) : arena(arenaBytes)
{
    Build();
}

KxTestEngine::KxTestEngine(std::uint8_t* memory, std::size_t bytes) : arena(memory, bytes)
{
    Build();
}

KxTestEngine::KxTestEngine(KxTestArena window) : arena(std::move(window))
{
    Build();
}

// Shared by the constructors, once the arena is ready. References into the arena stay good while
// more is allocated, because its memory never moves.
void KxTestEngine::Build()
{
    const KernelAddr blockAddr = arena.New<tagKXGlobal_Objs>(1, 64);
    const KernelAddr voicesAddr = arena.New<tagKXVoice>(kVoices, 64);
    auto& b = arena.At<tagKXGlobal_Objs>(blockAddr);
    b.blockSize = kBlockBytes;
    b.enginePartSize = kEnginePartBytes;
    b.kernelBlock = blockAddr;
    b.serverBlock = ToServer(blockAddr);
    b.engineRecordSize = kEngineRecordBytes;
    b.engineFlags = kEngineSamplerMode | kEngineMixerPath;
    b.masterAttenuation = 1;
    b.panOffsetHigh = 1;
    b.panOffsetLow = 1;
    b.panMode = 0x3F;
    b.polyphony = kVoices;
    b.voiceLimit = kVoices;
    b.loadLimit = 0xFFFF;
    b.transitionVoices = 0;
    b.transitionVoicesSetting = 0;
    b.voiceTable = voicesAddr;
    b.voiceTableServer = ToServer(voicesAddr);
    // The sets lie inside the block itself, so their address is the block's offset plus that of
    // the member.
    b.gmParameterSetsAddr = KernelAddr(blockAddr.offset + offsetof(tagKXGlobal_Objs, gmParameterSets));
    b.portCount = kPorts;
    b.inputChannelCount = kMixInputs;
    b.auxBusCount = kAuxBuses;
    b.waveManager.streamRingBytes = 65536;
    // The mask is the ring size less one, which wraps positions only for a power of two; both
    // values must change together.
    b.waveManager.streamRingMask = 65535;
    for (unsigned p = 0; p < kPorts; ++p) {
        // One bit for each port: port 0 gets 1, port 2 gets 4.
        b.portRouting[p] = static_cast<std::uint8_t>(1u << p);
        b.ports[p].portState = arena.New<tagKXPortState>(1, 64);
        b.ports[p].controllerWatch = arena.New<tagKXControllerWatch>(1, 64);
    }
    b.hwOutput = arena.New<tagKXHwOutput>(1, 64);
    // The steps below work through the context's pointers to the voices and the block, so the
    // attach has to come first.
    if (!KxContextAttach(ctx, arena.View(), blockAddr))
        throw std::runtime_error("engine context did not attach");
    ctx.engineRate = 44100;
    KxSetEngineUp(ctx, true);
    ResetVoices();
    KxResetAllChannels(ctx);
    SelectChannel(0, 0);
}

// Returns the voices to idle without touching channels or instruments. After the clearing, each
// voice needs its free state and its own place in the table written back.
void KxTestEngine::ResetVoices()
{
    std::memset(static_cast<void*>(ctx.voices), 0, kVoiceTableBytes);
    for (unsigned i = 0; i < kVoices; ++i) {
        ctx.voices[i].state = kStateFree;
        ctx.voices[i].keyHeld = kKeyDown;
        ctx.voices[i].ownIndex = static_cast<std::uint16_t>(i);
    }
}

// Points the event context at one channel, as the engine functions called directly by a test
// expect. The instrument is looked up now, so call this again after assigning another one to the
// channel. `port` and `channel` are not checked and must be in range.
void KxTestEngine::SelectChannel(unsigned port, unsigned channel)
{
    KxEventContext& ev = ctx.event;
    ev.port = static_cast<std::uint16_t>(port);
    ev.channel = static_cast<std::uint16_t>(channel);
    ev.portState = ctx.portStates[port];
    ev.portStateAddr = ctx.portStateAddrs[port];
    ev.portBlock = &ctx.block->ports[port];
    ev.startedVoice = 0;
    const KernelAddr inst = ev.portBlock->channelInstrument[channel];
    ev.instrument = ctx.arena.At<tagKXWave>(inst);
    // Pointer and address agree: when there is no record, both are null.
    ev.instrumentAddr = ev.instrument ? inst : KernelAddr();
    const unsigned set = ctx.block->gmParameterSet[channel];
    // A set number outside the table falls back to set 0.
    ev.gmSet = &ctx.block->gmParameterSets[set < kGmParameterSets ? set : 0];
}

// A plain articulation for tests to alter. Unused times and frequencies get kTimeNotSet because
// zero is a real value: on the scale of Timecents in testing/kx_busy_song.h, 0 is one second.
tagParameters DefaultParameters()
{
    tagParameters p{};
    p.sampleHeaderSize = 20;
    p.unityNote = 60;
    p.sampleRate = 44100;
    tagKXArticulation& a = p.art;
    a.size = kArticulationBytes;
    a.lfo3Frequency = kTimeNotSet;
    a.eg3AttackTime = kTimeNotSet;
    a.eg1AttackTime = kTimeNotSet;
    a.eg1Decay1Time = kTimeNotSet;
    a.eg1SustainLevel = 100 * kPercentUnit;
    a.eg1ReleaseTime = 0;
    a.lfo1Frequency = kTimeNotSet;
    a.eg2AttackTime = kTimeNotSet;
    a.eg2Decay1Time = kTimeNotSet;
    a.eg2SustainLevel = 100 * kPercentUnit;
    a.eg2ReleaseTime = kTimeNotSet;
    a.lfo2Frequency = kTimeNotSet;
    a.eg1Decay2Time = kTimeInfinite;
    a.eg2Decay2Time = kTimeInfinite;
    a.velocityResponse = 5;
    a.releaseVelocityResponse = 5;
    a.velocityCurveScaling = 20;
    return p;
}

// The record is reachable from the builder only; a test assigns it to a channel or calls Link.
KxInstrumentBuilder::KxInstrumentBuilder(KxTestArena& arena, std::uint32_t bank, std::uint32_t program,
                                         std::uint16_t flags)
    : m_arena(arena)
{
    m_instrument = arena.New<tagKXWave>();
    tagKXWave& w = record();
    w.flags = static_cast<std::uint16_t>(kWaveBuilt | flags);
    std::strcpy(w.name, "fixture");
    w.memorySize = kWaveRecordBytes;
    w.bank = bank;
    w.program = program;
    w.streamSource = 0x51;
    w.handle = ToServer(m_instrument);
    w.self = m_instrument;
    w.selfServer = ToServer(m_instrument);
}

// `preloadBytes` is for one channel, `dataBytes` for the whole wave; 0 there means that the
// preload is all of it. The piece holds the header, the left samples, the right ones if stereo,
// and 64 zero bytes. A stereo wave with 1000 preload bytes has its right channel 1000 bytes after
// the left, and streamOffset 3000.
KernelAddr KxInstrumentBuilder::AddWave(bool stereo, std::uint32_t preloadBytes, std::uint8_t flags,
                                        std::uint32_t dataBytes)
{
    const unsigned channels = stereo ? 2 : 1;
    const KernelAddr deck = m_arena.Allocate(kDeckHeaderBytes + channels * preloadBytes + 64);
    tagKXDeck& d = m_arena.At<tagKXDeck>(deck);
    d.flags = static_cast<std::uint8_t>(flags | (stereo ? kDeckStereo : 0));
    d.sampleRate = 44100;
    const std::uint32_t preloadAll = channels * preloadBytes;
    d.dataSize = dataBytes != 0 ? dataBytes : preloadAll;
    d.dataOffset = 1000;
    d.streamOffset = 1000 + preloadAll;
    d.refillMargin = 4096;
    d.preloadBytes = preloadBytes;
    d.left = KernelAddr(deck.offset + kDeckHeaderBytes);
    d.leftServer = ToServer(d.left);
    if (stereo) {
        d.right = KernelAddr(deck.offset + kDeckHeaderBytes + preloadBytes);
        d.rightServer = ToServer(d.right);
    }
    for (unsigned c = 0; c < channels; ++c) {
        auto* s = reinterpret_cast<std::int16_t*>(m_arena.base() + deck.offset + kDeckHeaderBytes + c * preloadBytes);
        // A repeatable sawtooth that is never negative: sample 337 is 32689, and sample 338 wraps
        // from 32786 to 18.
        for (std::uint32_t i = 0; i < preloadBytes / 2; ++i)
            s[i] = static_cast<std::int16_t>((i * 97) & 0x7FFF);
    }
    return deck;
}

// The loop takes effect through the parameters: the caller puts this address into `loops` and sets
// `loopCount`.
KernelAddr KxInstrumentBuilder::AddLoop(std::uint32_t start, std::uint32_t length)
{
    const KernelAddr a = m_arena.New<tagKXLoop>();
    tagKXLoop& l = m_arena.At<tagKXLoop>(a);
    l.size = sizeof(tagKXLoop);
    l.start = start;
    l.length = length;
    return a;
}

// The region and its parameters share one cell, the parameters directly behind the region.
// `params` is copied, so later changes go through Params; several cases may share one wave.
KernelAddr KxInstrumentBuilder::AddCase(KernelAddr wave, const tagParameters& params, std::uint16_t regionFlags,
                                        std::uint16_t keyGroup)
{
    const KernelAddr c = m_arena.Allocate(kCellBytes);
    const KernelAddr p(c.offset + sizeof(tagRegion));
    tagRegion& r = m_arena.At<tagRegion>(c);
    r.flags = regionFlags;
    r.articulation = p;
    r.articulationServer = ToServer(p);
    r.keyGroup = keyGroup;
    r.wave = wave;
    r.waveServer = ToServer(wave);
    m_arena.At<tagParameters>(p) = params;
    return c;
}

tagParameters& KxInstrumentBuilder::Params(KernelAddr caseAddr) const
{
    return m_arena.At<tagParameters>(m_arena.At<tagRegion>(caseAddr).articulation);
}

// Each dimension takes the next `bits` bits of the case number. Dimensions {1, 1} and {64, 2} get
// start bits 0 and 1, masks 1 and 6, and 8 cases; without dimensions there is one case.
KernelAddr KxInstrumentBuilder::AddKeyRegion(unsigned low, unsigned high,
                                             std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> dimensions,
                                             const std::vector<KernelAddr>& cases)
{
    const KernelAddr list = m_arena.New<tagKXKeyRegion>();
    tagKXKeyRegion& k = m_arena.At<tagKXKeyRegion>(list);
    unsigned d = 0, start = 0;
    for (const auto& [controller, bits] : dimensions) {
        if (d >= kDimensions)
            break;
        k.link.dimensions[d].controller = controller;
        k.link.dimensions[d].bitCount = bits;
        k.link.dimensions[d].startBit = static_cast<std::uint8_t>(start);
        k.link.dimensions[d].mask = static_cast<std::uint8_t>(((1u << bits) - 1) << start);
        start += bits;
        ++d;
    }
    k.link.caseCount = 1u << start;
    // Slots without a given case keep a zero address, and cases beyond kMaxCases are ignored.
    for (unsigned c = 0; c < kMaxCases; ++c) {
        k.link.caseWave[c] = kNoWave;
        if (c < cases.size())
            k.cases[c] = cases[c];
    }
    tagKXWave& w = record();
    // Both ends are included, and the keys share one record. A later region takes over the keys it
    // overlaps.
    for (unsigned key = low; key <= high && key < kKeys; ++key) {
        w.keyRegions[key] = list;
        w.keyRegionsServer[key] = ToServer(list);
    }
    return list;
}

// Appends the instrument at the end of the block's list, moving along the kernel and server links
// together; an empty list gets it as its root. Call it once for each builder: a second call would
// close the list into a ring, and the next walk would not end.
void KxInstrumentBuilder::Link(tagKXGlobal_Objs& block) const
{
    KernelAddr* next = &block.waveManager.lpRootKX_k;
    ServerAddr* nextServer = &block.waveManager.lpRootKX_u;
    while (next->offset != 0) {
        tagKXWave& w = m_arena.At<tagKXWave>(*next);
        next = &w.next;
        nextServer = &w.nextServer;
    }
    *next = m_instrument;
    *nextServer = ToServer(m_instrument);
}

}  // namespace orbi::testing
