// The audio CD converter without Qt: the drive records and their tables of contents, the
// track rows, the settings, the wave header, and ripping a track into a wave file through
// the hardware layer's ASPI entry points (host adapter inquiry, device type, READ TOC and
// READ CD).
//
// Threads: the user-interface thread (the drive handles belong to the thread that asks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/converters/kit/aspi_request.h"

namespace orbi::audconv {

using orbi::conv::PackedScsiAddress;

inline constexpr int kMaxDrives = 5;
inline constexpr int kMaxTracks = 99;
inline constexpr std::size_t kTocBytes = 804;
inline constexpr std::uint32_t kRawSectorBytes = 2352;      // 588 stereo frames of 16-bit samples
inline constexpr std::uint32_t kSectorsPerRequest = 27;
inline constexpr std::uint32_t kRequestBytes = kSectorsPerRequest * kRawSectorBytes;  // 63,504
inline constexpr std::uint32_t kSectorsPerSecond = 75;
inline constexpr std::size_t kWaveHeaderBytes = 44;

inline constexpr const char* kDisplayName = "Corvane Audio Converter";
inline constexpr const char* kPrefixValue = "ConversionFilePrefix";
inline constexpr const char* kFolderValue = "ConversionDirectory";

#pragma pack(push, 1)
// Entry t - 1 describes track t.
struct CdTrackEntry {
    std::uint32_t startLba;
    std::uint32_t lengthSectors;
    std::uint8_t dataTrack;  // bit 2 of the track's ADR/control byte
};
static_assert(sizeof(CdTrackEntry) == 9);
static_assert(offsetof(CdTrackEntry, lengthSectors) == 4 && offsetof(CdTrackEntry, dataTrack) == 8);

struct CdDriveRecord {
    std::uint8_t adapter;
    std::uint8_t target;
    std::uint8_t lun;
    // The READ TOC reply as the drive sent it: 2-byte length (most significant first), first
    // and last track number, then 8-byte descriptors (reserved, ADR/control, track number,
    // reserved, start LBA most significant first), the lead-out last.
    std::uint8_t toc[kTocBytes];
    CdTrackEntry tracks[kMaxTracks];
};
static_assert(offsetof(CdDriveRecord, toc) == 3 && offsetof(CdDriveRecord, tracks) == 3 + kTocBytes);
static_assert(sizeof(CdDriveRecord) == 3 + kTocBytes + kMaxTracks * sizeof(CdTrackEntry));

// One row of the track list.
struct CdTrackRow {
    char name[20];      // "Track %02d"
    char duration[20];  // "%d:%02d"
    char type[20];      // "CD Audio Track"
    std::int32_t seconds;  // length in sectors / 75
};
static_assert(sizeof(CdTrackRow) == 64 && offsetof(CdTrackRow, seconds) == 60);
#pragma pack(pop)

// The track numbers the last READ TOC gave (0 and 0: none).
struct TocSpan {
    int first = 0;
    int last = 0;
};

// Fills the track entries from the reply in `record.toc`: tracks from the first number on,
// each ending where the next descriptor starts, at most 99, read only from the bytes the
// reply's length and the field both hold. Tracks of no length keep an empty entry.
TocSpan ParseToc(CdDriveRecord& record);

// A row per track of the span with a length, in track order; `tracks` gets the numbers.
std::vector<CdTrackRow> BuildRows(const CdDriveRecord& record, TocSpan span, std::vector<int>* tracks);
CdTrackRow MakeRow(int track, std::uint32_t lengthSectors);

// The 44-byte header of a 16-bit stereo 44,100 Hz PCM wave file of `dataBytes` data bytes.
std::array<std::uint8_t, kWaveHeaderBytes> WaveHeader(std::uint32_t dataBytes);

// "<prefix>_Track%02d.wav".
std::string TrackFileName(const std::string& prefix, int track);
// A prefix may name no folder: no "/" nor "\".
bool IsPrefixAllowed(const std::string& prefix);

struct ConversionSettings {
    std::string prefix;
    std::string folder;
};
// The stored values; an empty folder reads as the user's home folder.
ConversionSettings ReadSettings();
bool WriteSettings(const ConversionSettings& settings);

// What ripping one track came to.
struct RipResult {
    std::uint64_t dataBytes = 0;
    std::uint32_t requests = 0;       // READ CD requests sent, retries included
    std::uint32_t silentSectors = 0;  // unreadable after a retry, written as silence
    bool writeFailed = false;
};

// The drives the converter knows (at most five) and the READ TOC / READ CD requests.
class CdDrives {
public:
    explicit CdDrives(const char* library = kAspiLibrary);
    explicit CdDrives(const orbi::conv::AspiEntries& entries);

    // Makes the drive at the address current, adding it when it answers as a CD-ROM drive
    // and fewer than five are known. False (nothing current) otherwise.
    bool FindOrAddDrive(PackedScsiAddress address);
    // READ TOC for the current drive into its record; false when no drive is current or the
    // request did not complete.
    bool ReadToc();
    // The current drive holds an audio disc: a track with a length, the first not a data track.
    bool HasAudioDisc() const;

    int Count() const { return static_cast<int>(m_drives.size()); }
    int Current() const { return m_current; }
    const CdDriveRecord* CurrentRecord() const;
    TocSpan CurrentSpan() const;

    // Reads `count` raw sectors from lba on the current drive into `buffer`; one request.
    bool ReadCd(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer);
    // Rips the track's sectors (27 a request) and appends them to `write`: an unreadable
    // request is sent again once, then its sectors are read one by one (each retried once)
    // and those still unreadable written as silence. `progress` gets the track bar's 0-100
    // after every request.
    RipResult RipTrack(const CdTrackEntry& entry, const std::function<bool(const void*, std::size_t)>& write,
                       const std::function<void(int percent)>& progress);

    void ExitManager() { m_session.ExitManager(); }
    std::uint32_t Requests() const { return m_requests; }
    orbi::conv::AspiSession& Session() { return m_session; }

private:
    struct Drive {
        std::unique_ptr<CdDriveRecord> record;
        TocSpan span;
    };
    int Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) const;
    bool IsCdRom(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);

    orbi::conv::AspiSession m_session;
    std::vector<Drive> m_drives;
    int m_current = -1;
    std::uint32_t m_requests = 0;
    std::unique_ptr<orbi::conv::AspiRequest> m_read;  // reused while it completes
};

// One track ripped into "<folder>/<prefix>_Track%02d.wav", written under a temporary name in
// the folder and renamed when complete.
struct TrackOutcome {
    bool written = false;
    std::string path;
    std::string error;  // why it was not written
    RipResult rip;
};
TrackOutcome ConvertTrack(CdDrives& drives, int track, const ConversionSettings& settings,
                          const std::function<void(int percent)>& progress);

}  // namespace orbi::audconv
