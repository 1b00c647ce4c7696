/*
 * Estimates what loading a whole file or one instrument costs in engine memory, streams and wave
 * buffers. ComputeLoadingRequirements first walks the selected regions, counting them and marking
 * every valid pool wave they use in a bitmap. It then walks the pool, so a wave shared by several
 * regions is charged once. Each marked wave's length comes from WaveLengthPerChannel and becomes a
 * buffer size in WaveBufferBytes. Totals are summed in 64 bits and saturate when stored in the
 * record.
 */
#include "shared/kx_loadreq.h"

#include <algorithm>
#include <cstring>

namespace orbi::kx {

namespace {

std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

LoadReqRegion::LoadReqRegion()
{
    // The array has no initializer of its own; left unset, its entries could pass for real pool
    // indices in the usage scan.
    for (auto& w : caseWave)
        w = kNoWave;
}

std::uint32_t WaveBufferBytes(std::uint32_t lengthPerChannel, std::uint32_t limit)
{
    const std::uint64_t n = lengthPerChannel;
    // Compared in 64 bits because limit plus margin could wrap. With the default limit, 66560
    // bytes still gets 67584, while 66561 drops to 65536.
    if (n > static_cast<std::uint64_t>(limit) + kWaveBufferMargin)
        return limit;
    return Clamp32(n + kWaveBufferMargin);
}

std::uint32_t WaveLengthPerChannel(const LoadReqWave& wave)
{
    const bool stereo = wave.channels == 2;
    if (!wave.compressed)
        return stereo ? wave.dataSize / 2 : wave.dataSize;
    // A stereo count covers both channels: 10 packets of 512 samples give 5 * 512 = 2560 per
    // channel.
    const std::uint64_t packets = stereo ? wave.packetCount / 2 : wave.packetCount;
    return Clamp32(packets * wave.samplesPerPacket);
}

bool ComputeLoadingRequirements(const LoadReqFile& file, std::uint32_t scope, std::uint32_t index,
                                tagFileInfo& record, std::uint8_t* bitmap, std::uint32_t bufferLimit)
{
    if (scope != kLoadScopeFile && scope != kLoadScopeInstrument)
        return false;
    if (scope == kLoadScopeInstrument && index >= file.instruments.size())
        return false;
    const auto poolCount = static_cast<std::uint32_t>(std::min<std::size_t>(file.pool.size(), 0xFFFFFFFFu));
    std::vector<std::uint8_t> used(LoadReqBitmapBytes(poolCount), 0);

    std::uint64_t instruments = 0, regions = 0, cells = 0, loops = 0;
    const std::size_t first = scope == kLoadScopeFile ? 0 : index;
    const std::size_t last = scope == kLoadScopeFile ? file.instruments.size() : index + 1;
    for (std::size_t i = first; i < last; ++i) {
        for (const LoadReqRegion& r : file.instruments[i].regions) {
            ++regions;
            // The cap keeps the scan inside caseWave when a region claims more cases than the
            // array holds.
            const std::uint32_t count = std::min(r.cellCount, kMaxCases);
            cells += count;
            loops += r.loops;
            for (std::uint32_t c = 0; c < count; ++c) {
                const std::uint32_t w = r.caseWave[c];
                // A case without a valid wave still counts as a cell. Wave 10 sets bit 2 of byte
                // 1.
                if (w != kNoWave && w < poolCount)
                    used[w / 8] = static_cast<std::uint8_t>(used[w / 8] | (1u << (w % 8)));
            }
        }
        ++instruments;
    }

    std::uint64_t waves = 0, streams = 0, bufferBytes = 0;
    std::uint64_t total = instruments * kInstrumentRecordBytes + regions * kKeyRegionBytes + cells * kCellBytes +
                          loops * kLoopRecordBytes;
    if (instruments > 0) {
        for (std::uint32_t w = 0; w < poolCount; ++w) {
            if (!(used[w / 8] & (1u << (w % 8))))
                continue;
            const LoadReqWave& wave = file.pool[w];
            const std::uint32_t perChannel = WaveBufferBytes(WaveLengthPerChannel(wave), bufferLimit);
            const unsigned channels = wave.channels == 2 ? 2 : 1;
            ++waves;
            streams += channels;
            bufferBytes += static_cast<std::uint64_t>(perChannel) * channels;
        }
        // The pool table is charged in full even for one instrument; only buffers and deck headers
        // depend on use.
        total += bufferBytes + waves * kDeckHeaderBytes + static_cast<std::uint64_t>(poolCount) * kPoolEntryBytes +
                 kPoolTableBytes;
    }

    record.streamsNeeded = Clamp32(streams);
    record.wavesUsed = Clamp32(waves);
    record.instruments = Clamp32(instruments);
    record.regions = Clamp32(regions);
    record.cells = Clamp32(cells);
    record.loops = Clamp32(loops);
    record.streamBufferBytes = Clamp32(bufferBytes);
    record.engineMemoryBytes = Clamp32(total);
    record.instrumentIndex = index;
    record.poolEntries = poolCount;
    if (bitmap)
        std::memcpy(bitmap, used.data(), used.size());
    return true;
}

}  // namespace orbi::kx
