// The file's wave pool: the pool table, one stream descriptor per pool wave with the first
// part of the wave already in its buffers, and the binder of cells to descriptors.
#include <algorithm>
#include <cstring>

#include "enginelink/loader_internal.h"
#include "instfile/chunkids.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_packets.h"

namespace orbi::link {

using namespace orbi::kx;
using namespace vox::chunk;
using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

// The shortest kxav chunk accepted: it ends right behind the loop end field at +32, the last one
// that ReadWaveHeader checks.
constexpr std::uint32_t kKxavBytes = 36;
// The loop state behind the first 36 bytes is optional. The chunk is read into a zeroed buffer of
// this size, so fields that a short chunk leaves out read as 0.
constexpr std::uint32_t kKxavReread = 512;
constexpr std::uint32_t kFmtBytes = 18;
// A multiple of 4, so a block never ends inside a stereo frame of two 16-bit samples; the split
// loop in FillDeck depends on that.
constexpr std::uint32_t kFileReadBlock = 0x40000;

// Rounds up to 4, the alignment of pool pieces (5 gives 8), and saturates at 0xFFFFFFFC instead of
// wrapping to a small size.
std::uint32_t Round4(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>((v + 3) & ~3ull, 0xFFFFFFFCu)); }

}  // namespace

// --- Wave headers -------------------------------------------------------------------------------------

std::uint16_t RlInstrumentLoader::ReadWaveHeader(HMMIO h, const MMCKINFO& wvpl, std::uint32_t position, WaveHeader& w)
{
    MMCKINFO wave{}, ck;
    wave.fccType = kWave;
    // `position` is where the wave list's data starts, 8 bytes behind its chunk header, so 1000
    // means a seek to 992. The descend searches forward and would settle for a later wave if the
    // offset were wrong; comparing dwDataOffset with `position` rejects that.
    if (position < 8 || mmioSeek(h, position - 8, SEEK_SET) != position - 8 ||
        mmioDescend(h, &wave, &wvpl, MMIO_FINDLIST) != MMSYSERR_NOERROR || wave.dwDataOffset != position)
        return kRlBadFile;  // the pool offset names no wave
    std::uint8_t fmt[kFmtBytes] = {};
    if (!rl::Find(h, wave, kFmt, ck) || rl::Read(h, ck, fmt, sizeof fmt) < 16)
        return kRlBadFile;
    const std::uint16_t channels = GetU16(fmt + 2);
    if (channels != 1 && channels != 2)
        return kRlBadFile;
    w.stereo = channels == 2;
    w.sampleRate = GetU32(fmt + 4);
    if (!rl::Find(h, wave, kData, ck))
        return kRlBadFile;
    w.dataOffset = ck.dwDataOffset;
    w.dataSize = ck.cksize;
    w.packets = false;
    // Bytes per channel for a plain wave. A packet-coded wave replaces this further down with
    // samples per channel, and FillDeck compares each form against a limit in the same unit.
    w.lengthPerChannel = w.stereo ? w.dataSize / 2 : w.dataSize;

    std::uint8_t kxav[kKxavReread] = {};
    // The chunk is optional: without it the wave is plain and everything needed is already filled
    // in.
    if (!rl::Find(h, wave, kKxav, ck))
        return kRlOk;
    if (ck.cksize < kKxavBytes)
        return kRlBadFile;
    rl::Read(h, ck, kxav, sizeof kxav);
    if (GetU32(kxav) == 0)
        return kRlOk;  // a block that says the data is not packet-coded
    const unsigned ch = w.stereo ? 2 : 1;
    w.packets = true;
    std::memcpy(w.kxav, kxav, sizeof w.kxav);
    w.samplesPerPacket = GetU32(kxav + 8);
    w.packetCount = GetU32(kxav + 12);
    const std::uint32_t first = GetU32(kxav + 16);
    // Held in 64 bits so that the size products below cannot wrap on values taken from the file.
    const std::uint64_t n = w.samplesPerPacket;
    // A unit is one packet for each channel: 10 packets are 10 units in mono and 5 in stereo,
    // where an odd count is refused.
    const std::uint64_t units = w.stereo ? w.packetCount / 2 : w.packetCount;
    // Every packet must fit the scratch buffer, and the data must hold what the block claims.
    if (n == 0 || units == 0 || (w.stereo && w.packetCount % 2 != 0) || ch * (2 * n + 1) > kRlMaxPacketBytes)
        return kRlBadFile;
    // The first packet lies behind one scheme byte per channel, hence first >= ch. Testing first
    // against dataSize before the subtraction keeps that from wrapping. Each packet needs at least
    // min(2n, n + 4) + 1 bytes: 10 mono packets of 100 samples need 10 x 105 = 1050 bytes behind
    // `first`.
    if (first < ch || first > w.dataSize || units * ch * (std::min<std::uint64_t>(2 * n, n + 4) + 1) > w.dataSize - first)
        return kRlBadFile;
    const std::uint32_t loopStart = GetU32(kxav + 28), loopEnd = GetU32(kxav + 32);
    if (loopStart > units || loopEnd > units)
        return kRlBadFile;
    // The cast may cut the value, but the next check then returns an error and BuildPoolTable
    // drops the header.
    w.lengthPerChannel = static_cast<std::uint32_t>(units * n);
    if (units * n > 0xFFFFFFFFu)
        return kRlBadFile;
    w.firstPacketOffset = w.dataOffset + first;
    // Loop points are turned into distances from the end of the wave: with 100 units, a start of
    // 20 is stored as 80 and an end of 90 as 10. The check above keeps both subtractions from
    // wrapping.
    w.loopStartPacket = static_cast<std::uint32_t>(units - loopStart);
    w.loopEndPacket = static_cast<std::uint32_t>(units - loopEnd);
    w.loopStatePresent = kxav[36];
    // In stereo an extra byte at +40 pushes the four state values to +44; in mono they start at
    // +40 themselves, which is why loopStateByte is then 0. The values are 4 bytes apart and the
    // low 16 bits of each are taken.
    const std::uint32_t states = w.stereo ? 44 : 40;
    w.loopStateByte = w.stereo ? kxav[40] : 0;
    for (unsigned i = 0; i < 4; ++i)
        w.loopState[i] = static_cast<std::int16_t>(GetU16(kxav + states + 4 * i));
    return kRlOk;
}

// --- Buffers ------------------------------------------------------------------------------------------

std::uint16_t RlInstrumentLoader::FillDeck(HMMIO h, const WaveHeader& w, Deck& d, tagKXDeck& header)
{
    // The scratch block belongs to the loader and is kept between waves, so it grows once and
    // serves both the stereo split and the packet decoder.
    if (m_scratch.size() < kFileReadBlock)
        m_scratch.resize(kFileReadBlock);
    auto* left = static_cast<std::uint8_t*>(m_memory.Bytes(d.left.user, d.bufferBytes));
    auto* right = w.stereo ? static_cast<std::uint8_t*>(m_memory.Bytes(d.right.user, d.bufferBytes)) : nullptr;
    if (left == nullptr || (w.stereo && right == nullptr))
        return kRlNoMemory;
    const std::uint32_t overlap = w.stereo ? 2 * kRlOverlapBytes : kRlOverlapBytes;

    if (!w.packets) {
        d.whole = w.lengthPerChannel <= d.bufferBytes;
        std::uint32_t perChannel = d.whole ? w.lengthPerChannel : d.bufferBytes;
        // An odd byte count would cut a sample in two. Made even, it also makes fileBytes a
        // multiple of 4, so the split loop leaves no rest.
        if (w.stereo)
            perChannel &= ~1u;
        const std::uint32_t fileBytes = w.stereo ? 2 * perChannel : perChannel;
        if (mmioSeek(h, w.dataOffset, SEEK_SET) != w.dataOffset)
            return kRlBadFile;
        if (!w.stereo) {
            if (mmioRead(h, left, static_cast<LONG>(perChannel)) != static_cast<LONG>(perChannel))
                return kRlBadFile;
        } else {
            // Frames of two 16-bit samples, split into the two buffers.
            for (std::uint32_t done = 0; done < fileBytes;) {
                const std::uint32_t n = std::min(fileBytes - done, kFileReadBlock);
                if (mmioRead(h, m_scratch.data(), static_cast<LONG>(n)) != static_cast<LONG>(n))
                    return kRlBadFile;
                for (std::uint32_t f = 0; f + 4 <= n; f += 4) {
                    // A place in the interleaved file data maps to half that place in each buffer:
                    // the frame at byte 8 goes to byte 4 of left and right. Adding `done` carries
                    // this across blocks.
                    std::memcpy(left + (done + f) / 2, &m_scratch[f], 2);
                    std::memcpy(right + (done + f) / 2, &m_scratch[f + 2], 2);
                }
                done += n;
            }
        }
        d.heldBytes = perChannel;
        // A whole wave leaves nothing to stream, so the offset is the end of the data. Otherwise
        // streaming starts `overlap` bytes before the end of what was preloaded, so that stretch
        // is in the buffer and in the stream too; the offset never falls before the start of the
        // data.
        header.streamOffset = d.whole ? w.dataOffset + w.dataSize
                                      : std::max(w.dataOffset, w.dataOffset + fileBytes - std::min(fileBytes, overlap));
    } else {
        const unsigned ch = w.stereo ? 2 : 1;
        const std::uint32_t n = w.samplesPerPacket;
        const std::uint32_t units = w.stereo ? w.packetCount / 2 : w.packetCount;
        // The decoder writes 16-bit samples, so the room is counted in samples here, as
        // lengthPerChannel is for packet waves.
        const std::uint32_t capacity = d.bufferBytes / 2;
        d.whole = w.lengthPerChannel <= capacity;
        // A partial preload holds whole packets only: 32768 samples of room with packets of 1000
        // samples gives 32000.
        const std::uint32_t want = d.whole ? w.lengthPerChannel : capacity / n * n;
        // Streaming takes over at the packet boundary that leaves the overlap in the buffer.
        const std::uint32_t restart = d.whole || want <= kRlOverlapFrames ? 0 : (want - kRlOverlapFrames) / n;
        std::uint8_t schemes[2] = {};
        if (mmioSeek(h, w.dataOffset, SEEK_SET) != w.dataOffset || mmioRead(h, schemes, static_cast<LONG>(ch)) != static_cast<LONG>(ch))
            return kRlBadFile;
        header.firstSchemeLeft = schemes[0];
        header.firstSchemeRight = schemes[1];
        KxPacketDecoder dec = KxPacketStart(ch, n, schemes[0], schemes[1]);
        const std::uint64_t dataEnd = std::uint64_t{w.dataOffset} + w.dataSize;
        std::uint64_t at = w.firstPacketOffset;  // file offset of the first byte not yet decoded
        std::uint32_t held = 0, kept = 0;        // bytes in the scratch block, of them consumed
        std::uint32_t frames = 0;
        bool lastBlock = false;
        // Decodes on from the current state until `target` frames are written, and goes on through
        // a pending trailer. A stop therefore leaves `at` on the first byte of the next packet and
        // the channel schemes as they stand there, which the restart point needs. `frames`, `at`
        // and the decoder carry over between the two calls, so the targets must not decrease.
        auto decodeTo = [&](std::uint32_t target) -> bool {
            while (frames < target || dec.phase == KxPacketPhase::Trailer) {
                if (kept == held) {
                    // `at` moves only by bytes the decoder consumed, so a refill picks up an item
                    // cut by the block end by reading it again from the file; no rest is moved
                    // within the scratch block.
                    held = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFileReadBlock, dataEnd - at));
                    kept = 0;
                    lastBlock = at + held == dataEnd;
                    if (held == 0)
                        return frames >= target;  // only a missing trailer after the last packet
                    if (mmioSeek(h, static_cast<std::int64_t>(at), SEEK_SET) != static_cast<std::int64_t>(at) ||
                        mmioRead(h, m_scratch.data(), static_cast<LONG>(held)) != static_cast<LONG>(held))
                        return false;
                }
                const KxPacketResult r =
                    KxDecodePackets(dec, std::span(m_scratch.data() + kept, held - kept), target - frames,
                                    reinterpret_cast<std::int16_t*>(left) + frames,
                                    right ? reinterpret_cast<std::int16_t*>(right) + frames : nullptr);
                kept += static_cast<std::uint32_t>(r.bytes);
                at += r.bytes;
                frames += static_cast<std::uint32_t>(r.frames);
                if (r.status == KxPacketStatus::BadScheme)
                    return false;
                if (r.status == KxPacketStatus::NeedInput) {
                    // With the last block in memory more input cannot come, so the result depends
                    // only on whether the wanted frames are there.
                    if (lastBlock)
                        return frames >= target;  // the data ends before the packets do
                    held = kept;  // read again from the item the block ended in
                } else if (dec.phase != KxPacketPhase::Trailer) {
                    return true;
                }
            }
            return true;
        };
        // The buffer is 16-bit aligned in the arena; the decoder writes samples there.
        if (!decodeTo(restart * n))
            return kRlBadFile;
        // Taken between the two decodes, because the restart packet lies before the end of the
        // preload and the decoder cannot go back. With restart 0 nothing has been decoded yet and
        // this is the first packet.
        const std::uint64_t restartOffset = at;
        const std::uint8_t restartLeft = dec.channel[0].scheme, restartRight = dec.channel[1].scheme;
        if (!decodeTo(want))
            return kRlBadFile;
        d.heldBytes = want * 2;
        header.streamOffset = d.whole ? w.dataOffset + w.dataSize : static_cast<std::uint32_t>(restartOffset);
        // Counted from streamOffset: 100 units with a restart at packet 28 leave 72. A whole wave
        // keeps the full count and the schemes of its first packet.
        header.packets = d.whole ? units : units - restart;
        if (!d.whole) {
            header.firstSchemeLeft = restartLeft;
            header.firstSchemeRight = restartRight;
        }
    }
    // Starts out equal to `whole`; Bind may raise it later for a partly held wave whose loop lies
    // inside the buffer.
    d.inBuffer = d.whole;
    header.flags = static_cast<std::uint8_t>((w.stereo ? kDeckStereo : 0) | (d.whole ? kDeckInPreload : 0));
    return kRlOk;
}

// --- The pool table -------------------------------------------------------------------------------------

std::uint16_t RlInstrumentLoader::BuildPoolTable(Build& b, const RlLoadTables& tables)
{
    HMMIO h = b.h;
    // The caller's file position, put back at the successful end because the searches and reads
    // below move it.
    const std::int64_t resume = mmioSeek(h, 0, SEEK_CUR);
    MMCKINFO ptbl, wvpl, firstWave;
    std::uint8_t head[8] = {};
    if (!rl::Find(h, b.form, kPtbl, ptbl) || rl::Read(h, ptbl, head, sizeof head) != sizeof head)
        return kRlBadFile;
    // Dividing the room by 4 instead of multiplying the count keeps a huge poolCount from
    // wrapping: a 48-byte chunk with an 8-byte header allows at most 10 offsets. The bitmap of
    // needed waves must cover the whole pool, since it is indexed by pool number.
    const std::uint32_t headerSize = GetU32(head), poolCount = GetU32(head + 4);
    if (headerSize < 8 || headerSize > ptbl.cksize || poolCount == 0 || poolCount > (ptbl.cksize - headerSize) / 4 ||
        tables.neededWaves.size() < LoadReqBitmapBytes(poolCount))
        return kRlBadFile;
    std::vector<std::uint8_t> offsets(4ull * poolCount);
    if (mmioSeek(h, ptbl.dwDataOffset + headerSize, SEEK_SET) != std::int64_t{ptbl.dwDataOffset} + headerSize ||
        mmioRead(h, offsets.data(), static_cast<LONG>(offsets.size())) != static_cast<LONG>(offsets.size()))
        return kRlBadFile;
    if (!rl::Find(h, b.form, kWvpl, wvpl, true) || !rl::Find(h, wvpl, kWave, firstWave, true))
        return kRlBadFile;
    // Pool offsets count from the first wave in the list, so offset 0 names that wave.
    const std::uint64_t base = firstWave.dwDataOffset;

    // Tables are shared by file path: a second instrument from the same file reuses the
    // descriptors already built and adds only the waves it needs.
    const std::string key = m_files.at(b.inst->token).path;
    Table* t = nullptr;
    for (auto& table : m_tables)
        if (table->path == key)
            t = table.get();
    if (t != nullptr && t->poolCount != poolCount)
        return kRlBadFile;  // the file changed under its loaded instruments

    // The waves to build: needed and not built yet. Their headers size the two pools.
    std::vector<WaveHeader> build;
    // The table record and its 8-byte entries are paid for only when the table is new; 10 pool
    // waves need 80 bytes of entries.
    std::uint64_t bufferBytes = 0, recordBytes = t ? 0 : Round4(sizeof(tagKXPoolTable)) + 8ull * poolCount;
    for (std::uint32_t i = 0; i < poolCount; ++i) {
        if (!rl::IsSet(tables.neededWaves, i) || (t && t->decks[i].header.user))
            continue;
        const std::uint64_t position = base + GetU32(&offsets[4 * i]);
        WaveHeader w;
        if (position > 0xFFFFFFFFu || ReadWaveHeader(h, wvpl, static_cast<std::uint32_t>(position), w) != kRlOk)
            return kRlBadFile;
        w.index = i;
        // Each piece is rounded by itself, as pool pieces start on 4 bytes. Rounding only the sum
        // would make the pool too small for the later Alloc calls.
        bufferBytes += (w.stereo ? 2ull : 1ull) * Round4(m_memory.WaveBufferBytes(w.lengthPerChannel));
        recordBytes += Round4(kDeckHeaderBytes);
        build.push_back(w);
    }
    if (bufferBytes > 0xFFFFFFF0u || recordBytes > 0xFFFFFFF0u)
        return kRlNoMemory;
    ServerAddr pools;
    // A known table with nothing left to build needs no new pools. The minimum of 4 bytes covers a
    // new table without a needed wave, whose buffer pool would otherwise be asked for with 0
    // bytes.
    if (!t || !build.empty()) {
        pools = m_memory.NewDeckPools(static_cast<std::uint32_t>(std::max<std::uint64_t>(bufferBytes, 4)),
                                      static_cast<std::uint32_t>(recordBytes));
        if (!pools)
            return kRlNoMemory;
    }
    if (!t) {
        auto table = std::make_unique<Table>();
        table->path = key;
        table->poolCount = poolCount;
        table->record.user = m_memory.Alloc(kRlFromDeckPool2, sizeof(tagKXPoolTable));
        table->entries.user = m_memory.Alloc(kRlFromDeckPool2, 8 * poolCount);
        if (!table->record.user || !table->entries.user) {
            // The table is not in m_tables yet, so the pools must be freed here. One call with
            // either pool's address frees both.
            m_memory.Free(kRlDeckPools, pools);
            return kRlNoMemory;
        }
        table->record.kernel = m_memory.KernelAddress(table->record.user);
        table->entries.kernel = m_memory.KernelAddress(table->entries.user);
        table->decks.resize(poolCount);
        table->bytes = sizeof(tagKXPoolTable) + 8ull * poolCount;
        t = table.get();
        m_tables.push_back(std::move(table));
    }
    // From here on the table owns the pools, and a later error return leaves them in its list.
    if (pools)
        t->deckPools.push_back(pools);
    // Set before the descriptors are built, so the build state names the table even when one of
    // the steps below fails.
    b.table = t;

    std::uint32_t percent = 0;
    for (const WaveHeader& w : build) {
        Deck& d = t->decks[w.index];
        const unsigned ch = w.stereo ? 2 : 1;
        d.stereo = w.stereo;
        d.sampleRate = w.sampleRate;
        d.bufferBytes = m_memory.WaveBufferBytes(w.lengthPerChannel);
        d.header.user = m_memory.Alloc(kRlFromDeckPool2, kDeckHeaderBytes);
        d.left.user = m_memory.Alloc(kRlFromDeckPool1, d.bufferBytes);
        d.right.user = w.stereo ? m_memory.Alloc(kRlFromDeckPool1, d.bufferBytes) : ServerAddr();
        auto* deck = m_memory.At<tagKXDeck>(d.header.user);
        if (deck == nullptr || !d.left.user || (w.stereo && !d.right.user)) {
            // Clears the descriptor, so its null header address marks the wave as not built and a
            // later load tries it again. Pieces already taken stay used in the pool.
            d = Deck{};
            return kRlNoMemory;
        }
        d.header.kernel = m_memory.KernelAddress(d.header.user);
        d.left.kernel = m_memory.KernelAddress(d.left.user);
        // A mono wave has no right buffer; KernelAddress answers 0 for the null address.
        d.right.kernel = m_memory.KernelAddress(d.right.user);
        deck->sampleRate = w.sampleRate;
        deck->dataSize = w.dataSize;
        deck->lengthPerChannel = w.lengthPerChannel;
        deck->dataOffset = w.dataOffset;
        deck->firstPacketOffset = w.firstPacketOffset;
        deck->refillMargin = kRlOverlapBytes;
        std::memcpy(reinterpret_cast<std::uint8_t*>(deck) + offsetof(tagKXDeck, packetCoding), w.kxav, sizeof w.kxav);
        deck->loopStartPacket = w.loopStartPacket;
        deck->loopEndPacket = w.loopEndPacket;
        deck->loopStatePresent = w.loopStatePresent;
        deck->loopStateByte = w.loopStateByte;
        for (unsigned i = 0; i < 4; ++i)
            deck->loopState[i] = w.loopState[i];
        deck->preloadBytes = d.bufferBytes;
        // Both addresses of each buffer are stored: the server address for this library, the
        // kernel address for the engine.
        deck->leftServer = d.left.user;
        deck->left = d.left.kernel;
        deck->rightServer = d.right.user;
        deck->right = d.right.kernel;
        // Runs before the pool entry below is written, so an entry never points at a descriptor
        // whose buffers failed to fill.
        if (const std::uint16_t r = FillDeck(h, w, d, *deck); r != kRlOk) {
            d = Deck{};
            return r;
        }
        if (auto* e = m_memory.At<tagKXPoolEntry>(ServerAddr(t->entries.user.offset + 8 * w.index)))
            e->deck = d.header.user;
        ++t->deckCount;
        t->waveBuffers += ch;
        t->deckBytes += kDeckHeaderBytes + std::uint64_t{ch} * d.bufferBytes;
        t->bytes += kDeckHeaderBytes + std::uint64_t{ch} * d.bufferBytes;
        // Progress follows the place in the pool, not the number of waves built: wave 5 of 20
        // reports 25, and skipped waves make it jump. Equal values are sent once, and 100 is not
        // reached here because the index stays below poolCount.
        const std::uint32_t now = static_cast<std::uint32_t>(std::uint64_t{w.index} * 100 / poolCount);
        if (now != percent) {
            percent = now;
            Notify(kKxnProgress, percent);
        }
    }
    WriteTables();
    mmioSeek(h, resume, SEEK_SET);
    return kRlOk;
}

// --- Binding ------------------------------------------------------------------------------------------------

// The loop unrolled in the buffer: copies of it after itself until they cover 256 samples
// from its start, then 256 samples from its start, in each channel. One loop per
// descriptor: the unrolled copies overwrite what followed the loop.
bool RlInstrumentLoader::Replicate(Deck& d, std::uint32_t start, std::uint32_t length)
{
    // Also guards the division below.
    if (length == 0)
        return false;
    // The buffer holds one unrolled loop, so a second cell succeeds only with exactly the same
    // loop, and nothing is copied again.
    if (d.replicated)
        return d.loopStart == start && d.loopLength == length;
    // Rounded up so the copies cover at least kRlReplicaSamples. A loop of 100 samples at 1000
    // gets 3 copies and ends at 1000 + 300 + 256 = 1556 samples, so the buffer must hold 3112
    // bytes.
    const std::uint64_t copies = (kRlReplicaSamples + length - 1) / length;
    const std::uint64_t end = std::uint64_t{start} + copies * length + kRlReplicaSamples;
    if (end * 2 > d.bufferBytes)
        return false;
    // A whole wave already given its zero tail keeps it.
    if (d.zeroTail && (std::uint64_t{start} + length) * 2 < std::uint64_t{d.heldBytes} + kRlZeroTailBytes &&
        end * 2 > d.heldBytes)
        return false;
    for (const RlBlock& buffer : {d.left, d.right}) {
        auto* s = static_cast<std::int16_t*>(m_memory.Bytes(buffer.user, d.bufferBytes));
        if (s == nullptr)
            continue;
        // Copy 0 is the loop itself. For a length of 100 this writes at +100 and +200 from the
        // start.
        for (std::uint64_t k = 1; k < copies; ++k)
            std::memcpy(s + start + k * length, s + start, 2ull * length);
        // Must follow the copies: for a short loop the 256 source samples reach into them. Since
        // copies x length is at least 256, source and target do not overlap.
        std::memcpy(s + start + copies * length, s + start, 2ull * kRlReplicaSamples);
    }
    d.replicated = true;
    d.loopStart = start;
    d.loopLength = length;
    d.copies = static_cast<std::uint32_t>(copies);
    return true;
}

// Ties one cell to the descriptor of its wave and settles how its loop is played. BuildPoolTable
// must have set b.table first. Descriptors are shared, so what one cell changes here (the unrolled
// loop, the zero tail, the preload flag) holds for later cells on the same wave.
std::uint16_t RlInstrumentLoader::Bind(Build& b, ServerAddr cellAt, std::uint32_t wave, const tagParameters* templ)
{
    if (wave >= b.table->poolCount || !b.table->decks[wave].header.user)
        return kRlBadFile;  // no descriptor: the file's requirements did not name the wave
    Deck& d = b.table->decks[wave];
    // Records in the instrument which pool waves it uses; binding the same wave twice changes
    // nothing.
    rl::Set(b.inst->used, wave);
    auto* cell = m_memory.At<tagRegion>(cellAt);
    auto* params = m_memory.At<tagParameters>(cell->articulationServer);
    auto* deck = m_memory.At<tagKXDeck>(d.header.user);
    if (params == nullptr || deck == nullptr)
        return kRlBadFile;
    cell->waveServer = d.header.user;
    cell->wave = d.header.kernel;
    params->sampleRate = d.sampleRate;
    if (b.loopLength > 0) {
        cell->flags = static_cast<std::uint16_t>(cell->flags | kRegionLooped);
        // Compared in samples: a 65536-byte buffer holds 32768, so a loop of 2000 from 30000 ends
        // at 32000 and counts as held even when the wave itself goes on.
        if (std::uint64_t{b.loopStart} + b.loopLength < d.bufferBytes / 2) {
            d.inBuffer = true;
            deck->flags = static_cast<std::uint8_t>(deck->flags | kDeckInPreload);
        }
        bool inMemory = false;
        // Read before Replicate sets the flag, so each unrolled loop is counted once however many
        // cells share it.
        const bool fresh = !d.replicated;
        if (d.inBuffer && Replicate(d, b.loopStart, b.loopLength)) {
            inMemory = true;
            m_stats.loopsUnrolled += fresh ? 1 : 0;
            cell->flags = static_cast<std::uint16_t>(cell->flags | kRegionLoopInMemory);
            // The loop record now spans all copies: 3 x 100 gives 300 samples instead of 100.
            if (auto* loop = m_memory.At<tagKXLoop>(b.loopRecord))
                loop->length = d.copies * d.loopLength;
        }
        // Still replicated after a refusal means that another loop already occupies this
        // descriptor's buffers.
        if (!inMemory && d.inBuffer && d.replicated)
            ++m_stats.loopsNotUnrolled;
        // With the reset ring of 0x20000 bytes the limit is 32768.
        if (!inMemory && b.loopLength < m_memory.ringBytes() / 4)
            cell->flags = static_cast<std::uint16_t>(cell->flags | kRegionShortLoop);
    } else if (d.whole && !d.zeroTail) {
        // Silence behind the last sample, unless an unrolled loop lies there.
        const std::uint64_t from = d.heldBytes, to = std::min<std::uint64_t>(from + kRlZeroTailBytes, d.bufferBytes);
        // The unrolled area ends at (start + copies x length + 256) x 2 bytes. The 3112 bytes of
        // the example in Replicate clash with a wave of 3000 held bytes but not with one of 3200.
        // On a clash zeroTail stays false, so Replicate does not take a tail for granted.
        const bool clash = d.replicated && (std::uint64_t{d.loopStart} + d.copies * d.loopLength + kRlReplicaSamples) * 2 > from;
        if (!clash) {
            for (const RlBlock& buffer : {d.left, d.right})
                if (auto* s = static_cast<std::uint8_t*>(m_memory.Bytes(buffer.user, d.bufferBytes)))
                    std::memset(s + from, 0, static_cast<std::size_t>(to - from));
            d.zeroTail = true;
        }
    }
    // Only `art` is copied, so the sample rate set above survives; without a template the cell's
    // own values stay.
    if (templ != nullptr)
        params->art = templ->art;
    return kRlOk;
}

}  // namespace orbi::link
