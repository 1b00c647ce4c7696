/*
 * Opens, saves and renews the main document, and queues engine instruments for MIDI files.
 * OpenDocumentFile and the save commands settle prompts and paths, then OnOpenDocument and
 * OnSaveDocument do the work through the services given at construction. With an engine, paths
 * ending in "mid" or "orb" only add instruments to it and report false; anything else is read as a
 * performance and becomes the document. After the engine is replaced, EngineGone, EngineBack and
 * ReopenFile belong in that order: they share m_changesLost and m_reopen, and the latter refuses
 * saves until the file is read again.
 */
#include "host/core/doc/main_doc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

#include "host/core/engine_host.h"
#include "host/core/midi_file.h"
#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_file.h"
#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "platform/registry/registry.h"

namespace orbi::host {

namespace {

CMainDoc* g_mainDoc = nullptr;

constexpr const char* kRecentKey = "Software\\Corvane\\OrbiStudio\\Recent File List";
constexpr int kMidiEventBatch = 512;
// Counted from zero, so this is MIDI channel 10, the percussion channel of General MIDI. The
// status byte 0xC9 skipped in LoadMidiFilePrograms is a program change on this same channel.
constexpr int kDrumChannel = 9;

// stat follows symbolic links, so a link to a regular file counts; a folder or an empty path does
// not.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file without any write permission counts as read-only, also for a user who could
// write it all the same.
bool IsWritableFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string FileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Directory(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: a byte above 0x7F, as in UTF-8 names, could reach
    // tolower as a negative value, which is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone ends here; the length computed below needs a first character that is
    // not blank.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
std::unique_ptr<CDocEngine> MakeEngineHostDocEngine()
{
    // Asks for the host that exists at this moment. The null result is a valid service: CMainDoc
    // then treats each path it opens as a performance.
    if (CEngineHost* host = GetEngineHost())
        return std::make_unique<CEngineHostDocEngine>(*host);
    return nullptr;
}

CInstrumentLoadQueue* CEngineHostDocEngine::GetLoadQueue() { return m_host.GetLoadQueue(); }
bool CEngineHostDocEngine::ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid)
{
    return m_host.ReadInstrument(path, index, name, guid);
}
bool CEngineHostDocEngine::ProgramChange(int port, int channel, int program)
{
    return m_host.ProgramChange(port, channel, program);
}
bool CEngineHostDocEngine::IsChannelFree(int port, int channel) { return m_host.IsChannelFree(port, channel); }
void CEngineHostDocEngine::QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                                               int program)
{
    m_host.QueueInstrumentLoad(path, instrument, channel, port, bank, program);
}
void CEngineHostDocEngine::StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND notify)
{
    m_host.StartInstrumentLoads(optionFlag, freeOthers, title, notify);
}
bool CEngineHostDocEngine::SetChannelBank(int port, int channel, DWORD bank)
{
    return m_host.SetChannelBank(port, channel, bank);
}
bool CEngineHostDocEngine::SetChannelControl(int port, int channel, DWORD bits, bool set)
{
    return m_host.SetChannelControl(port, channel, bits, set);
}

// ---------------------------------------------------------------------------
bool CPerformanceFileStore::Load(const std::string& path, std::string* documentPath)
{
    // Wraps the engine host current at this call, so a store that outlives an engine does not keep
    // using the old one.
    perf::CPerfEngineHost engine(GetEngineHost());
    perf::CPerformanceFile file(engine, m_providers, m_prompt);
    if (OpenExtension(path) == "prf") {
        // An old performance is converted beside itself and the new file opened: the
        // document is the new file from then on.
        if (!file.ConvertOldFile(path, true))
            return false;
        // Cuts the last three characters and keeps the dot: "song.prf" gives "song." and then
        // "song.zrp". For other files *documentPath is left alone, so the caller must set it
        // beforehand.
        if (documentPath)
            *documentPath = path.substr(0, path.size() - 3) + "zrp";
        return true;
    }
    return file.Load(path) != 0;
}

bool CPerformanceFileStore::Save(const std::string& path)
{
    perf::CPerfEngineHost engine(GetEngineHost());
    perf::CPerformanceFile file(engine, m_providers, m_prompt);
    return file.Save(path);
}

// ---------------------------------------------------------------------------
std::string MapGMProgram(const GMLibraryPaths& library, int program, int* index)
{
    // Without a library, or without an entry for the program, *index stays as the caller set it.
    // LoadMidiFilePrograms relies on this to keep the program number as its default.
    if (!library.present)
        return {};
    const std::string entry = ReadIniString(library.ini, "UpdateMapper", std::to_string(program), "");
    if (entry.empty())
        return {};
    std::string file = entry;
    int number = 0;
    // The last comma splits the entry, so a file name may hold commas itself: "Keys\Piano.orb,3"
    // gives the file "Keys/Piano.orb" and the instrument 3. An entry without a comma means
    // instrument 0.
    const auto comma = entry.find_last_of(',');
    if (comma != std::string::npos) {
        file = entry.substr(0, comma);
        number = std::atoi(entry.c_str() + comma + 1);
    }
    if (index)
        *index = number;
    std::replace(file.begin(), file.end(), '\\', '/');  // entries written on Windows
    // Joined without a separator, so library.directory has to end in a slash.
    std::string path = library.directory + Trim(file);
    return FileExists(path) ? path : std::string();
}

// ---------------------------------------------------------------------------
void CRecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    // Dropping an equal path first moves it to the front instead of listing it twice: adding c to
    // a, b, c gives c, a, b. Paths are compared as exact text.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    m_entries.insert(m_entries.begin(), path);
    if (m_entries.size() > static_cast<std::size_t>(kSize))
        m_entries.resize(kSize);
    WriteList();
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    m_entries.erase(m_entries.begin() + index);
    WriteList();
}

void CRecentFileList::ReadList()
{
    m_entries.clear();
    // Empty values are skipped, so a gap in the stored numbers closes up and the list in memory
    // holds no empty entries.
    for (int i = 1; i <= kSize; ++i) {
        std::string path = orbi::reg::ReadString(HKEY_CURRENT_USER, kRecentKey, "File" + std::to_string(i), "");
        if (!path.empty())
            m_entries.push_back(std::move(path));
    }
}

void CRecentFileList::WriteList() const
{
    // Writes all kSize values, with empty text past the end, so that an entry removed from a
    // shortened list does not come back at the next ReadList.
    for (int i = 1; i <= kSize; ++i) {
        const std::size_t at = static_cast<std::size_t>(i - 1);
        orbi::reg::WriteString(HKEY_CURRENT_USER, kRecentKey, "File" + std::to_string(i),
                               at < m_entries.size() ? m_entries[at] : std::string());
    }
}

// ---------------------------------------------------------------------------
std::string OpenExtension(const std::string& path)
{
    // Takes the last three characters in lower case without looking for a dot: "Song.MID" gives
    // "mid". A shorter path is returned whole.
    return Lower(path.size() >= 3 ? std::string_view(path).substr(path.size() - 3) : std::string_view(path));
}

CMainDoc* GetMainDoc()
{
    return g_mainDoc;
}

// Registers this object as the current document in each of the global places, so a later document
// takes over from an earlier one.
CMainDoc::CMainDoc(DocServices services) : m_services(std::move(services))
{
    g_mainDoc = this;
    SetPerformanceDocument(this);
    SetHostDocument(this);
    SetHostObject(HostObject::MainDocument, this);
    m_recent.ReadList();
}

CMainDoc::~CMainDoc()
{
    // Each registration is cleared only while it still names this object; otherwise destroying an
    // old document would unregister its successor.
    if (GetPerformanceDocument() == this)
        SetPerformanceDocument(nullptr);
    if (GetHostDocument() == this)
        SetHostDocument(nullptr);
    if (GetHostObject(HostObject::MainDocument) == this)
        SetHostObject(HostObject::MainDocument, nullptr);
    if (g_mainDoc == this)
        g_mainDoc = nullptr;
}

int CMainDoc::CurrentPort() const
{
    return m_services.currentPort ? m_services.currentPort() : GetCurrentPort();
}

GMLibraryPaths CMainDoc::GmLibrary() const
{
    return m_services.gmLibrary ? m_services.gmLibrary() : GMLibraryPaths{};
}

void CMainDoc::SetTitle(const std::string& title)
{
    m_title = title;
    if (onTitleChanged)
        onTitleChanged();
}

void CMainDoc::SetPathName(const std::string& path, bool addToRecent)
{
    m_path = path;
    SetTitle(FileName(path));
    if (addToRecent)
        m_recent.Add(path);
}

bool CMainDoc::OnNewDocument()
{
    m_path.clear();
    m_modified = false;
    m_reopen = m_changesLost = false;
    SetTitle(kUntitled);
    return true;
}

bool CMainDoc::NewDocument()
{
    if (!SaveModified())
        return false;
    return OnNewDocument();
}

// True means the caller may go on and discard the current state. Answering Yes passes on the
// result of the save, so a failed save or a cancelled Save dialog also stops the caller.
bool CMainDoc::SaveModified()
{
    if (!m_modified)
        return true;
    const std::string name = m_path.empty() ? m_title : m_path;
    const std::string text = FormatHostString(IDS_DOC_SAVE_CHANGES, name.c_str());
    switch (orbi::UserPrompt(text, HostString(IDS_APP_CAPTION), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL:
        return false;
    case IDYES:
        return DoFileSave();
    default:
        return true;
    }
}

// False does not always mean failure: a "mid" or "orb" file loaded into the engine also ends in
// false, because the document keeps its own path and title.
bool CMainDoc::OpenDocumentFile(const std::string& path)
{
    const std::string ext = OpenExtension(path);
    // Without an engine OnOpenDocument reads even "mid" and "orb" paths as performances, so they
    // count as replacing the document here too.
    const bool replaces = !m_services.engine || (ext != "mid" && ext != "orb");
    // Only a performance replaces the document: the user may keep the current one first.
    if (replaces && !SaveModified())
        return false;
    const bool wasModified = m_modified;
    // Set before the call because OnOpenDocument may change it: after "song.prf" was converted it
    // holds "song.zrp", which then becomes the document's path.
    m_openedAs = path;
    if (!OnOpenDocument(path)) {
        if (!replaces)
            m_modified = wasModified;  // loading into the performance leaves the flag as it was
        return false;
    }
    SetPathName(m_openedAs);
    return true;
}

// Notes unsaved changes now, since they lived in the engine that is gone. ReopenFile reports them
// later.
void CMainDoc::EngineGone()
{
    m_reopen = false;
    if (m_modified)
        m_changesLost = true;
}

void CMainDoc::EngineBack()
{
    // An untitled document has no file a save could overwrite unasked.
    m_reopen = !m_path.empty();
    if (!m_reopen)
        m_changesLost = false;
}

// Returns whether changes were lost, and only when the file was read again; a failed open gives
// false whatever was lost.
bool CMainDoc::ReopenFile()
{
    // Must be read before the flags are cleared below; m_modified adds changes made since
    // EngineGone.
    const bool lost = m_changesLost || m_modified;
    m_reopen = false;
    m_changesLost = false;
    m_modified = false;
    m_openedAs = m_path;
    if (OnOpenDocument(m_path)) {
        // The recent list is left as it is, since the user did not open this file anew.
        SetPathName(m_openedAs, false);
        return lost;
    }
    // Not read (its open said so): the document no longer stands for the file, so no save
    // writes the new engine's empty state over it unasked.
    m_path.clear();
    SetTitle(kUntitled);
    return false;
}

bool CMainDoc::OnCommand(UINT command)
{
    switch (command) {
    case ID_FILE_SAVE:
        // The command counts as handled even when the save fails or is cancelled, so the result is
        // dropped.
        DoFileSave();
        return true;
    case ID_FILE_SAVE_AS:
        DoSave(std::string(), true);
        return true;
    default:
        return false;
    }
}

bool CMainDoc::OnOpenDocument(const std::string& path)
{
    CDocEngine* engine = m_services.engine;
    const std::string ext = engine ? OpenExtension(path) : std::string();
    if (ext == "mid") {
        // Null is possible here, and LoadMidiFile checks for it again before it queues anything.
        if (CInstrumentLoadQueue* queue = engine->GetLoadQueue())
            queue->SetPendingMidiFile(path);
        for (int port = 0; port < 4; ++port)
            for (int channel = 0; channel < 16; ++channel)
                engine->ProgramChange(port, channel, 255);
        if (GmLibrary().present)
            LoadMidiFile(path);
        engine->StartInstrumentLoads(false, false, std::string(), 0);
        return false;
    }
    if (ext == "orb") {
        const int port = CurrentPort();
        int channel = -1;
        // Takes the lowest free channel of the current port and stops there. If all 16 are in use,
        // channel stays -1 and is passed on as such.
        for (int c = 0; c < 16 && channel < 0; ++c)
            if (engine->IsChannelFree(port, c))
                channel = c;
        if (m_services.database && m_services.database->AddFile(path) == kSoundDatabaseFileExists)
            m_services.database->UpdateFile(path);
        engine->QueueInstrumentLoad(path, -1, channel, port, 0, -1);
        engine->StartInstrumentLoads(false, false, std::string(), 0);
        return false;
    }
    // A performance. One that was not read leaves the document as it was.
    std::string documentPath = path;
    const bool loaded = m_services.performance && m_services.performance->Load(path, &documentPath);
    if (!loaded)
        return false;
    // Load changed documentPath only if the performance now lives in another file; otherwise it is
    // still the path asked for.
    m_openedAs = documentPath;
    // The engine is about to get this performance, so a reopen still pending from an engine change
    // is void and saves are allowed again.
    m_reopen = m_changesLost = false;
    if (engine)
        engine->StartInstrumentLoads(true, true, path, 0);
    SetModifiedFlag(false);
    return true;
}

bool CMainDoc::OnSaveDocument(const std::string& path)
{
    // The new engine holds none of the performance until its file is opened again.
    if (m_reopen) {
        // Set even if nothing had been modified, so after a refused save ReopenFile returns true.
        m_changesLost = true;
        return false;
    }
    // A performance that was not written fails the save and leaves the document modified.
    if (!m_services.performance || !m_services.performance->Save(path))
        return false;
    // A file the database already lists is refreshed instead of added, because the save has just
    // changed its contents.
    if (m_services.database && m_services.database->AddFile(path) == kSoundDatabaseFileExists)
        m_services.database->UpdateFile(path);
    SetModifiedFlag(false);
    SetDocumentModified(false);
    return true;
}

bool CMainDoc::DoFileSave()
{
    // Also false for an untitled document or a file deleted meanwhile, so these go to the Save
    // dialog as a read-only file does.
    if (!IsWritableFile(m_path))
        return DoSave(std::string(), true);
    return DoSave(m_path, true);
}

// An empty name asks the user, with the current path as the suggestion; a given name is saved
// without asking. With replace the document takes over the target as its path, but only after the
// save succeeded.
bool CMainDoc::DoSave(const std::string& name, bool replace)
{
    std::string target = name.empty() ? m_path : name;
    if (target.empty() && replace) {
        // Cuts the title at the first character unwelcome in a file name: "Song #2" suggests
        // "Song" plus the extension. A title without such characters is used whole.
        target = m_title.substr(0, m_title.find_first_of(" #%;/\\"));
        target += kPerformanceExtension;
    }
    if (name.empty()) {
        if (!m_services.saveDialog)
            return false;
        std::string directory = ReadSettingString("LastOpenSaveDirectory", "");
        // The remembered folder may be gone by now; an empty one leaves the choice of folder to
        // the dialog.
        if (!DirectoryExists(directory))
            directory.clear();
        const std::string chosen = m_services.saveDialog->AskSaveName(target, directory);
        if (chosen.empty())
            return false;
        target = chosen;
        // Stored once a name is chosen, so the next dialog starts in this folder even if the save
        // below fails.
        WriteSettingString("LastOpenSaveDirectory", Directory(target));
    }
    // The performance file writes beside the target and renames, so a failure leaves any
    // file of that name as it was: nothing to remove here.
    if (!OnSaveDocument(target))
        return false;
    if (replace)
        SetPathName(target);
    return true;
}

// Queues in three steps: the drum set, the programs the file asks for, then an instrument for the
// channels still unused. The last step has to follow the others, since they decide which channels
// are taken.
void CMainDoc::LoadMidiFile(const std::string& path)
{
    CDocEngine* engine = m_services.engine;
    CInstrumentLoadQueue* queue = engine ? engine->GetLoadQueue() : nullptr;
    if (!queue)
        return;
    const GMLibraryPaths library = GmLibrary();
    const int port = CurrentPort();

    auto drums = std::make_unique<CInstrumentLoadRequest>();
    drums->path = library.drumsOrb;
    drums->instrument = 0;
    engine->ReadInstrument(drums->path, 0, drums->name, drums->guid);
    drums->channel = kDrumChannel;
    drums->bank = 1;
    drums->port = port;
    drums->matchByIndex = true;
    drums->program = -1;
    // The queue owns the request from here on, so all its fields must be filled in before this
    // line.
    queue->Enqueue(std::move(drums));
    engine->SetChannelBank(port, kDrumChannel, 1);
    engine->SetChannelControl(port, kDrumChannel, 6, true);

    LoadMidiFilePrograms(path);

    int index = 0;
    // Program 0 fills the unused channels: its mapped file if that exists, otherwise the first
    // instrument of library.gmOrb.
    const std::string mapped = MapGMProgram(library, 0, &index);
    if (!mapped.empty())
        queue->AddToUnusedChannels(mapped, index, false);
    else
        queue->AddToUnusedChannels(library.gmOrb, 0, true);
    engine->StartInstrumentLoads(true, true, FileName(path), 0);
}

void CMainDoc::LoadMidiFilePrograms(const std::string& path)
{
    CDocEngine* engine = m_services.engine;
    CInstrumentLoadQueue* queue = engine ? engine->GetLoadQueue() : nullptr;
    if (!queue)
        return;
    WORD tracks = 0;
    HMIDIFILE file = MidiFileOpen(path.c_str(), 'r', nullptr, &tracks);
    if (!file)
        return;
    const GMLibraryPaths library = GmLibrary();
    const int port = CurrentPort();
    std::vector<MidiFileEvent> events(kMidiEventBatch);
    for (int track = 0; track < tracks; ++track) {
        for (;;) {
            // Reads a track in batches of up to 512 events and goes on until a call returns none,
            // so longer tracks are covered too.
            const int count = MidiFileReadEvents(file, track, events.data(), kMidiEventBatch);
            if (count <= 0)
                break;
            for (int i = 0; i < count; ++i) {
                const MidiFileEvent& e = events[static_cast<std::size_t>(i)];
                // Keeps program changes only, leaving out the drum channel, whose instrument
                // LoadMidiFile has already queued.
                if ((e.status & 0xF0) != 0xC0 || e.status == 0xC9)
                    continue;
                // Starts as the program number and is replaced by the map's instrument number if
                // there is an entry. For status 0xC3 and data1 40 with the entry "Strings.orb,2",
                // instrument 2 is queued for channel 3.
                int index = e.data1;
                auto request = std::make_unique<CInstrumentLoadRequest>();
                request->path = MapGMProgram(library, e.data1, &index);
                request->instrument = index;
                engine->ReadInstrument(request->path, index, request->name, request->guid);
                request->channel = e.status - 0xC0;
                request->bank = 0;
                request->port = port;
                request->matchByIndex = false;
                request->program = -1;
                // Each program change gets a request of its own, repeats included, in track order.
                queue->Enqueue(std::move(request));
            }
        }
    }
    MidiFileClose(file);
}

}  // namespace orbi::host
