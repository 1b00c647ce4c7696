// The performance document (CMainDoc): opens performance files, instrument files (loaded on
// the current port) and Standard MIDI files (their General MIDI programs loaded, the
// sequencer started on the file), and saves performances. With it a small document manager:
// the path and title, the modified flag, open and save dispatch and the list of the six
// files used last. Plain C++: engine, performance file, sound database and file dialog are
// reached through the seams below. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/app_logic.h"
#include "host/core/app/host_globals.h"
#include "host/core/load_queue.h"
#include "host/core/perf/perf_sections.h"
#include "host/core/util/utilities.h"
#include "platform/base/base.h"

namespace orbi::host {

class CEngineHost;

// Document commands.
inline constexpr UINT ID_FILE_SAVE = 57603;
inline constexpr UINT ID_FILE_SAVE_AS = 57604;

// The document type.
inline constexpr const char* kPerformanceExtension = ".zrp";
inline constexpr const char* kPerformanceFilter = "OrbiStudio Peformance (*.zrp)|*.zrp|All Files (*.*)|*.*||";
inline constexpr const char* kUntitled = "Untitled";

// What the document needs of the engine host (the adapter below; tests give a double).
class CDocEngine {
public:
    virtual ~CDocEngine() = default;
    virtual CInstrumentLoadQueue* GetLoadQueue() = 0;
    virtual bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) = 0;
    virtual bool ProgramChange(int port, int channel, int program) = 0;
    virtual bool IsChannelFree(int port, int channel) = 0;
    virtual void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                                     int program) = 0;
    virtual void StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND notify) = 0;
    virtual bool SetChannelBank(int port, int channel, DWORD bank) = 0;
    virtual bool SetChannelControl(int port, int channel, DWORD bits, bool set) = 0;
};

class CEngineHostDocEngine : public CDocEngine {
public:
    explicit CEngineHostDocEngine(CEngineHost& host) : m_host(host) {}
    CInstrumentLoadQueue* GetLoadQueue() override;
    bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) override;
    bool ProgramChange(int port, int channel, int program) override;
    bool IsChannelFree(int port, int channel) override;
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                             int program) override;
    void StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND notify) override;
    bool SetChannelBank(int port, int channel, DWORD bank) override;
    bool SetChannelControl(int port, int channel, DWORD bits, bool set) override;

private:
    CEngineHost& m_host;
};

// The process's engine host as the document's engine; null while there is none.
std::unique_ptr<CDocEngine> MakeEngineHostDocEngine();

// The performance file: loads the performance (its instruments queued) and saves it; false
// when it failed (the performance file has told the user). A load may leave the document
// another file's name in `documentPath` (an old performance converted to a new file).
class CPerformanceStore {
public:
    virtual ~CPerformanceStore() = default;
    virtual bool Load(const std::string& path, std::string* documentPath) = 0;
    virtual bool Save(const std::string& path) = 0;
};

// The program's performance file (a fresh one for each load and save) over the process's
// engine host and what the windows provide.
class CPerformanceFileStore : public CPerformanceStore {
public:
    explicit CPerformanceFileStore(const perf::PerfProviders& providers = {}, CPromptSeam* prompt = nullptr)
        : m_providers(providers), m_prompt(prompt)
    {
    }
    bool Load(const std::string& path, std::string* documentPath) override;
    bool Save(const std::string& path) override;
    perf::PerfProviders& Providers() { return m_providers; }

private:
    perf::PerfProviders m_providers;
    CPromptSeam* m_prompt;
};

// The sound database: files added (0xF005: it was there already) and updated.
inline constexpr DWORD kSoundDatabaseFileExists = 0xF005;
class CSoundDatabaseFiles {
public:
    virtual ~CSoundDatabaseFiles() = default;
    virtual DWORD AddFile(const std::string& path) = 0;
    virtual DWORD UpdateFile(const std::string& path) = 0;
};

// The save dialog: asks for a performance file name, starting in `directory` with `initial`
// proposed; new names are allowed, an existing file is replaced only when the user confirms
// it. Empty when cancelled.
class CSaveDialog {
public:
    virtual ~CSaveDialog() = default;
    virtual std::string AskSaveName(const std::string& initial, const std::string& directory) = 0;
};

// The file and instrument index the library's "UpdateMapper" section gives a General MIDI
// program; empty (index untouched) without library, entry or file.
std::string MapGMProgram(const GMLibraryPaths& library, int program, int* index);

// The six files used last, newest first, kept in the settings ("Recent File List", File1..).
class CRecentFileList {
public:
    static constexpr int kSize = 6;
    void Add(const std::string& path);
    void Remove(int index);
    const std::vector<std::string>& Entries() const { return m_entries; }
    void ReadList();
    void WriteList() const;

private:
    std::vector<std::string> m_entries;
};

struct DocServices {
    CDocEngine* engine = nullptr;  // null: no engine host
    CPerformanceStore* performance = nullptr;
    CSoundDatabaseFiles* database = nullptr;  // null: no sound database
    CSaveDialog* saveDialog = nullptr;
    std::function<GMLibraryPaths()> gmLibrary;  // the application's General MIDI library
    std::function<int()> currentPort;  // the port of the panel shown last (default: the program's)
};

class CMainDoc : public CModifiableDocument, public CHostDocument {
public:
    // Registers itself as the performance document (SetDocumentModified reaches it).
    explicit CMainDoc(DocServices services);
    ~CMainDoc() override;
    CMainDoc(const CMainDoc&) = delete;
    CMainDoc& operator=(const CMainDoc&) = delete;

    DocServices& Services() { return m_services; }

    // --- What the application and frame call (CHostDocument) ---------------------------------
    bool NewDocument() override;
    bool OpenDocument(const std::string& path) override { return OpenDocumentFile(path); }
    bool SaveDocument(const std::string& path) override { return OnSaveDocument(path); }
    void EngineGone() override;
    void EngineBack() override;
    bool ReopenPending() const override { return m_reopen; }
    bool ReopenFile() override;

    // --- The document manager --------------------------------------------------------------
    // A new, untitled and unmodified document.
    bool OnNewDocument();
    // Opens a file as the user asked: a performance replaces the document (the user is asked
    // first whether to save a modified one) and takes the file's name; an instrument or MIDI
    // file is loaded into the current performance. False when nothing replaced the document.
    bool OpenDocumentFile(const std::string& path);
    // Runs Save and Save As; false for any other command.
    bool OnCommand(UINT command);
    // Asks whether to save a modified document: true to go on (saved, or not wanted).
    bool SaveModified() override;

    const std::string& GetPathName() const { return m_path; }
    const std::string& GetTitle() const { return m_title; }
    // The document's file: title from its name, and the recent-file list gets it.
    void SetPathName(const std::string& path, bool addToRecent = true);
    bool IsModified() const override { return m_modified; }
    void SetModifiedFlag(bool modified) override { m_modified = modified; }
    CRecentFileList& RecentFiles() { return m_recent; }
    // Told when the title changed (the frame's caption).
    std::function<void()> onTitleChanged;

    // --- Open and save --------------------------------------------------------------------
    bool OnOpenDocument(const std::string& path);
    bool OnSaveDocument(const std::string& path);
    bool DoFileSave();
    bool DoSave(const std::string& name, bool replace);

    void LoadMidiFile(const std::string& path);
    void LoadMidiFilePrograms(const std::string& path);

private:
    int CurrentPort() const;
    GMLibraryPaths GmLibrary() const;
    void SetTitle(const std::string& title);

    DocServices m_services;
    std::string m_path;
    std::string m_openedAs;  // the file the document became by the last open
    std::string m_title = kUntitled;
    bool m_modified = false;
    bool m_reopen = false;        // a new engine waits for the document's file
    bool m_changesLost = false;   // unsaved changes went with an engine
    CRecentFileList m_recent;
};

// The performance document while it exists; null otherwise.
CMainDoc* GetMainDoc();

// The last three characters of a path in lower case.
std::string OpenExtension(const std::string& path);

}  // namespace orbi::host
