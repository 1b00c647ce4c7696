// The instrument set of a download, the loaded-instrument list, the open files behind
// their tokens, freeing and the reset.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "engine/core/instrument_check.h"
#include "enginelink/loader_internal.h"
#include "instfile/chunkids.h"
#include "instfile/riffchunks.h"
#include "shared/kx_loadreq.h"

namespace orbi::link {

using namespace orbi::kx;
using namespace vox::chunk;
using orbi::riff::GetU32;

// --- RIFF helpers ---------------------------------------------------------------------------------

namespace rl {

// Searches from the start of the parent's data on each call, so chunks may come in any order. On
// success the position is at the found chunk's data, where Read expects it. With `list` set, `id`
// is the list's type. Because it rewinds, it cannot step through siblings of one type; Descend and
// NextRegion do that.
bool Find(HMMIO h, const MMCKINFO& parent, FOURCC id, MMCKINFO& ck, bool list)
{
    // The data of a RIFF or LIST chunk begins with its four-byte type, and the first child comes
    // behind it.
    const std::int64_t first = static_cast<std::int64_t>(parent.dwDataOffset) +
                               ((parent.ckid == FOURCC_RIFF || parent.ckid == FOURCC_LIST) ? 4 : 0);
    if (mmioSeek(h, first, SEEK_SET) != first)
        return false;
    ck = MMCKINFO{};
    if (list)
        ck.fccType = id;
    else
        ck.ckid = id;
    return mmioDescend(h, &ck, &parent, list ? MMIO_FINDLIST : MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
}

// Takes no offset, so the position must still be at the chunk's data, as Find leaves it. Callers
// that need a complete record compare the result with `size`.
std::uint32_t Read(HMMIO h, const MMCKINFO& ck, void* out, std::uint32_t size)
{
    return RiffReadChunkData(h, out, size, ck.cksize);
}

// Bit n is in byte n / 8, lowest bit first: wave 10 is bit 2 of byte 1. A number beyond the bitmap
// reads as not set.
bool IsSet(const std::vector<std::uint8_t>& bits, std::uint32_t n)
{
    return n / 8 < bits.size() && (bits[n / 8] >> (n % 8) & 1) != 0;
}

// A number beyond the bitmap is ignored; the vector does not grow.
void Set(std::vector<std::uint8_t>& bits, std::uint32_t n)
{
    if (n / 8 < bits.size())
        bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | (1u << (n % 8)));
}

// Without "dlid" the result comes from sixteen zero bytes, and AlreadyLoaded does not match
// instruments by such a GUID.
GUID ReadGuid(HMMIO h, const MMCKINFO& ins)
{
    MMCKINFO ck;
    std::uint8_t b[16] = {};
    if (Find(h, ins, kDlid, ck))
        Read(h, ck, b, sizeof b);
    return orbi::GuidFromBytes(b);
}

// stat follows symbolic links, so a link to a regular file passes, while directories and devices
// do not.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty result means there is no usable form: the path is relative, does not resolve, or would
// not fit the record's path field with its terminator. realpath allocates its result here, hence
// the free.
std::string CanonicalPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out.size() < sizeof(tagKXWave::path) ? out : std::string();
}

// "rgn2" is the level 2 form of a DLS region and is accepted like "rgn ".
bool IsRegion(const MMCKINFO& ck)
{
    return ck.ckid == FOURCC_LIST && (ck.fccType == kRgn || ck.fccType == mmioFOURCC('r', 'g', 'n', '2'));
}

// Continues from the current position and steps over children that are not regions. The caller
// must ascend out of a region before asking for the next. False stands for the end of the list as
// well as for a failed read.
bool NextRegion(HMMIO h, const MMCKINFO& lrgn, MMCKINFO& rgn)
{
    for (;;) {
        rgn = MMCKINFO{};
        if (mmioDescend(h, &rgn, &lrgn, 0) != MMSYSERR_NOERROR)
            return false;
        if (IsRegion(rgn))
            return true;
        if (mmioAscend(h, &rgn, 0) != MMSYSERR_NOERROR)
            return false;
    }
}

}  // namespace rl

namespace {

// The canonical form of a path for comparisons, or the path as given when it has none.
std::string PathKey(const std::string& path)
{
    // Two paths that reach one file through links or ".." give the same key, so the file is opened
    // once and its pool table is shared.
    std::string c = orbi::CanonicalPath(path);
    return c.empty() ? path : c;
}

// Unlike Find it does not rewind. Repeated calls, with an ascend between them, walk through the
// instruments in file order.
bool Descend(HMMIO h, const MMCKINFO& parent, FOURCC listType, MMCKINFO& ck)
{
    ck = MMCKINFO{};
    ck.fccType = listType;
    return mmioDescend(h, &ck, &parent, MMIO_FINDLIST) == MMSYSERR_NOERROR;
}

}  // namespace

// Zero means the sum does not fit 32 bits. It is formed in 64 bits, where the 32-bit counts times
// these record sizes cannot wrap; callers treat zero as a damaged file.
std::uint32_t RlInstrumentBytes(const tagFileInfo& info)
{
    const std::uint64_t bytes = std::uint64_t{info.cells} * kCellBytes + std::uint64_t{info.regions} * kKeyRegionBytes +
                                std::uint64_t{info.loops} * kLoopRecordBytes + kInstrumentRecordBytes;
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

// Missing is returned when the header counts are good but there is no "einf"; a failed open, a
// short read or a contradiction gives Damaged. `entries` is replaced only on success.
RlTablesResult RlReadEinf(const std::string& path, std::vector<RlEinfEntry>& entries)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h)
        return RlTablesResult::Damaged;
    // Closes the file on each of the returns below.
    struct Closer {
        HMMIO h;
        ~Closer() { mmioClose(h); }
    } closer{h};
    MMCKINFO form{}, ck;
    form.fccType = kDls;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return RlTablesResult::Damaged;
    std::uint8_t w[8] = {};
    if (!rl::Find(h, form, kColh, ck) || rl::Read(h, ck, w, 4) != 4)
        return RlTablesResult::Damaged;
    const std::uint32_t count = GetU32(w);
    if (!rl::Find(h, form, kPtbl, ck) || rl::Read(h, ck, w, 8) != 8)
        return RlTablesResult::Damaged;
    // The first word of "ptbl" is its header size, the second the number of pool entries.
    const std::uint32_t pool = GetU32(w + 4);
    if (count == 0 || count > kRlMaxInstruments || pool == 0)
        return RlTablesResult::Damaged;
    if (!rl::Find(h, form, kEinf, ck))
        return RlTablesResult::Missing;

    const std::uint32_t bitmapBytes = LoadReqBitmapBytes(pool);
    // An entry is the fixed record followed by its bitmap. Entry 0 stands for the whole file and
    // entry i + 1 for instrument i, so 3 instruments need 4 entries.
    const std::uint64_t entry = sizeof(tagFileInfo) + std::uint64_t{bitmapBytes};
    // Checked in 64 bits before the buffer is made, so the allocation cannot exceed the chunk. A
    // longer chunk is accepted and its tail ignored.
    if (ck.cksize < entry * (count + 1))
        return RlTablesResult::Damaged;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(entry * (count + 1)));
    if (mmioRead(h, body.data(), static_cast<LONG>(body.size())) != static_cast<LONG>(body.size()))
        return RlTablesResult::Damaged;
    std::vector<RlEinfEntry> out(count + 1);
    for (std::uint32_t i = 0; i <= count; ++i) {
        const std::uint8_t* r = body.data() + entry * i;
        tagFileInfo& f = out[i].info;
        // The order here is the order of the twelve 32-bit words in the file, at +0 to +44. Moving
        // a name changes which word it receives.
        std::uint32_t* fields[] = {&f.recordSize, &f.streamsNeeded, &f.wavesUsed, &f.instruments,
                                   &f.regions,    &f.cells,         &f.loops,     &f.streamBufferBytes,
                                   &f.engineMemoryBytes, &f.instrumentIndex, &f.poolEntries, &f.bitmapRef};
        for (std::size_t k = 0; k < std::size(fields); ++k)
            *fields[k] = GetU32(r + 4 * k);
        f.bitmapRef = 0;  // a reference in memory only
        // The size test leaves out entry 0: its totals cover the whole file, while pools are made
        // per instrument. The pool count must agree with "ptbl", as the bitmaps were sized by it.
        if (f.poolEntries != pool || (i > 0 && RlInstrumentBytes(f) == 0))
            return RlTablesResult::Damaged;
        out[i].bitmap.assign(r + sizeof(tagFileInfo), r + entry);
    }
    entries = std::move(out);
    return RlTablesResult::Read;
}

// Sizes are returned for all instruments of the file even when one is wanted, because
// LoadInstruments looks them up by file index. The bitmap is narrower: for instrument 2 it is that
// of entry 3, for the whole file that of entry 0.
RlTablesResult RlReadLoadTables(const std::string& path, bool wholeFile, unsigned index, RlLoadTables& tables)
{
    std::vector<RlEinfEntry> entries;
    const RlTablesResult r = RlReadEinf(path, entries);
    if (r != RlTablesResult::Read)
        return r;
    const std::size_t count = entries.size() - 1;
    if (!wholeFile && index >= count)
        return RlTablesResult::Damaged;
    RlLoadTables t;
    for (std::size_t i = 1; i <= count; ++i)
        t.instrumentBytes.push_back(RlInstrumentBytes(entries[i].info));
    t.neededWaves = entries[wholeFile ? 0 : index + 1].bitmap;
    tables = std::move(t);
    return RlTablesResult::Read;
}

// --- The loader ------------------------------------------------------------------------------------

RlInstrumentLoader::RlInstrumentLoader(RlWaveManager& memory, RlNotify notify)
    : m_memory(memory), m_notify(std::move(notify))
{
}

// Closes the files but returns no memory to `m_memory`; Teardown does that.
RlInstrumentLoader::~RlInstrumentLoader()
{
    for (auto& [token, f] : m_files)
        mmioClose(f.h);
}

// The flag is read from the block at each call, so notifications can be switched on and off while
// the loader lives.
void RlInstrumentLoader::Notify(std::uint32_t code, std::uint32_t value) const
{
    if (m_notify && (m_memory.block().waveManager.dwStatus & kWmNotify))
        m_notify(code, value);
}

// One handle serves all users of a file, so its position is shared and a user must seek before
// parsing. `opened` tells LoadInstruments whether a failed call has to close the file again. Zero
// means it could not be opened.
std::uint32_t RlInstrumentLoader::FileFor(const std::string& path, bool& opened)
{
    opened = false;
    const std::string key = PathKey(path);
    for (const auto& [token, f] : m_files)
        if (f.path == key)
            return token;
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h)
        return 0;
    const std::uint32_t token = m_nextToken++;
    m_files[token] = OpenFile{h, key};
    opened = true;
    return token;
}

// Closes the file unless a loaded instrument or a deck of a single-wave table still names the
// token. Callers therefore take the instrument or table out of its list first.
void RlInstrumentLoader::CloseUnusedFile(std::uint32_t token)
{
    if (token == 0)
        return;
    for (const auto& inst : m_loaded)
        if (inst->token == token)
            return;
    for (const auto& t : m_tables)
        if (t->singleWave)
            for (const Deck& d : t->decks)
                if (d.fileToken == token)
                    return;
    auto it = m_files.find(token);
    if (it == m_files.end())
        return;
    mmioClose(it->second.h);
    m_files.erase(it);
}

// An unknown or closed token gives null.
HMMIO RlInstrumentLoader::File(std::uint32_t token) const
{
    auto it = m_files.find(token);
    return it == m_files.end() ? nullptr : it->second.h;
}

// An empty address is refused up front, since a deck that is not loaded has an empty address too
// and would match.
bool RlInstrumentLoader::IsDeck(ServerAddr deck) const
{
    if (!deck)
        return false;
    for (const auto& t : m_tables)
        for (const Deck& d : t->decks)
            if (d.header.user == deck)
                return true;
    return false;
}

// The result points to an object the list owns: it survives growth of the list, but not
// FreeInstrument.
RlInstrumentLoader::Instrument* RlInstrumentLoader::Loaded(ServerAddr record)
{
    for (auto& inst : m_loaded)
        if (inst->record.user == record)
            return inst.get();
    return nullptr;
}

// An instrument of the file that is already loaded: the same GUID, or for a file with
// one instrument the same file.
RlInstrumentLoader::Instrument* RlInstrumentLoader::AlreadyLoaded(const GUID& guid, const std::string& key,
                                                                  bool singleInstrument) const
{
    for (const auto& inst : m_loaded) {
        // Single-wave instruments are left out of the reuse.
        if (inst->singleWave)
            continue;
        if (guid != GUID{} && inst->guid == guid)
            return inst.get();
        // The path identifies an instrument only when the file holds just one; with several it
        // could be any of them.
        if (singleInstrument && inst->table != nullptr && inst->table->path == key)
            return inst.get();
    }
    return nullptr;
}

std::vector<ServerAddr> RlInstrumentLoader::Instruments() const
{
    std::vector<ServerAddr> out;
    for (const auto& inst : m_loaded)
        out.push_back(inst->record.user);
    return out;
}

// The path is compared as given, so the caller passes it in the form the pool tables hold.
std::vector<ServerAddr> RlInstrumentLoader::InstrumentsOfFile(const std::string& path) const
{
    std::vector<ServerAddr> out;
    for (const auto& inst : m_loaded)
        if (inst->table && !inst->table->singleWave && inst->table->path == path)
            out.push_back(inst->record.user);
    return out;
}

bool RlInstrumentLoader::IsInstrument(ServerAddr record) const
{
    return std::any_of(m_loaded.begin(), m_loaded.end(), [&](const auto& i) { return record && i->record.user == record; });
}

// Leads from the address a channel slot holds back to the record's server address; an empty
// address finds nothing.
ServerAddr RlInstrumentLoader::InstrumentWithKernel(KernelAddr record) const
{
    for (const auto& inst : m_loaded)
        if (record && inst->record.kernel == record)
            return inst->record.user;
    return ServerAddr();
}

bool RlInstrumentLoader::IsSingleWave(ServerAddr record) const
{
    return std::any_of(m_loaded.begin(), m_loaded.end(),
                       [&](const auto& i) { return record && i->record.user == record && i->singleWave; });
}

// Returns a copy of the addresses, so FreeBeingLoaded can remove instruments while it walks them.
std::vector<ServerAddr> RlInstrumentLoader::BeingLoaded() const
{
    std::vector<ServerAddr> out;
    for (const auto& inst : m_loaded)
        if (inst->beingLoaded)
            out.push_back(inst->record.user);
    return out;
}

// Applies the same test as LoadInstruments, which would reuse the instrument instead of building
// it.
bool RlInstrumentLoader::IsLoaded(const GUID& guid, const std::string& path, bool singleInstrumentFile) const
{
    return AlreadyLoaded(guid, PathKey(path), singleInstrumentFile) != nullptr;
}

// Adds the stream buffers, the pieces of the instruments and the pool tables. These are the same
// amounts the freeing methods pass to GiveBack.
std::uint64_t RlInstrumentLoader::HeldBytes() const
{
    std::uint64_t held = m_memory.StreamBufferBytes();
    for (const auto& inst : m_loaded)
        held += inst->accounted;
    for (const auto& t : m_tables)
        held += t->bytes;
    return held;
}

// A path without a table, or a wave beyond its pool, gives a default state.
RlDeckState RlInstrumentLoader::DeckState(const std::string& path, std::uint32_t wave) const
{
    const std::string key = PathKey(path);
    for (const auto& t : m_tables) {
        if (t->path != key || wave >= t->poolCount)
            continue;
        const Deck& d = t->decks[wave];
        return RlDeckState{d.header.user.offset != 0, d.whole, d.bufferBytes, d.heldBytes, d.replicated,
                           d.loopStart, d.loopLength, d.copies, d.useCount, d.stereo};
    }
    return {};
}

const tagKXPoolTable* RlInstrumentLoader::PoolTable(const std::string& path) const
{
    const std::string key = PathKey(path);
    for (const auto& t : m_tables)
        if (t->path == key)
            return m_memory.At<tagKXPoolTable>(t->record.user);
    return nullptr;
}

ServerAddr RlInstrumentLoader::FirstPoolTable() const
{
    return m_tables.empty() ? ServerAddr() : m_tables.front()->record.user;
}

// The list the engine walks: heads at +25338 / +25342, each record's links, the count.
void RlInstrumentLoader::WriteList()
{
    tagKXWaveManager& wm = m_memory.block().waveManager;
    wm.lpRootKX_u = m_loaded.empty() ? ServerAddr() : m_loaded.front()->record.user;
    wm.lpRootKX_k = m_loaded.empty() ? KernelAddr() : m_loaded.front()->record.kernel;
    // The links are rebuilt from the vector in full, so adding or removing at any place needs no
    // patching of neighbours. The last record gets empty links, which also clears what it pointed
    // to before.
    for (std::size_t i = 0; i < m_loaded.size(); ++i) {
        auto* rec = m_memory.At<tagKXWave>(m_loaded[i]->record.user);
        if (rec == nullptr)
            continue;
        const bool last = i + 1 == m_loaded.size();
        rec->nextServer = last ? ServerAddr() : m_loaded[i + 1]->record.user;
        rec->next = last ? KernelAddr() : m_loaded[i + 1]->record.kernel;
    }
    m_memory.SetLoadedInstruments(static_cast<std::uint32_t>(m_loaded.size()));
}

void RlInstrumentLoader::Link(std::unique_ptr<Instrument> inst)
{
    m_loaded.push_back(std::move(inst));
    WriteList();
}

// An empty record clears the channel. A record that is not loaded, or a port or channel out of
// range, changes nothing.
void RlInstrumentLoader::AttachToChannel(std::uint32_t port, ServerAddr record, std::uint32_t channel)
{
    if (channel >= kChannels || port >= kPorts)
        return;
    KernelAddr kernel;
    if (record) {
        Instrument* inst = Loaded(record);
        if (inst == nullptr)
            return;
        kernel = inst->record.kernel;
        if (auto* rec = m_memory.At<tagKXWave>(record))
            rec->channel = static_cast<std::uint8_t>(channel);
    }
    m_memory.block().ports[port].channelInstrument[channel] = kernel;
}

// --- The set -----------------------------------------------------------------------------------------

std::uint16_t RlInstrumentLoader::NewRecord(Build& b, std::uint32_t poolBytes)
{
    // Pieces start on 4 bytes: room for the padding behind the odd-sized records.
    const std::uint64_t bytes = std::uint64_t{poolBytes} + poolBytes / 64 + 64;
    // A request of 6400 bytes becomes 6400 + 100 + 64 = 6564. The sum is 64-bit, so a size near
    // the limit ends as out of memory instead of wrapping to a small pool.
    const ServerAddr pool = bytes > 0xFFFFFFFFu ? ServerAddr() : m_memory.NewInstrumentPool(static_cast<std::uint32_t>(bytes));
    if (!pool)
        return kRlNoMemory;
    auto inst = std::make_unique<Instrument>();
    inst->pool = pool;
    // This must stay the first allocation from the new pool, because the mapping size set below
    // counts from the record to the pool's end.
    inst->record.user = m_memory.Alloc(kRlFromInstrumentPool, kWaveRecordBytes);
    inst->record.kernel = m_memory.KernelAddress(inst->record.user);
    if (!inst->record.user || !inst->pool) {
        m_memory.Free(kRlInstrumentPool, inst->pool);
        return kRlNoMemory;
    }
    // The stream buffers are shared and made along with the first instrument. If that fails, the
    // new pool goes back at once, as `b` does not own it yet.
    if (m_loaded.empty() && !m_memory.streamBuffersMade() && m_memory.MakeStreamBuffers() != 0) {
        m_memory.Free(kRlInstrumentPool, inst->pool);
        return kRlNoMemory;
    }
    tagKXWave& rec = *m_memory.At<tagKXWave>(inst->record.user);
    rec.flags = static_cast<std::uint16_t>(kWaveBuilt | kWaveBeingLoaded |
                                           (m_memory.block().waveManager.streamFlags & (kWaveTwoStage | kWaveTwoStageB)));
    rec.memorySize = kWaveRecordBytes;
    // A view maps from the record, the pool's first piece, to the pool's end.
    rec.mappingSize = m_memory.PoolBytes(inst->pool);
    rec.handle = inst->record.user;
    rec.selfServer = inst->record.user;
    rec.self = inst->record.kernel;
    inst->accounted = kWaveRecordBytes;
    b.rec = &rec;
    // From here `b` owns the instrument, until Link moves it into the list. An error in between
    // has to go through DiscardRecord.
    b.inst = std::move(inst);
    b.regions = b.cells = b.loops = 0;
    return kRlOk;
}

// Freeing the pool takes the record with its key regions, cells and loops; the bitmap is a block
// of its own. Use counts need no undoing, as they are raised only after the parse and the check
// have passed. Without an instrument in `b` nothing happens.
void RlInstrumentLoader::DiscardRecord(Build& b)
{
    if (!b.inst)
        return;
    m_memory.GiveBack(b.inst->accounted);
    if (b.inst->bitmap)
        m_memory.Free(kRlOwnBlock, b.inst->bitmap);
    m_memory.Free(kRlInstrumentPool, b.inst->pool);
    b.inst.reset();
    b.rec = nullptr;
}

// Instruments are linked one by one. If a later one fails, those already linked stay in the list
// marked as being loaded, and FreeBeingLoaded can remove them.
std::uint16_t RlInstrumentLoader::LoadInstruments(RlLoadRequest request, const RlLoadTables& tables, ServerAddr* handle)
{
    if (handle)
        *handle = ServerAddr();
    if (request.path.empty() || request.path.size() >= sizeof(tagKXWave::path))
        return kRlBadFile;
    bool opened = false;
    const std::uint32_t token = FileFor(request.path, opened);
    if (token == 0)
        return kRlBadFile;
    const std::string key = m_files[token].path;
    const std::size_t tablesBefore = m_tables.size();
    auto fail = [&](std::uint16_t code) {
        // A pool table this call made and nobody uses goes again, as does a file it opened.
        while (m_tables.size() > tablesBefore && m_tables.back()->users == 0)
            FreeTable(m_tables.back().get());
        if (opened)
            CloseUnusedFile(token);
        if (m_loaded.empty())
            m_memory.FreeStreamBuffers();
        return code;
    };

    Build b;
    b.h = m_files[token].h;
    MMCKINFO& form = b.form;
    MMCKINFO ck, lins;
    form.fccType = kDls;
    std::uint8_t word[4] = {};
    // The handle may be shared with earlier loads, so its position can be anywhere.
    if (mmioSeek(b.h, 0, SEEK_SET) != 0 || mmioDescend(b.h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return fail(kRlBadFile);
    if (!rl::Find(b.h, form, kColh, ck) || rl::Read(b.h, ck, word, 4) != 4)
        return fail(kRlBadFile);
    const std::uint32_t count = GetU32(word);
    if (count == 0 || count > kRlMaxInstruments || (!request.wholeFile && request.index >= count))
        return fail(kRlBadFile);
    const std::uint32_t take = request.wholeFile ? count : 1;
    if (!rl::Find(b.h, form, kLins, lins, true))
        return fail(kRlBadFile);
    MMCKINFO ins;
    // Passes over the instruments before the wanted one, leaving the position where the loop below
    // descends: index 2 skips two lists.
    for (unsigned skip = 0; !request.wholeFile && skip < request.index; ++skip)
        if (!Descend(b.h, lins, kIns, ins) || mmioAscend(b.h, &ins, 0) != MMSYSERR_NOERROR)
            return fail(kRlBadFile);

    ServerAddr last;
    bool poolReady = false;
    for (std::uint32_t k = 0; k < take; ++k) {
        const std::uint32_t index = request.wholeFile ? k : request.index;
        m_memory.block().loaderIndex = static_cast<std::uint8_t>(index);
        if (!Descend(b.h, lins, kIns, ins))
            return fail(kRlBadFile);
        const GUID guid = rl::ReadGuid(b.h, ins);
        // An instrument already in the list is not built again. It can take the channel and be
        // returned as the handle like a new one.
        if (Instrument* old = AlreadyLoaded(guid, key, count == 1)) {
            if (k == 0) {
                AttachToChannel(request.port, old->record.user, request.channel);
                request.channel = kRlNoChannel;
            }
            last = old->record.user;
            if (mmioAscend(b.h, &ins, 0) != MMSYSERR_NOERROR)
                return fail(kRlBadFile);
            continue;
        }
        if (index >= tables.instrumentBytes.size() || tables.instrumentBytes[index] == 0)
            return fail(kRlBadFile);
        if (const std::uint16_t r = NewRecord(b, tables.instrumentBytes[index]); r != kRlOk)
            return fail(r);
        b.inst->token = token;
        b.inst->guid = guid;
        b.ins = ins;
        b.rec->streamSource = token;
        b.rec->guid = guid;
        // The file's pool table: shared when loaded (only missing descriptors are built).
        if (!poolReady) {
            // Done once per call, at the first instrument that has to be built; the later ones use
            // the same `b.table`.
            if (const std::uint16_t r = BuildPoolTable(b, tables); r != kRlOk) {
                DiscardRecord(b);
                return fail(r);
            }
            poolReady = true;
            Notify(kKxnProgress, 100);
        }
        b.inst->table = b.table;
        // The parse marks waves in this vector. The block allocated next is the record's own
        // bitmap and is filled from it once the load has succeeded.
        b.inst->used.assign(LoadReqBitmapBytes(b.table->poolCount), 0);
        b.inst->bitmap = m_memory.Alloc(kRlOwnBlock, static_cast<std::uint32_t>(b.inst->used.size()), kRlTagPoolBitmap);
        if (!b.inst->bitmap) {
            DiscardRecord(b);
            return fail(kRlNoMemory);
        }
        b.rec->waveTable = b.table->entries.user;
        b.rec->poolBitmap = b.inst->bitmap;

        std::uint16_t r = LoadInstrument(b);
        // The finished record is checked through its kernel address before it is linked or
        // counted, so a rejected one can still be dropped with DiscardRecord alone.
        if (r == kRlOk && KxCheckInstrument(m_memory.view(), b.inst->record.kernel).fault != KxRecordFault::None)
            r = kRlBadFile;
        if (r != kRlOk) {
            DiscardRecord(b);
            return fail(r);
        }
        // The length was checked on entry, so the terminator fits too.
        std::memcpy(b.rec->path, request.path.c_str(), request.path.size() + 1);
        // The pool waves it uses: one more use each, one more user of the table.
        std::uint32_t waves = 0;
        for (std::uint32_t i = 0; i < b.table->poolCount; ++i) {
            if (!rl::IsSet(b.inst->used, i))
                continue;
            ++waves;
            ++b.table->decks[i].useCount;
            // The pool entries are 8 bytes apart. The count is kept in the deck and copied to the
            // entry, and ReleaseInstrument updates both the same way.
            if (auto* e = m_memory.At<tagKXPoolEntry>(ServerAddr(b.table->entries.user.offset + 8 * i)))
                e->useCount = b.table->decks[i].useCount;
        }
        ++b.table->users;
        b.rec->sampleCount = waves;
        if (void* bits = m_memory.Bytes(b.inst->bitmap, b.inst->used.size()))
            std::memcpy(bits, b.inst->used.data(), b.inst->used.size());
        // A program in the request replaces the file's, and also one that MoveClash chose.
        if (request.program != kRlKeepProgram)
            b.rec->program = request.program;
        b.rec->memorySize = b.inst->accounted;
        last = b.inst->record.user;
        // The move leaves `b.inst` empty, so `last` is taken before it.
        Link(std::move(b.inst));
        b.rec = nullptr;
        if (k == 0)
            AttachToChannel(request.port, last, request.channel);
        WriteTables();
        if (mmioAscend(b.h, &ins, 0) != MMSYSERR_NOERROR)
            return fail(kRlBadFile);
    }
    // The marks go only after the whole request has succeeded, which lets an interrupted set be
    // told from a finished one.
    for (auto& inst : m_loaded) {
        inst->beingLoaded = false;
        if (auto* rec = m_memory.At<tagKXWave>(inst->record.user))
            rec->flags = static_cast<std::uint16_t>(rec->flags & ~kWaveBeingLoaded);
    }
    if (handle)
        *handle = last;
    return kRlOk;
}

// --- Freeing -------------------------------------------------------------------------------------------

void RlInstrumentLoader::ReleaseInstrument(Instrument& inst)
{
    // Undoes the counting of LoadInstruments and frees the instrument's memory. The list, an
    // unused table and the file are left to FreeInstrument.
    m_memory.GiveBack(inst.accounted);
    if (Table* t = inst.table) {
        for (std::uint32_t i = 0; i < t->poolCount; ++i) {
            // The test for zero keeps an unsigned count from wrapping.
            if (!rl::IsSet(inst.used, i) || t->decks[i].useCount == 0)
                continue;
            --t->decks[i].useCount;
            if (auto* e = m_memory.At<tagKXPoolEntry>(ServerAddr(t->entries.user.offset + 8 * i)))
                e->useCount = t->decks[i].useCount;
        }
        if (t->users > 0)
            --t->users;
    }
    if (inst.bitmap)
        m_memory.Free(kRlOwnBlock, inst.bitmap);
    m_memory.Free(kRlInstrumentPool, inst.pool);
}

std::uint16_t RlInstrumentLoader::FreeInstrument(ServerAddr record)
{
    auto it = std::find_if(m_loaded.begin(), m_loaded.end(), [&](const auto& i) { return i->record.user == record; });
    if (it == m_loaded.end())
        return kRlBadArgument;
    // Taken out of the list so that the object outlives the erase; its table and token are still
    // needed afterwards.
    std::unique_ptr<Instrument> inst = std::move(*it);
    for (tagKXPortBlock& port : m_memory.block().ports)
        for (unsigned c = 0; c < kChannels; ++c)
            if (port.channelInstrument[c] == inst->record.kernel)
                port.channelInstrument[c] = KernelAddr();
    ReleaseInstrument(*inst);
    m_loaded.erase(it);
    WriteList();
    // The last user takes the pool table with it. The file is tried after that, when neither the
    // instrument nor the table is listed any more.
    if (inst->table && inst->table->users == 0)
        FreeTable(inst->table);
    CloseUnusedFile(inst->token);
    if (m_loaded.empty()) {
        // The stream buffers go with the last instrument, whatever made the first.
        m_memory.GiveBack(m_memory.StreamBufferBytes());
        m_memory.FreeStreamBuffers();
    }
    WriteTables();
    return kRlOk;
}

void RlInstrumentLoader::FreeBeingLoaded()
{
    for (ServerAddr r : BeingLoaded())
        FreeInstrument(r);
}

// Frees the table whatever its user count is, so callers check that first. A pointer that is not
// in the list is ignored.
void RlInstrumentLoader::FreeTable(Table* table)
{
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const auto& t) { return t.get() == table; });
    if (it == m_tables.end())
        return;
    m_memory.GiveBack(table->bytes);
    for (ServerAddr pool : table->deckPools)
        m_memory.Free(kRlDeckPools, pool);
    for (ServerAddr block : table->ownBlocks)
        m_memory.Free(kRlOwnBlock, block);
    // The tokens are copied first because the erase destroys the decks, and the files are tried
    // after it, when this table no longer holds them open.
    std::vector<std::uint32_t> files;
    for (const Deck& d : table->decks)
        if (d.fileToken != 0)
            files.push_back(d.fileToken);
    m_tables.erase(it);
    for (std::uint32_t token : files)
        CloseUnusedFile(token);
    WriteTables();
}

// The pool tables the block lists (+25350, count at +25346).
void RlInstrumentLoader::WriteTables()
{
    tagKXWaveManager& wm = m_memory.block().waveManager;
    wm.wavePoolList = m_tables.empty() ? ServerAddr() : m_tables.front()->record.user;
    wm.filesRead = static_cast<std::uint32_t>(m_tables.size());
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const Table& t = *m_tables[i];
        auto* rec = m_memory.At<tagKXPoolTable>(t.record.user);
        if (rec == nullptr)
            continue;
        // Clearing the whole field first removes the rest of a longer old path and leaves a
        // terminator behind a cut one.
        std::memset(rec->path, 0, sizeof rec->path);
        std::memcpy(rec->path, t.path.data(), std::min(t.path.size(), sizeof rec->path - 1));
        // The totals are wider than the record's fields and stop at the field's maximum instead of
        // wrapping: 70000 users would be stored as 65535.
        rec->bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.bytes, 0xFFFFFFFFu));
        rec->deckBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.deckBytes, 0xFFFFFFFFu));
        rec->users = static_cast<std::uint16_t>(std::min<std::uint32_t>(t.users, 0xFFFF));
        rec->waveBuffers = t.waveBuffers;
        rec->decks = t.deckCount;
        rec->poolCount = t.poolCount;
        rec->entries = t.entries.user;
        rec->next = i + 1 < m_tables.size() ? m_tables[i + 1]->record.user : ServerAddr();
        rec->self = t.record.kernel;
    }
}

// Tables and files are dropped only when no instrument is loaded, since loaded ones still refer to
// them. The reset of the memory is requested in both cases, and its result is returned.
bool RlInstrumentLoader::ResetWaveManager(int mode, const std::function<bool(std::uint32_t)>& windowAlive)
{
    if (m_loaded.empty()) {
        while (!m_tables.empty())
            FreeTable(m_tables.back().get());
        for (auto& [token, f] : m_files)
            mmioClose(f.h);
        m_files.clear();
    }
    return m_memory.Reset(mode, windowAlive);
}

// Instruments stay loaded, but their tokens, the records' stream sources and the decks' tokens
// become 0, so none of them names a closed handle.
void RlInstrumentLoader::CloseFiles()
{
    for (auto& inst : m_loaded) {
        inst->token = 0;
        if (auto* rec = m_memory.At<tagKXWave>(inst->record.user))
            rec->streamSource = 0;
    }
    for (auto& t : m_tables)
        for (Deck& d : t->decks)
            d.fileToken = 0;
    for (auto& [token, f] : m_files)
        mmioClose(f.h);
    m_files.clear();
}

// Instruments go first, as freeing the last user of a table frees the table too. The loops after
// that take what had no user, and the buffers come last.
void RlInstrumentLoader::Teardown()
{
    while (!m_loaded.empty())
        FreeInstrument(m_loaded.back()->record.user);
    while (!m_tables.empty())
        FreeTable(m_tables.back().get());
    for (auto& [token, f] : m_files)
        mmioClose(f.h);
    m_files.clear();
    m_memory.FreeStreamBuffers();
}

}  // namespace orbi::link
