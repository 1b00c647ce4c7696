// One instrument: its information, articulation and regions, the system's own regions
// with their dimension cells and plain DLS regions with one cell each.
#include <algorithm>
#include <cstring>

#include "enginelink/dls_articulation.h"
#include "enginelink/loader_internal.h"
#include "instfile/chunkids.h"
#include "instfile/region.h"
#include "instfile/subregion.h"

namespace orbi::link {

using namespace orbi::kx;
using namespace vox::chunk;
using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

constexpr char kOwnSoftware[] = "Kestrel";
constexpr std::uint32_t kSoftwareBytes = 13;
constexpr std::uint32_t kRgnhBytes = 12;
constexpr std::uint32_t kWlnkBytes = 12;
constexpr std::uint32_t kInshBytes = 12;
constexpr std::uint32_t kGlobalsBytes = 12;
constexpr std::uint32_t kWsmpHeaderBytes = 20;
// The chunk size comes from the file, so this bounds the buffer ReadArt1 allocates: 0x100000 is 1
// MiB.
constexpr std::uint32_t kMaxArt1Bytes = 0x100000;
constexpr std::uint16_t kDlsPlainPedalWord = 9016;  // +574 of a plain DLS record

// The DLS articulation of a list holding LIST "lart" with "art1": applied to `templ`.
bool ReadArt1(HMMIO h, const MMCKINFO& parent, tagParameters& templ)
{
    // Both lookups have to succeed before `templ` is touched. On false the caller's template is
    // unchanged, which lets LoadDlsRegion fall back to the instrument's articulation for a drum
    // region.
    MMCKINFO lart, art1;
    if (!rl::Find(h, parent, kLart, lart, true) || !rl::Find(h, lart, kArt1, art1))
        return false;
    // A chunk above the cap is cut to its first 1 MiB. The vector starts out zeroed, so bytes a
    // short read does not deliver are zero.
    const std::uint32_t bytes = std::min(art1.cksize, kMaxArt1Bytes);
    std::vector<std::uint8_t> body(bytes);
    rl::Read(h, art1, body.data(), bytes);
    RlApplyArt1(templ, body);
    return true;
}

// A region's "rgnh" (required) and "wlnk" (required for plain DLS regions).
bool ReadRegionChunks(HMMIO h, const MMCKINFO& rgn, std::uint8_t rgnh[kRgnhBytes], std::uint8_t wlnk[kWlnkBytes],
                      bool wlnkRequired)
{
    // `wlnk` is cleared before the first return: a region of the system's own format may lack the
    // chunk, and LoadOwnRegion then copies zeros into its cells.
    MMCKINFO ck;
    std::memset(wlnk, 0, kWlnkBytes);
    if (!rl::Find(h, rgn, kRgnh, ck) || rl::Read(h, ck, rgnh, kRgnhBytes) != kRgnhBytes)
        return false;
    // A "wlnk" shorter than 12 bytes counts as absent. That rejects a plain DLS region, which
    // takes its wave index from the word at +8, but not an own region, whose wave indices are in
    // its link block.
    const bool haveWlnk = rl::Find(h, rgn, kWlnk, ck) && rl::Read(h, ck, wlnk, kWlnkBytes) == kWlnkBytes;
    return haveWlnk || !wlnkRequired;
}

}  // namespace

// A region record (300 bytes), entered in the key map from key low to key high.
ServerAddr RlInstrumentLoader::NewKeyRegion(Build& b, const std::uint8_t rgnh[kRgnhBytes], tagKXKeyRegion*& list)
{
    const ServerAddr at = m_memory.Alloc(kRlFromInstrumentPool, sizeof(tagKXKeyRegion));
    list = m_memory.At<tagKXKeyRegion>(at);
    if (list == nullptr)
        return ServerAddr();
    // `accounted` must grow with each piece taken from the instrument pool, since DiscardRecord
    // and ReleaseInstrument give back exactly this sum.
    b.inst->accounted += kKeyRegionBytes;
    ++b.regions;
    const KernelAddr kernel = m_memory.KernelAddress(at);
    // The range includes both ends: 60 to 72 fills 13 keys. The high end is clamped to the last
    // key, and a low end above it enters no key at all. Where regions overlap, the one read later
    // takes the shared keys.
    const unsigned low = GetU16(rgnh), high = std::min<unsigned>(GetU16(rgnh + 2), kKeys - 1);
    for (unsigned key = low; key <= high; ++key) {
        b.rec->keyRegionsServer[key] = at;
        b.rec->keyRegions[key] = kernel;
    }
    return at;
}

// A dimension cell: its 30-byte header with the 184-byte parameters right behind it.
std::uint16_t RlInstrumentLoader::NewCell(Build& b, ServerAddr& cell, tagRegion*& region, tagParameters*& params)
{
    // One allocation covers both parts, so the address of the parameters is the cell's plus the
    // header size. The header then records that address in its server form and its kernel form.
    cell = m_memory.Alloc(kRlFromInstrumentPool, kCellBytes);
    region = m_memory.At<tagRegion>(cell);
    const ServerAddr paramsAt(cell.offset + sizeof(tagRegion));
    params = m_memory.At<tagParameters>(paramsAt);
    if (region == nullptr || params == nullptr)
        return kRlBadFile;  // the instrument pool the file's requirements sized is full
    region->articulationServer = paramsAt;
    region->articulation = m_memory.KernelAddress(paramsAt);
    b.inst->accounted += kCellBytes;
    ++b.cells;
    return kRlOk;
}

// The cell's "wsmp": the 20-byte header as stored, then its loops into the instrument pool.
std::uint16_t RlInstrumentLoader::ReadWsmp(Build& b, const MMCKINFO& parent, tagParameters& params, bool dropEmptyLoop)
{
    // The Build serves one cell after another. Without this reset a cell that has no loop would
    // carry the loop of the cell before it.
    b.loopStart = b.loopLength = 0;
    b.loopRecord = ServerAddr();
    MMCKINFO ck;
    if (!rl::Find(b.h, parent, kWsmp, ck)) {
        // A missing "wsmp" is no error: the cell gets unity note 60, middle C in MIDI, and no
        // loop.
        params.unityNote = 60;
        return kRlOk;
    }
    // The buffer is bounded by the header, the most loops accepted and 256 spare bytes, which
    // leave room for a stored header longer than 20 bytes.
    std::vector<std::uint8_t> body(std::min<std::uint32_t>(ck.cksize, kWsmpHeaderBytes + kRlMaxLoops * 16 + 256));
    rl::Read(b.h, ck, body.data(), static_cast<std::uint32_t>(body.size()));
    if (body.size() < kWsmpHeaderBytes)
        return kRlBadFile;
    const std::uint32_t headerSize = GetU32(body.data());
    params.sampleHeaderSize = headerSize;
    params.unityNote = GetU16(&body[4]);
    params.fineTune = static_cast<std::int16_t>(GetU16(&body[6]));
    params.attenuation = static_cast<std::int32_t>(GetU32(&body[8]));
    params.crossfade = GetU32(&body[12]);
    // Loops start behind the header at its stored size, or at 20 if that says less. `room` counts
    // the whole 16-byte loops present: a 60-byte body with a 20-byte header has 40 bytes left, so
    // 2 loops, and a stored count of 5 becomes 2.
    const std::uint32_t start = std::max(headerSize, kWsmpHeaderBytes);
    const std::uint32_t room = start < body.size() ? static_cast<std::uint32_t>(body.size() - start) / 16 : 0;
    std::uint32_t loops = std::min({GetU32(&body[16]), room, kRlMaxLoops});
    // The word at +12 of a loop is its length. LoadDlsRegion asks for this test: a first loop of
    // length zero makes the cell unlooped, whatever loops follow. LoadOwnRegion keeps such loops
    // as stored.
    if (loops > 0 && dropEmptyLoop && GetU32(&body[start + 12]) == 0)
        loops = 0;
    params.loopCount = loops;
    if (loops == 0)
        return kRlOk;
    const ServerAddr at = m_memory.Alloc(kRlFromInstrumentPool, 16 * loops);
    auto* out = static_cast<tagKXLoop*>(m_memory.Bytes(at, 16 * loops));
    if (out == nullptr)
        return kRlBadFile;
    for (std::uint32_t i = 0; i < loops; ++i) {
        const std::uint8_t* p = &body[start + 16 * i];
        out[i] = tagKXLoop{GetU32(p), GetU32(p + 4), GetU32(p + 8), GetU32(p + 12)};
    }
    params.loopsServer = at;
    params.loops = m_memory.KernelAddress(at);
    b.inst->accounted += 16 * loops;
    b.loops += loops;
    // The Build carries the first loop out of here, along with the address of the loop records. A
    // cell may hold more loops, but these fields describe the first.
    b.loopStart = out[0].start;
    b.loopLength = out[0].length;
    b.loopRecord = at;
    return kRlOk;
}

// Another loaded instrument with this bank (drum bit aside) and program: this one moves to
// the first free pair, banks 0 to 127, programs 0 to 127 within each.
void RlInstrumentLoader::MoveClash(tagKXWave& rec)
{
    // The record being loaded is not in `m_loaded` yet, because Link runs after the parse, so it
    // cannot clash with itself.
    auto taken = [&](std::uint32_t bank, std::uint32_t program) {
        for (const auto& inst : m_loaded) {
            const auto* other = m_memory.At<tagKXWave>(inst->record.user);
            if (other != nullptr && (other->bank & ~kBankDrum) == bank && other->program == program)
                return true;
        }
        return false;
    };
    if (!taken(rec.bank & ~kBankDrum, rec.program))
        return;
    for (std::uint32_t bank = 0; bank < 128; ++bank)
        for (std::uint32_t program = 0; program < 128; ++program)
            if (!taken(bank, program)) {
                // The drum bit is kept and the rest of the bank replaced. With programs 0 to 4 of
                // bank 0 taken, a clashing instrument gets bank 0, program 5. If all 16384 pairs
                // are taken, the loops run out and the record keeps its pair.
                rec.bank = (rec.bank & kBankDrum) | bank;
                rec.program = program;
                return;
            }
}

// The INFO list is read first because it decides the format, and the format decides how
// articulation and regions are read. The pool table must exist by now, as the region loaders check
// wave indices against it. On an error the half-filled record stays in `b` for the caller to
// discard.
std::uint16_t RlInstrumentLoader::LoadInstrument(Build& b)
{
    tagKXWave& rec = *b.rec;
    MMCKINFO info, ck;
    b.own = false;
    if (rl::Find(b.h, b.ins, kInfo, info, true)) {
        char name[sizeof rec.name] = {};
        if (rl::Find(b.h, info, kInam, ck))
            rl::Read(b.h, ck, name, sizeof name);
        name[sizeof name - 1] = 0;  // a 256-byte name keeps 255 characters and its terminator
        std::memcpy(rec.name, name, sizeof name);
        char software[kSoftwareBytes] = {};
        if (rl::Find(b.h, info, mmioFOURCC('I', 'S', 'F', 'T'), ck))
            rl::Read(b.h, ck, software, sizeof software);
        // The comparison leaves out the terminator, so a version or other text behind the name
        // still matches. Without an INFO list or "ISFT" the instrument is read as plain DLS.
        b.own = std::memcmp(software, kOwnSoftware, sizeof kOwnSoftware - 1) == 0;
    }
    std::uint8_t insh[kInshBytes];
    if (!rl::Find(b.h, b.ins, kInsh, ck) || rl::Read(b.h, ck, insh, sizeof insh) != sizeof insh)
        return kRlBadFile;
    rec.regionCount = GetU32(insh);
    rec.bank = GetU32(insh + 4);
    rec.program = GetU32(insh + 8);
    // The drum bit changes the loading of plain DLS instruments only; in the system's own format
    // it stays in the bank number and has no further effect here.
    b.drums = !b.own && (rec.bank & kBankDrum) != 0;
    rec.flags = static_cast<std::uint16_t>(rec.flags | (b.own ? kWaveOwnFormat : 0) | (b.drums ? kWaveDlsDrum : 0));
    MoveClash(rec);

    if (b.own) {
        MMCKINFO lart;
        // Missing globals read as zeros. The 12 bytes are packed, with a 32-bit value at +2, so
        // the fields are taken by offset instead of copying a struct.
        std::uint8_t g[kGlobalsBytes] = {};
        if (rl::Find(b.h, b.ins, kLart, lart, true) && rl::Find(b.h, lart, k3kxg, ck))
            rl::Read(b.h, ck, g, sizeof g);
        rec.globalParms = tagGlobalParms{static_cast<std::int16_t>(GetU16(g)), static_cast<std::int32_t>(GetU32(g + 2)),
                                         static_cast<std::int16_t>(GetU16(g + 6)), GetU16(g + 8), GetU16(g + 10)};
    } else {
        // No range of its own: the channel's (2 semitones until a song's RPN 0 changes it).
        rec.globalParms.bendRange = kBendRangeOfChannel;
        rec.globalParms.pedalWord = kDlsPlainPedalWord;
        // The template starts from the defaults and takes the instrument's "art1" on top. The
        // result of ReadArt1 is not needed: without the chunk the defaults stand.
        b.templ = RlDlsTemplate();
        ReadArt1(b.h, b.ins, b.templ);
    }

    MMCKINFO lrgn, rgn;
    if (!rl::Find(b.h, b.ins, kLrgn, lrgn, true))
        return kRlBadFile;
    for (std::uint32_t r = 0; r < rec.regionCount; ++r) {
        if (!rl::NextRegion(b.h, lrgn, rgn))
            return kRlBadFile;  // fewer regions than "insh" says
        const std::uint16_t result = b.own ? LoadOwnRegion(b, rgn) : LoadDlsRegion(b, rgn);
        if (result != kRlOk)
            return result;
        // The region's loader has moved about inside it. Ascending puts the position at the
        // region's end, where NextRegion goes on.
        if (mmioAscend(b.h, &rgn, 0) != MMSYSERR_NOERROR)
            return kRlBadFile;
    }
    // More regions than "insh" says: the count alone would leave their keys silent.
    if (rl::NextRegion(b.h, lrgn, rgn))
        return kRlBadFile;
    return kRlOk;
}

// Builds the key region first, then one cell for each combination of the dimensions, taken from
// the "3prg" list in file order. Wave indices in the link block are checked before any cell is
// made.
std::uint16_t RlInstrumentLoader::LoadOwnRegion(Build& b, const MMCKINFO& rgn)
{
    MMCKINFO ck;
    std::uint8_t rgnh[kRgnhBytes] = {}, wlnk[kWlnkBytes] = {}, link[sizeof(tagKXLinkBlock)];
    if (!ReadRegionChunks(b.h, rgn, rgnh, wlnk, false))
        return kRlBadFile;
    tagKXKeyRegion* list = nullptr;
    const ServerAddr listAt = NewKeyRegion(b, rgnh, list);
    if (!listAt)
        return kRlBadFile;

    if (!rl::Find(b.h, rgn, k3lnk, ck) || rl::Read(b.h, ck, link, sizeof link) != sizeof link)
        return kRlBadFile;
    const tagKXLinkBlock stored = LinkBlockFromBytes(link);
    if (stored.caseCount > kMaxCases)
        return kRlBadFile;
    unsigned bits = 0;
    for (const tagKXDimension& d : stored.dimensions) {
        bits += d.bitCount;
        if (d.controller == kDimStereo)
            b.rec->flags = static_cast<std::uint16_t>(b.rec->flags | kWaveStereoDimension);
    }
    if (bits > kMaxDimensionBits)
        return kRlBadFile;  // more than 32 cells
    // The dimensions' bits add up, so the cells multiply: dimensions of 1 and 2 bits give 3 bits
    // and 8 cells. A region without dimensions has 0 bits and one cell.
    const std::uint32_t cells = 1u << bits;
    for (std::uint32_t c = 0; c < stored.caseCount; ++c) {
        const std::uint32_t w = stored.caseWave[c];
        if (w == kNoWave)
            continue;
        if (w >= b.table->poolCount)
            return kRlBadFile;
        // Marks the wave as used by this instrument. Cells sharing a wave set the same bit, so
        // LoadInstruments later counts one use per instrument, not per cell.
        rl::Set(b.inst->used, w);
    }
    KxBlockWord<std::uint32_t>(m_memory.block(), offsetof(tagKXGlobal_Objs, waveManager) + offsetof(tagKXWaveManager, dwStatus))
        .fetch_or(kWmPairMode);
    // The record gets the count worked out from the dimensions, not the stored one.
    list->link.caseCount = cells;
    std::copy(std::begin(stored.dimensions), std::end(stored.dimensions), std::begin(list->link.dimensions));

    MMCKINFO prg, kxl;
    if (!rl::Find(b.h, rgn, k3prg, prg, true))
        return kRlBadFile;
    for (std::uint32_t c = 0; c < cells; ++c) {
        kxl = MMCKINFO{};
        kxl.fccType = k3kxl;
        // The search goes on from where the previous cell ended, so the lists pair up with `c` by
        // their order. Fewer lists than cells is an error.
        if (mmioDescend(b.h, &kxl, &prg, MMIO_FINDLIST) != MMSYSERR_NOERROR)
            return kRlBadFile;
        ServerAddr cell;
        tagRegion* region = nullptr;
        tagParameters* params = nullptr;
        if (const std::uint16_t r = NewCell(b, cell, region, params); r != kRlOk)
            return r;
        // In the file this slot holds a wave index; in the record it holds the cell's server
        // address, with the kernel form beside it in `cases`.
        list->link.caseWave[c] = cell.offset;
        list->cases[c] = m_memory.KernelAddress(cell);
        // The raw 12 bytes land on the fields from `keyLow` on, and "wlnk" likewise from
        // `legacyKind`. Those fields must keep the file's order and sizes.
        std::memcpy(reinterpret_cast<std::uint8_t*>(region) + offsetof(tagRegion, keyLow), rgnh, kRgnhBytes);
        std::memcpy(reinterpret_cast<std::uint8_t*>(params) + offsetof(tagParameters, legacyKind), wlnk, kWlnkBytes);
        if (const std::uint16_t r = ReadWsmp(b, kxl, *params, false); r != kRlOk)
            return r;
        std::uint8_t art[kArticulationBytes];
        if (!rl::Find(b.h, kxl, k3kxa, ck))
            return kRlBadFile;
        rl::Read(b.h, ck, art, sizeof art);
        params->art = CVoxSubregion::ArticulationFromBytes(art);
        // A cell without a wave is still built and then flagged as disabled, so the cells behind
        // it keep their index.
        const std::uint32_t w = stored.caseWave[c];
        if (w == kNoWave)
            region->flags = static_cast<std::uint16_t>(region->flags | kRegionDisabled);
        else if (const std::uint16_t r = Bind(b, cell, w, nullptr); r != kRlOk)
            return r;
        if (mmioAscend(b.h, &kxl, 0) != MMSYSERR_NOERROR)
            return kRlBadFile;
    }
    return kRlOk;
}

std::uint16_t RlInstrumentLoader::LoadDlsRegion(Build& b, const MMCKINFO& rgn)
{
    std::uint8_t rgnh[kRgnhBytes] = {}, wlnk[kWlnkBytes] = {};
    if (!ReadRegionChunks(b.h, rgn, rgnh, wlnk, true))
        return kRlBadFile;
    ServerAddr cell;
    tagRegion* region = nullptr;
    tagParameters* params = nullptr;
    if (const std::uint16_t r = NewCell(b, cell, region, params); r != kRlOk)
        return r;
    std::memcpy(reinterpret_cast<std::uint8_t*>(region) + offsetof(tagRegion, keyLow), rgnh, kRgnhBytes);
    if (const std::uint16_t r = ReadWsmp(b, rgn, *params, true); r != kRlOk)
        return r;
    std::memcpy(reinterpret_cast<std::uint8_t*>(params) + offsetof(tagParameters, legacyKind), wlnk, kWlnkBytes);
    const std::uint32_t w = GetU32(wlnk + 8);
    if (w != kNoWave) {
        if (w >= b.table->poolCount)
            return kRlBadFile;
        rl::Set(b.inst->used, w);
    }
    tagKXKeyRegion* list = nullptr;
    const ServerAddr listAt = NewKeyRegion(b, rgnh, list);
    if (!listAt)
        return kRlBadFile;
    // A plain region has no dimensions, so its single cell is case 0.
    list->link.caseCount = 1;
    list->link.caseWave[0] = cell.offset;
    list->cases[0] = m_memory.KernelAddress(cell);

    // The region keeps its keys and its cell, but the cell is disabled and gets neither
    // articulation nor a wave.
    if (w == kNoWave) {
        region->flags = static_cast<std::uint16_t>(region->flags | kRegionDisabled);
        return kRlOk;
    }
    if (b.drums) {
        // A drum region carries its own articulation; without one it takes the instrument's.
        tagParameters own = RlDlsTemplate();
        params->art = ReadArt1(b.h, rgn, own) ? own.art : b.templ.art;
    }
    // A drum cell has its articulation by now, so it passes no template; other cells hand over the
    // instrument's.
    return Bind(b, cell, w, b.drums ? nullptr : &b.templ);
}

}  // namespace orbi::link
