/*
 * Checks instrument files, works out what loading them takes, and carries out loads and frees on
 * the shared memory block. A requirement walk reads regions and waves from the file, and its total
 * is reserved against the budget before a file's instruments are built. RlDownloader then holds
 * the engine, lets the loader build or free records, rolls back a failed load, corrects the
 * reservation and ends the hold. It also remembers which clients asked for which instrument, so
 * that instruments whose clients are gone can be freed. FreeHeld and RollBack expect the hold to
 * be in place already.
 */
#include "enginelink/download.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "engine/midi/midi_ring.h"
#include "enginelink/loader_internal.h"
#include "instfile/chunkids.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_requests.h"

namespace orbi::link {

using namespace orbi::kx;
using namespace vox::chunk;
using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

constexpr std::uint32_t kWsmpHeaderBytes = 20;
constexpr std::uint32_t kLinkBytes = sizeof(tagKXLinkBlock);
constexpr std::uint32_t kSoftwareBytes = 13;
constexpr char kOwnSoftware[] = "Kestrel";
constexpr std::uint64_t kProgressLeastRegions = 20;  // fewer regions: no progress
constexpr double kProgressStep = 0.05;               // one notice per 5 % of the regions
constexpr std::uint32_t kProgressPercentStep = 5;

// Closes the handle on every way out, which the many early returns of the functions below depend
// on. It is made only once mmioOpen has given a handle.
struct OpenFile {
    HMMIO h;
    ~OpenFile() { mmioClose(h); }
};

// The text of a field of shared memory, when it ends within the field.
bool Terminated(const char* field, std::size_t size, std::string& out)
{
    // The search stops at the field's size, so a text without a terminator is never read past its
    // end. In that case `out` keeps what it had, and Download relies on this for an empty path.
    const void* end = std::memchr(field, 0, size);
    if (end == nullptr)
        return false;
    out.assign(field, static_cast<std::size_t>(static_cast<const char*>(end) - field));
    return true;
}

bool IsDlsPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".dls";
}

// Gives the shared status word as an atomic, so that setting one bit in SetDone does not lose
// another bit changed at the same moment.
std::atomic_ref<std::uint32_t> Status(tagKXGlobal_Objs& b)
{
    return KxBlockWord<std::uint32_t>(b, offsetof(tagKXGlobal_Objs, waveManager) + offsetof(tagKXWaveManager, dwStatus));
}

// Stops at 0 where a plain subtraction would wrap: Sub(3, 5) is 0. The records of a file may name
// less than what is taken off them.
std::uint32_t Sub(std::uint32_t a, std::uint64_t b) { return b >= a ? 0 : static_cast<std::uint32_t>(a - b); }
std::uint32_t Clamp32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// The chunk's first `n` bytes (zero-filled behind a shorter chunk); false without it.
bool ReadChunk(HMMIO h, const MMCKINFO& parent, FOURCC id, void* out, std::uint32_t n, std::uint32_t least)
{
    MMCKINFO ck;
    // `least` is what the chunk must really hold. The version is read with n 8 and least 4, so a
    // chunk of 4 bytes passes.
    return rl::Find(h, parent, id, ck) && rl::Read(h, ck, out, n) >= least;
}

// Loops a cell's "wsmp" brings, as the loader copies them: at most 16, none when a plain
// DLS region's first loop is empty.
std::uint32_t WsmpLoops(HMMIO h, const MMCKINFO& parent, bool dropEmptyLoop)
{
    MMCKINFO ck;
    if (!rl::Find(h, parent, kWsmp, ck))
        return 0;
    // The buffer is capped whatever size the chunk claims: the header, the most loops allowed, and
    // 256 bytes more for a header that says it is longer.
    std::vector<std::uint8_t> body(std::min<std::uint32_t>(ck.cksize, kWsmpHeaderBytes + kRlMaxLoops * 16 + 256));
    // A full header must have been read, since the loop count lies in its last 4 bytes, at offset
    // 16.
    if (rl::Read(h, ck, body.data(), static_cast<std::uint32_t>(body.size())) < kWsmpHeaderBytes)
        return 0;
    const std::uint32_t start = std::max(GetU32(body.data()), kWsmpHeaderBytes);
    // Whole loops that fit behind the header: 52 bytes with a header of 20 leave room for 2, and a
    // larger count in the file is cut to that.
    const std::uint32_t room = start < body.size() ? static_cast<std::uint32_t>(body.size() - start) / 16 : 0;
    const std::uint32_t loops = std::min({GetU32(&body[16]), room, kRlMaxLoops});
    // A loop count above 0 means that at least 16 bytes follow `start`, so the loop length at
    // offset 12 is inside the body.
    if (loops > 0 && dropEmptyLoop && GetU32(&body[start + 12]) == 0)
        return 0;
    return loops;
}

bool OwnInstrument(HMMIO h, const MMCKINFO& ins)
{
    MMCKINFO info;
    char software[kSoftwareBytes] = {};
    if (!rl::Find(h, ins, kInfo, info, true))
        return false;
    ReadChunk(h, info, mmioFOURCC('I', 'S', 'F', 'T'), software, sizeof software, 0);
    // Compares the beginning of the text without the terminator, so a version number behind the
    // name does not matter. When the chunk is absent the zeroed buffer simply fails the
    // comparison.
    return std::memcmp(software, kOwnSoftware, sizeof kOwnSoftware - 1) == 0;
}

// What one instrument's regions hold, as the loader will build them; marks the waves.
struct Walked {
    // 64-bit sums, so that multiplying them by the record sizes cannot wrap before the result is
    // tested against 32 bits.
    std::uint64_t regions = 0, cells = 0, loops = 0;
};

// Counts what one instrument will need. In an own instrument each region has 2^bits cells and a
// table of waves; in a plain DLS one it has a single cell and at most one wave. A missing chunk or
// a wave index outside the pool ends the walk with kRlBadFile. The bits and counts gathered until
// then stay set, so the caller must discard them on failure.
std::uint16_t WalkInstrument(HMMIO h, const MMCKINFO& ins, std::uint32_t poolCount, std::vector<std::uint8_t>& bits,
                             Walked& out, const std::function<void()>& perRegion)
{
    const bool own = OwnInstrument(h, ins);
    std::uint8_t insh[12] = {};
    MMCKINFO lrgn, rgn;
    if (!ReadChunk(h, ins, kInsh, insh, sizeof insh, sizeof insh) || !rl::Find(h, ins, kLrgn, lrgn, true))
        return kRlBadFile;
    const std::uint32_t regions = GetU32(insh);
    for (std::uint32_t r = 0; r < regions; ++r) {
        if (!rl::NextRegion(h, lrgn, rgn))
            return kRlBadFile;
        std::uint64_t cells = 1, loops = 0;
        if (own) {
            std::uint8_t link[kLinkBytes];
            if (!ReadChunk(h, rgn, k3lnk, link, sizeof link, sizeof link))
                return kRlBadFile;
            unsigned bitCount = 0;
            // Each dimension takes 8 bytes behind the case count, and its second byte is the
            // number of bits. Dimensions of 1 and 2 bits make 3 bits, so 8 cells.
            for (unsigned d = 0; d < kDimensions; ++d)
                bitCount += link[4 + 8 * d + 1];
            const std::uint32_t caseCount = GetU32(link);
            // Both numbers come from the file and are limited here, before one becomes a shift and
            // the other the end of a loop over `link`.
            if (bitCount > kMaxDimensionBits || caseCount > kMaxCases)
                return kRlBadFile;
            cells = 1u << bitCount;
            for (std::uint32_t c = 0; c < caseCount; ++c) {
                const std::uint32_t w = GetU32(link + 44 + 4 * c);
                if (w == kNoWave)
                    continue;
                // The bitmap is sized for the pool, so an index past it must be refused before the
                // bit is set.
                if (w >= poolCount)
                    return kRlBadFile;
                rl::Set(bits, w);
            }
            MMCKINFO prg, kxl;
            if (!rl::Find(h, rgn, k3prg, prg, true))
                return kRlBadFile;
            for (std::uint64_t c = 0; c < cells; ++c) {
                // The search record is filled in by each descend and has to be set up again for
                // the next cell.
                kxl = MMCKINFO{};
                kxl.fccType = k3kxl;
                if (mmioDescend(h, &kxl, &prg, MMIO_FINDLIST) != MMSYSERR_NOERROR)
                    return kRlBadFile;
                loops += WsmpLoops(h, kxl, false);
                // Leaving the list puts the position behind it, so the next descend finds the
                // following cell and not this one again.
                if (mmioAscend(h, &kxl, 0) != MMSYSERR_NOERROR)
                    return kRlBadFile;
            }
        } else {
            std::uint8_t wlnk[12] = {};
            if (!ReadChunk(h, rgn, kWlnk, wlnk, sizeof wlnk, sizeof wlnk))
                return kRlBadFile;
            const std::uint32_t w = GetU32(wlnk + 8);
            // kNoWave is a valid link: the region still counts with its cell and loops, but marks
            // nothing in the pool.
            if (w != kNoWave && w >= poolCount)
                return kRlBadFile;
            if (w != kNoWave)
                rl::Set(bits, w);
            loops = WsmpLoops(h, rgn, true);
        }
        out.regions += 1;
        out.cells += cells;
        out.loops += loops;
        // Without this ascend the next search would start inside the region just read.
        if (mmioAscend(h, &rgn, 0) != MMSYSERR_NOERROR)
            return kRlBadFile;
        if (perRegion)
            perRegion();
    }
    // A region list longer than "insh" says is damaged: loading the count alone would leave
    // keys silent.
    if (rl::NextRegion(h, lrgn, rgn))
        return kRlBadFile;
    return kRlOk;
}

// Whether the file's own requirement records ask for more than the walk found: any count,
// any instrument's bytes, or a wave no region uses.
bool AsksMore(const RlRequirements& stored, const RlRequirements& walked)
{
    const tagFileInfo& a = stored.info;
    const tagFileInfo& b = walked.info;
    if (a.instruments > b.instruments || a.regions > b.regions || a.cells > b.cells || a.loops > b.loops ||
        a.wavesUsed > b.wavesUsed || a.streamsNeeded > b.streamsNeeded || a.streamBufferBytes > b.streamBufferBytes)
        return true;
    const auto& sb = stored.tables.instrumentBytes;
    const auto& wb = walked.tables.instrumentBytes;
    // An instrument the walk has no entry for counts as asking for more.
    for (std::size_t i = 0; i < sb.size(); ++i)
        if (i >= wb.size() || sb[i] > wb[i])
            return true;
    const auto& sw = stored.tables.neededWaves;
    const auto& ww = walked.tables.neededWaves;
    // Keeps the bits set in the file's map but not in the walk's: 0110 against 0010 leaves 0100, a
    // wave that no region uses.
    for (std::size_t i = 0; i < sw.size(); ++i)
        if (sw[i] & ~(i < ww.size() ? ww[i] : 0))
            return true;
    return false;
}

}  // namespace

// Runs each check in turn on an opened file and lets a later failure replace an earlier code, so
// the order of the checks decides what is reported. A file without the DLS form fails them all and
// ends as kRlBadFile, while one that lacks only its instrument count gives kRlNoFile.
std::uint16_t RlCheckInstrumentFile(const std::string& path)
{
    if (!rl::IsRegularFile(path))
        return kRlNoFile;
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h)
        return kRlNoFile;
    OpenFile file{h};
    std::uint16_t code = kRlOk;
    MMCKINFO form{};
    form.fccType = kDls;
    const bool dls = mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
    if (!dls)
        code = kRlBadFile;
    std::uint8_t b[8] = {};
    if (!dls || !ReadChunk(h, form, kVers, b, 8, 4)) {
        code = kRlNoVersion;
    } else {
        // The first 4 bytes are the high half of the version, and they must lie between
        // kRlLowestVersion and kRlVersion2, both included.
        const std::uint32_t high = GetU32(b);
        if (high < kRlLowestVersion)
            code = kRlNoVersion;
        else if (high > kRlVersion2)
            code = kRlVersionTooNew;
    }
    if (!dls || !ReadChunk(h, form, kColh, b, 4, 4) || GetU32(b) == 0)
        code = kRlNoFile;
    if (!dls || !ReadChunk(h, form, kPtbl, b, 8, 8) || GetU32(b + 4) == 0)
        code = kRlBadFile;
    return code;
}

// The engine memory a load takes, summed in 64 bits so that large counts cannot wrap. The pool
// table is added only when the file has none loaded yet, because instruments of one file share it.
std::uint64_t RlRequirementTotal(const tagFileInfo& f, bool newPoolTable)
{
    std::uint64_t total = std::uint64_t{f.instruments} * kInstrumentRecordBytes + std::uint64_t{f.regions} * kKeyRegionBytes +
                          std::uint64_t{f.cells} * kCellBytes + std::uint64_t{f.loops} * kLoopRecordBytes +
                          std::uint64_t{f.wavesUsed} * kDeckHeaderBytes + f.streamBufferBytes;
    if (newPoolTable)
        total += std::uint64_t{f.poolEntries} * kPoolEntryBytes + kPoolTableBytes;
    return total;
}

namespace {

// The computation, with `loader` null only for an estimate (which asks nothing of what is loaded).
std::uint16_t ComputeRequirements(const RlInstrumentLoader* loader, std::uint32_t bufferLimit,
                                  const RlLoadRequest& request, bool estimate, const RlNotify& progress,
                                  RlRequirements& out)
{
    // Cleared first and filled only at the very end, so a caller sees empty requirements after a
    // failure.
    out = RlRequirements{};
    const std::string& path = request.path;
    HMMIO h = rl::IsRegularFile(path) ? mmioOpen(path.c_str(), MMIO_READ) : nullptr;
    if (!h)
        return kRlNoFile;
    OpenFile file{h};
    MMCKINFO form{}, lins, ptbl;
    form.fccType = kDls;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return kRlBadFile;
    std::uint8_t b[8] = {};
    // A file without a version chunk counts as version 0, which keeps it away from the stored
    // records further down.
    const std::uint32_t version = ReadChunk(h, form, kVers, b, 8, 4) ? GetU32(b) : 0;
    if (!ReadChunk(h, form, kColh, b, 4, 4))
        return kRlBadFile;
    const std::uint32_t count = GetU32(b);
    // The count is limited before it sizes the vectors below, and a single request must name an
    // instrument inside it.
    if (count == 0 || count > kRlMaxInstruments || (!request.wholeFile && request.index >= count))
        return kRlBadFile;
    if (!rl::Find(h, form, kPtbl, ptbl) || rl::Read(h, ptbl, b, 8) != 8)
        return kRlBadFile;
    const std::uint32_t headerBytes = GetU32(b), pool = GetU32(b + 4);
    // The header is compared with the chunk first, so the subtraction cannot wrap. Dividing avoids
    // an overflow too: a chunk of 48 bytes with a header of 8 holds at most 10 entries.
    if (headerBytes < 8 || headerBytes > ptbl.cksize || pool == 0 || pool > (ptbl.cksize - headerBytes) / 4)
        return kRlBadFile;

    // The instruments: their GUIDs decide which are loaded already.
    std::vector<MMCKINFO> ins(count);
    std::vector<bool> loaded(count, false);
    if (!rl::Find(h, form, kLins, lins, true))
        return kRlBadFile;
    for (std::uint32_t i = 0; i < count; ++i) {
        ins[i] = MMCKINFO{};
        ins[i].fccType = kIns;
        if (mmioDescend(h, &ins[i], &lins, MMIO_FINDLIST) != MMSYSERR_NOERROR)
            return kRlBadFile;
        // An estimate treats each instrument as not loaded. Testing `estimate` first also keeps a
        // null loader from being used.
        loaded[i] = !estimate && loader->IsLoaded(rl::ReadGuid(h, ins[i]), path, count == 1);
        if (mmioAscend(h, &ins[i], 0) != MMSYSERR_NOERROR)
            return kRlBadFile;
    }
    // A list that holds more instruments than "colh" says is damaged: taking the count
    // alone would load the file short.
    MMCKINFO beyond{};
    beyond.fccType = kIns;
    if (mmioDescend(h, &beyond, &lins, MMIO_FINDLIST) == MMSYSERR_NOERROR)
        return kRlBadFile;
    // Stays null for an estimate or when no pool table of this file is loaded. The wave checks
    // below ask the loader about waves only when it is set.
    const tagKXPoolTable* held = estimate ? nullptr : loader->PoolTable(path);
    const std::uint32_t first = request.wholeFile ? 0 : request.index;
    const std::uint32_t last = request.wholeFile ? count : request.index + 1;

    RlRequirements r;
    r.instruments = count;
    r.poolHeaderBytes = headerBytes;
    r.tables.instrumentBytes.assign(count, 0);
    r.tables.neededWaves.assign(LoadReqBitmapBytes(pool), 0);

    // What the regions and waves of the instruments asked for need, walked from the file.
    auto walk = [&](RlRequirements& into, const RlNotify& notify) -> std::uint16_t {
        // Writes its counts into `into` alone, so it can run on a copy to check the file's own
        // records or directly on the result.
        tagFileInfo& need = into.info;
        // Walked from the regions, with progress every 5 % of them.
        std::uint64_t regionsToWalk = 0;
        for (std::uint32_t i = first; i < last; ++i)
            if (ReadChunk(h, ins[i], kInsh, b, 4, 4))
                regionsToWalk += GetU32(b);
        const std::uint64_t step =
            notify && regionsToWalk >= kProgressLeastRegions ? static_cast<std::uint64_t>(regionsToWalk * kProgressStep) : 0;
        std::uint64_t seen = 0;
        std::uint32_t percent = 0;
        auto perRegion = [&] {
            // With 200 regions the step is 10, and 20 notices reach 100 %. With 39 the step is cut
            // from 1.95 to 1, so 100 % comes after 20 regions and the limit stops further notices.
            if (step != 0 && ++seen % step == 0 && percent < 100) {
                percent += kProgressPercentStep;
                notify(KXN_PROGRESS, percent);
            }
        };
        Walked all;
        std::uint32_t instruments = 0;
        for (std::uint32_t i = first; i < last; ++i) {
            if (loaded[i])
                continue;
            Walked one;
            if (const std::uint16_t e = WalkInstrument(h, ins[i], pool, into.tables.neededWaves, one, perRegion); e != kRlOk)
                return e;
            const std::uint64_t bytes = one.cells * kCellBytes + one.regions * kKeyRegionBytes + one.loops * kLoopRecordBytes +
                                        kInstrumentRecordBytes;
            // The table holds 32-bit sizes, so an instrument that does not fit is refused and not
            // cut short.
            if (bytes > 0xFFFFFFFFu)
                return kRlBadFile;
            into.tables.instrumentBytes[i] = static_cast<std::uint32_t>(bytes);
            all.regions += one.regions;
            all.cells += one.cells;
            all.loops += one.loops;
            ++instruments;
        }
        // Counts only the instruments that will be built, without those loaded already.
        need.instruments = instruments;
        need.regions = Clamp32(all.regions);
        need.cells = Clamp32(all.cells);
        need.loops = Clamp32(all.loops);
        // The pool waves they mark that no loaded table of this file holds.
        if (instruments > 0) {
            std::vector<std::uint8_t> offsets(4ull * pool);
            MMCKINFO wvpl, firstWave;
            // The wave offsets follow the pool header. They are read in one piece, and the earlier
            // check against the chunk's size keeps this buffer within what the chunk can hold.
            if (mmioSeek(h, std::int64_t{ptbl.dwDataOffset} + headerBytes, SEEK_SET) != std::int64_t{ptbl.dwDataOffset} + headerBytes ||
                mmioRead(h, offsets.data(), static_cast<LONG>(offsets.size())) != static_cast<LONG>(offsets.size()) ||
                !rl::Find(h, form, kWvpl, wvpl, true) || !rl::Find(h, wvpl, kWave, firstWave, true))
                return kRlBadFile;
            std::uint64_t waves = 0, buffers = 0, bytes = 0;
            for (std::uint32_t w = 0; w < pool; ++w) {
                // Waves that no walked region marks cost nothing, and neither do those whose deck
                // is already built.
                if (!rl::IsSet(into.tables.neededWaves, w) || (held != nullptr && loader->DeckState(path, w).built))
                    continue;
                // Each offset counts from the data of the pool's first wave. The sum is made in 64
                // bits so that one past 32 bits is noticed below.
                const std::uint64_t position = std::uint64_t{firstWave.dwDataOffset} + GetU32(&offsets[4 * w]);
                RlInstrumentLoader::WaveHeader header;
                if (position > 0xFFFFFFFFu ||
                    RlInstrumentLoader::ReadWaveHeader(h, wvpl, static_cast<std::uint32_t>(position), header) != kRlOk)
                    return kRlBadFile;
                // A stereo wave takes two buffers of the per-channel size, so it counts as one
                // wave but two streams.
                const unsigned ch = header.stereo ? 2 : 1;
                ++waves;
                buffers += ch;
                bytes += std::uint64_t{ch} * kx::WaveBufferBytes(header.lengthPerChannel, bufferLimit);
            }
            need.wavesUsed = Clamp32(waves);
            need.streamsNeeded = Clamp32(buffers);
            need.streamBufferBytes = Clamp32(bytes);
        }
        return kRlOk;
    };

    std::vector<RlEinfEntry> einf;
    // The stored records are used only with one entry for the whole file followed by one for each
    // instrument. Instrument 2 is therefore entry 3.
    if (version >= kRlVersion2 && !estimate && RlReadEinf(path, einf) == RlTablesResult::Read && einf.size() == count + 1) {
        // The file's own records, less the instruments already loaded; trusted only as far
        // as the walk shows the file needs what they ask for.
        RlRequirements walked = r;
        // The walk runs on a copy and without progress notices. If it fails the request fails,
        // even when the stored records read well.
        if (const std::uint16_t failed = walk(walked, {}); failed != kRlOk)
            return failed;
        tagFileInfo& need = r.info;
        r.fromEinf = true;
        const RlEinfEntry& chosen = einf[request.wholeFile ? 0 : request.index + 1];
        need = chosen.info;
        r.tables.neededWaves = chosen.bitmap;
        for (std::uint32_t i = first; i < last; ++i) {
            const tagFileInfo& e = einf[i + 1].info;
            if (!loaded[i]) {
                r.tables.instrumentBytes[i] = RlInstrumentBytes(e);
                continue;
            }
            // A single instrument that is loaded already needs nothing, so its counts and wave
            // bits are all cleared.
            if (!request.wholeFile) {
                need = tagFileInfo{};
                std::fill(r.tables.neededWaves.begin(), r.tables.neededWaves.end(), 0);
                break;
            }
            // The whole-file record covers all instruments, so the loaded ones are taken off one
            // at a time.
            need.instruments = Sub(need.instruments, 1);
            need.regions = Sub(need.regions, e.regions);
            need.cells = Sub(need.cells, e.cells);
            need.loops = Sub(need.loops, e.loops);
        }
        // The waves a loaded pool table of this file holds already.
        if (held != nullptr)
            for (std::uint32_t w = 0; w < pool; ++w) {
                const RlDeckState d = loader->DeckState(path, w);
                if (!rl::IsSet(r.tables.neededWaves, w) || !d.built)
                    continue;
                const unsigned ch = d.stereo ? 2 : 1;
                need.wavesUsed = Sub(need.wavesUsed, 1);
                need.streamsNeeded = Sub(need.streamsNeeded, ch);
                need.streamBufferBytes = Sub(need.streamBufferBytes, std::uint64_t{ch} * d.bufferBytes);
            }
        // Compared only after the loaded instruments and waves are taken off, because the walk
        // left them out as well. If the records ask for more in any respect, the walk's figures
        // replace them entirely.
        if (AsksMore(r, walked))
            r = std::move(walked);
    } else if (const std::uint16_t failed = walk(r, progress); failed != kRlOk) {
        return failed;
    }
    tagFileInfo& need = r.info;
    need.poolEntries = pool;
    need.instrumentIndex = request.wholeFile ? kFileInfoWholeFile : request.index;
    need.bitmapRef = 0;
    // Needs poolEntries from above. The pool table is charged only if something will be built and
    // the file has none yet.
    need.engineMemoryBytes = Clamp32(RlRequirementTotal(need, held == nullptr && need.instruments > 0));
    out = std::move(r);
    return kRlOk;
}

}  // namespace

std::uint16_t RlComputeRequirements(const RlInstrumentLoader& loader, const RlLoadRequest& request, bool estimate,
                                    const RlNotify& progress, RlRequirements& out)
{
    return ComputeRequirements(&loader, loader.memory().WaveBufferLimit(), request, estimate, progress, out);
}

std::uint16_t RlEstimateRequirements(const RlLoadRequest& request, std::uint32_t bufferLimit, RlRequirements& out)
{
    // A null loader is allowed only together with `estimate` set to true, since that flag guards
    // each use of the loader.
    return ComputeRequirements(nullptr, bufferLimit, request, true, {}, out);
}

// --- The downloader -------------------------------------------------------------------------------------

RlDownloader::RlDownloader(RlInstrumentLoader& loader, RlDownloadHooks hooks)
    : m_loader(loader), m_memory(loader.memory()), m_hooks(std::move(hooks))
{
}

void RlDownloader::Notify(std::uint32_t code, std::uint32_t value) const
{
    // The flag is read from the shared block on every call, so notices can be switched on or off
    // while a download runs.
    if (m_hooks.notify && (Status(m_memory.block()).load() & kWmNotify))
        m_hooks.notify(code, value);
}

void RlDownloader::SetDone() { Status(m_memory.block()).fetch_or(kWmDownloadDone); }

// The engine renders nothing from here on: the hold word first, then the stop of every voice,
// which returns once no render call is in flight.
void RlDownloader::Hold()
{
    KxHoldWord(m_memory.block()).store(1, std::memory_order_release);
    if (m_hooks.stopAllVoices)
        m_hooks.stopAllVoices();
}

// The end of a hold. Dropping the events written meanwhile moves the read index to the write
// index under the ring lock, so no writer is halfway through an entry the engine would then
// read.
void RlDownloader::Release(bool dropEvents)
{
    tagKXGlobal_Objs& b = m_memory.block();
    // Instruments freed under this hold are out of the list and off every channel, but an
    // engine walk that began before may still be reading them: their pools go back once
    // every such reader has passed (and no client views them; one that still did before is
    // looked at again).
    if (m_hooks.passReaders && m_memory.retiredCount() > 0) {
        if (m_memory.retiredReached() > 0)
            m_hooks.passReaders();
        m_memory.PassedReaders();
    }
    if (!dropEvents) {
        KxHoldWord(b).store(0, std::memory_order_release);
        return;
    }
    const Arena& arena = m_memory.arena();
    const ArenaLock lock = arena.LockFor(kKxMutexMidiRing, kRlRingLockMs);
    b.legacyEventCount = 0;
    // Emptying the ring comes before the hold word is cleared, so the engine finds no old events
    // when it starts again.
    KxMidiReadIndex(b).store(KxMidiWriteIndex(b).load(std::memory_order_acquire) & kMidiRingMask,
                             std::memory_order_release);
    KxHoldWord(b).store(0, std::memory_order_release);
    // Only a lock that was really obtained may be given back, and Recovered is one of those cases.
    if (lock == ArenaLock::Locked || lock == ArenaLock::Recovered)
        arena.Unlock(kKxMutexMidiRing);
}

std::uint16_t RlDownloader::Download(RlClientId asker)
{
    tagKXGlobal_Objs& b = m_memory.block();
    tagKXDownloadRequest q;
    std::memcpy(&q, &b.download, sizeof q);  // read once: any process can write the block
    std::string path;
    Terminated(q.path, sizeof q.path, path);  // a path without its terminator is none
    // Only a canonical absolute path is opened; a refused one reads as a missing file.
    path = rl::CanonicalPath(path);
    // Taken before the load, so that the instruments added by it can be told from the ones already
    // there.
    const std::vector<ServerAddr> before = m_loader.Instruments();
    std::uint16_t r;
    ServerAddr named;
    if (q.flags & kRlRequestSingleWave) {
        r = SingleWave(q, path);
    } else {
        r = FileDownload(q, path, &named);
    }
    // A pid of 0 names no client, so nothing is recorded and FreeOrphans will not free the
    // instrument for lack of one.
    if (r == kRlOk && asker.pid != 0) {
        // What it loaded, and what it named that was there already: the instrument of a
        // single request, every instrument of the file of a whole-file one.
        std::vector<ServerAddr> asked;
        if (!(q.flags & kRlRequestSingleWave) && (q.flags & kRlRequestWholeFile))
            asked = m_loader.InstrumentsOfFile(path);
        else if (named)
            asked.push_back(named);
        // Adds what is new since `before`, which is how a single-wave instrument gets its client
        // too.
        for (ServerAddr record : m_loader.Instruments())
            if (std::find(before.begin(), before.end(), record) == before.end())
                asked.push_back(record);
        Claim(asker, asked);
    }
    return r;
}

// Adds the client to each record's askers. An instrument two clients asked for therefore stays
// until both are gone.
void RlDownloader::Claim(const RlClientId& asker, const std::vector<ServerAddr>& records)
{
    for (ServerAddr record : records)
        m_askers[record.offset].insert(asker);
}

// Whether a channel of a port with a nonzero open count still uses the instrument. Channels hold
// kernel addresses, so the record is converted before comparing, and the assignments of closed
// ports do not count.
bool RlDownloader::PlayedOnAnOpenPort(ServerAddr record) const
{
    const KernelAddr kernel = m_memory.KernelAddress(record);
    for (const tagKXPortBlock& port : m_memory.block().ports) {
        std::uint32_t open;
        std::memcpy(&open, reinterpret_cast<const std::uint8_t*>(&port) + offsetof(tagKXPortBlock, openCount), 4);
        if (open == 0)
            continue;
        for (unsigned c = 0; c < kChannels; ++c)
            if (port.channelInstrument[c] == kernel)
                return true;
    }
    return false;
}

// Drops clients that are no longer alive, then frees the instruments left without any. One still
// assigned on an open port is kept and counted in `waiting`; its empty entry stays in the map, so
// a later call looks at it again. Returns how many were freed.
unsigned RlDownloader::FreeOrphans(const std::function<bool(const RlClientId&)>& alive, unsigned& waiting)
{
    std::vector<ServerAddr> orphans;
    waiting = 0;
    for (auto it = m_askers.begin(); it != m_askers.end();) {
        const ServerAddr record(it->first);
        if (!m_loader.IsInstrument(record)) {
            // Erasing gives the next entry, which is why the loop head does not advance the
            // iterator itself.
            it = m_askers.erase(it);  // freed some other way
            continue;
        }
        std::erase_if(it->second, [&](const RlClientId& a) { return !alive(a); });
        if (it->second.empty()) {
            if (PlayedOnAnOpenPort(record))
                ++waiting;
            else
                orphans.push_back(record);
        }
        ++it;
    }
    // Returns before the hold, so that a round with nothing to free does not stop the voices.
    if (orphans.empty())
        return 0;
    Hold();
    unsigned freed = 0;
    // The frees run over a separate list because FreeHeld erases from m_askers, which must not
    // happen during the loop above.
    for (ServerAddr record : orphans)
        freed += FreeHeld(record) == kRlOk ? 1 : 0;
    Release(false);
    return freed;
}

std::vector<RlClientId> RlDownloader::Askers() const
{
    std::set<RlClientId> all;
    // One client may have asked for several instruments; the set lists it once.
    for (const auto& [record, askers] : m_askers)
        all.insert(askers.begin(), askers.end());
    return {all.begin(), all.end()};
}

// Handles a request for one instrument or a whole file: check, requirements, reservation, then the
// load under a hold. The result code is also written to the block, where it can differ from the
// one returned. `named` is set only when a single instrument loads.
std::uint16_t RlDownloader::FileDownload(const tagKXDownloadRequest& q, const std::string& path, ServerAddr* named)
{
    tagKXGlobal_Objs& b = m_memory.block();
    auto store = [&](std::uint16_t code) { b.waveManager.downloadState = code; };
    if (q.port >= kPorts) {
        store(kRlBadArgument);
        return kRlBadArgument;
    }
    const std::uint16_t check = RlCheckInstrumentFile(path);
    // The block gets the precise reason, while the caller gets only kRlCheckFailed.
    store(check);
    if (check != kRlOk)
        return kRlCheckFailed;
    // A plain .dls file is checked but not loaded here, so kRlOk does not mean that an instrument
    // was added.
    if (IsDlsPath(path))
        return kRlOk;
    if (!(Status(b).load() & kWmStarted)) {
        SetDone();
        return kRlOk;
    }

    Notify(KXN_DOWNLOAD_BEGIN, 0);
    RlLoadRequest request;
    request.path = path;
    request.wholeFile = (q.flags & kRlRequestWholeFile) != 0;
    request.port = q.port;
    request.channel = q.channel;
    request.index = q.instrumentIndex;
    request.program = q.programOverride;
    RlRequirements need;
    std::uint16_t r = RlComputeRequirements(m_loader, request, (q.flags & kRlRequestEstimate) != 0,
                                            [this](std::uint32_t c, std::uint32_t v) { Notify(c, v); }, need);
    // Mirrors of the working fields; the tables themselves stay in this process.
    b.poolTableHeaderSize = need.poolHeaderBytes;
    b.poolWaveCount = need.info.poolEntries;
    // Entries past the file's instruments are set to 0, so no sizes from an earlier download
    // remain.
    for (unsigned i = 0; i < std::extent_v<decltype(tagKXGlobal_Objs::instrumentSizes)>; ++i)
        b.instrumentSizes[i] = i < need.tables.instrumentBytes.size() ? need.tables.instrumentBytes[i] : 0;
    b.poolOffsets = ServerAddr();
    b.download.kindOrBitmap = 0;
    b.download.result = 0;

    const std::uint32_t before = m_memory.reserved();
    const std::uint64_t heldBefore = m_loader.HeldBytes();
    // The stream buffers are charged only until they have been made; later loads reserve for their
    // instruments alone.
    const std::uint64_t streams = m_memory.streamBuffersMade() ? 0 : m_memory.StreamBufferEstimate();
    // The budget is settled before Hold, so a request that does not fit fails without stopping the
    // sound.
    if (r == kRlOk && !m_memory.Reserve(streams + need.info.engineMemoryBytes))
        r = kRlOverBudget;
    if (r != kRlOk) {
        store(r);
        Notify(KXN_DOWNLOAD_FAILED, 0);
        return r;
    }

    Notify(KXN_DOWNLOAD_LOADING, 0);
    Hold();
    ServerAddr last;
    r = m_loader.LoadInstruments(request, need.tables, &last);
    // Rolling back comes before KeepReserved, which measures the bytes held and would otherwise
    // keep the failed records reserved. It also has to happen before Release lets the engine run
    // again.
    if (r != kRlOk)
        RollBack();
    else if (!request.wholeFile)
        *named = last;
    // What stays reserved is what the records now held take.
    KeepReserved(before, heldBefore);
    if (r != kRlOk)
        Notify(KXN_DOWNLOAD_ROLLED_BACK, 0);
    store(r);
    // Events written during the load are dropped, after a failed load as well, so that they do not
    // all sound at once when the hold ends.
    Release(true);
    SetDone();
    return r;
}

// Moves the reservation by as much as the held bytes changed, replacing the estimate made before
// the load. With 1000 reserved before and held bytes going from 400 to 700 it becomes 1300; going
// from 700 to 400 it becomes 700.
void RlDownloader::KeepReserved(std::uint32_t before, std::uint64_t heldBefore)
{
    const std::uint64_t held = m_loader.HeldBytes();
    m_memory.SetReserved(Clamp32(held >= heldBefore ? before + (held - heldBefore) : Sub(before, heldBefore - held)));
}

// Frees the records of the unfinished load through FreeHeld, so channels already pointing at them
// are cleared too.
void RlDownloader::RollBack()
{
    for (ServerAddr record : m_loader.BeingLoaded())
        FreeHeld(record);
}

// Either creates an empty single-wave instrument or adds a wave file to one. Creating puts the
// record's kernel address into the request's result field, and adding reads the address back from
// that field.
std::uint16_t RlDownloader::SingleWave(const tagKXDownloadRequest& q, const std::string& path)
{
    tagKXGlobal_Objs& b = m_memory.block();
    const std::uint32_t before = m_memory.reserved();
    const std::uint64_t heldBefore = m_loader.HeldBytes();
    Hold();
    std::uint16_t r;
    if (q.flags & kRlRequestCreateSingle) {
        ServerAddr record;
        r = m_loader.CreateSingleWave(&record);
        b.download.result = r == kRlOk ? m_memory.KernelAddress(record).offset : 0;
    } else {
        r = m_loader.AddWave(KernelAddr(q.result), q.channel, path);
    }
    KeepReserved(before, heldBefore);  // as made, without a look at the budget
    Release(false);
    b.waveManager.downloadState = r;
    SetDone();
    return r;
}

// Frees one instrument while the engine is held. Channels that use it are cleared first, so that
// none points at a record being freed. The mask for the notice has one bit per channel, merged
// over the ports: channel 3 on two ports gives 8.
std::uint16_t RlDownloader::FreeHeld(ServerAddr handle)
{
    const KernelAddr kernel = m_memory.KernelAddress(handle);
    std::uint32_t mask = 0;
    for (tagKXPortBlock& port : m_memory.block().ports)
        for (unsigned c = 0; c < kChannels; ++c)
            if (port.channelInstrument[c] == kernel) {
                port.channelInstrument[c] = KernelAddr();
                mask |= 1u << c;
            }
    const std::uint16_t r = m_loader.FreeInstrument(handle);
    if (r != kRlOk)
        return r;
    // The askers are forgotten only after the loader has freed the record, because a refusal
    // leaves the instrument loaded.
    m_askers.erase(handle.offset);
    Notify(KXN_INSTRUMENT_FREED, mask);
    SetDone();
    return kRlOk;
}

std::uint16_t RlDownloader::Free(ServerAddr handle)
{
    // An unknown handle is refused before the hold, so a wrong call does not cut off playing
    // voices.
    if (!m_loader.IsInstrument(handle))
        return kRlBadArgument;
    Hold();
    const std::uint16_t r = FreeHeld(handle);
    Release(false);
    return r;
}

std::uint16_t RlDownloader::FreeAll()
{
    std::vector<ServerAddr> list = m_loader.Instruments();
    // With nothing loaded there is no hold, and playing voices go on.
    if (list.empty())
        return kRlOk;
    Hold();
    while (!list.empty()) {
        FreeHeld(list.front());
        // The list is asked for again after each free, so the loop works from what the loader
        // really still has.
        list = m_loader.Instruments();
    }
    Release(false);
    return kRlOk;
}

bool RlDownloader::SetStreamVoices(std::uint16_t voices, std::uint16_t& withBuffers)
{
    if (!m_memory.streamBuffersMade())
        return false;
    // Only a lower count needs the hold, since buffers a voice may be using could go away. A
    // higher one leaves the voices playing. Before the buffers exist the function returns false
    // and does not touch `withBuffers`.
    const bool fewer = voices < m_memory.streamVoices();
    if (fewer)
        Hold();
    withBuffers = m_memory.SetStreamVoices(voices);
    if (fewer)
        Release(false);
    return true;
}

// Loads the instruments a payload lists, all under one hold. The payload starts with a 16-bit
// count, and entries of 12 bytes follow from byte 4: the channel in the first byte and the number
// looked up through `map` at byte 8. Requires a started wave manager, GM mode and a map, and
// otherwise returns kRlBusy without holding.
std::uint16_t RlDownloader::Preload(ServerAddr payload, const RlGmMapLookup& map)
{
    tagKXGlobal_Objs& b = m_memory.block();
    if (!(Status(b).load() & kWmStarted) || !(b.gmPlayerFlags & kGmPlayerGmMode) || !map)
        return kRlBusy;
    Hold();
    // The library's folder: its path up to and including the last separator.
    std::string folder;
    if (Terminated(b.textBuffer, sizeof b.textBuffer, folder)) {
        // "/a/b/lib.bin" gives "/a/b/". A path without a separator gives an empty folder, and then
        // no entry is loaded.
        const std::size_t cut = folder.find_last_of("/\\");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    }
    // The payload, read no further than the arena block it lies in.
    const Arena& arena = m_memory.arena();
    const std::optional<ArenaBlock> in = arena.Find(payload.offset);
    // Bytes from the payload to the end of its block: a block at 1000 of size 64 with the payload
    // at 1012 leaves 52. After the 4 bytes in front that is room for 4 entries, whatever the count
    // says.
    const std::uint64_t room = in ? std::uint64_t{in->offset} + in->size - payload.offset : 0;
    const auto* p = room >= 4 ? static_cast<const std::uint8_t*>(arena.bytes(payload.offset, room)) : nullptr;
    const std::uint64_t count = p ? std::min<std::uint64_t>(GetU16(p), (room - 4) / 12) : 0;

    std::uint16_t result = kRlOk;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t* e = p + 4 + 12 * k;
        const std::uint8_t channel = e[0];
        std::string name;
        tagFileInfo record{};
        result = kRlNoFile;
        // The mapped name must be a bare file name. One with a separator or ".." is refused, since
        // it could lead out of the library's folder.
        if (!folder.empty() && map(GetU32(e + 8), name, record) && !name.empty() &&
            name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos) {
            RlLoadRequest request;
            request.path = rl::CanonicalPath(folder + name);
            request.index = static_cast<std::uint8_t>(record.instrumentIndex);
            request.channel = channel;
            RlRequirements need;
            result = RlComputeRequirements(m_loader, request, false, {}, need);
            if (result == kRlOk) {
                // The map's record says what the instrument takes.
                const std::uint32_t before = m_memory.reserved();
                const std::uint64_t heldBefore = m_loader.HeldBytes();
                const std::uint64_t streams = m_memory.streamBuffersMade() ? 0 : m_memory.StreamBufferEstimate();
                // The total charges the pool table by its entries, and that number is taken from
                // the file just read.
                record.poolEntries = need.info.poolEntries;
                if (!m_memory.Reserve(streams + RlRequirementTotal(record, m_loader.PoolTable(request.path) == nullptr))) {
                    result = kRlOverBudget;
                } else {
                    ServerAddr last;
                    // The wave bits and sizes come from the file's requirements, although the
                    // budget was charged from the map's record.
                    result = m_loader.LoadInstruments(request, need.tables, &last);
                    if (result != kRlOk)
                        RollBack();
                    KeepReserved(before, heldBefore);
                }
            }
        }
        Notify(KXN_INSTRUMENT_LOADED, channel);
    }
    SetDone();
    // The events written during the hold are kept here, unlike after a file download.
    Release(false);
    return result;
}

}  // namespace orbi::link
