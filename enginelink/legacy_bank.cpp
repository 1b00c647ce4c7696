/*
 * Reads a legacy bank through the caller's positional read and turns one program record into the
 * engine's General MIDI parameter set. The load works on a local copy of the record, swaps each
 * region's file offset for an engine address and hands the result over only once all regions have
 * passed. No state is kept between calls.
 */
#include "enginelink/legacy_bank.h"

#include <cstring>

namespace orbi::rl {

namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::uint32_t kZoneBytes = sizeof(kx::tagKXGmZone);
constexpr std::uint32_t kZonesOffset = offsetof(kx::tagKXGmInstrument, zones);
constexpr std::uint32_t kSamplesOffset = offsetof(kx::tagKXGmZone, samples);

}  // namespace

bool RlReadLegacyBankHeader(const RlReadAt& read, RlLegacyBankHeader& out)
{
    std::uint8_t header[kLegacyHeaderBytes];
    out = RlLegacyBankHeader{};
    if (!read(0, header, sizeof header) || !read(kLegacyKeyTableOffset, out.keyTable, kLegacyKeyTableBytes))
        return false;
    const std::uint16_t units = U16(header + 134);
    // A unit count of 100 gives 51,200 bytes; 0 or 129 keeps the default.
    if (header[132] != 2 && units >= 1 && units <= 128)
        out.slotBudget = units * kLegacyBudgetUnit;
    return true;
}

bool RlLoadLegacyProgram(const RlReadAt& read, unsigned program, bool drums, std::uint8_t* buffer,
                         std::uint32_t bufferBytes, KernelAddr bufferAddr, kx::tagKXGmInstrument& out)
{
    out = kx::tagKXGmInstrument{};
    if (program > 127 || buffer == nullptr)
        return false;
    std::uint8_t record[kLegacyRecordBytes];
    const std::uint64_t at = std::uint64_t{drums ? kLegacyDrumBase : kLegacyMelodicBase} + std::uint64_t{program} * kLegacyRecordBytes;
    if (!read(at, record, sizeof record))
        return false;
    const unsigned regions = U16(record + 4);
    const std::uint32_t reuse = U32(record + 10);
    // Checked before the clearing below, whose unsigned zone count would otherwise wrap.
    if (regions > kLegacyMaxRegions)
        return false;
    std::uint8_t* data = record + kLegacyRecordHeaderBytes;
    // Zones past the last region are cleared: the engine walks zones until one is not present.
    std::memset(data + kZonesOffset + regions * kZoneBytes, 0, (kx::kGmZones - regions) * kZoneBytes);

    std::uint32_t used = 0;
    std::uint32_t previous = 0;
    for (unsigned i = 0; i < regions; ++i) {
        std::uint8_t* zone = data + kZonesOffset + i * kZoneBytes;
        const std::uint32_t bytes = 2u * U16(zone);
        std::uint32_t address;
        // Region 0 has no predecessor, so its bit is ignored. Reuse chains: with bits 1 and 2 set,
        // regions 1 and 2 both get region 0's address.
        if (i > 0 && (reuse >> i) & 1) {
            address = previous;
        } else {
            const std::uint32_t offset = U32(zone + kSamplesOffset);
            // `used` never exceeds `bufferBytes`, so the subtraction cannot wrap. With 60,000 of
            // 65,536 bytes used, a 6,000-byte region is refused.
            if (bytes > bufferBytes - used)
                return false;
            if (bytes > 0 && !read(offset, buffer + used, bytes))
                return false;
            address = bufferAddr.offset + used;
            used += bytes;
        }
        std::memcpy(zone + kSamplesOffset, &address, 4);
        previous = address;
    }
    std::memcpy(&out, data, sizeof out);
    return true;
}

}  // namespace orbi::rl
