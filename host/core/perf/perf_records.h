// The records of a performance file (".zrp", a compound file): the file header in stream
// "0", the header every section stream starts with, the instrument record of the Instruments
// section, the section table, and the little-endian reading and writing they go through.
// Records are stored field by field; the packed structs give their sizes and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host::perf {

inline constexpr std::uint32_t kPerfFileVersion = 0x00020002;   // written
inline constexpr std::uint32_t kPerfFileVersionOld = 0x200;     // a missing or short header
inline constexpr std::size_t kPerfPathBytes = 260;
inline constexpr char kPerfHeaderStream[] = "0";

#pragma pack(push, 1)
// SYSTEMTIME, in UTC.
struct PerfSystemTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t dayOfWeek;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
    bool operator==(const PerfSystemTime&) const = default;
};

// Stream "0".
struct PerformanceFileHeader {
    std::uint32_t size;                 // +0   320
    std::uint32_t version;              // +4
    char path[kPerfPathBytes];          // +8   the file's path when saved, terminated
    std::uint8_t reserved[52];          // +268 zero
};

// The first 56 bytes of every section stream; the payload follows.
struct PerformanceSectionHeader {
    std::uint32_t id;                   // +0
    PerfSystemTime written;             // +4
    PerfSystemTime lastRead;            // +20  zero when written, set at every load
    PerfSystemTime writtenCopy;         // +36
    std::uint32_t payloadSize;          // +52
};

// One instrument of the Instruments section.
struct PerfInstrumentRecord {
    char path[kPerfPathBytes];          // +0   instrument file, terminated
    char name[kPerfPathBytes];          // +260 instrument name, terminated
    GUID guid;                          // +520
    std::int32_t index;                 // +536 index in its file, -1 not found
    std::int32_t port;                  // +540 0-3, -1 attached nowhere
    std::uint32_t channelMask;          // +544 bit c: channel c; 0xFFFFFFFF with port -1
    std::uint32_t bank;                 // +548
};
#pragma pack(pop)
static_assert(sizeof(PerfSystemTime) == 16);
static_assert(sizeof(PerformanceFileHeader) == 320);
static_assert(offsetof(PerformanceFileHeader, version) == 4 && offsetof(PerformanceFileHeader, path) == 8 &&
              offsetof(PerformanceFileHeader, reserved) == 268);
static_assert(sizeof(PerformanceSectionHeader) == 56);
static_assert(offsetof(PerformanceSectionHeader, written) == 4 && offsetof(PerformanceSectionHeader, lastRead) == 20 &&
              offsetof(PerformanceSectionHeader, writtenCopy) == 36 &&
              offsetof(PerformanceSectionHeader, payloadSize) == 52);
static_assert(sizeof(PerfInstrumentRecord) == 552);
static_assert(offsetof(PerfInstrumentRecord, name) == 260 && offsetof(PerfInstrumentRecord, guid) == 520 &&
              offsetof(PerfInstrumentRecord, index) == 536 && offsetof(PerfInstrumentRecord, port) == 540 &&
              offsetof(PerfInstrumentRecord, channelMask) == 544 && offsetof(PerfInstrumentRecord, bank) == 548);

inline constexpr std::size_t kPerfFileHeaderBytes = sizeof(PerformanceFileHeader);
inline constexpr std::size_t kPerfSectionHeaderBytes = sizeof(PerformanceSectionHeader);
inline constexpr std::size_t kPerfInstrumentRecordBytes = sizeof(PerfInstrumentRecord);

// Section ids.
inline constexpr std::uint32_t kSectionHeader = 0;
inline constexpr std::uint32_t kSectionInstruments = 0x100;
inline constexpr std::uint32_t kSectionPorts = 0x200;
inline constexpr std::uint32_t kSectionMidi = 0x300;
inline constexpr std::uint32_t kSectionDsp = 0x400;
inline constexpr std::uint32_t kSectionHardware = 0x500;
inline constexpr std::uint32_t kSectionMidiCtrlSur = 0x600;
inline constexpr std::uint32_t kSectionFaderCtrlSu = 0x700;
inline constexpr std::uint32_t kSectionDspLabels = 0x800;
inline constexpr std::uint32_t kSectionFaderLabel2 = 0x1000;

struct PerfSectionEntry {
    std::uint32_t id;
    bool enabled;
    const char* name;
};
// In the order sections are written and read.
inline constexpr PerfSectionEntry kPerfSections[] = {
    {kSectionHeader, false, "Header"},          {kSectionInstruments, true, "Instruments"},
    {kSectionPorts, true, "Ports"},             {kSectionMidi, true, "Midi"},
    {kSectionDsp, true, "DSP"},                 {kSectionHardware, true, "Hardware"},
    {kSectionMidiCtrlSur, true, "MidiCtrlSur"}, {kSectionFaderCtrlSu, true, "FaderCtrlSu"},
    {kSectionDspLabels, true, "DSPLabels"},     {kSectionFaderLabel2, true, "FaderLabel2"},
};

// Payload constants.
inline constexpr std::uint32_t kInstrumentsVersion = 0x1001;
inline constexpr std::size_t kInstrumentsFixedBytes = 12;     // version, count, size
inline constexpr std::size_t kInstrumentsPerRecord = 556;     // the record and its number
inline constexpr std::size_t kPortsBytes = 4;
inline constexpr std::size_t kControllerTableBytes = 2048;
inline constexpr std::size_t kMidiBytes = 4 * kControllerTableBytes;
inline constexpr std::size_t kMidiMixerBlockBytes = 192;      // 16 strips of three int32
inline constexpr std::size_t kMidiCtrlSurBytes = 4 * kMidiMixerBlockBytes;
inline constexpr std::size_t kSurfaceBlockBytes = 1024;       // 16 faders of 16 int32
inline constexpr std::size_t kFaderCtrlSuBytes = 4 * kSurfaceBlockBytes;
inline constexpr std::uint32_t kFaderLabelsVersion = 0x1000;
inline constexpr std::size_t kFaderLabelsFixedBytes = 12;

// The stream name of a section: its id in lower-case hexadecimal ("100", "1000").
std::string SectionStreamName(std::uint32_t id);

// Now, in UTC.
PerfSystemTime SystemTimeNow();

// Little-endian bytes of the records.
void WriteFileHeader(const PerformanceFileHeader& h, std::uint8_t out[kPerfFileHeaderBytes]);
PerformanceFileHeader ReadFileHeader(const std::uint8_t in[kPerfFileHeaderBytes]);
void WriteSectionHeader(const PerformanceSectionHeader& h, std::uint8_t out[kPerfSectionHeaderBytes]);
PerformanceSectionHeader ReadSectionHeader(const std::uint8_t in[kPerfSectionHeaderBytes]);
void WriteInstrumentRecord(const PerfInstrumentRecord& r, std::uint8_t out[kPerfInstrumentRecordBytes]);
// The path and name fields come back terminated within their 260 bytes.
PerfInstrumentRecord ReadInstrumentRecord(const std::uint8_t in[kPerfInstrumentRecordBytes]);

// Appends little-endian values to a byte vector.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);
inline void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) { PutU32(out, static_cast<std::uint32_t>(v)); }

// Reads little-endian values from bytes, never past their end: a read past it answers
// false and leaves the cursor where it was.
class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool I32(std::int32_t& v);
    bool Bytes(void* out, std::size_t count);
    bool Skip(std::size_t count);
    std::size_t Remaining() const { return m_size - m_at; }
    std::size_t Position() const { return m_at; }
    const std::uint8_t* Here() const { return m_data + m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace orbi::host::perf
