/*
 * Turns the connection records of a DLS articulation list into a fixed array of converted values.
 * One table, kRows, drives both the defaults and the reading: a record is matched to a row by
 * source, control and destination, and the row's position is the value's index.
 * ReadDlsArticulationList asks ListConditionHolds first, then sets the defaults, then lets
 * ReadConnectionBlock overwrite what the chunk gives. The defaults have to be in place before that
 * read, because it writes only matched values and then clamps the two sustain levels.
 */
#include "instfile/dlsart.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "instfile/chunkids.h"
#include "instfile/riffchunks.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;

using namespace vox::chunk;

namespace {

constexpr DWORD kMinHeaderBytes = 8;
constexpr DWORD kConnectionBytes = 12;
// 65536 times 10: a stored 16.16 number counted in tenths. A stored 32768000 gives 50.
constexpr double kScale = 655360.0;

// ScaledClamped converts exactly like Scaled. The limit itself is applied by index at the end of
// ReadConnectionBlock, so a new row of this kind must be added there too.
enum class Conv { AbsPitch, Timecents, Percent, Fixed16, Scaled, ScaledClamped };

// One value of the block: which connection fills it, how it converts, its default.
struct Row {
    WORD source, control, destination;
    Conv conv;
    double defaultValue;
};

// DLS source, control and destination codes.
constexpr WORD kNone = 0, kLfo = 1, kVelocity = 2, kKey = 3, kEg2 = 5, kPressure = 8, kVibrato = 9;
constexpr WORD kCc1 = 0x81, kCc7 = 0x87, kCc11 = 0x8B, kCc91 = 0xDB, kCc93 = 0xDD;
constexpr WORD kGain = 1, kPitch = 3, kPanDest = 4, kChorus = 0x80, kReverb = 0x81, kCutoff = 0x500;

// The order is the index into DlsArticulationBlock::value and must agree with DlsArtIndex: row 23,
// for example, is kDlsFilterCutoff. Defaults are in converted units (seconds, hertz, percent), not
// in the stored scale.
constexpr Row kRows[kDlsArtValues] = {
    {kNone, kNone, 0x104, Conv::AbsPitch, 5},      {kNone, kNone, 0x105, Conv::Timecents, 10},
    {kNone, kNone, 0x114, Conv::AbsPitch, 5},      {kNone, kNone, 0x115, Conv::Timecents, 10},
    {kNone, kNone, 0x20B, Conv::Timecents, 0},     {kNone, kNone, 0x206, Conv::Timecents, 0},
    {kNone, kNone, 0x20C, Conv::Timecents, 0},     {kNone, kNone, 0x207, Conv::Timecents, 0},
    {kNone, kNone, 0x20A, Conv::ScaledClamped, 100}, {kNone, kNone, 0x209, Conv::Timecents, 0},
    {kNone, kNone, 0x20D, Conv::Timecents, 15},    {kVelocity, kNone, 0x206, Conv::Timecents, 0},
    {kKey, kNone, 0x207, Conv::Timecents, 0},      {kKey, kNone, 0x20C, Conv::Timecents, 0},
    {kNone, kNone, 0x30F, Conv::Timecents, 0},     {kNone, kNone, 0x30A, Conv::Timecents, 0},
    {kNone, kNone, 0x310, Conv::Timecents, 0},     {kNone, kNone, 0x30B, Conv::Timecents, 0},
    {kNone, kNone, 0x30E, Conv::ScaledClamped, 100}, {kNone, kNone, 0x30D, Conv::Timecents, 0},
    {kVelocity, kNone, 0x30A, Conv::Timecents, 0}, {kKey, kNone, 0x30B, Conv::Timecents, 0},
    {kKey, kNone, 0x310, Conv::Timecents, 0},      {kNone, kNone, kCutoff, Conv::AbsPitch, 24000},
    {kNone, kNone, 0x501, Conv::Percent, 0},       {kLfo, kNone, kCutoff, Conv::AbsPitch, 0},
    {kLfo, kCc1, kCutoff, Conv::AbsPitch, 0},      {kLfo, kPressure, kCutoff, Conv::AbsPitch, 0},
    {kEg2, kNone, kCutoff, Conv::Fixed16, 0},      {kVelocity, kNone, kCutoff, Conv::AbsPitch, 0},
    {kKey, kNone, kCutoff, Conv::AbsPitch, 0},     {kLfo, kNone, kGain, Conv::Percent, 0},
    {kLfo, kCc1, kGain, Conv::Percent, 0},         {kLfo, kPressure, kGain, Conv::Percent, 0},
    {kVelocity, kNone, kGain, Conv::Percent, -96}, {kCc7, kNone, kGain, Conv::Percent, -96},
    {kCc11, kNone, kGain, Conv::Percent, 0},       {kVibrato, kNone, kPitch, Conv::Fixed16, 0},
    {kVibrato, kCc1, kPitch, Conv::Fixed16, 0},    {kVibrato, kPressure, kPitch, Conv::Fixed16, 0},
    {kLfo, kNone, kPitch, Conv::Fixed16, 0},       {kLfo, kCc1, kPitch, Conv::Fixed16, 0},
    {kLfo, kPressure, kPitch, Conv::Fixed16, 0},   {kEg2, kNone, kPitch, Conv::Fixed16, 0},
    {kNone, kNone, kPanDest, Conv::Scaled, 0},     {kNone, kNone, kReverb, Conv::Scaled, 0},
    {kCc91, kNone, kReverb, Conv::Scaled, 100},    {kNone, kNone, kChorus, Conv::Scaled, 0},
    {kCc93, kNone, kChorus, Conv::Scaled, 100},
};

double Convert(Conv conv, std::int32_t scale)
{
    switch (conv) {
    case Conv::AbsPitch: return AbsolutePitchToHertz(scale);
    case Conv::Timecents: return TimecentsToSeconds(scale);
    case Conv::Percent: return PercentUnitsToValue(scale);
    case Conv::Fixed16: return Fixed16ToInt(scale);
    case Conv::Scaled:
    case Conv::ScaledClamped: return static_cast<double>(scale) / kScale;
    }
    return 0;
}

}  // namespace

int ListConditionHolds(HMMIO h, const MMCKINFO* list)
{
    const std::int64_t back = mmioSeek(h, 0, SEEK_CUR);
    int holds = 1;
    MMCKINFO ck{};
    ck.ckid = kCdl;
    // Four bytes past the data offset lies the first child, after the list type, so the search
    // covers the whole list however far the caller has read.
    if (mmioSeek(h, static_cast<std::int64_t>(list->dwDataOffset) + 4, SEEK_SET) >= 0 &&
        mmioDescend(h, &ck, list, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        holds = EvaluateCdlChunk(h, ck.cksize);
    }
    mmioSeek(h, back, SEEK_SET);
    return holds;
}

// The caller owns the block returned. The first "art1" or "art2" decides: when it cannot be read
// the result is null, and a later one is not tried.
DlsArticulationBlock* ReadDlsArticulationList(HMMIO h, const MMCKINFO* list)
{
    if (!ListConditionHolds(h, list))
        return nullptr;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == kArt1 || ck.ckid == kArt2) {
            auto block = std::make_unique<DlsArticulationBlock>();
            InitArticulationBlock(block.get());
            const int ok = ReadConnectionBlock(block.get(), h, ck.cksize, ck.ckid == kArt1 ? 1 : 2);
            mmioAscend(h, &ck, 0);
            return ok ? block.release() : nullptr;
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return nullptr;
}

void InitArticulationBlock(DlsArticulationBlock* block)
{
    if (!block)
        return;
    for (int i = 0; i < kDlsArtValues; ++i)
        block->value[i] = kRows[i].defaultValue;
}

// Values are written as records are read, so after a failure part way the block holds a mixture
// and must be dropped, as ReadDlsArticulationList does.
int ReadConnectionBlock(DlsArticulationBlock* block, HMMIO h, DWORD chunkSize, int /*level*/)
{
    if (!block)
        return 0;
    BYTE header[kMinHeaderBytes];
    if (chunkSize < kMinHeaderBytes || mmioRead(h, header, sizeof header) != static_cast<LONG>(sizeof header))
        return 0;
    const DWORD headerSize = GetU32(header);
    const DWORD count = GetU32(header + 4);
    if (headerSize < kMinHeaderBytes || count == 0)
        return 0;
    // Without this test the subtraction that works out the room for records would wrap around to a
    // huge number.
    if (headerSize > chunkSize) {
        MessageBoxNoOwner("Error reading articulation chunk");
        return 0;
    }
    // A header may be longer than the 8 bytes read; the rest is passed over so that the records
    // start at headerSize.
    mmioSeek(h, headerSize - kMinHeaderBytes, SEEK_CUR);
    // The count is limited to the whole records that fit: with 44 bytes, a header of 8 and a count
    // of 5, three are read.
    const DWORD n = std::min(count, (chunkSize - headerSize) / kConnectionBytes);
    for (DWORD i = 0; i < n; ++i) {
        BYTE r[kConnectionBytes];
        if (mmioRead(h, r, sizeof r) != static_cast<LONG>(sizeof r)) {
            MessageBoxNoOwner("Error reading articulation chunk");
            return 0;
        }
        // The two bytes at offset 6 of the record play no part in the match or the value.
        const WORD source = GetU16(r), control = GetU16(r + 2), destination = GetU16(r + 4);
        const auto scale = static_cast<std::int32_t>(GetU32(r + 8));
        // A record that matches no row falls through the search and is ignored.
        for (int k = 0; k < kDlsArtValues; ++k) {
            const Row& row = kRows[k];
            if (row.source == source && row.control == control && row.destination == destination) {
                block->value[k] = Convert(row.conv, scale);
                break;
            }
        }
    }
    // Done once after the last record, so it holds whichever record set the level: a stored
    // 78643200 converts to 120 and ends as 100.
    for (int k : {static_cast<int>(kDlsEg1Sustain), static_cast<int>(kDlsEg2Sustain)})
        block->value[k] = std::clamp(block->value[k], 0.0, 100.0);
    return 1;
}
