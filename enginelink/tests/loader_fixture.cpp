/*
 * Runs the instrument loader against a test engine inside one arena, with no server process. The
 * engine's window is carved from the arena first, then the block source, wave manager and loader
 * are stacked on it, each using the one before. Loads go through the loader and have their results
 * checked on the way out, while other helpers count blocks, gather a key's regions, and write or
 * alter instrument files.
 */
#include "enginelink/tests/loader_fixture.h"

#include <cstring>

namespace orbi::link::testing {

using namespace orbi::kx;

LoaderRig::LoaderRig(std::uint16_t polyphony)
{
    m_arena = Arena::Create(kRigArenaBytes);
    if (!m_arena)
        throw std::runtime_error("no arena");
    const KernelAddr window = m_arena->Allocate(kRigEngineBytes, MakeTag("KxEn"), 1, 4096);
    // Stepping back by the same offset gives the address of arena offset 0, so base plus an offset
    // reaches that place in the arena.
    auto* base = static_cast<std::uint8_t*>(m_arena->bytes(kArenaFirstAllocation, 1)) - kArenaFirstAllocation;
    std::memset(base + window.offset, 0, kRigEngineBytes);
    // The window is given as start and end offsets, not start and length; the sum is widened to
    // size_t first.
    m_engine = std::make_unique<orbi::testing::KxTestEngine>(
        orbi::testing::KxTestArena::Window(base, window.offset, std::size_t{window.offset} + kRigEngineBytes));
    block().polyphony = polyphony;
    m_blocks = std::make_unique<RlArenaBlocks>(*m_arena, kRigLoaderOwner);
    m_memory = std::make_unique<RlWaveManager>(*m_arena, block(), *m_blocks);
    m_engine->ctx.arena = m_memory->view();  // the engine sees the whole arena, not only its window
    // The callback captures this, so the rig must stay at one address while the loader lives.
    m_loader = std::make_unique<RlInstrumentLoader>(*m_memory, [this](std::uint32_t code, std::uint32_t value) {
        notices.emplace_back(code, value);
    });
    // As the link library starts the manager: memory fields, reset, manager on.
    m_memory->SetPhysicalMemory(std::uint64_t{1} << 30);
    if (!m_loader->ResetWaveManager(0))
        throw std::runtime_error("reset refused");
    block().waveManager.dwStatus = 0x81;
}

LoaderRig::~LoaderRig()
{
    // The loader refers to the wave manager and calls back into the rig, so it goes first, while
    // both still exist.
    m_loader->Teardown();
    m_loader.reset();
}

// Keep index below 256: the tables are read with the full value but the request holds eight bits,
// so 256 would ask for 0.
std::uint16_t LoaderRig::Load(const std::string& path, bool wholeFile, unsigned index, std::uint8_t channel,
                              std::uint32_t port, ServerAddr* handle)
{
    RlLoadTables tables;
    EXPECT_EQ(RlReadLoadTables(path, wholeFile, index, tables), RlTablesResult::Read) << path;
    RlLoadRequest r;
    r.path = path;
    r.wholeFile = wholeFile;
    r.index = static_cast<std::uint8_t>(index);
    r.channel = channel;
    r.port = port;
    return Load(r, tables, handle);
}

std::uint16_t LoaderRig::Load(const RlLoadRequest& request, const RlLoadTables& tables, ServerAddr* handle)
{
    // A local handle lets the checks below run even when the caller passes null.
    ServerAddr h;
    const std::uint16_t r = m_loader->LoadInstruments(request, tables, &h);
    if (handle)
        *handle = h;
    if (r == kRlOk) {
        // Every record the engine is given passes its load-time check.
        for (ServerAddr rec : m_loader->Instruments())
            EXPECT_EQ(KxCheckInstrument(m_memory->view(), ToKernel(rec)).fault, KxRecordFault::None);
    } else {
        EXPECT_EQ(h.offset, 0u);
    }
    return r;
}

std::size_t LoaderRig::LoaderBlocks() const
{
    // Retired instrument pools wait in the arena for the time it has no other room.
    return m_arena->Blocks(kRigLoaderOwner).size() - m_memory->retiredCount();
}

// Gives an empty result for a key without regions. Key is not range-checked, and the cells point
// at records rather than copying them.
std::vector<RigCell> Cells(const LoaderRig& rig, const tagKXWave& rec, unsigned key)
{
    std::vector<RigCell> out;
    if (!rec.keyRegionsServer[key])
        return out;
    auto& list = rig.At<tagKXKeyRegion>(rec.keyRegionsServer[key]);
    for (unsigned c = 0; c < list.link.caseCount && c < kMaxCases; ++c) {
        const ServerAddr at(list.link.caseWave[c]);
        auto& region = rig.At<tagRegion>(at);
        out.push_back({at, &region, &rig.At<tagParameters>(region.articulationServer)});
    }
    return out;
}

std::string WritePlan(const orbi::testing::OrbPlan& plan, const std::string& name)
{
    const std::string path = orbi::testing::ScratchPath(name);
    if (!orbi::testing::WriteOrbFile(plan, path))
        throw std::runtime_error("fixture file not written: " + path);
    return path;
}

namespace {

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    // The top byte is widened before its shift, since 0x80 << 24 does not fit an int. Bytes 01 02
    // 00 00 give 513.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The body offsets of every chunk with the id, in file order, walking the lists.
void FindChunks(const Bytes& b, std::size_t from, std::size_t to, const char id[4], std::vector<std::size_t>& out)
{
    for (std::size_t at = from; at + 8 <= to;) {
        const std::uint32_t size = Le32(b, at + 4);
        // A chunk that claims more than its parent holds ends the walk at this level; those
        // already found stay.
        if (at + 8 + size > to)
            return;
        if (std::memcmp(&b[at], id, 4) == 0)
            out.push_back(at + 8);
        // A list's body opens with a four-byte type, so its children start 12 bytes in, not 8.
        if (std::memcmp(&b[at], "LIST", 4) == 0 || std::memcmp(&b[at], "RIFF", 4) == 0)
            FindChunks(b, at + 12, at + 8 + size, id, out);
        // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
}

}  // namespace

// Occurrence counts from 0. The edit works in place and must stay within the size it is given.
void EditChunk(const std::string& path, const char id[4], const std::function<void(std::uint8_t*, std::uint32_t)>& edit,
               unsigned occurrence)
{
    Bytes bytes = orbi::testing::ReadBytes(path);
    std::vector<std::size_t> found;
    FindChunks(bytes, 0, bytes.size(), id, found);
    if (occurrence >= found.size())
        throw std::runtime_error(std::string("no chunk ") + std::string(id, 4) + " in " + path);
    const std::size_t body = found[occurrence];
    edit(&bytes[body], Le32(bytes, body - 4));
    orbi::testing::WriteBytes(path, bytes);
}

}  // namespace orbi::link::testing
