/*
 * Writes converted Akai programs as a DLS file with extra chunks for dimensions, articulations and
 * group names. WriteHeader writes the info texts, the instrument and its regions, WriteSamplePool
 * appends the waves, and FinishFile reopens the file to fill in the region count and file GUID.
 * For the regions, FindRegionSpan cuts the key range into spans, BuildCells arranges a span's
 * zones by velocity, controller and layer, and WriteRegion writes them. These steps share m_parts,
 * whose flags mark the current span's keygroups. A write step that fails closes the file handle
 * before it returns.
 */
#include "plugins/converters/smpconv/dls_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "instfile/chunkids.h"
#include "instfile/orbformat.h"
#include "platform/registry/registry.h"
#include "plugins/converters/smpconv/akai_articulation.h"
#include "plugins/converters/smpconv/akai_convert.h"

namespace orbi::smpconv {
namespace {

using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

using namespace vox::chunk;
constexpr FOURCC kIsft = mmioFOURCC('I', 'S', 'F', 'T');
constexpr FOURCC kIarl = mmioFOURCC('I', 'A', 'R', 'L');
constexpr FOURCC kIcrd = mmioFOURCC('I', 'C', 'R', 'D');
constexpr DWORD kCopyBytes = 40960;
constexpr DWORD kNoWave = 0xFFFFFFFF;
constexpr unsigned kMaxInfoText = 255;


// Counts the bits needed to number 0 to highestIndex: 0 needs none, 1 needs one, 2 and 3 need two,
// 4 needs three.
unsigned BitsFor(int highestIndex)
{
    unsigned bits = 0;
    while ((1 << bits) <= highestIndex)
        ++bits;
    return bits;
}

// Both ranges include their ends, so 0-63 and 63-127 overlap. The third test catches a range that
// encloses the cell, such as 0-127 around 40-80, where neither lo nor hi lies inside it.
bool Overlaps(int lo, int hi, const RegionCell& c)
{
    return (lo >= c.lowVelocity && lo <= c.highVelocity) || (hi >= c.lowVelocity && hi <= c.highVelocity) ||
           (lo <= c.lowVelocity && hi >= c.highVelocity);
}

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

}  // namespace

CDlsInstrumentWriter::CDlsInstrumentWriter(CAkaiConverter& converter) : m_conv(converter), m_clock(LocalNow) {}

// Hands the text to the converter and returns false, so a caller can report and leave in one
// statement.
bool CDlsInstrumentWriter::Fail(const std::string& text)
{
    m_conv.Fail(text);
    return false;
}

// --- Chunk operations ---------------------------------------------------------------------------

bool CDlsInstrumentWriter::CreateChunk(HMMIO h, MMCKINFO* ck, FOURCC id)
{
    *ck = MMCKINFO{};
    ck->ckid = id;
    if (mmioCreateChunk(h, ck, 0) == MMSYSERR_NOERROR)
        return true;
    // The handle is closed at the point of failure, so callers just return false and must not use
    // h again.
    mmioClose(h);
    return Fail("Error Creating Chunk");
}

bool CDlsInstrumentWriter::CreateList(HMMIO h, MMCKINFO* ck, FOURCC type)
{
    *ck = MMCKINFO{};
    ck->fccType = type;
    if (mmioCreateChunk(h, ck, MMIO_CREATELIST) == MMSYSERR_NOERROR)
        return true;
    mmioClose(h);
    return Fail("Error creating list chunk");
}

bool CDlsInstrumentWriter::CloseChunk(HMMIO h, MMCKINFO* ck)
{
    // Ascending from a newly created chunk puts its real size into the header, taking the current
    // position as the end. Chunks must therefore be closed innermost first, with the position at
    // the end of their data.
    if (mmioAscend(h, ck, 0) == MMSYSERR_NOERROR)
        return true;
    mmioClose(h);
    return Fail("Error closing chunk");
}

bool CDlsInstrumentWriter::WriteChunk(HMMIO h, FOURCC id, const void* data, DWORD size)
{
    MMCKINFO ck;
    if (!CreateChunk(h, &ck, id))
        return false;
    // Size 0 skips the write and leaves an empty chunk; a short write counts as a failure.
    if (size && mmioWrite(h, data, static_cast<LONG>(size)) != static_cast<LONG>(size)) {
        mmioClose(h);
        return Fail("Error closing chunk");
    }
    return CloseChunk(h, &ck);
}

bool CDlsInstrumentWriter::WriteInfoText(HMMIO h, FOURCC id, const std::string& text, DWORD size, BYTE fill)
{
    std::vector<BYTE> bytes(size, fill);
    // One byte is kept back for the terminating zero: with size 64 at most 63 characters are
    // copied. Larger fields are capped by kMaxInfoText.
    const std::size_t n = std::min<std::size_t>({text.size(), kMaxInfoText, size ? size - 1 : 0});
    std::memcpy(bytes.data(), text.data(), n);
    // Empty text gets no terminator, so the whole field keeps the fill byte; IARL is written as
    // nothing but spaces this way.
    if (!text.empty())
        bytes[n] = 0;
    return WriteChunk(h, id, bytes.data(), size);
}

// Reads what fits and zeroes the rest of the buffer, so no stale bytes remain. A 10-byte chunk
// read into 16 bytes returns 10 and clears the last 6; a read error returns 0 and clears the whole
// buffer.
DWORD CDlsInstrumentWriter::ReadChunkData(HMMIO h, void* buffer, DWORD bufferSize, DWORD chunkSize)
{
    const DWORD want = std::min(bufferSize, chunkSize);
    const LONG got = want ? mmioRead(h, buffer, static_cast<LONG>(want)) : 0;
    const DWORD have = got > 0 ? static_cast<DWORD>(got) : 0;
    std::memset(static_cast<BYTE*>(buffer) + have, 0, bufferSize - have);
    return have;
}

// --- Header -------------------------------------------------------------------------------------

bool CDlsInstrumentWriter::WriteFileInfo(HMMIO h, const std::string& name)
{
    MMCKINFO list;
    if (!CreateList(h, &list, kInfo))
        return false;
    const std::tm t = m_clock();
    char date[64];
    // The remainders cut the numbers to two digits: tm_year counts from 1900, so 2005 arrives as
    // 105 and prints as 05.
    std::snprintf(date, sizeof date, "%02d/%02d/%02d    %02d:%02d:%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_year % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
    const std::string software = std::string(kProductText) + " " + kVersionText;
    // The 17 texts in the file's order, at their fixed sizes.
    for (int i = 0; i < kInfoStringCount; ++i) {
        // kInfoIds and kInfoLengths are read with the same index, so their entries must stay in
        // the same order.
        const FOURCC id = vox::kInfoIds[i];
        std::string text;
        BYTE fill = 0;
        if (id == kIarl)
            fill = ' ';
        else if (id == kIcrd)
            text = date;
        else if (id == kInam)
            text = name;
        else if (id == kIsft)
            text = software;
        if (!WriteInfoText(h, id, text, static_cast<DWORD>(vox::kInfoLengths[i]), fill))
            return false;
    }
    return CloseChunk(h, &list);
}

bool CDlsInstrumentWriter::WriteInstrument(HMMIO h, const BYTE* program, const std::string& name)
{
    MMCKINFO lins, ins, info, lrgn, lart;
    // The lists nest: lins holds ins, and ins holds info, lrgn and lart. Info is closed before the
    // GUID is written, while ins and lins stay open until the last line of the method.
    if (!CreateList(h, &lins, kLins) || !CreateList(h, &ins, kIns) || !CreateList(h, &info, kInfo))
        return false;
    const std::string kestrel = "Kestrel";
    if (!WriteChunk(h, kInam, name.c_str(), static_cast<DWORD>(name.size() + 1)) ||
        !WriteChunk(h, kIsft, kestrel.c_str(), static_cast<DWORD>(kestrel.size() + 1)) || !CloseChunk(h, &info))
        return false;
    const GUID id = orbi::GuidCreate();
    BYTE guid[16];
    orbi::GuidToBytes(id, guid);
    if (std::all_of(guid, guid + 16, [](BYTE b) { return b == 0; })) {
        mmioClose(h);
        return Fail("Can't create an instrument GUID");
    }
    BYTE insh[kInshBytes] = {};
    // The keygroup count is only a first value. FinishFile overwrites these four bytes with
    // m_regions, because the number of regions is known only after the loop over the keys.
    PutU32(insh, program[akai::kProgKeygroups]);
    PutU32(insh + 4, 0);
    PutU32(insh + 8, program[akai::kProgNumber]);
    if (!WriteChunk(h, kDlid, guid, sizeof guid) || !WriteChunk(h, kInsh, insh, sizeof insh) ||
        !CreateList(h, &lrgn, kLrgn))
        return false;

    // Regions over the key range of the programs taking part.
    int low = 128, high = -1;
    // With no used keygroup, low stays 128 and high stays -1, and the loop over the keys doesn't
    // run.
    for (const Part& part : m_parts)
        for (unsigned g = 0; g < part.work.keygroupCount; ++g) {
            const AkaiKeygroupInfo& kg = part.work.keygroups[g];
            if (kg.used && kg.lowKey <= kg.highKey) {
                low = std::min<int>(low, kg.lowKey);
                high = std::max<int>(high, kg.highKey);
            }
        }
    // FindRegionSpan uses up the keys it returns, so the remaining keys of a span find no keygroup
    // and are passed over until the next span begins.
    for (int key = low; key <= high; ++key) {
        RegionSpan span;
        if (!FindRegionSpan(key, span))
            continue;
        RegionCellSet set;
        BuildCells(set);
        if (set.count == 0)
            continue;
        // Must come before WriteRegion, since it changes the velocity indexes that FindCell looks
        // up there.
        SortVelocityIndexes(set);
        const int written = WriteRegion(h, span, set);
        if (written == 0)
            return false;
        // A region left out with -1 isn't counted, so m_regions matches the rgn lists really
        // written.
        if (written > 0)
            ++m_regions;
    }
    if (!CloseChunk(h, &lrgn) || !CreateList(h, &lart, kLart))
        return false;
    BYTE global[k3kxgBytes] = {};
    PutU16(global + 8, program[akai::kProgBendRange]);
    return WriteChunk(h, k3kxg, global, sizeof global) && CloseChunk(h, &lart) && CloseChunk(h, &ins) &&
           CloseChunk(h, &lins);
}

bool CDlsInstrumentWriter::WriteHeader(HMMIO h, AkaiProgramNode* chain, int kind)
{
    // Read once per file, so that the regions of one file share the same filter choice.
    m_filterOn = orbi::reg::ReadDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kFilterSetting, 0) != 0;
    m_regions = 0;
    if (!chain) {
        mmioClose(h);
        return Fail("No program to write");
    }
    // Must run before WriteInstrument, which takes its key range and regions from m_parts. The
    // name, program number and bend range come from the first program, even when others in the
    // chain take part.
    BeginRegions(chain, kind);
    const BYTE* program = chain->program.data();
    const std::string name = AkaiProgramName(program);
    BYTE vers[8] = {};
    PutU32(vers, 0x00010000);
    BYTE colh[4];
    PutU32(colh, 1);
    // Only holds the place: FinishFile writes the file's GUID over these 16 bytes.
    const BYTE dlid[16] = {};
    if (!WriteFileInfo(h, name) || !WriteChunk(h, kVers, vers, sizeof vers) ||
        !WriteChunk(h, kColh, colh, sizeof colh) || !WriteChunk(h, kDlid, dlid, sizeof dlid) ||
        !WriteInstrument(h, program, name))
        return false;
    MMCKINFO gri, gnl;
    if (!CreateList(h, &gri, k3gri) || !CreateList(h, &gnl, k3gnl))
        return false;
    for (const std::string& group : m_conv.GroupNames()) {
        BYTE bytes[kGroupNameBytes] = {};
        // At most kGroupNameBytes - 1 bytes go into the zeroed field, so a long name is cut and
        // still ends in a zero.
        std::memcpy(bytes, group.data(), std::min<std::size_t>(group.size(), kGroupNameBytes - 1));
        if (!WriteChunk(h, k3gnm, bytes, sizeof bytes))
            return false;
    }
    return CloseChunk(h, &gnl) && CloseChunk(h, &gri);
}

// --- Regions ------------------------------------------------------------------------------------

void CDlsInstrumentWriter::BeginRegions(AkaiProgramNode* chain, int kind)
{
    m_parts.clear();
    // With kind 1 only the first program takes part; other values take the whole chain.
    for (AkaiProgramNode* n = chain; n; n = kind == 1 ? nullptr : n->next) {
        Part part;
        part.node = n;
        // A working copy: FindRegionSpan moves lowKey and clears used in it while it cuts up the
        // key range.
        part.work = n->info;
        m_parts.push_back(part);
    }
}

const BYTE* CDlsInstrumentWriter::KeygroupOf(const Part& part, unsigned keygroup) const
{
    const DWORD size = part.node->keygroupSize ? part.node->keygroupSize : kS1000HeaderBytes;
    // The program header and the keygroups share one block size, header first, so keygroup g
    // starts at size * (g + 1) and ends before size * (g + 2). With 100-byte blocks keygroup 2
    // takes bytes 300 to 399, and program data under 400 bytes gives null.
    if (size * (keygroup + 2) > part.node->program.size())
        return nullptr;
    return part.node->program.data() + size * (keygroup + 1);
}

// Finds the span from key on in which the same keygroups sound, flags them and takes the span out
// of their ranges. For keygroups 36-60 and 48-72, key 36 gives 36-47 with the first, key 48 gives
// 48-60 with both, and key 61 gives 61-72 with the second. Keys must be passed in rising order, as
// a used span doesn't come back.
bool CDlsInstrumentWriter::FindRegionSpan(int key, RegionSpan& span)
{
    bool any = false, others = false;
    int minHigh = 127, nextLow = 128;
    for (Part& part : m_parts)
        for (unsigned g = 0; g < part.work.keygroupCount; ++g) {
            AkaiKeygroupInfo& kg = part.work.keygroups[g];
            // Cleared on each call, so that marks from the last span don't reach BuildCells.
            part.flags[g] = 0;
            if (!kg.used || kg.highKey < kg.lowKey)
                continue;
            if (kg.lowKey <= key && key <= kg.highKey) {
                part.flags[g] = 1;
                any = true;
                minHigh = std::min<int>(minHigh, kg.highKey);
            } else if (kg.lowKey > key) {
                others = true;
                nextLow = std::min<int>(nextLow, kg.lowKey);
            }
        }
    if (!any)
        return false;
    // The span ends where the first covering keygroup ends, or one key before the next keygroup
    // starts, whichever comes first.
    const int high = !others || minHigh < nextLow ? minHigh : nextLow - 1;
    for (Part& part : m_parts)
        for (unsigned g = 0; g < part.work.keygroupCount; ++g) {
            if (!part.flags[g])
                continue;
            AkaiKeygroupInfo& kg = part.work.keygroups[g];
            // A keygroup that reaches past the span goes on at the key after it; one that ends
            // with the span is done.
            if (kg.highKey > high)
                kg.lowKey = static_cast<BYTE>(high + 1);
            else
                kg.used = 0;
        }
    span.low = static_cast<BYTE>(key);
    span.high = static_cast<BYTE>(high);
    return true;
}

int CDlsInstrumentWriter::FindSample(const std::string& zoneName) const
{
    const std::string stereo = MakeStereoName(zoneName);
    const auto& samples = m_conv.Samples();
    // The zone's own name wins. Only when no sample has it is the name tried as part of a stereo
    // pair, under the name MakeStereoName builds; -1 means neither was found.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].name == zoneName)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].stereo && samples[i].name == stereo)
            return static_cast<int>(i);
    return -1;
}

// Takes the highest index of each dimension, not a count. Velocity 4, controller 1 and layer 0 in
// stereo need 3 + 1 + 0 + 1 = 5 bits, or 32 positions. When the limit is passed, set stays
// unchanged.
bool CDlsInstrumentWriter::UpdateDimensionBits(RegionCellSet& set, int velocity, int controller, int layer,
                                               bool stereo)
{
    const unsigned v = BitsFor(velocity), c = BitsFor(controller), l = BitsFor(layer);
    if (v + c + l + (stereo ? 1 : 0) > kMaxDimensionBits)
        return false;
    set.velocityBits = v;
    set.controllerBits = c;
    set.layerBits = l;
    return true;
}

// Gives each zone of the flagged keygroups a velocity index, a controller position and a layer. A
// zone that overlaps no cell gets a new velocity index, one that overlaps its own keygroup a new
// layer, and one that overlaps another keygroup a position where it fits. Zones 0-63 and 64-127 of
// one keygroup and 0-127 of a second become velocity 0, velocity 1, and velocity 0 on position 1.
// When cells or dimension bits run out, the cells placed so far are kept.
void CDlsInstrumentWriter::BuildCells(RegionCellSet& set)
{
    set = RegionCellSet{};
    const auto& samples = m_conv.Samples();
    for (std::size_t pi = 0; pi < m_parts.size(); ++pi) {
        const Part& part = m_parts[pi];
        for (unsigned g = 0; g < part.work.keygroupCount; ++g) {
            if (!part.flags[g])
                continue;
            const BYTE* kg = KeygroupOf(part, g);
            if (!kg)
                continue;
            bool skipNext = false;
            for (unsigned z = 0; z < kAkaiZones; ++z) {
                if (skipNext) {
                    skipNext = false;
                    continue;
                }
                const AkaiZoneInfo& zi = part.work.keygroups[g].zones[z];
                if (!zi.used)
                    continue;
                const int sample = FindSample(AkaiZoneName(kg, z));
                if (sample < 0)
                    continue;  // a zone without a converted sample gets no cell
                if (set.count >= kMaxCells)
                    return;
                const bool stereo = samples[static_cast<std::size_t>(sample)].stereo != 0;
                // The first cell settles mono or stereo, since stereo is a dimension of the whole
                // region. A later zone of the other kind ends the build.
                if (set.count == 0) {
                    if (!UpdateDimensionBits(set, 0, 0, 0, stereo))
                        return;
                    set.stereo = stereo;
                } else if (stereo != set.stereo) {
                    return;
                }
                const int lo = zi.lowVelocity, hi = zi.highVelocity;
                int overlap = -1;
                // Searched from the newest cell back, so the latest overlapping cell decides which
                // case applies.
                for (int i = static_cast<int>(set.count) - 1; i >= 0 && overlap < 0; --i)
                    if (Overlaps(lo, hi, set.cells[i]))
                        overlap = i;
                RegionCell cell;
                if (overlap >= 0 && set.cells[overlap].program == pi && set.cells[overlap].keygroup == g) {
                    // The new layer is one above the highest this keygroup has in the set, at the
                    // velocity and position of the overlapped cell. A second zone over the same
                    // range gets layer 1, a third layer 2.
                    int layer = 0;
                    for (unsigned i = 0; i < set.count; ++i)
                        if (set.cells[i].program == pi && set.cells[i].keygroup == g)
                            layer = std::max<int>(layer, set.cells[i].layer + 1);
                    if (layer > set.highLayer) {
                        // The bits are checked before the highest index is raised, so after an
                        // early return the set's bits and indexes still agree.
                        if (!UpdateDimensionBits(set, set.highVelocity, set.highController, layer, set.stereo))
                            return;
                        set.highLayer = layer;
                    }
                    cell.controller = set.cells[overlap].controller;
                    cell.velocity = set.cells[overlap].velocity;
                    cell.layer = static_cast<BYTE>(layer);
                } else if (overlap >= 0) {
                    // The highest position so far is tried first, and a new one is opened only if
                    // a cell there overlaps. This lets the split zones of one keygroup share a
                    // position.
                    int position = set.highController;
                    bool taken = false;
                    for (unsigned i = 0; i < set.count && !taken; ++i)
                        taken = set.cells[i].controller == position && Overlaps(lo, hi, set.cells[i]);
                    if (taken) {
                        if (!UpdateDimensionBits(set, set.highVelocity, position + 1, set.highLayer, set.stereo))
                            return;
                        position = ++set.highController;
                    }
                    // Velocity indexes start from 0 on a new position. The set's highest index
                    // grows only when this position has more splits than the ones before it.
                    int velocity = 0;
                    for (unsigned i = 0; i < set.count; ++i)
                        if (set.cells[i].controller == position && set.cells[i].layer == 0)
                            velocity = std::max(velocity, set.cells[i].velocity + 1);
                    if (velocity > set.highVelocity) {
                        if (!UpdateDimensionBits(set, velocity, set.highController, set.highLayer, set.stereo))
                            return;
                        set.highVelocity = velocity;
                    }
                    cell.controller = static_cast<BYTE>(position);
                    cell.velocity = static_cast<BYTE>(velocity);
                } else {
                    // The first cell keeps the starting indexes. A later one extends the velocity
                    // dimension beyond the highest index of the whole set, not just of its
                    // position.
                    if (set.count > 0) {
                        if (!UpdateDimensionBits(set, set.highVelocity + 1, set.highController, set.highLayer,
                                                 set.stereo))
                            return;
                        ++set.highVelocity;
                    }
                    cell.controller = static_cast<BYTE>(set.highController);
                    cell.velocity = static_cast<BYTE>(set.highVelocity);
                }
                cell.lowVelocity = static_cast<BYTE>(lo);
                cell.highVelocity = static_cast<BYTE>(hi);
                cell.used = 1;
                cell.zone = static_cast<BYTE>(z);
                cell.keygroup = static_cast<BYTE>(g);
                cell.program = static_cast<BYTE>(pi);
                cell.sample = static_cast<DWORD>(sample);
                // Points into the node's program data, so the nodes must stay alive until
                // WriteRegion is done with the cells.
                cell.programData = part.node->program.data();
                cell.keygroupSize = part.node->keygroupSize ? part.node->keygroupSize : kS1000HeaderBytes;
                set.cells[set.count++] = cell;
                skipNext = stereo;  // the next zone is the pair's other channel
            }
        }
    }
}

// BuildCells numbers velocities in the order it meets the zones; this renumbers them by their
// highest velocity, separately for each position and layer. If index 0 covers 64-127 and index 1
// covers 0-63, the two change places. The new indexes run from 0 without gaps.
void CDlsInstrumentWriter::SortVelocityIndexes(RegionCellSet& set)
{
    for (int c = 0; c <= set.highController; ++c)
        for (int l = 0; l <= set.highLayer; ++l) {
            // The indexes on this position and layer, each with the highest velocity of its cells.
            std::vector<std::pair<int, int>> indexes;  // {highest velocity, old index}
            for (unsigned i = 0; i < set.count; ++i) {
                const RegionCell& cell = set.cells[i];
                if (cell.controller != c || cell.layer != l)
                    continue;
                auto it = std::find_if(indexes.begin(), indexes.end(),
                                       [&](const auto& e) { return e.second == cell.velocity; });
                if (it == indexes.end())
                    indexes.emplace_back(cell.highVelocity, cell.velocity);
                else
                    it->first = std::max<int>(it->first, cell.highVelocity);
            }
            // Pairs compare by highest velocity first and old index second; the place in the
            // sorted list becomes the new index.
            std::stable_sort(indexes.begin(), indexes.end());
            for (unsigned i = 0; i < set.count; ++i) {
                RegionCell& cell = set.cells[i];
                if (cell.controller != c || cell.layer != l)
                    continue;
                for (std::size_t r = 0; r < indexes.size(); ++r)
                    if (indexes[r].second == cell.velocity && !cell.renumbered) {
                        cell.velocity = static_cast<BYTE>(r);
                        cell.renumbered = 1;
                        break;
                    }
            }
            for (unsigned i = 0; i < set.count; ++i)
                if (set.cells[i].controller == c && set.cells[i].layer == l)
                    set.cells[i].renumbered = 0;
        }
}

// Falls back to lower indexes when a position is empty: first velocity, then layer, then
// controller. With three velocity indexes in two bits, index 3 gets the cell of index 2. Once
// sorted, a non-empty set has a cell at 0, 0, 0, so the search ends with a hit.
const RegionCell* CDlsInstrumentWriter::FindCell(const RegionCellSet& set, int v, int c, int l)
{
    for (int cc = c; cc >= 0; --cc)
        for (int ll = l; ll >= 0; --ll)
            for (int vv = v; vv >= 0; --vv)
                for (unsigned i = 0; i < set.count; ++i) {
                    const RegionCell& cell = set.cells[i];
                    if (cell.velocity == vv && cell.controller == cc && cell.layer == ll)
                        return &cell;
                }
    return nullptr;
}

std::vector<BYTE> CDlsInstrumentWriter::WsmpBytes(DWORD sample) const
{
    const ConvertedSample& s = m_conv.Samples().at(sample);
    // An identifier of -1 stands for no loop; the loop record is then left out and the chunk is
    // shorter.
    const bool loops = s.loop.identifier != -1;
    std::vector<BYTE> b(kWsmpBytes + (loops ? kWsmpLoopBytes : 0), 0);
    PutU32(b.data(), kWsmpBytes);
    PutU16(b.data() + 4, s.unityNote);
    // The cast keeps the two's complement bits: -5 is written as 0xFFFB.
    PutU16(b.data() + 6, static_cast<WORD>(s.negatedFineTune));
    PutU32(b.data() + 16, loops ? 1 : 0);
    if (loops) {
        PutU32(b.data() + 20, kWsmpLoopBytes);
        PutU32(b.data() + 24, s.loop.type);
        PutU32(b.data() + 28, s.loop.start);
        // The loop end is inclusive, hence the + 1: start 100 and end 199 give a length of 100.
        PutU32(b.data() + 32, s.loop.end - s.loop.start + 1);
    }
    return b;
}

// Puts the position count in the first 4 bytes, 8-byte dimension records from offset 4 and the
// wave indexes from offset 44. Stereo with two velocity bits gives 8 positions, a stereo record
// with start 0 and mask 1, and a velocity record with start 1 and mask 6. A dimension without bits
// takes no record.
std::vector<BYTE> CDlsInstrumentWriter::LinkBytes(const RegionCellSet& set) const
{
    std::vector<BYTE> b(kLinkBytes, 0);
    const unsigned total = (set.stereo ? 1 : 0) + set.layerBits + set.controllerBits + set.velocityBits;
    PutU32(b.data(), 1u << total);
    unsigned slot = 0, start = 0;
    const auto dimension = [&](BYTE controller, unsigned bits) {
        if (!bits)
            return;
        BYTE* d = b.data() + 4 + 8 * slot++;
        d[0] = controller;
        d[1] = static_cast<BYTE>(bits);
        d[2] = static_cast<BYTE>(start);
        d[3] = static_cast<BYTE>(((1u << bits) - 1) << start);
        start += bits;
    };
    dimension(kDimStereo, set.stereo ? 1 : 0);
    dimension(kDimLayer, set.layerBits);
    dimension(kDimModWheel, set.controllerBits);
    dimension(kDimVelocity, set.velocityBits);
    unsigned n = 0;
    // Velocity has the highest bits and changes slowest, stereo the lowest and changes fastest, so
    // n equals the position number those bits form. A new order here must match both the records
    // above and the loops in WriteRegion.
    for (int v = 0; v < (1 << set.velocityBits); ++v)
        for (int c = 0; c < (1 << set.controllerBits); ++c)
            for (int l = 0; l < (1 << set.layerBits); ++l)
                if (const RegionCell* cell = FindCell(set, v, c, l))
                    for (int copy = 0; copy < (set.stereo ? 2 : 1) && n < kMaxCells; ++copy)
                        PutU32(b.data() + 44 + 4 * n++, cell->sample);
    // Entries past the used positions are marked as having no wave.
    for (; n < kMaxCells; ++n)
        PutU32(b.data() + 44 + 4 * n, kNoWave);
    return b;
}

// Returns 1 for a region written, 0 for an error with h already closed, and -1 for a region left
// out. The set must hold at least one cell, as cells[0] is read without a check.
int CDlsInstrumentWriter::WriteRegion(HMMIO h, const RegionSpan& spanIn, RegionCellSet& set)
{
    const auto& samples = m_conv.Samples();
    RegionSpan span = spanIn;
    // Above the lowest unity note + 34 the region would play too far up.
    const RegionCell* lowest = &set.cells[0];
    for (unsigned i = 1; i < set.count; ++i)
        if (samples[set.cells[i].sample].unityNote < samples[lowest->sample].unityNote)
            lowest = &set.cells[i];
    const ConvertedSample& low = samples[lowest->sample];
    // With a lowest unity note of 60 the limit is key 94: a span 90-100 is cut to 90-94, and one
    // that starts at 95 is left out. The keys cut off get no region, because FindRegionSpan has
    // already used them up.
    if (!low.constantPitch && span.high > low.unityNote + 34) {
        if (span.low > low.unityNote + 34)
            return -1;
        span.high = static_cast<BYTE>(low.unityNote + 34);
    }
    // Stereo with two velocity bits and one controller bit gives 2 << 3 = 16 positions.
    const unsigned positions = (set.stereo ? 2u : 1u) << (set.velocityBits + set.controllerBits + set.layerBits);
    if (positions > kMaxCells) {
        char text[512];
        std::snprintf(text, sizeof text, "%s\r\n%s%d\r\n%s%d\r\n%s%d\r\n%s%d\r\n%s%d",
                      "Exceeded Dimension Capabilities of OrbiSampler:", "\t#Velocities   : ", 1 << set.velocityBits,
                      "\t#Mods         : ", 1 << set.controllerBits, "\t#Layers       : ", 1 << set.layerBits,
                      set.stereo ? "\tStereo        : " : "\tMono          : ", set.stereo ? 2 : 1,
                      "\tMaxNumDims=32 < ReqNumDims=", static_cast<int>(positions));
        mmioClose(h);
        // Fail returns false, so the result is 0 and WriteInstrument stops.
        return Fail(text) ? 1 : 0;
    }
    // The region's own sample: zone 1 of the first covering keygroup, else the first cell's.
    DWORD regionSample = set.cells[0].sample;
    // Only the first flagged keygroup is looked at. If its data is too short, or its sample is
    // missing or differs from the cells in stereo, the first cell's sample stays.
    for (const Part& part : m_parts) {
        unsigned g = 0;
        while (g < part.work.keygroupCount && !part.flags[g])
            ++g;
        if (g == part.work.keygroupCount)
            continue;
        if (const BYTE* kg = KeygroupOf(part, g)) {
            const int s = FindSample(AkaiZoneName(kg, 0));
            if (s >= 0 && samples[static_cast<std::size_t>(s)].stereo == set.stereo)
                regionSample = static_cast<DWORD>(s);
        }
        break;
    }

    MMCKINFO rgn, prg, dnl;
    BYTE rgnh[kRgnhBytes] = {};
    PutU16(rgnh, span.low);
    PutU16(rgnh + 2, span.high);
    // The region itself spans velocities 0 to 127; splitting by velocity is left to the dimension
    // records.
    PutU16(rgnh + 4, 0);
    PutU16(rgnh + 6, 127);
    const BYTE wlnk[12] = {};
    const std::vector<BYTE> wsmp = WsmpBytes(regionSample);
    const std::vector<BYTE> link = LinkBytes(set);
    if (!CreateList(h, &rgn, kRgn) || !WriteChunk(h, kRgnh, rgnh, sizeof rgnh) ||
        !WriteChunk(h, kWsmp, wsmp.data(), static_cast<DWORD>(wsmp.size())) ||
        !WriteChunk(h, kWlnk, wlnk, sizeof wlnk) || !WriteChunk(h, k3lnk, link.data(), kLinkBytes) ||
        !CreateList(h, &prg, k3prg))
        return 0;
    for (int v = 0; v < (1 << set.velocityBits); ++v)
        for (int c = 0; c < (1 << set.controllerBits); ++c)
            for (int l = 0; l < (1 << set.layerBits); ++l) {
                // Same order and same fallback as in LinkBytes, so an empty position repeats a
                // lower cell's articulation and the lists line up with the wave indexes one by
                // one.
                const RegionCell* cell = FindCell(set, v, c, l);
                if (!cell)
                    continue;
                ArticulationSource source;
                source.program = cell->programData;
                // Same arithmetic as KeygroupOf, which checked the bounds when BuildCells made the
                // cell.
                source.keygroup = cell->programData + cell->keygroupSize * (cell->keygroup + 1u);
                source.zone = cell->zone;
                source.highVelocity = cell->highVelocity;
                source.stereo = set.stereo;
                source.filterOn = m_filterOn;
                BYTE art[kArticulationBytes];
                ArticulationBytes(BuildArticulation(source), art);
                const std::vector<BYTE> cellWsmp = WsmpBytes(cell->sample);
                // A stereo cell needs two identical lists, since LinkBytes gives it two wave
                // entries.
                for (int copy = 0; copy < (set.stereo ? 2 : 1); ++copy) {
                    MMCKINFO kxl;
                    if (!CreateList(h, &kxl, k3kxl) ||
                        !WriteChunk(h, kWsmp, cellWsmp.data(), static_cast<DWORD>(cellWsmp.size())) ||
                        !WriteChunk(h, k3kxa, art, sizeof art) || !CloseChunk(h, &kxl))
                        return 0;
                }
            }
    if (!CloseChunk(h, &prg) || !CreateList(h, &dnl, k3dnl) || !CloseChunk(h, &dnl) || !CloseChunk(h, &rgn))
        return 0;
    return 1;
}

// --- Wave pool, finishing -----------------------------------------------------------------------

bool CDlsInstrumentWriter::WriteSamplePool(HMMIO h, ConversionProgress* progress)
{
    const auto& samples = m_conv.Samples();
    const DWORD count = static_cast<DWORD>(samples.size());
    // Written with zero offsets first, because the place of a wave is known only when the copy
    // reaches it; the real offsets go in after the loop.
    std::vector<BYTE> table(8 + 4 * std::size_t{count}, 0);
    PutU32(table.data(), 8);
    PutU32(table.data() + 4, count);
    MMCKINFO ptbl;
    if (!CreateChunk(h, &ptbl, kPtbl))
        return false;
    const std::int64_t offsetsAt = std::int64_t{ptbl.dwDataOffset} + 8;
    if (mmioWrite(h, table.data(), static_cast<LONG>(table.size())) != static_cast<LONG>(table.size())) {
        mmioClose(h);
        return Fail("Error closing chunk");
    }
    MMCKINFO wvpl;
    if (!CloseChunk(h, &ptbl) || !CreateList(h, &wvpl, kWvpl))
        return false;
    // The data of a list begins with its 4-byte type, so base is where the first wave list starts
    // and the first offset is 0.
    const std::int64_t base = std::int64_t{wvpl.dwDataOffset} + 4;
    if (progress) {
        progress->SetRange(ProgressBar::WavePool, static_cast<int>(count));
        progress->SetPos(ProgressBar::WavePool, 0);
    }
    std::vector<BYTE> buffer(kCopyBytes);
    for (DWORD i = 0; i < count; ++i) {
        if (progress) {
            progress->PumpEvents();
            progress->Step(ProgressBar::WavePool);
        }
        const std::string path = m_conv.WavePath(samples[i].name);
        HMMIO in = mmioOpen(path.c_str(), MMIO_READ);
        BYTE riff[12] = {};
        // These 12 bytes are the RIFF mark, the size and the form type. The copy goes on behind
        // them, and the wave list created below takes their place.
        if (!in || mmioRead(in, riff, 12) != 12 || GetU32(riff) != FOURCC_RIFF) {
            mmioClose(in);
            mmioClose(h);
            return Fail("Can't open file  " + path);
        }
        // Taken before CreateList, as the offset must point at the list's header and not at its
        // data.
        const std::int64_t at = mmioSeek(h, 0, SEEK_CUR);
        PutU32(table.data() + 8 + 4 * i, static_cast<DWORD>(at - base));
        MMCKINFO wave;
        if (!CreateList(h, &wave, kWave)) {
            mmioClose(in);
            return false;
        }
        // The RIFF size includes the 4-byte form type already read. A size of 100,004 leaves
        // 100,000 bytes, copied as 40,960, 40,960 and 18,080.
        DWORD rest = GetU32(riff + 4) >= 4 ? GetU32(riff + 4) - 4 : 0;
        while (rest > 0) {
            const DWORD n = std::min(rest, kCopyBytes);
            if (mmioRead(in, buffer.data(), static_cast<LONG>(n)) != static_cast<LONG>(n) ||
                mmioWrite(h, buffer.data(), static_cast<LONG>(n)) != static_cast<LONG>(n)) {
                mmioClose(in);
                mmioClose(h);
                return Fail("Can't copy the wave file " + path);
            }
            rest -= n;
        }
        mmioClose(in);
        if (!CloseChunk(h, &wave))
            return false;
    }
    if (!CloseChunk(h, &wvpl))
        return false;
    // The position must return to the end after the table is filled in, since closing an enclosing
    // chunk takes the current position as its end.
    const std::int64_t end = mmioSeek(h, 0, SEEK_CUR);
    if (mmioSeek(h, offsetsAt, SEEK_SET) != offsetsAt ||
        mmioWrite(h, table.data() + 8, static_cast<LONG>(4 * count)) != static_cast<LONG>(4 * count) ||
        mmioSeek(h, end, SEEK_SET) != end) {
        mmioClose(h);
        return Fail("Error closing chunk");
    }
    // The wave files go only when their data is complete in the file; after a failure above they
    // are still there for AbortFile to delete.
    m_conv.DeleteWaveFiles();
    return true;
}

bool CDlsInstrumentWriter::FinishFile(const std::string& path)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_READWRITE);
    // Captures h by reference, so it acts on the handle as it is at the time of the call. Besides
    // reporting the text it deletes the output file and the wave files.
    const auto fail = [&](const char* text) {
        mmioClose(h);
        ::unlink(path.c_str());
        m_conv.DeleteWaveFiles();
        return Fail(text);
    };
    if (!h)
        return fail("Error in main RIFF chunk");
    MMCKINFO form{}, dlid{}, lins{}, ins{}, insDlid{}, insh{};
    form.fccType = kDls;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return fail("Error in main RIFF chunk");
    dlid.ckid = kDlid;
    if (mmioDescend(h, &dlid, &form, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return fail("Can't find dlid chunk");
    // This is the file's own dlid, directly under the form. Its place is only noted here; the GUID
    // is written after the region count.
    const std::int64_t fileGuidAt = dlid.dwDataOffset;
    // The position is now inside the dlid data, so the search for lins starts again at the first
    // chunk behind the form type.
    mmioSeek(h, std::int64_t{form.dwDataOffset} + 4, SEEK_SET);
    lins.fccType = kLins;
    if (mmioDescend(h, &lins, &form, MMIO_FINDLIST) != MMSYSERR_NOERROR)
        return fail("Can't find lins chunk");
    ins.fccType = kIns;
    if (mmioDescend(h, &ins, &lins, MMIO_FINDLIST) != MMSYSERR_NOERROR)
        return fail("Can't find ins chunk");
    insDlid.ckid = kDlid;
    if (mmioDescend(h, &insDlid, &ins, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return fail("Can't find dlid chunk");
    // Leaves the GUID chunk so that the search goes on at the next chunk; WriteInstrument puts
    // insh right after dlid.
    mmioAscend(h, &insDlid, 0);
    insh.ckid = kInsh;
    if (mmioDescend(h, &insh, &ins, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return fail("Can't find insh chunk");
    BYTE count[4];
    PutU32(count, m_regions);
    BYTE guid[16];
    orbi::GuidToBytes(orbi::GuidCreate(), guid);
    // The descent left the position at the insh data, so the count lands on its first four bytes
    // without a seek. A program with 4 keygroups that split into 6 regions changes from 4 to 6
    // here.
    if (mmioWrite(h, count, 4) != 4 || mmioSeek(h, fileGuidAt, SEEK_SET) != fileGuidAt ||
        mmioWrite(h, guid, 16) != 16)
        return fail("Error closing file");
    const MMRESULT closed = mmioClose(h);
    // Cleared before the result is checked, so that fail doesn't close the same handle twice.
    h = nullptr;
    if (closed != MMSYSERR_NOERROR)
        return fail("Error closing file");
    return true;
}

// Takes over the open handle and leaves neither the partial file nor the wave files behind.
void CDlsInstrumentWriter::AbortFile(HMMIO h, const std::string& path)
{
    mmioClose(h);
    ::unlink(path.c_str());
    m_conv.DeleteWaveFiles();
}

}  // namespace orbi::smpconv
