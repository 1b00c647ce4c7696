// The single-wave instrument: 128 keys, one cell each, that clients fill with one WAV file
// per key. Its pool table, entry array and descriptors are blocks of their own (it has no
// file to share them with); each key's descriptor streams from that key's file.
#include <algorithm>
#include <cstring>

#include "engine/core/instrument_check.h"
#include "enginelink/dls_articulation.h"
#include "enginelink/loader_internal.h"
#include "shared/kx_loadreq.h"

namespace orbi::link {

using namespace orbi::kx;
using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

constexpr char kSingleWaveName[] = "128 track Wave Instrument";
constexpr std::uint32_t kSingleWaveKeys = 128;
constexpr std::uint32_t kSingleWaveKeyBytes = 698;  // accounted per key
// 128 keys at 698 bytes come to 89,344, and the assert holds the total at 91,233, so a change to
// kWaveRecordBytes stops the build. AddWave counts sample memory in the table and leaves this
// figure as it is.
constexpr std::uint32_t kSingleWaveBytes = kSingleWaveKeys * kSingleWaveKeyBytes + kWaveRecordBytes;
static_assert(kSingleWaveBytes == 91233);
constexpr std::uint32_t kSingleWaveEntryBytes = kSingleWaveKeys * sizeof(tagKXPoolEntry);  // 1,024
constexpr std::uint16_t kWavePcm = 1;
constexpr std::uint32_t kFmtBytes = 16;
// AddWave's answer for a record that is not a loaded single-wave instrument, for a path or WAV it
// cannot take, and for a file that gets no token.
constexpr std::uint16_t kFailedCheck = 0x100;

// A WAV file's sample format and data, as far as a single-wave key takes it.
struct WavFile {
    bool stereo = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;  // whole frames
};

// RIFF "WAVE" holding 16-bit PCM, one or two channels, and its "data".
bool ReadWavFile(const std::string& path, WavFile& out)
{
    HMMIO h = rl::IsRegularFile(path) ? mmioOpen(path.c_str(), MMIO_READ) : nullptr;
    if (!h)
        return false;
    // Closes the file on every return below, the refusals as well as the success.
    struct Closer {
        HMMIO h;
        ~Closer() { mmioClose(h); }
    } closer{h};
    MMCKINFO form{}, ck{};
    form.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return false;
    std::uint8_t fmt[kFmtBytes] = {};
    if (!rl::Find(h, form, mmioFOURCC('f', 'm', 't', ' '), ck) || rl::Read(h, ck, fmt, sizeof fmt) != sizeof fmt)
        return false;
    const std::uint16_t tag = GetU16(fmt), channels = GetU16(fmt + 2), align = GetU16(fmt + 12), bits = GetU16(fmt + 14);
    out.sampleRate = GetU32(fmt + 4);
    // The frame size must agree with the channel count: 2 bytes for mono, 4 for stereo. A zero
    // sample rate is refused too, so the deck built from this header never carries one.
    if (tag != kWavePcm || (channels != 1 && channels != 2) || bits != 16 || align != 2 * channels || out.sampleRate == 0)
        return false;
    out.stereo = channels == 2;
    if (!rl::Find(h, form, mmioFOURCC('d', 'a', 't', 'a'), ck))
        return false;
    out.dataOffset = ck.dwDataOffset;
    // Rounds down to whole frames: 1,003 bytes become 1,000 in stereo and 1,002 in mono. A chunk
    // with less than one frame ends up at 0 and is refused by the next line.
    out.dataSize = ck.cksize & ~(out.stereo ? 3u : 1u);
    return out.dataSize > 0;
}

}  // namespace

// Builds the empty instrument in private first: record, table and 128 silent keys are filled and
// checked before anything enters m_tables or m_loaded. A failure therefore only has to release
// what this call made, and the caller's address stays null. The keys get their waves later,
// through AddWave.
std::uint16_t RlInstrumentLoader::CreateSingleWave(ServerAddr* out)
{
    if (out)
        *out = ServerAddr();
    Build b;
    if (const std::uint16_t r = NewRecord(b, kSingleWaveBytes); r != kRlOk)
        return r;
    auto table = std::make_unique<Table>();
    // The table is still local here, so its blocks are freed by hand. The stream buffers go only
    // when no other instrument is loaded. Each failure that comes through here answers
    // kRlNoMemory, the final record check included.
    auto fail = [&] {
        for (ServerAddr a : table->ownBlocks)
            m_memory.Free(kRlOwnBlock, a);
        DiscardRecord(b);
        if (m_loaded.empty())
            m_memory.FreeStreamBuffers();
        return kRlNoMemory;
    };
    table->singleWave = true;
    table->poolCount = kSingleWaveKeys;
    table->decks.resize(kSingleWaveKeys);
    table->record.user = m_memory.Alloc(kRlOwnBlock, sizeof(tagKXPoolTable), kRlTagPoolTable);
    // Only allocations that succeeded are listed, so the failure path can free the whole list
    // without testing each address.
    if (table->record.user)
        table->ownBlocks.push_back(table->record.user);
    table->entries.user = m_memory.Alloc(kRlOwnBlock, kSingleWaveEntryBytes, kRlTagPoolEntries);
    if (table->entries.user)
        table->ownBlocks.push_back(table->entries.user);
    b.inst->used.assign(LoadReqBitmapBytes(kSingleWaveKeys), 0);
    b.inst->bitmap = m_memory.Alloc(kRlOwnBlock, static_cast<std::uint32_t>(b.inst->used.size()), kRlTagPoolBitmap);
    if (!table->record.user || !table->entries.user || !b.inst->bitmap)
        return fail();
    table->record.kernel = m_memory.KernelAddress(table->record.user);
    table->entries.kernel = m_memory.KernelAddress(table->entries.user);
    table->bytes = sizeof(tagKXPoolTable) + kSingleWaveEntryBytes;
    table->users = 1;

    tagKXWave& rec = *b.rec;
    // Keeps just three of the flags the new record came with. kWaveBeingLoaded is among them and
    // stays set until every key is in place.
    rec.flags = static_cast<std::uint16_t>((rec.flags & (kWaveTwoStage | kWaveTwoStageB | kWaveBeingLoaded)) |
                                           kWaveOwnFormat | kWaveOneCasePerKey);
    std::memcpy(rec.name, kSingleWaveName, sizeof kSingleWaveName);
    rec.regionCount = kSingleWaveKeys;
    rec.waveTable = table->entries.user;
    rec.poolBitmap = b.inst->bitmap;
    const tagParameters defaults = RlDlsTemplate();
    for (std::uint32_t key = 0; key < kSingleWaveKeys; ++key) {
        ServerAddr cell;
        tagRegion* region = nullptr;
        tagParameters* params = nullptr;
        // "rgnh" keyed to the key: keys key-key, velocities 0-127.
        const std::uint8_t rgnh[12] = {static_cast<std::uint8_t>(key), 0, static_cast<std::uint8_t>(key), 0, 0, 0, 127, 0};
        if (NewCell(b, cell, region, params) != kRlOk)
            return fail();
        // Overwrites twelve bytes from keyLow on. For key 60 they are the 16-bit words 60, 60, 0
        // and 127, then four zero bytes.
        std::memcpy(reinterpret_cast<std::uint8_t*>(region) + offsetof(tagRegion, keyLow), rgnh, sizeof rgnh);
        *params = defaults;
        params->sampleHeaderSize = 20;
        // Each key is its own unity note, so a file sounds at its recorded pitch on the key it was
        // added to.
        params->unityNote = static_cast<std::uint16_t>(key);
        tagKXKeyRegion* list = nullptr;
        if (!NewKeyRegion(b, rgnh, list))
            return fail();
        // One case per key, naming the same cell twice: by arena offset and by kernel address.
        // AddWave and DropSingleWaveDeck find the cell again through caseWave[0], so it must stay
        // valid while the instrument lives.
        list->link.caseCount = 1;
        list->link.caseWave[0] = cell.offset;
        list->cases[0] = m_memory.KernelAddress(cell);
    }
    b.inst->accounted = kSingleWaveBytes;
    b.inst->singleWave = true;
    b.inst->beingLoaded = false;
    rec.memorySize = kSingleWaveBytes;
    rec.flags = static_cast<std::uint16_t>(rec.flags & ~kWaveBeingLoaded);
    if (KxCheckInstrument(m_memory.view(), b.inst->record.kernel).fault != KxRecordFault::None)
        return fail();
    // The raw pointer is taken before the table moves into m_tables; the move leaves the object
    // where it is. The record's address is likewise copied out before Link takes b.inst.
    b.inst->table = table.get();
    m_tables.push_back(std::move(table));
    const ServerAddr made = b.inst->record.user;
    Link(std::move(b.inst));
    WriteTables();
    if (out)
        *out = made;
    return kRlOk;
}

// Returns a key to its empty state, and does nothing when it has no deck. AddWave uses it both to
// clear the old wave and to undo a new one that failed halfway.
void RlInstrumentLoader::DropSingleWaveDeck(Instrument& inst, std::uint32_t key)
{
    Table& t = *inst.table;
    Deck& d = t.decks.at(key);
    if (!d.header.user)
        return;
    auto* rec = m_memory.At<tagKXWave>(inst.record.user);
    if (auto* list = rec ? m_memory.At<tagKXKeyRegion>(rec->keyRegionsServer[key]) : nullptr) {
        // The dimension, the cell and the pool entry let go of the deck before its block is freed,
        // so none of them is left pointing at released memory.
        list->link.dimensions[0] = tagKXDimension{};
        if (auto* cell = m_memory.At<tagRegion>(ServerAddr(list->link.caseWave[0]))) {
            cell->waveServer = ServerAddr();
            cell->wave = KernelAddr();
        }
    }
    if (auto* e = m_memory.At<tagKXPoolEntry>(ServerAddr(t.entries.user.offset + 8 * key)))
        *e = tagKXPoolEntry{};
    const unsigned ch = d.stereo ? 2 : 1;
    // Must give the same sum AddWave added, or the table's counts drift. It is worked out from the
    // deck's stereo and bufferBytes, so those have to stay unchanged while the deck exists.
    const std::uint64_t bytes = kDeckHeaderBytes + std::uint64_t{ch} * d.bufferBytes;
    m_memory.Free(kRlOwnBlock, d.header.user);
    std::erase(t.ownBlocks, d.header.user);
    t.bytes -= bytes;
    t.deckBytes -= bytes;
    t.waveBuffers -= ch;
    --t.deckCount;
    m_memory.GiveBack(bytes);
    // The token is copied out before the deck is reset, and the file is closed last, when this
    // deck no longer names it.
    const std::uint32_t token = d.fileToken;
    d = Deck{};
    // One bit per key: key 60 is bit 4 of byte 7.
    inst.used[key / 8] = static_cast<std::uint8_t>(inst.used[key / 8] & ~(1u << (key % 8)));
    CloseUnusedFile(token);
}

// Puts a WAV file on one key, replacing what was there. All checks on the arguments, the file and
// the record come before the old wave is dropped, so a refusal there leaves the key playing as
// before. A failure after that point leaves the key empty.
std::uint16_t RlInstrumentLoader::AddWave(KernelAddr record, std::uint32_t key, const std::string& path)
{
    const ServerAddr user = InstrumentWithKernel(record);
    Instrument* inst = user ? Loaded(user) : nullptr;
    if (inst == nullptr || !inst->singleWave)
        return kFailedCheck;
    if (key >= kSingleWaveKeys)
        return kRlBadArgument;
    WavFile wav;
    // The path must be shorter than the record's path field, which leaves room for a terminator.
    if (path.empty() || path.size() >= sizeof(tagKXWave::path) || !ReadWavFile(path, wav))
        return kFailedCheck;
    auto* rec = m_memory.At<tagKXWave>(inst->record.user);
    auto* list = rec ? m_memory.At<tagKXKeyRegion>(rec->keyRegionsServer[key]) : nullptr;
    auto* cell = list ? m_memory.At<tagRegion>(ServerAddr(list->link.caseWave[0])) : nullptr;
    // Each lookup passes a null on to the next, so the one test on params covers the whole chain.
    auto* params = cell ? m_memory.At<tagParameters>(cell->articulationServer) : nullptr;
    if (params == nullptr)
        return kRlBadFile;

    // The key's old wave and its file go first.
    DropSingleWaveDeck(*inst, key);
    bool opened = false;
    const std::uint32_t token = FileFor(path, opened);
    if (token == 0)
        return kFailedCheck;
    Table& t = *inst->table;
    Deck& d = t.decks[key];
    const unsigned ch = wav.stereo ? 2 : 1;
    WaveHeader w;
    w.index = key;
    w.stereo = wav.stereo;
    w.sampleRate = wav.sampleRate;
    w.dataOffset = wav.dataOffset;
    w.dataSize = wav.dataSize;
    // Bytes, not frames: one second of 44,100 Hz stereo is 176,400 bytes of data and 88,200 per
    // channel.
    w.lengthPerChannel = wav.stereo ? wav.dataSize / 2 : wav.dataSize;
    d.stereo = wav.stereo;
    d.sampleRate = wav.sampleRate;
    d.bufferBytes = m_memory.WaveBufferBytes(w.lengthPerChannel);
    // Summed in 64 bits because two buffers of 0x80000000 bytes would wrap to just the header size
    // in 32. A total above the limit gets a null address in place of an allocation.
    const std::uint64_t bytes = kDeckHeaderBytes + std::uint64_t{ch} * d.bufferBytes;
    d.header.user = bytes > 0xFFFF0000u ? ServerAddr() : m_memory.Alloc(kRlOwnBlock, static_cast<std::uint32_t>(bytes), kRlTagDeck);
    auto* deck = m_memory.At<tagKXDeck>(d.header.user);
    if (deck == nullptr) {
        d = Deck{};
        // A file that was already open before this call is left alone, as other keys may stream
        // from it.
        if (opened)
            CloseUnusedFile(token);
        return kRlNoMemory;
    }
    t.ownBlocks.push_back(d.header.user);
    d.header.kernel = m_memory.KernelAddress(d.header.user);
    // One block holds the header, then the left buffer, then the right one for stereo. Freeing the
    // header's address frees them all.
    d.left.user = ServerAddr(d.header.user.offset + kDeckHeaderBytes);
    d.left.kernel = m_memory.KernelAddress(d.left.user);
    if (wav.stereo) {
        d.right.user = ServerAddr(d.left.user.offset + d.bufferBytes);
        d.right.kernel = m_memory.KernelAddress(d.right.user);
    }
    d.fileToken = token;
    deck->preloadBytes = d.bufferBytes;
    deck->refillMargin = kRlOverlapBytes;
    deck->leftServer = d.left.user;
    deck->left = d.left.kernel;
    deck->rightServer = d.right.user;
    deck->right = d.right.kernel;
    deck->sampleRate = wav.sampleRate;
    deck->dataOffset = wav.dataOffset;
    deck->streamOffset = wav.dataOffset;
    deck->firstPacketOffset = 0;
    deck->dataSize = wav.dataSize;
    deck->lengthPerChannel = w.lengthPerChannel;
    deck->streamSource = token;
    // Counted before FillDeck runs, because a failure below goes through DropSingleWaveDeck, which
    // subtracts these same amounts.
    t.bytes += bytes;
    t.deckBytes += bytes;
    t.waveBuffers += ch;
    ++t.deckCount;
    std::uint16_t r = FillDeck(File(token), w, d, *deck);
    if (r == kRlOk) {
        // Bound to the key's cell; a stereo file gives the key a stereo dimension.
        cell->waveServer = d.header.user;
        cell->wave = d.header.kernel;
        params->sampleRate = wav.sampleRate;
        list->link.dimensions[0] = wav.stereo ? tagKXDimension{kDimStereo, 1, 0, 1, {}} : tagKXDimension{};
        // The flag belongs to the whole record, so a mono file does not clear it: other keys may
        // still be stereo.
        if (wav.stereo)
            rec->flags = static_cast<std::uint16_t>(rec->flags | kWaveStereoDimension);
        // Checked with the new wave already bound, so the check sees the record as it will be
        // used. A fault unbinds it again below.
        if (KxCheckInstrument(m_memory.view(), inst->record.kernel).fault != KxRecordFault::None)
            r = kRlBadFile;
    }
    if (r != kRlOk) {
        DropSingleWaveDeck(*inst, key);
        return r;
    }
    d.useCount = 1;
    if (auto* e = m_memory.At<tagKXPoolEntry>(ServerAddr(t.entries.user.offset + 8 * key)))
        *e = tagKXPoolEntry{1, d.header.user};
    rl::Set(inst->used, key);
    // Counted afresh from the decks, so replacing a key's wave does not count it twice: with keys
    // 60 and 61 filled, a new file on 60 leaves the count at 2.
    std::uint32_t waves = 0;
    for (const Deck& k : t.decks)
        waves += k.header.user ? 1 : 0;
    rec->sampleCount = waves;
    rec->streamSource = token;  // the record names the last file added; each key's descriptor its own
    // inst->used is the working copy; the bitmap in the arena is refreshed from it here.
    if (void* bits = m_memory.Bytes(inst->bitmap, inst->used.size()))
        std::memcpy(bits, inst->used.data(), inst->used.size());
    WriteTables();
    return kRlOk;
}

bool RlInstrumentLoader::SingleWaveKeyLoaded(ServerAddr record, std::uint32_t key) const
{
    // An unknown record, another kind of instrument or a key of 128 and up all answer false. The
    // key is tested before it indexes decks.
    for (const auto& inst : m_loaded)
        if (inst->record.user == record && inst->singleWave && key < kSingleWaveKeys)
            return inst->table->decks[key].header.user.offset != 0;
    return false;
}

}  // namespace orbi::link
