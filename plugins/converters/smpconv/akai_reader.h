// The Akai S1000/S3000 CD-ROM reader: recognises an Akai disc and reads its partitions,
// volumes, file directories, FAT, programs and samples sector by sector. Every field is
// read from the sector bytes, little-endian; only the partition information is cached.
//
// Disc layout: sectors of 2,048 bytes; blocks of 8,192 bytes; block b of partition p at
// LBA (partitionSize * p + b) * 4.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/converters/smpconv/aspi_device.h"

namespace orbi::smpconv {

inline constexpr DWORD kAkaiBlockBytes = 8192;
inline constexpr DWORD kAkaiSectorsPerBlock = 4;
inline constexpr unsigned kAkaiSignatureWords = 97;
inline constexpr DWORD kAkaiPartitionSector = 8;
inline constexpr unsigned kAkaiPartitionCountAt = 1280;
inline constexpr unsigned kAkaiPartitionSizeAt = 1282;
inline constexpr unsigned kAkaiVolumes = 100;
inline constexpr unsigned kAkaiVolumeTableAt = 202;
inline constexpr unsigned kAkaiVolumeEntryBytes = 16;
inline constexpr unsigned kAkaiFatAt = 1802;
inline constexpr DWORD kAkaiFatBytes = 18432;  // 9 sectors
inline constexpr WORD kAkaiLastBlock = 7679;
inline constexpr WORD kAkaiEndOfFile = 0xC000;
inline constexpr unsigned kAkaiDirEntryBytes = 24;
inline constexpr unsigned kAkaiNameBytes = 12;
inline constexpr DWORD kAkaiProgramBytes = 3 * kAkaiBlockBytes;
inline constexpr unsigned kS1000HeaderBytes = 150;
inline constexpr unsigned kS3000HeaderBytes = 192;
inline constexpr unsigned kAkaiMaxPrograms = 128;
inline constexpr unsigned kAkaiMaxSamples = 512;
inline constexpr unsigned kAkaiMaxKeygroups = 128;
inline constexpr unsigned kAkaiZones = 4;

// Offsets inside a program header, a keygroup block, a velocity zone and a sample header.
namespace akai {
inline constexpr unsigned kProgName = 3, kProgNumber = 15, kProgVelToLoud = 26, kProgLfo1Rate = 33,
                          kProgModToLfo1 = 36, kProgBendRange = 39, kProgKeygroups = 42, kProgTuneFine = 65,
                          kProgTuneSemi = 66;
inline constexpr unsigned kKgLowKey = 3, kKgHighKey = 4, kKgTuneFine = 5, kKgTuneSemi = 6, kKgFilter = 7,
                          kKgEnv2ToFilter = 11, kKgEnv1 = 12, kKgEnv2 = 20, kKgZones = 34, kKgConstPitch = 132;
inline constexpr unsigned kZoneBytes = 24, kZoneName = 0, kZoneLowVel = 12, kZoneHighVel = 13, kZoneTuneFine = 14,
                          kZoneTuneSemi = 15, kZonePan = 18, kZonePlayback = 19;
inline constexpr unsigned kSmpPitch = 2, kSmpPlayType = 19, kSmpTuneFine = 20, kSmpTuneSemi = 21, kSmpLength = 26,
                          kSmpStart = 30, kSmpEnd = 34, kSmpLoopAt = 38, kSmpLoopLength = 44, kSmpLoopHold = 48,
                          kSmpRate = 138;
static_assert(kKgZones + kAkaiZones * kZoneBytes <= kKgConstPitch && kKgConstPitch + kAkaiZones <= kS1000HeaderBytes);
static_assert(kSmpRate + 2 <= kS1000HeaderBytes && kProgTuneSemi < kS1000HeaderBytes);
}  // namespace akai

// Little-endian readers over sector bytes.
inline WORD AkaiLe16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
inline DWORD AkaiLe24(const BYTE* p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16; }
inline DWORD AkaiLe32(const BYTE* p) { return AkaiLe24(p) | DWORD{p[3]} << 24; }
inline int AkaiSigned(BYTE b) { return static_cast<std::int8_t>(b); }

struct AkaiFileRow {
    char name[13] = {};
    DWORD size = 0;  // samples only
    WORD firstBlock = 0;
};

struct AkaiVolumeEntry {
    char name[13] = {};
    BYTE programCount = 0;
    WORD sampleCount = 0;
    BYTE type = 0;
    WORD firstBlock = 0;
    AkaiFileRow* programs = nullptr;
    AkaiFileRow* samples = nullptr;
    bool Used() const { return type != 0; }
};

struct AkaiZoneInfo {
    BYTE lowVelocity = 0;
    BYTE highVelocity = 0;
    DWORD used = 0;
    BYTE zone = 0;
};

struct AkaiKeygroupInfo {
    BYTE lowKey = 0;
    BYTE highKey = 0;
    DWORD used = 0;
    AkaiZoneInfo zones[kAkaiZones];
};

struct AkaiProgramInfo {
    BYTE keygroupCount = 0;
    AkaiKeygroupInfo keygroups[kAkaiMaxKeygroups];
    BYTE lowKey = 0;
    BYTE highKey = 0;
    BYTE lowVelocity = 0;
    BYTE highVelocity = 0;
    BYTE averageZones = 0;
};

struct AkaiProgramNode {
    std::vector<BYTE> program;  // three blocks
    WORD partition = 0;
    WORD volume = 0;
    WORD programIndex = 0;
    DWORD keygroupSize = 0;
    AkaiProgramNode* next = nullptr;
    AkaiProgramInfo info;
    DWORD regionFlags[kAkaiMaxKeygroups] = {};
    BYTE regionLowKey = 0;
    BYTE regionHighKey = 0;
};

// The pane's program list, as the chain builder sees it.
struct AkaiProgramRow {
    WORD partition = 0;
    WORD volume = 0;
    WORD programIndex = 0;
    AkaiProgramInfo info;
};
class AkaiProgramRows {
public:
    virtual ~AkaiProgramRows() = default;
    virtual std::string WindowText() = 0;
    virtual int Count() = 0;
    virtual bool Selected(int row) = 0;
    // false when the row cannot be read back.
    virtual bool Row(int row, AkaiProgramRow& out) = 0;
};

// The header size of a volume type: S3000 (mask 6) 192 bytes, else 150.
inline unsigned AkaiHeaderBytes(BYTE volumeType) { return (volumeType & 6) ? kS3000HeaderBytes : kS1000HeaderBytes; }

// Akai name bytes to text: trailing blanks removed, NUL-terminated (dest holds length + 1).
// A byte outside 0..40 shows as '_'.
void AkaiToAscii(const BYTE* source, char* destination, unsigned length);

// The program's name from its header, and the sample name of a keygroup's zone, as text.
inline std::string AkaiProgramName(const BYTE* program)
{
    char name[kAkaiNameBytes + 1];
    AkaiToAscii(program + akai::kProgName, name, kAkaiNameBytes);
    return name;
}
inline std::string AkaiZoneName(const BYTE* keygroup, unsigned zone)
{
    char name[kAkaiNameBytes + 1];
    AkaiToAscii(keygroup + akai::kKgZones + zone * akai::kZoneBytes + akai::kZoneName, name, kAkaiNameBytes);
    return name;
}

inline constexpr int kAkaiErrorCode = 16;  // the message-box type of the error text

class CAkaiReader {
public:
    // Reads through source; SelectDrive needs the device (null for an image).
    CAkaiReader(SectorSource& source, CAspiDevice* device = nullptr);
    ~CAkaiReader();
    CAkaiReader(const CAkaiReader&) = delete;
    CAkaiReader& operator=(const CAkaiReader&) = delete;

    bool IsAkaiDisc();
    bool SelectDrive(PackedScsiAddress address);
    bool GetPartitionCount(WORD& count);
    void ResetPartitionInfo();
    bool ReadVolumeList(WORD partition);
    bool ReadFat(WORD partition);
    // 0 failure, 1 success, 2 bad chain (said in the error text, not shown: the caller that
    // needs the program reports it). buffer holds kAkaiProgramBytes.
    int GetProgBlock(WORD partition, WORD firstBlock, BYTE* buffer);
    bool GetProgInfo(WORD partition, WORD volume, WORD firstBlock, AkaiProgramInfo& info);
    // The volume's program and sample lists; null on failure.
    AkaiVolumeEntry* GetVolInfo(WORD partition, WORD volume);
    // A sample file through the FAT: header and words, size bytes at most.
    bool ReadSampleFile(WORD partition, WORD firstBlock, DWORD size, std::vector<BYTE>& out);

    bool AllocVolumeLists();
    void FreeVolumeLists();
    bool BuildProgramChain(AkaiProgramRows& rows);
    void FreeProgramChain();
    AkaiProgramNode* GetProgramChain() const { return m_chain; }

    AkaiVolumeEntry* Volumes() { return m_volumes; }
    WORD PartitionSize() const { return m_partitionSize; }
    const BYTE* Fat() const { return m_fat.data(); }
    const std::string& ErrorText() const { return m_errorText; }
    int ErrorCode() const { return m_errorCode; }
    // The conversion shares the error text and code.
    void SetError(const std::string& text, int code)
    {
        m_errorText = text;
        m_errorCode = code;
    }
    // One block of a partition (after ReadFat), and the block the FAT gives after `block`.
    bool ReadBlock(WORD partition, DWORD block, BYTE* buffer);
    // `count` consecutive blocks in one request.
    bool ReadBlocks(WORD partition, DWORD block, DWORD count, BYTE* buffer);
    WORD FatEntry(WORD block) const;
    CAspiDevice* Device() const { return m_device; }

private:
    bool Read(DWORD lba, WORD sectors, BYTE* buffer, DWORD length);
    bool Fail(const std::string& text);
    // The partition count is known and the partition is one of them.
    bool HasPartition(WORD partition);

    SectorSource& m_source;
    CAspiDevice* m_device;
    WORD m_partitionCount = 0;
    WORD m_partitionSize = 0;
    AkaiVolumeEntry m_volumes[kAkaiVolumes];
    std::vector<AkaiFileRow> m_lists;
    std::vector<BYTE> m_fat;
    AkaiProgramNode* m_chain = nullptr;
    std::string m_errorText;
    int m_errorCode = 0;
};

}  // namespace orbi::smpconv
