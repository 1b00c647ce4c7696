// CZrDoc: the instrument editor's document of one open instrument file (Orb, DLS or
// SoundFont 2): the file's model, the instrument and region the views edit, open and the
// saves with the checks before writing, merge, articulation files, the wave pool and
// group services, the estimate of the file's size, the one-step undo and the closing
// decisions. Everything runs on the editor's user-interface thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/document/doc_seams.h"
#include "instfile/vox.h"

// Undo kinds: what the one saved step holds and which way it goes next.
enum class UndoKind : int {
    None = 0,
    InstrumentUndo = 1,
    InstrumentRedo = 2,
    WaveUndo = 3,
    WaveRedo = 4,
    WavePropertiesUndo = 5,
    WavePropertiesRedo = 6,
};

// The unity note a wave's name suggests (0-127), -1 when none: method 1 reads the last
// run of digits, method 2 the note name that ends at the last digit.
int GuessUnityFromDigits(const char* name);
int GuessUnityFromNoteName(const char* name);

class CZrDoc {
public:
    explicit CZrDoc(const orbiedit::DocServices& services);
    ~CZrDoc();
    CZrDoc(const CZrDoc&) = delete;
    CZrDoc& operator=(const CZrDoc&) = delete;

    // --- The document as the frame work sees it -------------------------------------
    bool IsModified() const { return m_modifiedFlag; }
    void SetModifiedFlag(bool modified) { m_modifiedFlag = modified; }
    const std::string& GetPathName() const { return m_path; }
    void SetPathName(const std::string& path) { m_path = path; }
    // The file's name, "Untitled" before the first save.
    std::string GetTitle() const;
    bool OnNewDocument();
    // Opens `path` (empty: asks for one). False when nothing was opened.
    bool OnOpenDocument(const std::string& path);
    // The frame work's own saves: the save worker's real result.
    bool OnSaveDocument(const std::string& path);
    void OnCloseDocument();
    // False while the file is read or written, or loaded into the engine.
    bool CanCloseFrame() const { return !m_loading && !m_saving && !m_engineLoading; }
    // Whether the document may close: asks what to do with unsaved changes. False keeps it open.
    bool SaveModified();

    // --- Commands ---------------------------------------------------------------------
    bool OnFileSave();
    bool OnFileSaveAs();
    bool OnFileSaveLimited();
    void OnFileMerge();
    void OnLoadArtFile();
    void OnSaveArtFile();

    // The checks before writing; false stops the write. `titled` words the unassigned
    // warning with the document's title (Save and the engine load).
    bool CheckBeforeWriting(bool titled);
    // Asks which instruments to keep when there are more than 128; false when cancelled.
    bool ReduceInstrumentCount();
    // Without repair: makes the first instrument and region with an unassigned cell
    // current and warns; true when there is one. With repair: gives every unassigned
    // cell wave 0 (-1 on an empty pool); true when a cell changed.
    bool FindUnassignedRegions(bool repair, bool titled = true);
    // The save worker: writes the file to `path` (asking for a path when it is empty or
    // not an Orb name). True when the file was written.
    bool SaveFile(std::string path);

    // --- Model and selection ------------------------------------------------------------
    CVoxFile& File() { return m_file; }
    const CVoxFile& File() const { return m_file; }
    void SetModified(int modified, int resized, int unsynced);
    CVoxWave* GetWave(int index) const { return m_file.GetWave(index); }
    CVoxInstrument* GetCurrentInstrument() const { return m_currentInstrument; }
    CVoxRegion* GetCurrentRegion() const { return m_currentRegion; }
    void SelectInstrument(CVoxInstrument* instrument);
    void SetCurrent(CVoxInstrument* instrument, CVoxRegion* region);
    void SetCurrentRegion(CVoxRegion* region) { m_currentRegion = region; }
    bool IsLoading() const { return m_loading; }
    bool IsSaving() const { return m_saving; }
    // LoadIntoEngine's downloads are under way (the window runs while one waits for the server).
    bool IsEngineLoading() const { return m_engineLoading; }
    // The load under way ends at its next step (its document is to close), telling nothing.
    void AbandonEngineLoad() { m_engineLoadAbandoned = m_engineLoading; }

    // --- Instruments ----------------------------------------------------------------------
    void DeleteInstrument(CVoxInstrument* instrument);
    // The document's and its file's modified flags.
    struct ModifiedState {
        bool document = false;
        int modified = 0, resized = 0, unsynced = 0;
    };
    ModifiedState GetModifiedState() const;
    // Removes an instrument that was added and then not kept (a cancelled New instrument):
    // the modified flags return to `before`, taken before it was added.
    void DiscardInstrument(CVoxInstrument* instrument, const ModifiedState& before);
    void DeleteBank(ULONG bank);
    void SwapInstruments(CVoxInstrument* a, CVoxInstrument* b);
    // Moves an instrument to another location (CVoxFile::MoveInstrument); a move of the
    // undo's instrument clears the undo.
    bool MoveInstrument(CVoxInstrument* instrument, ULONG bank, ULONG patch);
    CVoxInstrument* GetInstrumentOnChannel(int channel, int port) const;

    // --- Waves and groups -----------------------------------------------------------------
    void ReplacePoolWave(int index, CVoxWave* wave) { m_file.ReplaceWave(index, wave); }
    CVoxWave* AddWaveFromFile(const char* wavPath, const char* name, int* outIndex, int group);
    bool DeletePoolWave(int index, bool& yesToAll);
    int AddWaveGroup(std::string& name);
    void DeleteGroup(int index);
    // Brings in the waves of clipboard file 1 or 2: `map` (key -> pool index here, -1 for
    // none) is sized largest key + 1, which is returned; 0 and an empty map when the file
    // cannot be read.
    int MergeClipboardWaves(int which, std::vector<ULONG>& map);

    // --- Size estimate --------------------------------------------------------------------
    ULONG UpdateCommittedSize();
    ULONG GetCommittedSize() const { return m_committedSize; }

    // --- Undo -----------------------------------------------------------------------------
    void SaveInstrumentUndo(int unsynced, int resized);
    // Takes `wave` (the pool's, about to be replaced by the caller) as the undo copy.
    void SaveSampleUndo(CVoxWave* wave, int index);
    void SaveSamplePropertiesUndo(const CVoxWave* wave, int index);
    // Undoes or redoes the saved step; true only when a wave's audio was exchanged.
    bool Undo();
    void ClearUndo();
    UndoKind GetUndoKind() const { return m_undoKind; }
    CVoxInstrument* GetUndoTarget() const { return m_undoTarget; }

    // --- The engine copy ------------------------------------------------------------------
    // Loads the document into the engine on a port and selects its first instrument on an
    // empty channel; true when every download succeeded.
    bool LoadIntoEngine(int channel, int port);
    // Drops the link when a bound instrument's engine copy is no longer this file's.
    void VerifyLiveLink();
    // Waiting for the server (a load's link): it is asked as a download asks it.
    bool LinkToEngine(bool waitForServer = false);
    bool LinkInstrument(CVoxInstrument* instrument);
    void DropLiveLink();
    // Whether any cell is bound to an engine copy.
    bool AnyCellBound() const;
    // Unbinds every cell without asking the engine (its MIDI loop has stopped).
    void DetachEngineRegions();
    void RelinkWaves(CVoxInstrument* instrument);
    void RelinkRegionWaves(CVoxRegion* region, CVoxInstrument* instrument);
    // After an edit the engine's copy of a loaded instrument could not take in place (a
    // sample it does not hold): the file is saved, asked as before a load, and the channels
    // playing it load it again. False when it was not (not loaded, in step, or not saved).
    bool ReloadIntoEngine(const CVoxInstrument* instrument);
    void UnloadFromEngine(const std::string& path);
    // The engine's bank and patch of the instrument's copy; unchanged when none.
    void FindEngineBankPatch(const CVoxInstrument* instrument, int& bank, int& patch) const;
    bool IsInstrumentLoaded(const CVoxInstrument* instrument) const;
    bool IsFirstInstrumentLoaded() const;
    void FreeLoadedInstrument(const CVoxInstrument* instrument);
    void SetLiveIcon(bool on) { m_host->SetLiveIcon(*this, on); }
    void UpdateAllViews(const void* sender = nullptr) { m_host->UpdateAllViews(*this, sender); }
    // The engine the document loads into (a NoEngine of its own when none is linked).
    orbiedit::IDocEngine& Engine() const { return *m_engine; }
    // The preferences as the document's questions left them ("Don't ask again").
    const orbiedit::DocPreferences& Preferences() const { return m_services.preferences; }
    void SetPreferences(const orbiedit::DocPreferences& preferences) { m_services.preferences = preferences; }

private:
    // LoadIntoEngine once the document is saved and the port found, while m_engineLoading holds.
    bool LoadStartedIntoEngine(int channel, int port);
    // A close asked for meanwhile, or a stop signal, ends the load at its next step.
    bool LoadEnds() const;
    bool OpenFile(const std::string& path);
    CVoxInstrument* FindInstrumentByGuid(const GUID& guid) const;
    void OfferAccelerationTag(const std::string& path);
    void VerifyCrcs(const std::string& path);
    bool CellIsUnassigned(const CVoxRegion* region, int cell) const;
    void FreeOwnedInstruments();
    bool SaveBeforeEngineLoad();
    void ForgetBindings();
    void ForgetInstrument(const CVoxInstrument* instrument);
    std::optional<std::string> AskSavePath(const std::string& title, const std::string& defaultName,
                                           const std::string& defaultExtension);
    int Prompt(const std::string& text, UINT style) const;

    orbiedit::DocServices m_services;
    orbiedit::IDocHost* m_host;
    orbiedit::IDocEngine* m_engine;
    orbiedit::NoEngine m_noEngine;

    CVoxFile m_file;
    std::string m_path;
    bool m_modifiedFlag = false;
    // What the open repaired, in the library's words: kept only by a save.
    std::string m_openRepairs;
    CVoxInstrument* m_currentInstrument = nullptr;
    CVoxRegion* m_currentRegion = nullptr;
    bool m_loading = false;
    bool m_saving = false;
    bool m_engineLoading = false;
    std::atomic<bool> m_engineLoadAbandoned = false;  // read by the load's requests
    ULONG m_committedSize = 0;

    UndoKind m_undoKind = UndoKind::None;
    std::unique_ptr<CVoxInstrument> m_undoInstrument;
    CVoxInstrument* m_undoTarget = nullptr;
    int m_undoRegionIndex = -1;
    int m_undoUnsynced = 0;
    int m_undoResized = 0;
    std::unique_ptr<CVoxWave> m_undoWave;
    int m_undoWaveIndex = -1;
};
