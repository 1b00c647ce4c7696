/*
 * Turns a CD drive's table of contents into track rows and copies audio tracks into wave files
 * through ASPI requests. CdDrives holds the known drives and a current index; ReadToc and ReadCd
 * work on the current one, so FindOrAddDrive has to succeed first, and no track has a length until
 * ReadToc has run. ParseToc fills the record's track entries, which BuildRows lists and
 * ConvertTrack copies from. ConvertTrack has RipTrack pull sectors with ReadCd and pass them to a
 * pending file, then puts in the real header and commits. Sectors that stay unreadable become
 * silence and do not fail the track.
 */
#include "plugins/converters/audconv/audconv_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "plugins/converters/kit/file_copy.h"
#include "platform/registry/registry.h"

namespace orbi::audconv {
namespace {

using orbi::conv::kSettingsKey;
using orbi::conv::MakeAspiRequest;

constexpr std::uint8_t kOpReadToc = 0x43;
constexpr std::uint8_t kOpReadCd = 0xBE;
constexpr std::uint8_t kReadCdAllFields = 0xF0;  // synchronisation, all headers, user data
constexpr std::uint8_t kDataTrackBit = 0x04;
constexpr std::size_t kTocHeaderBytes = 4;
constexpr std::size_t kTocDescriptorBytes = 8;

std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Le16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string UserHome()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

}  // namespace

TocSpan ParseToc(CdDriveRecord& record)
{
    std::memset(record.tracks, 0, sizeof record.tracks);
    const std::uint8_t* toc = record.toc;
    // The length field does not count its own two bytes. A three-track disc sends 34, so length is
    // 36 and (36 - 4) / 8 gives four descriptors, the lead-out included. A full reply is 4 + 100 *
    // 8 = 804 bytes, which is kTocBytes.
    const std::size_t length = (std::size_t{toc[0]} << 8 | toc[1]) + 2;
    const std::size_t usable = std::min(length, kTocBytes);
    if (usable < kTocHeaderBytes)
        return {};
    TocSpan span{toc[2], toc[3]};
    // An empty span tells callers there are no tracks: BuildRows yields no rows and HasAudioDisc
    // is false.
    if (span.first < 1 || span.last < span.first || span.first > kMaxTracks)
        return {};
    span.last = std::min(span.last, kMaxTracks);
    const std::size_t descriptors = (usable - kTocHeaderBytes) / kTocDescriptorBytes;
    // Descriptor i is track first + i; its length runs to the next descriptor's start.
    for (std::size_t i = 0; i + 1 < descriptors; ++i) {
        const int track = span.first + static_cast<int>(i);
        if (track > span.last)
            break;
        const std::uint8_t* d = toc + kTocHeaderBytes + i * kTocDescriptorBytes;
        const std::uint8_t* next = d + kTocDescriptorBytes;
        const std::uint32_t start = Be32(d + 4);
        const std::uint32_t end = Be32(next + 4);
        // Skipping keeps the unsigned subtraction below from wrapping round. The entry stays
        // zeroed, and a length of 0 is how BuildRows and ConvertTrack recognise a missing track.
        if (end <= start)
            continue;
        CdTrackEntry& e = record.tracks[track - 1];
        e.startLba = start;
        e.lengthSectors = end - start;
        e.dataTrack = (d[1] & kDataTrackBit) ? 1 : 0;
    }
    return span;
}

CdTrackRow MakeRow(int track, std::uint32_t lengthSectors)
{
    CdTrackRow row{};
    // Whole seconds only: 16,000 sectors / 75 gives 213, shown as 3:33.
    const std::uint32_t seconds = lengthSectors / kSectorsPerSecond;
    std::snprintf(row.name, sizeof row.name, "Track %02d", track);
    std::snprintf(row.duration, sizeof row.duration, "%u:%02u", seconds / 60, seconds % 60);
    std::snprintf(row.type, sizeof row.type, "%s", "CD Audio Track");
    row.seconds = static_cast<std::int32_t>(seconds);
    return row;
}

std::vector<CdTrackRow> BuildRows(const CdDriveRecord& record, TocSpan span, std::vector<int>* tracks)
{
    std::vector<CdTrackRow> rows;
    // A default span starts at 0, so t >= 1 ends the loop at once. Numbers are appended in step
    // with the rows, so if `tracks` came in empty, index i in both vectors means the same track
    // even when some were skipped.
    for (int t = span.first; t >= 1 && t <= span.last && t <= kMaxTracks; ++t) {
        const CdTrackEntry& e = record.tracks[t - 1];
        if (e.lengthSectors == 0)
            continue;
        rows.push_back(MakeRow(t, e.lengthSectors));
        if (tracks)
            tracks->push_back(t);
    }
    return rows;
}

std::array<std::uint8_t, kWaveHeaderBytes> WaveHeader(std::uint32_t dataBytes)
{
    std::array<std::uint8_t, kWaveHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own eight bytes: 44 - 8 = 36 plus the data. One sector of 2,352
    // bytes gives 2,388.
    Le32(&h[4], dataBytes + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Le32(&h[16], 16);
    Le16(&h[20], 1);       // PCM
    Le16(&h[22], 2);       // channels
    Le32(&h[24], 44100);   // frames per second
    Le32(&h[28], 176400);  // bytes per second
    Le16(&h[32], 4);       // block align
    Le16(&h[34], 16);      // bits per sample
    std::memcpy(&h[36], "data", 4);
    Le32(&h[40], dataBytes);
    return h;
}

std::string TrackFileName(const std::string& prefix, int track)
{
    char tail[32];
    std::snprintf(tail, sizeof tail, "_Track%02d.wav", track);
    return prefix + tail;
}

bool IsPrefixAllowed(const std::string& prefix)
{
    // Keeps the file inside the chosen folder. A null is refused too, since a path handed over as
    // a C string would end there.
    return prefix.find_first_of("/\\") == std::string::npos && prefix.find('\0') == std::string::npos;
}

ConversionSettings ReadSettings()
{
    ConversionSettings s;
    s.prefix = orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, kPrefixValue, "");
    s.folder = orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, kFolderValue, "");
    if (s.folder.empty())
        s.folder = UserHome();
    return s;
}

bool WriteSettings(const ConversionSettings& settings)
{
    // Both writes run before the results are combined, so a failed prefix does not stop the folder
    // from being stored.
    const bool a = orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, kPrefixValue, settings.prefix);
    const bool b = orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, kFolderValue, settings.folder);
    return a && b;
}

// ---------------------------------------------------------------------------
CdDrives::CdDrives(const char* library) : m_session(library) {}

CdDrives::CdDrives(const orbi::conv::AspiEntries& entries) : m_session(entries) {}

int CdDrives::Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) const
{
    for (std::size_t i = 0; i < m_drives.size(); ++i) {
        const CdDriveRecord& r = *m_drives[i].record;
        if (r.adapter == adapter && r.target == target && r.lun == lun)
            return static_cast<int>(i);
    }
    return -1;
}

bool CdDrives::IsCdRom(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun)
{
    const orbi::conv::AspiEntries& e = m_session.Entries();
    e.getSupportInfo();
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = adapter;
    if (e.sendCommand(&inquiry) != SS_COMP || inquiry.SRB_Status != SS_COMP)
        return false;
    SRB_GDEVBlock type{};
    type.SRB_Cmd = SC_GET_DEV_TYPE;
    type.SRB_HaId = adapter;
    type.SRB_Target = target;
    type.SRB_Lun = lun;
    return e.sendCommand(&type) == SS_COMP && type.SRB_Status == SS_COMP && type.SRB_DeviceType == DTYPE_CDROM;
}

bool CdDrives::FindOrAddDrive(PackedScsiAddress address)
{
    // The address packs adapter, LUN and target from the high byte down: 0x010003 is adapter 1,
    // LUN 0, target 3.
    const auto adapter = static_cast<std::uint8_t>(address >> 16);
    const auto lun = static_cast<std::uint8_t>(address >> 8);
    const auto target = static_cast<std::uint8_t>(address);
    // On a miss this already stores -1, so each failure below leaves no drive current. A known
    // drive is made current without sending anything.
    m_current = Find(adapter, target, lun);
    if (m_current >= 0)
        return true;
    if (!m_session.CanSend() || !IsCdRom(adapter, target, lun) || Count() >= kMaxDrives)
        return false;
    Drive d;
    // The record sits behind a pointer so that pointers from CurrentRecord stay valid when the
    // vector grows.
    d.record = std::make_unique<CdDriveRecord>();
    std::memset(d.record.get(), 0, sizeof(CdDriveRecord));
    d.record->adapter = adapter;
    d.record->target = target;
    d.record->lun = lun;
    m_drives.push_back(std::move(d));
    m_current = Count() - 1;
    return true;
}

const CdDriveRecord* CdDrives::CurrentRecord() const
{
    return m_current >= 0 ? m_drives[static_cast<std::size_t>(m_current)].record.get() : nullptr;
}

TocSpan CdDrives::CurrentSpan() const
{
    return m_current >= 0 ? m_drives[static_cast<std::size_t>(m_current)].span : TocSpan{};
}

bool CdDrives::ReadToc()
{
    if (m_current < 0)
        return false;
    Drive& d = m_drives[static_cast<std::size_t>(m_current)];
    CdDriveRecord& r = *d.record;
    // Old results go first, so after a failed request the drive shows no tracks rather than those
    // of the previous disc.
    std::memset(r.toc, 0, sizeof r.toc);
    std::memset(r.tracks, 0, sizeof r.tracks);
    d.span = {};
    // The allocation length is the record's field, never more.
    const std::uint8_t cdb[10] = {kOpReadToc, 0, 0, 0, 0, 0, 0,
                                  static_cast<std::uint8_t>(kTocBytes >> 8), static_cast<std::uint8_t>(kTocBytes), 0};
    auto request = MakeAspiRequest(r.adapter, r.target, r.lun, cdb, sizeof cdb, kTocBytes, "ReadToc");
    if (!request || m_session.Execute(request) != SS_COMP)
        return false;
    std::memcpy(r.toc, request->data.data(), kTocBytes);
    d.span = ParseToc(r);
    return true;
}

bool CdDrives::HasAudioDisc() const
{
    const CdDriveRecord* r = CurrentRecord();
    const TocSpan span = CurrentSpan();
    if (!r || span.last == 0 || span.first < 1)
        return false;
    // Only the first track decides: a disc that opens with audio and ends in a data track passes,
    // one that opens with a data track does not.
    const CdTrackEntry& first = r->tracks[span.first - 1];
    return first.lengthSectors > 0 && !first.dataTrack;
}

bool CdDrives::ReadCd(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer)
{
    const CdDriveRecord* r = CurrentRecord();
    if (!r || count == 0 || count > kSectorsPerRequest)
        return false;
    ++m_requests;
    const std::uint8_t cdb[12] = {kOpReadCd,
                                  0,  // any sector type
                                  static_cast<std::uint8_t>(lba >> 24),
                                  static_cast<std::uint8_t>(lba >> 16),
                                  static_cast<std::uint8_t>(lba >> 8),
                                  static_cast<std::uint8_t>(lba),
                                  static_cast<std::uint8_t>(count >> 16),
                                  static_cast<std::uint8_t>(count >> 8),
                                  static_cast<std::uint8_t>(count),
                                  kReadCdAllFields,
                                  0,
                                  0};
    const std::uint32_t bytes = count * kRawSectorBytes;
    // One request with room for the full 27 sectors serves each call, whatever its count. It is
    // built again if Execute took it over, which happens when the request was still pending.
    if (!m_read)
        m_read = MakeAspiRequest(r->adapter, r->target, r->lun, cdb, sizeof cdb, kRequestBytes, "ReadCd");
    if (!m_read)
        return false;
    // A reused request still carries the last call's address, status, length, command and sense
    // data, so these are set afresh.
    SRB_ExecSCSICmd& s = m_read->srb;
    s.SRB_HaId = r->adapter;
    s.SRB_Target = r->target;
    s.SRB_Lun = r->lun;
    s.SRB_Status = SS_PENDING;
    s.SRB_BufLen = bytes;
    std::memcpy(s.CDBByte, cdb, sizeof cdb);
    // The LUN goes into the top three bits of byte 1, as older SCSI commands expect; LUN 2 adds
    // 0x40. It must follow the memcpy, which rewrites that byte.
    s.CDBByte[1] = static_cast<std::uint8_t>((s.CDBByte[1] & 0x1F) | r->lun << 5);
    std::memset(s.SenseArea, 0, sizeof s.SenseArea);
    if (m_session.Execute(m_read) != SS_COMP)
        return false;  // a request still pending went to the session with its buffer
    std::memcpy(buffer, m_read->data.data(), bytes);
    return true;
}

RipResult CdDrives::RipTrack(const CdTrackEntry& entry, const std::function<bool(const void*, std::size_t)>& write,
                             const std::function<void(int percent)>& progress)
{
    RipResult result;
    std::vector<std::uint8_t> buffer(kRequestBytes);
    const std::uint32_t requestsBefore = m_requests;
    // 64-bit, so that a start plus length near the 32-bit limit cannot wrap.
    const std::uint64_t end = std::uint64_t{entry.startLba} + entry.lengthSectors;
    for (std::uint64_t lba = entry.startLba; lba < end && !result.writeFailed; lba += kSectorsPerRequest) {
        // Never past the track's end: the last request asks only for what is left.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSectorsPerRequest, end - lba));
        const auto at = static_cast<std::uint32_t>(lba);
        if (ReadCd(at, count, buffer.data()) || ReadCd(at, count, buffer.data())) {
            result.writeFailed = !write(buffer.data(), std::size_t{count} * kRawSectorBytes);
        } else {
            // One bad spot should cost only its own sectors. In the worst case 27 sectors take 2 +
            // 27 * 2 = 56 requests.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* sector = buffer.data() + std::size_t{i} * kRawSectorBytes;
                if (!ReadCd(at + i, 1, sector) && !ReadCd(at + i, 1, sector)) {
                    // Zeros of full sector length keep the audio after the gap at its right time.
                    std::memset(sector, 0, kRawSectorBytes);
                    ++result.silentSectors;
                }
            }
            result.writeFailed = !write(buffer.data(), std::size_t{count} * kRawSectorBytes);
        }
        if (!result.writeFailed)
            result.dataBytes += std::uint64_t{count} * kRawSectorBytes;
        if (progress && entry.lengthSectors > 0) {
            // Counts the request just done: 2700 is 27 sectors * 100. For 270 sectors the first
            // request gives 2700 / 270 = 10. A short last request overshoots, hence the limit
            // below: with 30 sectors the second gives (2700 + 2700) / 30 = 180.
            const std::uint64_t percent = ((lba - entry.startLba) * 100 + 2700) / entry.lengthSectors;
            progress(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
        }
        std::fill(buffer.begin(), buffer.end(), 0);
    }
    result.requests = m_requests - requestsBefore;
    return result;
}

TrackOutcome ConvertTrack(CdDrives& drives, int track, const ConversionSettings& settings,
                          const std::function<void(int percent)>& progress)
{
    TrackOutcome outcome;
    const CdDriveRecord* record = drives.CurrentRecord();
    if (!record || track < 1 || track > kMaxTracks || record->tracks[track - 1].lengthSectors == 0) {
        outcome.error = "the disc holds no such track";
        return outcome;
    }
    // A copy, because the progress callback may let other code run ReadToc, which clears the
    // record's entries in mid-rip.
    const CdTrackEntry entry = record->tracks[track - 1];
    const std::string name = TrackFileName(settings.prefix, track);
    orbi::conv::PendingFile file(settings.folder, name);
    outcome.path = file.Destination();
    if (!file.Ok()) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // Holds the 44 bytes at the front, as the data size is not known until the rip ends.
    const auto empty = WaveHeader(0);
    if (!file.Write(empty.data(), empty.size())) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    outcome.rip = drives.RipTrack(
        entry, [&](const void* data, std::size_t bytes) { return file.Write(data, bytes); }, progress);
    if (outcome.rip.writeFailed) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    const auto header = WaveHeader(static_cast<std::uint32_t>(outcome.rip.dataBytes));
    // Commit comes last, so the file takes its final name only with the real header in place.
    if (!file.WriteAt(0, header.data(), header.size()) || !file.Commit()) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

}  // namespace orbi::audconv
