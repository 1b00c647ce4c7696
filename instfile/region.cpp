/*
 * Keeps one key region of an instrument and moves it between memory, RIFF chunks and a flat
 * struct. Dimensions in the link block split the region into cells, and the cell number also picks
 * the entry of caseWave that holds the cell's wave number. Load gathers the chunks in whatever
 * order they come, then repairs dimensions, velocity splits and display positions, in that order.
 * Save settles the dimension order and cell count first, because later chunks depend on both.
 * Setters report through Touch, whose flags a completed Save clears.
 */
#include "instfile/region.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "instfile/chunkids.h"
#include "instfile/damage.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wsmp.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;
namespace kx = orbi::kx;

using namespace vox::chunk;

namespace {

constexpr DWORD kRgnhBytes = 12;
constexpr DWORD kRgnhKeyBytes = 4;  // key low and high
constexpr DWORD kWlnkBytes = 12;
constexpr DWORD kWsmpBytes = vox::kWsmpChunkBytes;
constexpr DWORD k3ddpBytes = 10;
constexpr DWORD kLinkBytes = sizeof(kx::tagKXLinkBlock);
// Divisor between the stored "wsmp" attenuation and m_attenuation: a stored 327680 loads as 0.5.
constexpr double kAttenuationUnit = 655360.0;
// All bits set marks a case without a wave. Zero cannot serve, because it is a valid wave number.
constexpr ULONG kNoWave = 0xFFFFFFFF;

// EstimateSizeOnDisk pieces.
constexpr ULONG kRegionBaseSize = 276;
constexpr ULONG kRegionWithDlsSize = 1480;
constexpr ULONG kListOverhead = 12;
constexpr ULONG kNameTrailer = 18;

// Dimension 0 gives "nam0" and dimension 4 gives "nam4". The single digit holds only for
// dimensions 0 to 9.
FOURCC NameChunkId(int dimension) { return mmioFOURCC('n', 'a', 'm', static_cast<char>('0' + dimension)); }

// Cuts the text to fit and always ends it, so a 40-character name in a 32-byte field keeps 31
// characters. The capacity must be at least 1, or the subtraction wraps.
void CopyField(char* field, std::size_t capacity, const std::string& text)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Stops at the first zero byte or at the end of the field, so a field filled to its last byte is
// still read within bounds.
std::string FieldText(const char* field, std::size_t capacity) { return std::string(field, strnlen(field, capacity)); }

}  // namespace

// --- Link block bytes ------------------------------------------------------------------

void LinkBlockToBytes(const kx::tagKXLinkBlock& link, BYTE out[sizeof(kx::tagKXLinkBlock)])
{
    // Stored layout: the case count at 0, five 8-byte dimension records from 4, and the wave
    // numbers from 44 (4 + 5 * 8), four bytes each. Dimension 2 thus starts at 20.
    // LinkBlockFromBytes uses the same offsets, so the two must change together.
    PutU32(out, link.caseCount);
    for (int d = 0; d < kRegionDimensions; ++d) {
        BYTE* p = out + 4 + 8 * d;
        p[0] = link.dimensions[d].controller;
        p[1] = link.dimensions[d].bitCount;
        p[2] = link.dimensions[d].startBit;
        p[3] = link.dimensions[d].mask;
        std::memcpy(p + 4, link.dimensions[d].reserved, 4);
    }
    for (int c = 0; c < kRegionMaxCells; ++c)
        PutU32(out + 44 + 4 * c, link.caseWave[c]);
}

// Only unpacks the bytes. Nothing is checked here; Load clears unused dimensions afterwards and
// has ValidateLoadedDimensions repair the rest.
kx::tagKXLinkBlock LinkBlockFromBytes(const BYTE in[sizeof(kx::tagKXLinkBlock)])
{
    kx::tagKXLinkBlock link{};
    link.caseCount = GetU32(in);
    for (int d = 0; d < kRegionDimensions; ++d) {
        const BYTE* p = in + 4 + 8 * d;
        link.dimensions[d].controller = p[0];
        link.dimensions[d].bitCount = p[1];
        link.dimensions[d].startBit = p[2];
        link.dimensions[d].mask = p[3];
        std::memcpy(link.dimensions[d].reserved, p + 4, 4);
    }
    for (int c = 0; c < kRegionMaxCells; ++c)
        link.caseWave[c] = GetU32(in + 44 + 4 * c);
    return link;
}

// --- Lifetime -----------------------------------------------------------------------------

CVoxRegion::CVoxRegion()
{
    // Without this, each case of a new region would refer to wave 0.
    for (auto& w : m_link.caseWave)
        w = kNoWave;
}

// The default constructor runs first, so the assignment works on initialised fields and an empty
// cell list.
CVoxRegion::CVoxRegion(const CVoxRegion& other) : CVoxRegion() { *this = other; }

CVoxRegion::~CVoxRegion() = default;

// Copies the cells themselves, not their pointers, so each region owns its own set. The target
// counts as modified afterwards, whatever the source's state.
CVoxRegion& CVoxRegion::operator=(const CVoxRegion& o)
{
    if (&o != this) {
        m_keyLow = o.m_keyLow;
        m_keyHigh = o.m_keyHigh;
        m_velocityLow = o.m_velocityLow;
        m_velocityHigh = o.m_velocityHigh;
        m_selfExclusive = o.m_selfExclusive;
        m_keyGroup = o.m_keyGroup;
        m_unityNote = o.m_unityNote;
        m_fineTune = o.m_fineTune;
        m_attenuation = o.m_attenuation;
        m_noTruncation = o.m_noTruncation;
        m_noCompression = o.m_noCompression;
        m_loop = o.m_loop;
        m_phaseMaster = o.m_phaseMaster;
        m_phaseGroup = o.m_phaseGroup;
        m_channel = o.m_channel;
        m_tableIndex = o.m_tableIndex;
        m_link = o.m_link;
        for (int d = 0; d < kRegionDimensions; ++d) {
            m_displayPos[d] = o.m_displayPos[d];
            m_dimensionNames[d] = o.m_dimensionNames[d];
            m_stateNames[d] = o.m_stateNames[d];
        }
        // Matching the count first keeps every index of the loop below valid in both lists, and
        // lets cells already present be overwritten in place.
        SetSubregionCount(o.GetSubregionCount());
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            *m_cells[i] = *o.m_cells[i];
    }
    m_modified = 1;
    return *this;
}

// A resized change is one that can alter the length of the stored region, such as a name or the
// number of cells. Plain value changes pass false.
void CVoxRegion::Touch(bool resized)
{
    m_modified = 1;
    if (resized)
        m_resized = 1;
}

// --- Ranges and options ---------------------------------------------------------------

void CVoxRegion::SetKeyRange(WORD low, WORD high)
{
    m_keyLow = low;
    m_keyHigh = high;
    Touch(false);
}

void CVoxRegion::SetVelocityRange(WORD low, WORD high)
{
    m_velocityLow = low;
    m_velocityHigh = high;
    Touch(false);
}

void CVoxRegion::SetKeyGroup(WORD group)
{
    m_keyGroup = group;
    Touch(false);
}

void CVoxRegion::SetSelfExclusive(int selfExclusive)
{
    m_selfExclusive = selfExclusive;
    Touch(false);
}

int CVoxRegion::OverlapsKey(const CVoxRegion* o) const
{
    // Both ends of a range belong to it: 36 to 48 and 48 to 60 overlap at key 48. A null region
    // overlaps nothing.
    return o && !(o->m_keyHigh < m_keyLow || m_keyHigh < o->m_keyLow);
}

int CVoxRegion::OverlapsVelocity(const CVoxRegion* o) const
{
    return o && !(o->m_velocityHigh < m_velocityLow || m_velocityHigh < o->m_velocityLow);
}

// --- Names and display positions --------------------------------------------------------

void CVoxRegion::SetDimensionName(int d, const char* name)
{
    if (d < 0 || d >= kRegionDimensions)
        return;
    m_dimensionNames[d] = name ? name : "";
    Touch(true);
}

const char* CVoxRegion::GetDimensionName(int d) const
{
    return d >= 0 && d < kRegionDimensions ? m_dimensionNames[d].c_str() : "";
}

void CVoxRegion::SetStateName(int d, int state, const char* name)
{
    if (d < 0 || d >= kRegionDimensions || state < 0)
        return;
    auto& names = m_stateNames[d];
    // Naming state 3 first creates states 0 to 2 with empty names, so that a name's place in the
    // list stays its state number.
    if (names.size() < static_cast<std::size_t>(state) + 1)
        names.resize(static_cast<std::size_t>(state) + 1);
    names[static_cast<std::size_t>(state)] = name ? name : "";
    Touch(true);
}

const char* CVoxRegion::GetStateName(int d, int state) const
{
    // A null result means the list does not reach this state, while an empty string means the
    // state is listed without a name.
    if (d < 0 || d >= kRegionDimensions || state < 0 || static_cast<std::size_t>(state) >= m_stateNames[d].size())
        return nullptr;
    return m_stateNames[d][static_cast<std::size_t>(state)].c_str();
}

int CVoxRegion::GetStateNameCount(int d) const
{
    return d >= 0 && d < kRegionDimensions ? static_cast<int>(m_stateNames[d].size()) : 0;
}

void CVoxRegion::SetDimDisplayPos(int d, int position)
{
    if (d >= 0 && d < kRegionDimensions)
        m_displayPos[d] = static_cast<short>(position);
}

int CVoxRegion::GetDimDisplayPos(int d) const { return d >= 0 && d < kRegionDimensions ? m_displayPos[d] : -1; }

// Gives each shown dimension its own slot, going in dimension order. Stereo and velocity
// dimensions and unused ones take no slot. Positions 0, 0, 1 become 0, 1, 2: the second finds 0
// taken and gets the lowest free slot, which then pushes the third on as well.
void CVoxRegion::RationalizeDisplayPositions()
{
    bool given[kRegionDimensions] = {};
    for (int d = 0; d < kRegionDimensions; ++d) {
        const kx::tagKXDimension& dim = m_link.dimensions[d];
        if (dim.bitCount == 0 || dim.controller == DIMCTRL_STEREO || dim.controller == DIMCTRL_VELOCITY)
            continue;
        int pos = m_displayPos[d];
        if (pos < 0 || pos >= kRegionDimensions || given[pos]) {
            for (int p = 0; p < kRegionDimensions; ++p) {
                if (!given[p]) {
                    pos = p;
                    break;
                }
            }
            if (pos < 0 || pos >= kRegionDimensions || given[pos])
                continue;  // all five given: it keeps its old position
            m_displayPos[d] = static_cast<short>(pos);
        }
        given[pos] = true;
    }
}

// --- Cells and wave links ----------------------------------------------------------------

CVoxSubregion* CVoxRegion::GetSubregion(int c) const
{
    // The region keeps ownership. The pointer dies when the cell is removed, for instance by a
    // smaller SetSubregionCount.
    return c >= 0 && c < GetSubregionCount() ? m_cells[static_cast<std::size_t>(c)].get() : nullptr;
}

// Shrinking destroys cells from the end and growing appends default ones; cells below both counts
// keep their contents and addresses. An unchanged count returns before Touch, so it does not mark
// the region.
void CVoxRegion::SetSubregionCount(int count)
{
    const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, kRegionMaxCells));
    if (n == m_cells.size())
        return;
    if (m_cells.size() > n)
        m_cells.resize(n);
    while (m_cells.size() < n)
        m_cells.push_back(std::make_unique<CVoxSubregion>());
    Touch(true);
}

// On 1 the region owns the cell and will delete it, so it must come from new. On 0 the region was
// full or the pointer null, and the caller still owns it.
int CVoxRegion::AddSubregion(CVoxSubregion* cell)
{
    if (!cell || GetSubregionCount() >= kRegionMaxCells)
        return 0;
    m_cells.emplace_back(cell);
    Touch(true);
    return 1;
}

// The limit is the size of the link table, not the present cell count, so a link may be set before
// its cell exists. A cell that has Zr parameters gets the same number there, which keeps the two
// in step.
void CVoxRegion::SetWaveIndex(int c, ULONG index)
{
    if (c < 0 || c >= kRegionMaxCells)
        return;
    m_link.caseWave[c] = index;
    if (CVoxSubregion* cell = GetSubregion(c); cell && cell->GetZrParameters())
        cell->GetZrParameters()->poolWave = index;
    Touch(false);
}

// Returns -1 for a case without a cell and also for one without a wave, since kNoWave turned into
// an int is -1.
int CVoxRegion::GetWaveIndex(int c) const
{
    if (c < 0 || c >= GetSubregionCount() || c >= kRegionMaxCells)
        return -1;
    return static_cast<int>(m_link.caseWave[c]);
}

// Looks only at cases that have a cell; a link beyond the cell count does not make the region
// mapped.
int CVoxRegion::HasAnyMappings() const
{
    for (int c = 0; c < std::min(GetSubregionCount(), kRegionMaxCells); ++c)
        if (m_link.caseWave[c] != kNoWave)
            return 1;
    return 0;
}

// Renumbers the links after the wave order changed; table[old] is the new number. With the table
// {2, kNoWave, 0}, link 0 becomes 2, link 1 becomes kNoWave and link 5, beyond the table, becomes
// kNoWave too. A null table unlinks everything. kNoWave can never be below length, so it stays as
// it is.
void CVoxRegion::FixupWaveIndexes(const ULONG* table, ULONG length)
{
    for (auto& w : m_link.caseWave) {
        ULONG next = w;
        if (table && w < length)
            next = table[w];
        else if (w != kNoWave)
            next = kNoWave;
        // The region is marked only when a link really changes, so an identity table leaves it
        // unmodified.
        if (next != w) {
            w = next;
            Touch(false);
        }
    }
}

void CVoxRegion::GetLoop(CVoxLoop* loop) const
{
    if (loop)
        *loop = m_loop;
}

void CVoxRegion::SetLoop(const CVoxLoop* loop)
{
    if (loop)
        m_loop = *loop;
}

// A null wave or one without loops clears the region's loop instead of leaving the old one.
void CVoxRegion::CopyWaveLoop(const CVoxWave* wave)
{
    const CVoxLoop* first = wave ? wave->GetLoop(0) : nullptr;
    m_loop = first ? *first : CVoxLoop{};
    Touch(false);
}

// A layer dimension of 2 bits gives 4 layers, and a region without one counts as a single layer.
// The minimum bounds the shift for an oversized bit count.
int CVoxRegion::GetLayerCount() const
{
    const int d = FirstDimensionWithController(DIMCTRL_LAYER, false, false);
    return d < 0 ? 1 : 1 << std::min<int>(m_link.dimensions[d].bitCount, kRegionMaxBits);
}

// Adds to the map and never replaces an entry, so one map can collect the waves of several
// regions. Links beyond the file's wave count are passed over.
void CVoxRegion::BuildWaveMap(std::map<ULONG, CVoxWave*>& map, const CVoxFile* file) const
{
    if (!file)
        return;
    for (int c = 0; c < std::min(GetSubregionCount(), kRegionMaxCells); ++c) {
        const ULONG w = m_link.caseWave[c];
        if (w != kNoWave && w < static_cast<ULONG>(file->GetWaveCount()) && !map.count(w))
            map[w] = file->GetWave(static_cast<int>(w));
    }
}

// Works like BuildWaveMap but keyed by wave group. The range check must come before GetWave, whose
// result is used at once. A group without a name is entered with an empty one.
void CVoxRegion::BuildGroupMap(std::map<int, std::string>& map, const CVoxFile* file) const
{
    if (!file)
        return;
    for (int c = 0; c < std::min(GetSubregionCount(), kRegionMaxCells); ++c) {
        const ULONG w = m_link.caseWave[c];
        if (w == kNoWave || w >= static_cast<ULONG>(file->GetWaveCount()))
            continue;
        const int group = file->GetWave(static_cast<int>(w))->GetGroup();
        if (!map.count(group)) {
            const char* name = file->GetWaveGroupName(group);
            map[group] = name ? name : "";
        }
    }
}

// Goes on after a failure so that the remaining cells are still updated. The result is 1 only if
// no cell failed, which includes a region without cells.
int CVoxRegion::UpdateZrMemory()
{
    int all = 1;
    for (auto& cell : m_cells)
        if (!cell->UpdateZrMemory())
            all = 0;
    return all;
}

// Adds fixed sizes, each cell with its list header, and each name with its end byte. A region
// without cells, names or DLS articulation comes to 276 + 12 + 5 + 18 = 311; the 5 are the end
// bytes of the five empty dimension names.
ULONG CVoxRegion::EstimateSizeOnDisk() const
{
    ULONG size = m_dlsArt ? kRegionWithDlsSize : kRegionBaseSize;
    for (const auto& cell : m_cells)
        size += cell->EstimateSizeOnDisk() + kListOverhead;
    size += kListOverhead;
    for (int d = 0; d < kRegionDimensions; ++d) {
        size += static_cast<ULONG>(m_dimensionNames[d].size()) + 1;
        for (const std::string& s : m_stateNames[d])
            size += static_cast<ULONG>(s.size()) + 1;
    }
    return size + kNameTrailer;
}

// --- Load -----------------------------------------------------------------------------

int CVoxRegion::ReadNameChunk(HMMIO h, const MMCKINFO& ck, int d)
{
    // One byte has room only for an end mark. Save writes no such chunk, as it skips a dimension
    // without names. The flag is static in CVoxFile, so it is not tied to this region.
    if (ck.cksize == 1)
        CVoxFile::m_bHas3dnlChunkBug = 1;
    std::vector<char> body(ck.cksize);
    if (!body.empty())
        RiffReadChunkData(h, body.data(), ck.cksize, ck.cksize);
    if (!body.empty())
        body.back() = '\0';  // the last byte ends the last string, whatever it holds
    m_stateNames[d].clear();
    m_dimensionNames[d].clear();
    // The first string is the dimension's name and the others are its states in order: "Vel",
    // "Soft", "Loud" gives the name Vel with state 0 Soft and state 1 Loud. Two end bytes in a row
    // yield an empty state name, which keeps the later ones at their numbers.
    std::size_t pos = 0;
    bool first = true;
    while (pos < body.size()) {
        const std::size_t len = strnlen(body.data() + pos, body.size() - pos);
        std::string text(body.data() + pos, len);
        if (first)
            m_dimensionNames[d] = text;
        else
            m_stateNames[d].push_back(text);
        first = false;
        pos += len + 1;
    }
    return 1;
}

// A stored link block is taken only as far as it is consistent: every dimension in use
// gets its mask recomputed from its start bit and bit count, and one whose bits lie
// beyond bit 4 or overlap an earlier dimension's is dropped. Missing cells are added.
// Either repair marks the region irregular.
void CVoxRegion::ValidateLoadedDimensions()
{
    unsigned used = 0;
    for (int d = 0; d < kRegionDimensions; ++d) {
        kx::tagKXDimension& dim = m_link.dimensions[d];
        if (dim.bitCount == 0)
            continue;
        // Start bit 3 with 2 bits ends at 5 and gives the mask 0x18; start bit 4 with 2 bits ends
        // at 6 and gives 0, so it is dropped. The end is tested before shifting, since both values
        // come from the file and may exceed the width of the type.
        const unsigned end = static_cast<unsigned>(dim.startBit) + dim.bitCount;
        const unsigned mask = end <= static_cast<unsigned>(kRegionMaxBits)
                                  ? ((1u << dim.bitCount) - 1u) << dim.startBit
                                  : 0u;
        if (mask == 0 || (mask & used) != 0) {
            dim = kx::tagKXDimension{};
            m_irregular = 1;
            continue;
        }
        if (dim.mask != mask) {
            dim.mask = static_cast<BYTE>(mask);
            m_irregular = 1;
        }
        used |= mask;
    }
    // Three bits in use need 8 cells. The cells are pushed directly instead of through
    // SetSubregionCount, so the repair does not pass through Touch.
    const int needed = 1 << GetTotalBits();
    if (GetSubregionCount() < needed) {
        m_irregular = 1;
        while (GetSubregionCount() < needed)
            m_cells.push_back(std::make_unique<CVoxSubregion>());
    }
}

int CVoxRegion::Load(HMMIO h, const MMCKINFO* list, int* plainDls)
{
    m_lostChunk.clear();
    // A list whose condition fails gives 0 before any other chunk is read. Every other outcome
    // returns 1, even with a chunk lost: that is told only through m_lostChunk. Cells read are
    // appended to those present, so Load expects a region without cells.
    if (!ListConditionHolds(h, list))
        return 0;
    bool ownForm = false;
    // The chunks a region cannot do without: its header, and the link of an own-form region.
    DWORD headerBytes = 0, linkBytes = 0;
    bool sawHeader = false, sawLink = false, sawCells = false;
    std::string lostCell;  // the first cell that lacked a chunk, as told
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == kRgnh) {
            BYTE b[kRgnhBytes];
            sawHeader = true;
            headerBytes = RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_keyLow = GetU16(b);
            m_keyHigh = GetU16(b + 2);
            m_velocityLow = GetU16(b + 4);
            m_velocityHigh = GetU16(b + 6);
            // The stored bit has the opposite sense: set means not self-exclusive. Save inverts it
            // again.
            m_selfExclusive = (GetU16(b + 8) & 1) == 0;
            m_keyGroup = GetU16(b + 10);
        } else if (ck.ckid == kWsmp) {
            const vox::WsmpRecord w = vox::ReadWsmpChunk(h, ck);
            m_unityNote = static_cast<short>(w.unityNote);
            m_fineTune = w.fineTune;
            // Rounds to three decimals: a stored 1000000 is about 1.52588 and becomes 1.526.
            m_attenuation = std::floor(w.attenuation / kAttenuationUnit * 1000.0 + 0.5) / 1000.0;
            m_noTruncation = w.options & 1;
            // Holds 0 or 2 here, but 0 or 1 after FromFlatStructure, so test it for non-zero and
            // do not compare it with 1.
            m_noCompression = static_cast<int>(w.options & 2);
            m_loop = w.firstLoop;
        } else if (ck.ckid == kWlnk) {
            BYTE b[kWlnkBytes];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_phaseMaster = GetU16(b) & 1;
            m_phaseGroup = static_cast<short>(GetU16(b + 2));
            m_channel = GetU32(b + 4);
            m_tableIndex = GetU32(b + 8);
        } else if (ck.ckid == k3lnk) {
            // A link block or a cell list shows the region has more than the plain DLS form. The
            // flag is only ever cleared here, so the caller sets it beforehand.
            if (plainDls)
                *plainDls = 0;
            ownForm = true;
            BYTE b[kLinkBytes];
            sawLink = true;
            linkBytes = RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_link = LinkBlockFromBytes(b);
            // A dimension without bits or without a controller counts as unused. Clearing it whole
            // keeps leftover start bits and masks out of later steps.
            for (auto& dim : m_link.dimensions)
                if (dim.bitCount == 0 || dim.controller == 0)
                    dim = kx::tagKXDimension{};
        } else if (ck.ckid == k3ddp) {
            BYTE b[k3ddpBytes];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            for (int d = 0; d < kRegionDimensions; ++d)
                m_displayPos[d] = static_cast<short>(GetU16(b + 2 * d));
        } else if (ck.ckid == FOURCC_LIST && (ck.fccType == kLart || ck.fccType == kLar2)) {
            // A list that is excluded or holds no readable block keeps what an earlier one gave.
            if (DlsArticulationBlock* block = ReadDlsArticulationList(h, &ck))
                m_dlsArt.reset(block);
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == k3prg) {
            if (plainDls)
                *plainDls = 0;
            ownForm = true;
            sawCells = true;
            MMCKINFO sub{};
            while (mmioDescend(h, &sub, &ck, 0) == MMSYSERR_NOERROR) {
                ChunkLogScope subLog(sub);
                // Cells beyond the limit are skipped, not treated as an error; the ascend below
                // moves past them.
                if (sub.ckid == FOURCC_LIST && sub.fccType == k3kxl && GetSubregionCount() < kRegionMaxCells) {
                    auto cell = std::make_unique<CVoxSubregion>();
                    if (cell->Load(h, &sub)) {
                        // Only the first incomplete cell is reported, counted from 1: with two
                        // cells already loaded it reads "cell 3: ...". The cell itself is kept all
                        // the same.
                        if (!cell->LostChunk().empty() && lostCell.empty())
                            lostCell = "cell " + std::to_string(m_cells.size() + 1) + ": " + cell->LostChunk();
                        m_cells.push_back(std::move(cell));
                    }
                }
                mmioAscend(h, &sub, 0);
                sub = MMCKINFO{};
            }
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == k3dnl) {
            MMCKINFO sub{};
            while (mmioDescend(h, &sub, &ck, 0) == MMSYSERR_NOERROR) {
                ChunkLogScope subLog(sub);
                for (int d = 0; d < kRegionDimensions; ++d)
                    if (sub.ckid == NameChunkId(d))
                        ReadNameChunk(h, sub, d);
                mmioAscend(h, &sub, 0);
                sub = MMCKINFO{};
            }
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    // Read without them, the region would take other keys or other cells than it has. A
    // header needs its key range; the fields after it read as zero when cut.
    auto lost = [](FOURCC id, bool seen) {
        return vox::ChunkName(id, 0) + (seen ? " is short" : " is missing");
    };
    // One loss is told, the header before the link and the link before a cell. The link is
    // demanded only when a cell list was seen, so a plain DLS region passes with its header alone.
    if (!sawHeader || headerBytes < kRgnhKeyBytes)
        m_lostChunk = lost(kRgnh, sawHeader);
    else if (sawCells && (!sawLink || linkBytes < kLinkBytes))
        m_lostChunk = lost(k3lnk, sawLink);
    else if (!lostCell.empty())
        m_lostChunk = lostCell;
    // Skipped for a plain DLS region, since the check would give it a default cell that its file
    // does not have.
    if (ownForm)
        ValidateLoadedDimensions();
    ValidateAllVelocitySplits();
    // Comes after the dimension check, so that a dropped dimension no longer takes up a slot.
    RationalizeDisplayPositions();
    m_modified = 0;
    return 1;
}

// --- Save -----------------------------------------------------------------------------

int CVoxRegion::WriteNameChunk(HMMIO h, int d) const
{
    // The dimension's name goes first even when empty; otherwise ReadNameChunk would take the
    // first state name for it.
    std::string body = m_dimensionNames[d];
    body.push_back('\0');
    for (const std::string& s : m_stateNames[d]) {
        body += s;
        body.push_back('\0');
    }
    return RiffWriteDataChunk(h, NameChunkId(d), body.data(), static_cast<DWORD>(body.size()));
}

// The region itself may change here: its dimension order, case count and number of cells. The wave
// renumbering reaches only the written bytes. The first failed write returns 0 and leaves the
// change flags set.
int CVoxRegion::Save(HMMIO h, const ULONG* remap, ULONG remapLength)
{
    // With the table {1, 0}, wave 0 is written as 1 and wave 5, beyond the table, as kNoWave.
    // Without a table the numbers go out unchanged.
    auto mapped = [&](ULONG w) -> ULONG {
        if (!remap)
            return w;
        return w < remapLength ? remap[w] : kNoWave;
    };

    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, kRgn))
        return 0;

    BYTE rgnh[kRgnhBytes];
    PutU16(rgnh, m_keyLow);
    PutU16(rgnh + 2, m_keyHigh);
    // Always stores the full velocity range, whatever m_velocityLow and m_velocityHigh hold.
    PutU16(rgnh + 4, 0);
    PutU16(rgnh + 6, 127);
    PutU16(rgnh + 8, m_selfExclusive ? 0 : 1);
    PutU16(rgnh + 10, m_keyGroup);
    if (!RiffWriteDataChunk(h, kRgnh, rgnh, sizeof rgnh))
        return 0;

    // Every addressed case needs its cell; a region short of cells gets default ones.
    FixupDimensionOrder();
    // Takes the highest end bit, not the sum of the bit counts: dimensions at bits 0 to 1 and at
    // bit 2 end at 3 and give 8 cases. With no dimension in use the result is 1 case.
    int highest = 0;
    for (const auto& dim : m_link.dimensions)
        if (dim.bitCount != 0)
            highest = std::max(highest, dim.startBit + dim.bitCount);
    const int caseCount = 1 << std::min(highest, kRegionMaxBits);
    m_link.caseCount = static_cast<std::uint32_t>(caseCount);
    // There is always at least one case, so this also ensures the cell 0 read below. Extra cells
    // are kept in memory but not written.
    if (GetSubregionCount() < caseCount)
        SetSubregionCount(caseCount);

    // The region-level "wsmp" is written for DLS readers: cell 0's tuning and level, and
    // the region's own loop when cell 0 loops.
    const CVoxSubregion& first = *m_cells[0];
    BYTE wsmp[kWsmpBytes];
    vox::WsmpChunkBytes(wsmp, first.GetUnityNote(), first.GetFineTune(),
                        ValueToPercentUnits(first.GetParam(ARTPARAM_ATTENUATION)), 0,
                        first.Loop().lengthFrames != 0 ? &m_loop : nullptr);
    if (!RiffWriteDataChunk(h, kWsmp, wsmp, sizeof wsmp))
        return 0;

    BYTE wlnk[kWlnkBytes];
    PutU16(wlnk, m_phaseMaster ? 1 : 0);
    PutU16(wlnk + 2, static_cast<WORD>(m_phaseGroup));
    PutU32(wlnk + 4, m_channel);
    // Stores the wave of case 0, not m_tableIndex, and renumbers it like the links in the block
    // that follows.
    PutU32(wlnk + 8, mapped(m_link.caseWave[0]));
    if (!RiffWriteDataChunk(h, kWlnk, wlnk, sizeof wlnk))
        return 0;

    // The renumbering is done on a copy so that m_link still matches the waves in memory; changing
    // the region's own links is left to FixupWaveIndexes.
    kx::tagKXLinkBlock stored = m_link;
    if (remap)
        for (auto& w : stored.caseWave)
            w = mapped(w);
    BYTE link[kLinkBytes];
    LinkBlockToBytes(stored, link);
    if (!RiffWriteDataChunk(h, k3lnk, link, sizeof link))
        return 0;

    MMCKINFO prg{};
    if (!RiffCreateListChunk(h, &prg, k3prg))
        return 0;
    for (int c = 0; c < caseCount; ++c)
        if (!m_cells[static_cast<std::size_t>(c)]->Save(h))
            return 0;
    if (!RiffCloseChunk(h, &prg))
        return 0;

    MMCKINFO names{};
    if (!RiffCreateListChunk(h, &names, k3dnl))
        return 0;
    for (int d = 0; d < kRegionDimensions; ++d) {
        // A failed name chunk has closed the stream: nothing more can be written.
        if ((!m_dimensionNames[d].empty() || !m_stateNames[d].empty()) && !WriteNameChunk(h, d))
            return 0;
    }
    if (!RiffCloseChunk(h, &names))
        return 0;

    BYTE ddp[k3ddpBytes];
    for (int d = 0; d < kRegionDimensions; ++d)
        PutU16(ddp + 2 * d, static_cast<WORD>(m_displayPos[d]));
    if (!RiffWriteDataChunk(h, k3ddp, ddp, sizeof ddp))
        return 0;

    if (!RiffCloseChunk(h, &list))
        return 0;
    // Cleared only once the list is closed, so a save that failed part way leaves the region
    // marked as changed.
    m_modified = 0;
    m_resized = 0;
    return 1;
}

// --- Packed copy ------------------------------------------------------------------------

void CVoxRegion::ToFlatStructure(FlatRegion& f) const
{
    // Zeroing first leaves unused state name slots empty, which FromFlatStructure reads back as
    // empty names.
    std::memset(&f, 0, sizeof f);
    f.keyLow = static_cast<std::int16_t>(m_keyLow);
    f.keyHigh = static_cast<std::int16_t>(m_keyHigh);
    f.velocityLow = static_cast<std::int16_t>(m_velocityLow);
    f.velocityHigh = static_cast<std::int16_t>(m_velocityHigh);
    f.keyGroup = static_cast<std::int16_t>(m_keyGroup);
    f.unityNote = m_unityNote;
    f.fineTune = m_fineTune;
    f.phaseGroup = m_phaseGroup;
    f.attenuation = m_attenuation;
    f.loopStart = m_loop.startFrame;
    f.loopLength = m_loop.lengthFrames;
    f.loopType = m_loop.type;
    f.channel = m_channel;
    f.tableIndex = m_tableIndex;
    for (int d = 0; d < kRegionDimensions; ++d) {
        f.displayPosition[d] = m_displayPos[d];
        CopyField(f.dimensionName[d], sizeof f.dimensionName[d], m_dimensionNames[d]);
        // States beyond kFlatStateNames are not carried over.
        const std::size_t n = std::min<std::size_t>(m_stateNames[d].size(), kFlatStateNames);
        for (std::size_t s = 0; s < n; ++s)
            CopyField(f.stateName[d][s], sizeof f.stateName[d][s], m_stateNames[d][s]);
    }
    f.flags = static_cast<std::uint16_t>((m_selfExclusive ? kFlatRegionSelfExclusive : 0) |
                                         (m_noTruncation ? kFlatRegionNoTruncation : 0) |
                                         (m_noCompression ? kFlatRegionNoCompression : 0) |
                                         (m_phaseMaster ? kFlatRegionPhaseMaster : 0));
    // Only the number of cells is recorded; their contents are not part of this struct.
    f.cellCount = static_cast<std::uint32_t>(GetSubregionCount());
    f.link = m_link;
}

void CVoxRegion::FromFlatStructure(const FlatRegion& f)
{
    // Restores the region's own fields only: f.cellCount is not applied, and the cells and change
    // flags stay as they were. The casts undo those of ToFlatStructure, so a key of 65535, held as
    // -1, comes back as 65535.
    m_keyLow = static_cast<WORD>(f.keyLow);
    m_keyHigh = static_cast<WORD>(f.keyHigh);
    m_velocityLow = static_cast<WORD>(f.velocityLow);
    m_velocityHigh = static_cast<WORD>(f.velocityHigh);
    m_keyGroup = static_cast<WORD>(f.keyGroup);
    m_unityNote = f.unityNote;
    m_fineTune = f.fineTune;
    m_phaseGroup = f.phaseGroup;
    m_attenuation = f.attenuation;
    m_loop.startFrame = f.loopStart;
    m_loop.lengthFrames = f.loopLength;
    m_loop.type = f.loopType;
    m_channel = f.channel;
    m_tableIndex = f.tableIndex;
    for (int d = 0; d < kRegionDimensions; ++d) {
        m_displayPos[d] = static_cast<short>(f.displayPosition[d]);
        m_dimensionNames[d] = FieldText(f.dimensionName[d], sizeof f.dimensionName[d]);
        // Every dimension ends up with exactly kFlatStateNames entries, so one that had two names
        // comes back with the rest empty and GetStateNameCount reports the larger number.
        m_stateNames[d].assign(kFlatStateNames, std::string());
        for (int s = 0; s < kFlatStateNames; ++s)
            m_stateNames[d][static_cast<std::size_t>(s)] = FieldText(f.stateName[d][s], sizeof f.stateName[d][s]);
    }
    m_selfExclusive = (f.flags & kFlatRegionSelfExclusive) ? 1 : 0;
    m_noTruncation = (f.flags & kFlatRegionNoTruncation) ? 1 : 0;
    m_noCompression = (f.flags & kFlatRegionNoCompression) ? 1 : 0;
    m_phaseMaster = (f.flags & kFlatRegionPhaseMaster) ? 1 : 0;
    m_link = f.link;
}
