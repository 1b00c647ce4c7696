/*
 * Converts the records of a performance file between structs and fixed byte layouts, low byte
 * first. Fields are moved one at a time to explicit offsets, so struct padding and the machine's
 * byte order never reach the file. The write and read functions of a record mirror each other, so
 * an offset changed in one must change in the other. ByteCursor instead reads data of varying
 * length in sequence: its number reads all go through Bytes, which refuses to pass the end.
 */
#include "host/core/perf/perf_records.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orbi::host::perf {

namespace {

void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes 16 bytes; the day of the week comes before the day of the month.
void PutTime(std::uint8_t* p, const PerfSystemTime& t)
{
    const std::uint16_t v[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
    for (int i = 0; i < 8; ++i)
        Put16(p + 2 * i, v[i]);
}
PerfSystemTime GetTime(const std::uint8_t* p)
{
    return {Get16(p), Get16(p + 2), Get16(p + 4), Get16(p + 6), Get16(p + 8), Get16(p + 10), Get16(p + 12),
            Get16(p + 14)};
}

// A text field copied and terminated within its size.
void GetText(char* field, const std::uint8_t* p, std::size_t size)
{
    std::memcpy(field, p, size);
    // A text that fills its whole field loses its last character here. The size must be at least
    // 1.
    field[size - 1] = 0;
}

}  // namespace

std::string SectionStreamName(std::uint32_t id)
{
    // Lower-case hex without prefix or leading zeros, so 0x1A gives "1a"; eight digits and the
    // terminator fit easily.
    char text[16];
    std::snprintf(text, sizeof text, "%x", id);
    return text;
}

PerfSystemTime SystemTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The remainder takes the sign of the count, so a clock set before 1970 gives a negative
    // value, stored as 0 below.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The time is UTC; tm counts years from 1900 and months from 0, hence the additions below.
    gmtime_r(&secs, &tm);
    return {static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
            static_cast<std::uint16_t>(tm.tm_wday),        static_cast<std::uint16_t>(tm.tm_mday),
            static_cast<std::uint16_t>(tm.tm_hour),        static_cast<std::uint16_t>(tm.tm_min),
            static_cast<std::uint16_t>(tm.tm_sec),         static_cast<std::uint16_t>(ms < 0 ? 0 : ms)};
}

void WriteFileHeader(const PerformanceFileHeader& h, std::uint8_t out[kPerfFileHeaderBytes])
{
    Put32(out, h.size);
    Put32(out + 4, h.version);
    std::memcpy(out + 8, h.path, kPerfPathBytes);
    // 268 is the 8 bytes of size and version plus the 260 of the path.
    std::memcpy(out + 268, h.reserved, sizeof h.reserved);
}

PerformanceFileHeader ReadFileHeader(const std::uint8_t in[kPerfFileHeaderBytes])
{
    PerformanceFileHeader h{};
    h.size = Get32(in);
    h.version = Get32(in + 4);
    GetText(h.path, in + 8, kPerfPathBytes);
    std::memcpy(h.reserved, in + 268, sizeof h.reserved);
    return h;
}

void WriteSectionHeader(const PerformanceSectionHeader& h, std::uint8_t out[kPerfSectionHeaderBytes])
{
    Put32(out, h.id);
    PutTime(out + 4, h.written);
    PutTime(out + 20, h.lastRead);
    PutTime(out + 36, h.writtenCopy);
    // Three times of 16 bytes from offset 4 end at 52, so the header takes 56 bytes.
    Put32(out + 52, h.payloadSize);
}

PerformanceSectionHeader ReadSectionHeader(const std::uint8_t in[kPerfSectionHeaderBytes])
{
    PerformanceSectionHeader h{};
    h.id = Get32(in);
    h.written = GetTime(in + 4);
    h.lastRead = GetTime(in + 20);
    h.writtenCopy = GetTime(in + 36);
    // Returned as stored, not compared with the bytes that follow.
    h.payloadSize = Get32(in + 52);
    return h;
}

void WriteInstrumentRecord(const PerfInstrumentRecord& r, std::uint8_t out[kPerfInstrumentRecordBytes])
{
    std::memcpy(out, r.path, kPerfPathBytes);
    std::memcpy(out + 260, r.name, kPerfPathBytes);
    GuidToBytes(r.guid, out + 520);
    // The casts keep the bit pattern: an index of -1 is stored as four 0xFF bytes and reads back
    // as -1.
    Put32(out + 536, static_cast<std::uint32_t>(r.index));
    Put32(out + 540, static_cast<std::uint32_t>(r.port));
    Put32(out + 544, r.channelMask);
    Put32(out + 548, r.bank);
}

PerfInstrumentRecord ReadInstrumentRecord(const std::uint8_t in[kPerfInstrumentRecordBytes])
{
    PerfInstrumentRecord r{};
    GetText(r.path, in, kPerfPathBytes);
    GetText(r.name, in + 260, kPerfPathBytes);
    r.guid = GuidFromBytes(in + 520);
    r.index = static_cast<std::int32_t>(Get32(in + 536));
    r.port = static_cast<std::int32_t>(Get32(in + 540));
    r.channelMask = Get32(in + 544);
    r.bank = Get32(in + 548);
    return r;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}

bool ByteCursor::Bytes(void* out, std::size_t count)
{
    // Compared with what is left, not added to the position, so a huge count cannot wrap round. On
    // failure neither the output nor the position changes: with 3 bytes left, U32 fails and leaves
    // all three unread.
    if (count > Remaining())
        return false;
    // memcpy must not be given null pointers even for zero bytes, and an empty buffer may have
    // one.
    if (count)
        std::memcpy(out, m_data + m_at, count);
    m_at += count;
    return true;
}

bool ByteCursor::Skip(std::size_t count)
{
    if (count > Remaining())
        return false;
    m_at += count;
    return true;
}

bool ByteCursor::U8(std::uint8_t& v) { return Bytes(&v, 1); }

bool ByteCursor::U16(std::uint16_t& v)
{
    std::uint8_t b[2];
    // On failure v keeps its earlier value.
    if (!Bytes(b, 2))
        return false;
    v = Get16(b);
    return true;
}

bool ByteCursor::U32(std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!Bytes(b, 4))
        return false;
    v = Get32(b);
    return true;
}

bool ByteCursor::I32(std::int32_t& v)
{
    std::uint32_t u;
    if (!U32(u))
        return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

}  // namespace orbi::host::perf
