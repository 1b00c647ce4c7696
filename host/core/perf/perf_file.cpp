/*
 * Saves and loads a performance as a compound file: a header stream, then a stream for each
 * section, made of a section header and a payload. Save and Load walk the kPerfSections table and
 * leave the payloads to DispatchSection, which picks the matching Write or Read method; those
 * methods exchange bytes with the engine and the provider windows. Load must fix m_targetChannel
 * and read m_header before the first section, because the readers depend on both. A writer returns
 * 0 to leave its section out, and sets m_sectionFailed as well when the whole save has to fail.
 * Files whose name ends in "prf" go to ConvertOldFile instead.
 */
#include "host/core/perf/perf_file.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "host/core/strings/host_strings.h"
#include "host/core/wave_lists.h"
#include "platform/storage/storage.h"

namespace orbi::host::perf {

namespace {

constexpr UINT kHelpBase = 0x60000;
// The largest record count whose total, fixed part included, still fits the 32-bit size field that
// WriteInstruments stores.
constexpr std::size_t kMaxInstrumentRecords = (0xFFFFFFFFu - kInstrumentsFixedBytes) / kInstrumentsPerRecord;

bool FileExists(const std::string& path)
{
    struct stat st {};
    // Only a regular file counts: an empty path, a directory or a failing stat gives false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(const std::string& text, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    // Only the text is lowered, so `tail` must be given in lower case.
    return text.size() >= n && AsciiLower(text.substr(text.size() - n)) == tail;
}

// A text copied into a fixed field, cut to fit (names only; paths go through CopyPathToField).
void CopyText(char* field, std::size_t size, const std::string& text)
{
    // Clearing the field and copying at most size - 1 bytes keeps a terminating zero: a field of 8
    // takes 7 characters. The size must be at least 1.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Stores the value lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03
// 02 01, and -1 becomes four 0xFF bytes. The vector must already reach at + 4, as nothing is
// appended.
void PutI32At(std::vector<std::uint8_t>& out, std::size_t at, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetI32At(const std::vector<std::uint8_t>& in, std::size_t at)
{
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
                                      static_cast<std::uint32_t>(in[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(in[at + 3]) << 24);
}

}  // namespace

CPerformanceFile::CPerformanceFile(CPerfEngine& engine, const PerfProviders& providers, CPromptSeam* prompt,
                                   CPerfProgress* progress)
    : m_engine(engine), m_providers(providers), m_prompt(prompt), m_progress(progress)
{
}

int CPerformanceFile::Ask(UINT stringId, std::string text, UINT style)
{
    return AskUser(m_prompt, MakePrompt(stringId, std::move(text), style, kHelpBase + stringId));
}

// ---------------------------------------------------------------------------------------------
// Save and load

bool CPerformanceFile::Save(const std::string& path, bool converting)
{
    // WriteHeaderStream takes the path from m_path, so it is set before the header is written.
    // Clearing m_noDatabaseShown lets this save show the database message once more.
    m_path = path;
    m_noDatabaseShown = false;
    const auto fail = [&](UINT op, const std::string& what) {
        Ask(IDS_PERF_UNABLE_TO, FormatHostString(IDS_PERF_UNABLE_TO, HostString(op).c_str(), what.c_str()),
            MB_OK | MB_ICONERROR);
        return false;
    };

    // Nothing is written to `path` before the whole file is ready.
    storage::StorageFile file;
    if (!file.CreateStorage(path) || !WriteHeaderStream(file, true))
        return fail(IDS_PERF_OP_CREATE, path);

    const int count = static_cast<int>(std::size(kPerfSections));
    for (int i = 0; i < count; ++i) {
        const PerfSectionEntry& s = kPerfSections[i];
        if (!s.enabled)
            continue;
        // Index and count refer to the whole table, so disabled sections leave gaps in the
        // reported sequence.
        if (m_progress)
            m_progress->OnSection(kPerfWrite, s.id, i, count);
        PerfSectionBuffer buffer;
        buffer.id = s.id;
        // A flag left over from an earlier save would turn a section that merely has nothing to
        // write into a failure.
        m_sectionFailed = false;
        if (!DispatchSection(s.id, kPerfWrite, buffer, converting)) {
            // A section that cannot store or read what it holds fails the save; one with
            // nothing to write (no engine, no window) is left out.
            if (m_sectionFailed)
                return fail(IDS_PERF_OP_WRITE, path);
            continue;
        }
        // Header and payload share one stream. Subtracting the header from the limit, rather than
        // adding it to the payload size, keeps the test free of overflow.
        if (buffer.payload.size() > storage::kMaxStreamBytes - kPerfSectionHeaderBytes)
            return fail(IDS_PERF_OP_WRITE, path);
        PerformanceSectionHeader h{};
        h.id = s.id;
        // Both written times come from one clock reading, so they are equal in a new file. The
        // lastRead field stays zero until Load stamps it.
        h.written = h.writtenCopy = SystemTimeNow();
        h.payloadSize = static_cast<std::uint32_t>(buffer.payload.size());
        std::uint8_t bytes[kPerfSectionHeaderBytes];
        WriteSectionHeader(h, bytes);
        if (!file.Open(SectionStreamName(s.id), storage::kModeCreate | storage::kModeReadWrite) ||
            !file.Write(bytes, sizeof bytes) || !file.Write(buffer.payload.data(), buffer.payload.size()))
            return fail(IDS_PERF_OP_WRITE, path);
        file.Close();
    }
    // The engine's sections are read one request after another: one that stopped answering
    // on the way (gone, stalled, or cut by a stop signal) left them out, and the old file stays.
    if (m_engine.IsPresent() && !m_engine.Answering())
        return fail(IDS_PERF_OP_WRITE, path);
    // The commit writes a new file beside the old one and renames it over.
    if (!file.CloseStorage())
        return fail(IDS_PERF_OP_WRITE, path);
    return true;
}

int CPerformanceFile::Load(const std::string& path)
{
    m_path = path;
    m_noDatabaseShown = false;
    // The channel is taken once, so all sections of this load agree on it. Values outside the
    // channel range become -1, because the readers use it as a start index for strips and
    // channels.
    m_targetChannel = m_engine.TargetChannel();
    if (m_targetChannel < 0 || m_targetChannel >= kPerfChannels)
        m_targetChannel = -1;
    if (EndsWithNoCase(path, "prf")) {
        ConvertOldFile(path, true);
        return 0;
    }

    // A file that cannot be written opens read-only; its permissions stay as they are.
    storage::StorageFile file;
    if (!file.OpenStorage(path)) {
        Ask(IDS_PERF_OPEN_FAILED, HostString(IDS_PERF_OPEN_FAILED), MB_OK | MB_ICONERROR);
        return 0;
    }
    const bool writable = !file.IsReadOnly();
    // The header comes before any section because ReadInstruments decides by m_header.version
    // whether to use the stored program numbers. On a writable file this call also writes the
    // header back, which gives one to a file that had none.
    WriteHeaderStream(file, false);

    int result = 0;
    const int count = static_cast<int>(std::size(kPerfSections));
    for (int i = 0; i < count; ++i) {
        const PerfSectionEntry& s = kPerfSections[i];
        if (!s.enabled)
            continue;
        // A section that is absent is not dispatched, so what the program currently holds for it
        // stays unchanged.
        if (!file.Open(SectionStreamName(s.id), writable ? storage::kModeReadWrite : storage::kModeRead))
            continue;  // missing
        if (m_progress)
            m_progress->OnSection(kPerfRead, s.id, i, count);
        std::uint8_t bytes[kPerfSectionHeaderBytes];
        if (file.Read(bytes, sizeof bytes) != sizeof bytes) {
            file.Close();
            continue;  // not even a header
        }
        PerformanceSectionHeader h = ReadSectionHeader(bytes);
        // The payload is what the stream holds, never more than its header says.
        const std::uint64_t present = file.Size() - kPerfSectionHeaderBytes;
        PerfSectionBuffer buffer;
        buffer.id = s.id;
        // The subtraction above cannot wrap, since a full header has just been read. With 60 bytes
        // present, a header claiming 100 gives a payload of 60 and one claiming 40 gives 40; the
        // next line shrinks it further if the read comes back short.
        buffer.payload.resize(static_cast<std::size_t>(std::min<std::uint64_t>(h.payloadSize, present)));
        buffer.payload.resize(file.Read(buffer.payload.data(), buffer.payload.size()));
        if (writable) {
            // The read time is stamped before the section is interpreted, so it is set even when
            // the reader then refuses the payload. Seeking back to 0 rewrites the header bytes
            // alone and leaves the payload as it was.
            h.lastRead = SystemTimeNow();
            WriteSectionHeader(h, bytes);
            file.Seek(0, SEEK_SET);
            file.Write(bytes, sizeof bytes);
        }
        file.Close();
        // Each section overwrites the result, so Load returns what the last dispatched section
        // answered. A section that fails does not stop those after it.
        result = DispatchSection(s.id, kPerfRead, buffer, false);
    }
    // Writes the new read times; a file that cannot take them keeps its old ones.
    if (writable)
        file.CloseStorage();
    else
        file.Discard();
    return result;
}

bool CPerformanceFile::WriteHeaderStream(storage::StorageFile& file, bool create)
{
    std::uint8_t bytes[kPerfFileHeaderBytes] = {};
    // When creating, the read is skipped and a fresh header is built. When loading, a missing or
    // short stream also ends in the fresh header, but marked with kPerfFileVersionOld.
    if (!create && file.Open(kPerfHeaderStream, storage::kModeRead) && file.Read(bytes, sizeof bytes) == sizeof bytes) {
        m_header = ReadFileHeader(bytes);
    } else {
        m_header = PerformanceFileHeader{};
        m_header.size = kPerfFileHeaderBytes;
        m_header.version = create ? kPerfFileVersion : kPerfFileVersionOld;
        // A path too long for the field is refused, never cut; on loading it stays empty.
        if (!CopyPathToField(m_header.path, sizeof m_header.path, m_path) && create)
            return false;
    }
    // The stream may still be open for reading, so it is closed before it is opened again for
    // writing. A read-only file stops at the next test with success, since m_header is already
    // filled.
    file.Close();
    if (file.IsReadOnly())
        return true;
    WriteFileHeader(m_header, bytes);
    const bool ok = file.Open(kPerfHeaderStream, storage::kModeCreate | storage::kModeReadWrite) &&
                    file.Write(bytes, sizeof bytes);
    file.Close();
    return ok;
}

// Picks the method for a section and gives 1 for done or 0 for refused, left out or unknown. Load
// passes `converting` as false, so the exclusions below affect writing alone on that route.
int CPerformanceFile::DispatchSection(std::uint32_t id, UINT operation, PerfSectionBuffer& b, bool converting)
{
    const bool write = operation == kPerfWrite;
    if (!write && operation != kPerfRead)
        return 0;
    // The test is a range over section ids, so it depends on their numeric order: an id moved
    // between these two bounds would also be left out when converting onto a target channel.
    if (id >= kSectionMidi && id <= kSectionDspLabels && converting && m_targetChannel != -1)
        return 0;
    if (id == kSectionFaderLabel2 && converting)
        return 0;
    switch (id) {
    case kSectionInstruments:
        return write ? WriteInstruments(b, converting) : ReadInstruments(b);
    case kSectionPorts:
        return write ? WritePorts(b) : ReadPorts(b);
    case kSectionMidi:
        return write ? WriteMidi(b) : ReadMidi(b);
    case kSectionDsp:
        return write ? WriteDsp(b) : ReadDsp(b);
    // Written with an empty payload and ignored on reading, so the stream consists of its section
    // header only. Returning 1 keeps it in the file.
    case kSectionHardware:
        if (write)
            b.payload.clear();
        return 1;
    case kSectionMidiCtrlSur:
        return write ? WriteMidiCtrlSur(b) : ReadMidiCtrlSur(b);
    case kSectionFaderCtrlSu:
        return write ? WriteFaderCtrlSu(b) : ReadFaderCtrlSu(b);
    case kSectionDspLabels:
        return write ? WriteDspLabels(b) : ReadDspLabels(b);
    case kSectionFaderLabel2:
        return write ? WriteFaderLabels(b) : ReadFaderLabels(b);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Instruments

bool CPerformanceFile::InstrumentsAvailable()
{
    // A program without a database provider is not held back: only a database that exists but is
    // not running counts as down. The engine must be present in either case.
    const bool databaseDown = m_providers.database && !m_providers.database->IsRunning();
    if (!databaseDown && m_engine.IsPresent())
        return true;
    // Limits the message to one until Save or Load clears the flag.
    if (!m_noDatabaseShown) {
        m_noDatabaseShown = true;
        Ask(IDS_PERF_NO_DATABASE, HostString(IDS_PERF_NO_DATABASE), MB_OK);
    }
    return false;
}

int CPerformanceFile::FindInstrumentIndex(const PerfInstrumentRecord& record)
{
    // Looks the GUID up in the database, then lets the database add the record's file and looks
    // again. If that gives no index, the file itself is searched, so -1 comes back only when that
    // search fails too. The record's path and guid must be set before the call.
    if (CPerfSoundDatabase* db = m_providers.database) {
        int index = db->GetInstrumentIndex(record.guid);
        if (index == -1 && db->AddFile(PathFromField(record.path, sizeof record.path)))
            index = db->GetInstrumentIndex(record.guid);
        if (index >= 0)
            return index;
    }
    return m_engine.FindInstrumentInFile(PathFromField(record.path, sizeof record.path), record.guid);
}

// Builds a record per instrument and port: an instrument attached on ports 0 and 2 gives two
// records that differ in port and possibly in mask. The payload is version, count, total size, all
// records, then all program numbers.
int CPerformanceFile::WriteInstruments(PerfSectionBuffer& b, bool converting)
{
    // Returning 0 without setting m_sectionFailed leaves the section out and lets the rest of the
    // save go on.
    if (!InstrumentsAvailable())
        return 0;
    std::vector<PerfInstrumentRecord> records;
    std::vector<std::int32_t> numbers;
    // Appends to `records` and `numbers` together, which keeps them equally long. ReadInstruments
    // pairs them by position alone, so an entry added to just one would shift the numbers of those
    // after it.
    const auto add = [&](const std::string& path, const std::string& name, const GUID& guid, std::int32_t port,
                         std::uint32_t mask, std::uint32_t bank, std::int32_t number) {
        PerfInstrumentRecord r{};
        if (!CopyPathToField(r.path, sizeof r.path, path)) {
            m_sectionFailed = true;  // a path is refused, never cut
            return false;
        }
        CopyText(r.name, sizeof r.name, name);
        r.guid = guid;
        r.port = port;
        r.channelMask = mask;
        r.bank = bank;
        // May be -1 when the instrument is not found; ReadInstruments then searches again on
        // loading.
        r.index = FindInstrumentIndex(r);
        records.push_back(r);
        numbers.push_back(number);
        return true;
    };
    if (!converting) {
        // An engine that does not give its list fails the save: the file would lose every
        // instrument it holds.
        std::vector<PerfLoadedInstrument> loaded;
        if (!m_engine.LoadedInstruments(loaded)) {
            m_sectionFailed = true;
            return 0;
        }
        for (const PerfLoadedInstrument& li : loaded) {
            bool attached = false;
            for (int port = 0; port < kPerfPorts; ++port) {
                const std::uint32_t mask = li.channelMasks[static_cast<std::size_t>(port)];
                if (mask == 0)
                    continue;
                attached = true;
                if (!add(li.path, li.name, li.guid, port, mask, li.bank, li.number))
                    return 0;
            }
            // Port -1 marks an instrument that is loaded but attached to no channel. Without such
            // a record it would be missing after a load.
            if (!attached && !add(li.path, li.name, li.guid, -1, 0xFFFFFFFFu, li.bank, li.number))
                return 0;
        }
    } else {
        for (const PerfOldEntry& e : m_oldEntries)
            if (!add(e.path, e.name, e.guid, static_cast<std::int32_t>(e.port), e.channelMask, e.bank, -1))
                return 0;
    }
    if (records.size() > kMaxInstrumentRecords)
        return 0;
    const std::size_t n = records.size();
    b.payload.clear();
    b.payload.reserve(kInstrumentsFixedBytes + n * kInstrumentsPerRecord);
    PutU32(b.payload, kInstrumentsVersion);
    PutU32(b.payload, static_cast<std::uint32_t>(n));
    PutU32(b.payload, static_cast<std::uint32_t>(n * kInstrumentsPerRecord + kInstrumentsFixedBytes));
    for (const PerfInstrumentRecord& r : records) {
        std::uint8_t bytes[kPerfInstrumentRecordBytes];
        WriteInstrumentRecord(r, bytes);
        b.payload.insert(b.payload.end(), bytes, bytes + sizeof bytes);
    }
    // The numbers follow all records instead of sitting inside them, so a payload that ends after
    // the records can still be read, with -1 for each number.
    for (std::int32_t number : numbers)
        PutI32(b.payload, number);
    return 1;
}

std::string CPerformanceFile::ResolveInstrumentPath(const std::string& stored, const GUID& guid)
{
    // Tries the stored path first, then the one the database knows for the GUID. A path from the
    // database is returned without checking that it exists, and so is the stored path when nothing
    // better turns up, so the caller has to test the result.
    std::string path = TranslateWindowsPath(stored);
    if (FileExists(path))
        return path;
    if (m_providers.database) {
        std::string found = m_providers.database->GetRecordPath(guid);
        if (!found.empty())
            return TranslateWindowsPath(found);
    }
    return path;
}

int CPerformanceFile::ReadInstruments(const PerfSectionBuffer& b)
{
    ByteCursor in(b.payload.data(), b.payload.size());
    std::uint32_t version = 0, count = 0, size = 0;
    if (!in.U32(version))
        return 0;
    // Older versions are refused with a message, while a higher version is read with this same
    // layout.
    if (version < kInstrumentsVersion) {
        Ask(IDS_PERF_PRE_RELEASE, FormatHostString(IDS_PERF_PRE_RELEASE, m_path.c_str()), MB_OK);
        return 0;
    }
    // The size is read just to move past it; the record count is bounded by the bytes that remain.
    if (!in.U32(count) || !in.U32(size))
        return 0;
    if (!InstrumentsAvailable())
        return 0;
    // Only the records the payload holds; the numbers follow them when present.
    const std::size_t n = std::min<std::size_t>(count, in.Remaining() / kPerfInstrumentRecordBytes);
    const std::uint8_t* records = in.Here();
    // Starts after the n records taken. If 8 bytes are left for 3 records, the first two get their
    // numbers and the third gets -1.
    ByteCursor numbers(records + n * kPerfInstrumentRecordBytes, in.Remaining() - n * kPerfInstrumentRecordBytes);
    const bool useNumbers = m_header.version >= kPerfFileVersion;
    for (std::size_t i = 0; i < n; ++i) {
        PerfInstrumentRecord r = ReadInstrumentRecord(records + i * kPerfInstrumentRecordBytes);
        std::int32_t program = -1;
        // The number is consumed before any `continue` below and even when it will not be used, so
        // a record whose file is missing does not pass its number on to the next one.
        if (!numbers.I32(program) || !useNumbers)
            program = -1;
        const std::string path = ResolveInstrumentPath(PathFromField(r.path, sizeof r.path), r.guid);
        if (!FileExists(path))
            continue;
        // FindInstrumentIndex works from the path in the record, so the resolved path replaces the
        // stored one before the lookup.
        CopyPathToField(r.path, sizeof r.path, path);
        int index = r.index;
        if (index == -1)
            index = FindInstrumentIndex(r);
        const int bank = static_cast<int>(r.bank);
        // Port -1 queues one load with no channel; a port outside 0 to kPerfPorts - 1 matches
        // neither branch and queues nothing, which keeps damaged records away from the engine.
        if (r.port == -1) {
            m_engine.QueueInstrumentLoad(path, index, -1, 0, bank, program);
        } else if (r.port >= 0 && r.port < kPerfPorts) {
            const std::uint32_t mask = r.channelMask & 0xFFFFu;
            if (r.channelMask == 0)
                m_engine.QueueInstrumentLoad(path, index, -1, 0, bank, program);
            // Port 1 with mask 0x0005 queues loads for channels 0 and 2 on port 1. With a target
            // channel of 9, both go to channel 9 instead, on the same port.
            for (int c = 0; c < kPerfChannels; ++c)
                if (mask & (1u << c))
                    m_engine.QueueInstrumentLoad(path, index, m_targetChannel >= 0 ? m_targetChannel : c, r.port,
                                                 bank, program);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Ports, Midi, DSP

int CPerformanceFile::WritePorts(PerfSectionBuffer& b)
{
    BYTE linkage[kPortsBytes] = {};
    if (!m_engine.GetPortLinkage(linkage))
        return 0;
    b.payload.assign(linkage, linkage + kPortsBytes);
    return 1;
}

int CPerformanceFile::ReadPorts(const PerfSectionBuffer& b)
{
    // The length must match exactly because SetPortLinkage gets a bare pointer without a size. The
    // panels are refreshed only after the engine has accepted the linkage.
    if (b.payload.size() != kPortsBytes || !m_engine.SetPortLinkage(b.payload.data()))
        return 0;
    if (CPerfPanels* panels = m_providers.panels) {
        panels->OnPanelNotify(PerfPanel::StatusPane, kPerfNotifyRefresh, kPerfNotifyAll);
        panels->OnPanelNotify(PerfPanel::SettingsPanel, kPerfNotifyRefresh, kPerfNotifyAll);
    }
    return 1;
}

int CPerformanceFile::WriteMidi(PerfSectionBuffer& b)
{
    b.payload.assign(kMidiBytes, 0);
    // A port without a table is stored as zeros, cleared again in case the failed call left
    // something behind. The section thus keeps its full length and port p stays at p *
    // kControllerTableBytes.
    for (int port = 0; port < kPerfPorts; ++port)
        if (!m_engine.GetControllerTable(port, b.payload.data() + static_cast<std::size_t>(port) * kControllerTableBytes))
            std::fill_n(b.payload.begin() + port * static_cast<long>(kControllerTableBytes), kControllerTableBytes, 0);
    return 1;
}

int CPerformanceFile::ReadMidi(const PerfSectionBuffer& b)
{
    if (b.payload.size() != kMidiBytes)
        return 0;
    bool ok = true;
    // The call stands before `&& ok`, so the remaining ports are still set after one has failed.
    // The other order would skip them.
    for (int port = 0; port < kPerfPorts; ++port)
        ok = m_engine.SetControllerTable(port, b.payload.data() + static_cast<std::size_t>(port) * kControllerTableBytes,
                                         m_targetChannel >= 0 ? m_targetChannel : 0) &&
             ok;
    return ok ? 1 : 0;
}

int CPerformanceFile::WriteDsp(PerfSectionBuffer& b)
{
    DWORD size = 0;
    if (!m_engine.GetMixerState(nullptr, &size) || size == 0)
        return 0;
    b.payload.assign(size, 0);
    DWORD filled = size;
    // The state can change between the sizing call and this one. If 1000 bytes were announced and
    // 900 filled, the payload is cut to 900; a larger answer leaves the section out.
    if (!m_engine.GetMixerState(b.payload.data(), &filled) || filled > size)
        return 0;
    b.payload.resize(filled);
    return 1;
}

int CPerformanceFile::ReadDsp(const PerfSectionBuffer& b)
{
    if (b.payload.empty())
        return 0;
    if (!m_engine.SetMixerState(b.payload.data(), static_cast<DWORD>(b.payload.size())))
        return 0;
    if (m_providers.panels)
        m_providers.panels->OnPanelNotify(PerfPanel::DspStation, kPerfNotifyConfigChanged, kPerfNotifyAll);
    // The effects are listed after the new state is set, so the editors are refreshed with those
    // now in the mixer.
    if (m_providers.effectEditors)
        for (const PerfMixerEffect& e : m_engine.MixerEffects())
            m_providers.effectEditors->RefreshAutomation(e.effectId, e.effect);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// MIDI mixer and control surface assignments

int CPerformanceFile::WriteMidiCtrlSur(PerfSectionBuffer& b)
{
    // Blocks are packed in port order for the ports that have a mixer, and no port number is
    // stored: with mixers on ports 1 and 3, port 1 fills the first block and port 3 the second.
    // The rest keeps its 0xFF fill.
    b.payload.assign(kMidiCtrlSurBytes, 0xFF);
    CPerfMidiMixers* mixers = m_providers.midiMixers;
    std::size_t at = 0;
    for (int port = 0; mixers && port < kPerfPorts; ++port) {
        if (!mixers->HasMidiMixer(port))
            continue;
        for (int strip = 0; strip < kPerfMixerStrips; ++strip)
            for (int slot = 0; slot < kPerfMixerSlots; ++slot, at += 4)
                PutI32At(b.payload, at, mixers->GetAssignment(port, strip, static_cast<MidiMixerSlot>(slot)));
    }
    return 1;
}

int CPerformanceFile::ReadMidiCtrlSur(const PerfSectionBuffer& b)
{
    CPerfMidiMixers* mixers = m_providers.midiMixers;
    if (b.payload.empty() || !mixers)
        return 0;
    const int base = m_targetChannel >= 0 ? m_targetChannel : 0;
    // A tail shorter than 4 bytes is ignored: 10 bytes give 2 values.
    const std::size_t values = b.payload.size() / 4;
    std::size_t at = 0;  // in int32 values
    for (int port = 0; port < kPerfPorts; ++port) {
        if (!mixers->HasMidiMixer(port))
            continue;
        // Stored strips are shifted up to the target channel: with base 3, stored strip 0 goes to
        // strip 3, and the last three stored strips have no place.
        for (int strip = base; strip < kPerfMixerStrips; ++strip)
            for (int slot = 0; slot < kPerfMixerSlots; ++slot, ++at) {
                // This leaves the slot loop only, but `at` never goes back, so later strips stop
                // at the same test.
                if (at >= values)
                    break;
                const std::int32_t row = GetI32At(b.payload, at * 4);
                if (row != kPerfUnset)
                    mixers->SetAssignment(port, strip, static_cast<MidiMixerSlot>(slot), row);
            }
        // The strips above consumed base * kPerfMixerSlots values too few. Skipping them puts `at`
        // at the start of the next mixer's block; without this the next port would read the end of
        // this one.
        at += static_cast<std::size_t>(base) * kPerfMixerSlots;  // this block's rest
        mixers->OnPanelNotify(port, kPerfNotifyRefresh, kPerfNotifyAll);
    }
    return 1;
}

int CPerformanceFile::WriteFaderCtrlSu(PerfSectionBuffer& b)
{
    b.payload.assign(kFaderCtrlSuBytes, 0xFF);
    CPerfControlSurfaces* surfaces = m_providers.controlSurfaces;
    // Advances only for ports that have a surface, so blocks are packed as in WriteMidiCtrlSur.
    // Within a block the channel runs fastest, an order ReadFaderCtrlSu relies on.
    std::size_t at = 0;
    for (int port = 0; surfaces && port < kPerfPorts; ++port) {
        if (!surfaces->HasControlSurface(port))
            continue;
        for (int fader = 0; fader < kPerfSurfaceFaders; ++fader)
            for (int channel = 0; channel < kPerfChannels; ++channel, at += 4)
                PutI32At(b.payload, at, surfaces->GetUserRow(port, fader, channel));
    }
    return 1;
}

int CPerformanceFile::ReadFaderCtrlSu(const PerfSectionBuffer& b)
{
    CPerfControlSurfaces* surfaces = m_providers.controlSurfaces;
    if (b.payload.size() != kFaderCtrlSuBytes || !surfaces)
        return 0;
    const int base = m_targetChannel >= 0 ? m_targetChannel : 0;
    constexpr std::size_t kValues = kFaderCtrlSuBytes / 4;
    constexpr std::size_t kOldValues = kPerfPorts * kPerfSurfaceFaders;
    // The older layout (one value per fader, 16 per port) fills nothing past its 64 values;
    // the current one is recognised by any value set there.
    bool old = GetI32At(b.payload, 511 * 4) == kPerfUnset;
    for (std::size_t i = kOldValues; old && i < kValues; ++i)
        old = GetI32At(b.payload, i * 4) == kPerfUnset;
    std::size_t block = 0;
    for (int port = 0; port < kPerfPorts; ++port) {
        if (!surfaces->HasControlSurface(port))
            continue;
        for (int fader = 0; fader < kPerfSurfaceFaders; ++fader) {
            if (old) {
                // In the older layout, fader 5 of the second surface present is value 1 * 16 + 5 =
                // 21. Its single row goes to the target channel, or to channel 0 without one.
                const std::int32_t row = GetI32At(b.payload, (block * kPerfSurfaceFaders + fader) * 4);
                if (row != kPerfUnset)
                    surfaces->SetUserRow(port, fader, base, row);
                continue;
            }
            // Stored channel c lands on c + base, and channels pushed past the end are dropped:
            // with base 12, stored channels 0 to 3 reach 12 to 15. In the first block, fader 2 and
            // channel 3 are value 2 * 16 + 3 = 35.
            for (int c = 0; c + base < kPerfChannels; ++c) {
                const std::size_t at = block * (kSurfaceBlockBytes / 4) + static_cast<std::size_t>(fader) * kPerfChannels + c;
                const std::int32_t row = GetI32At(b.payload, at * 4);
                if (row != kPerfUnset)
                    surfaces->SetUserRow(port, fader, c + base, row);
            }
        }
        // Counts surfaces present rather than ports, to match how the blocks were packed.
        ++block;
        surfaces->OnPanelNotify(port, kPerfNotifyRefresh, kPerfNotifyAll);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Labels

int CPerformanceFile::WriteDspLabels(PerfSectionBuffer& b)
{
    b.payload.clear();
    CPerfInputLabels* labels = m_providers.inputLabels;
    // Without an input page the section is still written, with an empty payload. Loading it into a
    // program that has the page clears the label of every strip there.
    if (!labels || !labels->HasInputPage())
        return 1;
    const int strips = std::max(0, labels->GetStripCount());
    for (int i = 0; i < strips; ++i) {
        const PerfInputLabel label = labels->GetLabel(i);
        b.payload.insert(b.payload.end(), label.begin(), label.end());
    }
    return 1;
}

int CPerformanceFile::ReadDspLabels(const PerfSectionBuffer& b)
{
    CPerfInputLabels* labels = m_providers.inputLabels;
    if (!labels || !labels->HasInputPage())
        return 0;
    const int strips = std::max(0, labels->GetStripCount());
    for (int i = 0; i < strips; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * kPerfInputLabelBytes;
        // The bounds test must come first, as it guards the byte access after it. A strip beyond
        // the saved ones, or one whose label starts with zero, is cleared, so no label from before
        // the load remains.
        if (at + kPerfInputLabelBytes <= b.payload.size() && b.payload[at] != 0) {
            PerfInputLabel label{};
            std::memcpy(label.data(), b.payload.data() + at, kPerfInputLabelBytes);
            label.back() = 0;  // shown as text: always terminated
            labels->SetLabel(i, label);
        } else {
            labels->ClearLabel(i);
        }
    }
    labels->OnPanelNotify(kPerfNotifyRefresh, kPerfNotifyAll);
    return 1;
}

int CPerformanceFile::WriteFaderLabels(PerfSectionBuffer& b)
{
    b.payload.clear();
    CFaderLabelList* list = m_engine.FaderLabels();
    const int n = list ? list->GetCount() : 0;
    if (n <= 0)
        return 1;  // written with size 0
    PutU32(b.payload, kFaderLabelsVersion);
    PutU32(b.payload, static_cast<std::uint32_t>(n));
    // The total counts the fixed part as well as the records, as in the Instruments section.
    PutU32(b.payload, static_cast<std::uint32_t>(static_cast<std::size_t>(n) * kFaderLabelRecordBytes +
                                                 kFaderLabelsFixedBytes));
    for (int i = 0; i < n; ++i) {
        std::uint8_t bytes[kFaderLabelRecordBytes];
        WriteFaderLabelRecord(*list->GetAt(i), bytes);
        b.payload.insert(b.payload.end(), bytes, bytes + sizeof bytes);
    }
    return 1;
}

int CPerformanceFile::ReadFaderLabels(const PerfSectionBuffer& b)
{
    CFaderLabelList* list = m_engine.FaderLabels();
    // Tested before the list, so an empty section succeeds even without an engine; labels already
    // in the list stay.
    if (b.payload.empty())
        return 1;  // saved without fader labels
    ByteCursor in(b.payload.data(), b.payload.size());
    std::uint32_t version = 0, count = 0, size = 0;
    // The version must match exactly, unlike in ReadInstruments, which also accepts higher ones.
    if (!list || !in.U32(version) || version != kFaderLabelsVersion || !in.U32(count) || !in.U32(size))
        return 0;
    const std::size_t n = std::min<std::size_t>(count, in.Remaining() / kFaderLabelRecordBytes);
    for (std::size_t i = 0; i < n; ++i) {
        auto record = std::make_unique<FaderLabelRecord>();
        // An unreadable record ends the loop, but the records added before it stay and the section
        // still counts as read.
        if (!ReadFaderLabelRecord(in.Here(), in.Remaining(), *record))
            break;
        in.Skip(kFaderLabelRecordBytes);
        // A label already held for the same instrument is replaced, so of two records for one
        // instrument in the file the later wins. Labels of instruments the file does not mention
        // are kept.
        if (list->Contains(record->instrument))
            list->Remove(record->instrument);
        // Hands the record over to the list; `record` is empty afterwards, so the lookups by
        // instrument have to come first.
        list->Add(std::move(record));
    }
    return 1;
}

}  // namespace orbi::host::perf
