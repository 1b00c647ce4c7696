// What the instrument document reaches outside itself: its windows and frame (the host),
// the file pickers, the progress window, its dialogs and the engine. Each is a plain
// interface; the editor's windows implement them, tests script them. Message boxes go
// through platform/base's UserPrompt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"

class CVoxInstrument;
class CZrDoc;
namespace orbi::kx {
struct tagRegion;
}

namespace orbiedit {

// A file picker's request. The filter is the text the user sees ("OrbiStudio files (*.orb)").
struct FileDialogRequest {
    std::string title;
    std::string filter;
    std::string defaultName;       // "" for none
    std::string defaultExtension;  // without the dot; "" for none
    bool hideReadOnly = false;
    bool promptOverwrite = false;
};

class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    // Empty when the user cancelled.
    virtual std::optional<std::string> Open(const FileDialogRequest& request) = 0;
    // Empty when the user cancelled.
    virtual std::vector<std::string> OpenSeveral(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> Save(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> Folder(const std::string& title) = 0;
};

// The progress window of long library calls.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    // Shows the window: a bar from 0 to `range` at 0, the caption, a Cancel button when
    // cancellable.
    virtual void Start(int range, const std::string& caption, bool cancellable) = 0;
    // Shows the text and moves the bar; true when the user asked to cancel.
    virtual bool Step(const std::string& text, int position) = 0;
    // Hides the window.
    virtual void End() = 0;
};

// The library's ProgressCallback over a sink given as the user value.
int SinkProgressCallback(int percent, const char* text, void* sink);

// The frame, the views and the main frame, as the document needs them.
// The preferences the document follows.
struct DocPreferences {
    bool verifyCrcs = false;          // the "v" switch
    int unityGuessMethod = 0;         // 0 none, 1 trailing digits, 2 trailing note name
    bool fileNameOverrides = false;   // a guess from the name wins over the file's unity note
    bool warnOnReload = true;         // ask before the save that a load into the engine needs
    bool warnOnFullSave = true;       // ask before that save when it rewrites the whole file
};

class IDocHost {
public:
    virtual ~IDocHost() = default;
    // Every view of the document but `sender` (null: all of them) shows it again.
    virtual void UpdateAllViews(CZrDoc& doc, const void* sender) = 0;
    // The document reload notice to every view: before (true) and after (false) the
    // document replaces its instruments.
    virtual void DocumentReload(CZrDoc& doc, bool starting) = 0;
    virtual void SetSizeIcon(CZrDoc& doc, bool resized, bool unsynced) = 0;
    virtual void SetLiveIcon(CZrDoc& doc, bool on) = 0;
    // The main frame's total of the open documents' estimated sizes changes by `delta` bytes.
    virtual void ChangeCommittedTotal(std::int64_t delta) = 0;
    // Another open document holds that file (see orbiedit::IsSameFile).
    virtual bool IsPathOpenInOtherDocument(const std::string& path, const CZrDoc& doc) = 0;
    virtual void AddToRecentFiles(const std::string& path) = 0;
    // The document closes: the crossfade editor forgets it, its frame's engine channel goes.
    virtual void DocumentClosing(CZrDoc& doc) = 0;
    // The user turned questions off in the document's preferences ("don't ask again"): the
    // host keeps them, for every document and the next start.
    virtual void KeepPreferences(const DocPreferences&) {}
};

// Two paths name the same file: compared exactly after canonicalisation.
bool IsSameFile(const std::string& a, const std::string& b);

// A row of the Select Instruments dialog.
struct InstrumentRow {
    int index = 0;  // in the file
    std::string name;
    ULONG bank = 0;  // bank number, drum flag removed
    ULONG patch = 0;
    bool drums = false;
};

// Buttons of the dialogs that answer with a button id.
inline constexpr int kIdYesToAll = 1144;
inline constexpr int kIdGoToRegion = 1145;
inline constexpr int kIdSaveAs = 1723;

class IDocDialogs {
public:
    virtual ~IDocDialogs() = default;
    // Select Instruments (269): false on Cancel; else `chosen[i]` for instrument i.
    virtual bool SelectInstruments(const std::vector<InstrumentRow>& rows, std::vector<bool>& chosen) = 0;
    // Deleting a mapped sample (139): IDOK, kIdYesToAll, IDCANCEL (its No) or kIdGoToRegion.
    virtual int MappedSample(const std::string& text) = 0;
    // Save Limited (150): false on Cancel; the memory limit (32, 64 or 128 MB) and the
    // "Unreferenced samples" box.
    virtual bool SaveLimited(int& limitMB, bool& unreferenced) = 0;
    // Unable to save (168): 1 "Close the file without saving", 0 "Keep the file open".
    virtual int UnableToSave(const std::string& text) = 0;
    // File modified (251): IDOK (Save), kIdSaveAs or IDCANCEL, and the "Don't ask again" box.
    virtual int FileModified(bool fullSave, bool& dontAskAgain) = 0;
};

// Engine ports and channels the save worker looks at.
inline constexpr int kEnginePorts = 4;
inline constexpr int kEngineChannels = 16;

// The text of a request refused because the server does not answer (stopped, or gone).
inline constexpr char kServerSilent[] = "the OrbiSampler does not answer";

// An instrument the engine plays on a channel.
struct EngineChannelInstrument {
    std::string filePath;
    GUID guid{};
};

// The engine as the document reaches it. Loaded instruments are matched by GUID and by the
// canonical path of their file together, the first in the engine's list winning.
class IDocEngine {
public:
    virtual ~IDocEngine() = default;
    // The instrument on a channel of a port; false when none.
    virtual bool InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out) = 0;
    // Bank (0-255) and patch of the instrument on a channel; false when none or no port.
    virtual bool ChannelBankPatch(int port, int channel, int& bank, int& patch) = 0;
    virtual void BlockInstrument(int port, int channel, bool block) = 0;
    // Downloads instrument `index` of the file at `path` to a channel (-1: none) of a port.
    virtual bool DownloadInstrument(int port, const std::string& path, int channel, int index) = 0;
    // Why the last download failed, in the engine's words ("" when unknown); kServerSilent when
    // the server did not answer (stopped past the bound of its wait, or gone).
    virtual std::string DownloadError() { return {}; }
    // Frees every loaded instrument of the file at `path`.
    virtual void UnloadFile(const std::string& path) = 0;

    // An engine connection exists; the engine port object `port` exists.
    virtual bool HasConnection() { return false; }
    virtual bool HasPort(int) { return false; }
    // Starts the engine MIDI loop when it does not run; false with the engine's text.
    virtual bool StartMidiLoop(std::string& error)
    {
        error.clear();
        return false;
    }
    // Engine bank and patch of the first loaded instrument with that GUID from the file at
    // `path`; false (arguments untouched) when none.
    virtual bool FindLoaded(const GUID&, const std::string&, int&, int&) { return false; }
    // The bank stored for a channel (-1 none), a bank select, a program change.
    virtual int ChannelBank(int, int) { return -1; }
    virtual bool SetChannelBank(int, int, int) { return false; }
    virtual bool ProgramChange(int, int, int) { return false; }
    // Binds every cell of the instrument to the engine copy found by FindLoaded: cell j of a
    // region to engine region j of the region's low key, with its parameters. The binding
    // remembers the engine record's handle, GUID and path. False when there is no copy.
    virtual bool BindInstrument(CVoxInstrument&, const std::string&) { return false; }
    // BindInstrument for each of `instruments` while `goOn` holds, the server asked as a
    // download asks it (RunRequest); true when every one is bound.
    virtual bool BindInstruments(const std::vector<CVoxInstrument*>& instruments, const std::string& path,
                                 const std::function<bool()>& goOn)
    {
        bool all = true;
        for (CVoxInstrument* instrument : instruments)
            if (!goOn() || !BindInstrument(*instrument, path))
                all = false;
        return all;
    }
    // The instrument's binding still names a loaded record with the handle, GUID and path it
    // was made with. False for an instrument without a binding.
    virtual bool BindingHolds(const CVoxInstrument&) { return false; }
    // Forgets the instrument's binding (its cells are unbound by the caller).
    virtual void ForgetBinding(const CVoxInstrument&) {}
    // Points a bound cell's engine region at wave `wave` of its engine instrument.
    virtual bool ChangeWaveLink(const CVoxInstrument&, orbi::kx::tagRegion*, int) { return false; }
    // Frees the first loaded instrument with that GUID from the file at `path`.
    virtual void FreeLoadedInstrument(const GUID&, const std::string&) {}
    // The engine's MIDI loop runs.
    virtual bool IsMidiLoopRunning() { return false; }
    // The engine holds an instrument at that engine bank and patch.
    virtual bool HoldsInstrumentAt(int, int) { return false; }
    // Writes the 12 bytes of instrument-wide parameters (little-endian: effects send, the
    // 32-bit attenuation at offset 2, tuning, bend range, the piano-release and key word)
    // into the first loaded instrument with that GUID from the file at `path`, field by field.
    // False when there is none.
    virtual bool WriteGlobalParameters(const GUID&, const std::string&, const std::array<std::uint8_t, 12>&)
    {
        return false;
    }
    // The engine's server answers requests now (asked first, for a bounded time). While it
    // does not, the requests that need it are refused at once and a live link is kept as it is.
    virtual bool Answers() { return true; }
    // Runs `work`, requests to the server, so that the caller's window goes on answering while
    // they wait; returns once it has ended. By default at once, on the caller's thread.
    virtual void RunRequests(const std::function<void()>& work) { work(); }
    // `request` (requests to the server; true when done) as RunRequests runs it; while the
    // server's process is stopped it is held back, and one that failed meanwhile is made again
    // once the server goes on, waited for a bounded time. Its result.
    virtual bool RunRequest(const std::function<bool()>& request) { return request(); }
};

// The engine while none is linked: nothing is loaded, every request is refused.
class NoEngine : public IDocEngine {
public:
    bool InstrumentOnChannel(int, int, EngineChannelInstrument&) override { return false; }
    bool ChannelBankPatch(int, int, int&, int&) override { return false; }
    void BlockInstrument(int, int, bool) override {}
    bool DownloadInstrument(int, const std::string&, int, int) override { return false; }
    void UnloadFile(const std::string&) override {}
};


// Everything a document is given; every pointer but `engine` must be set (no engine:
// the document uses a NoEngine of its own).
struct DocServices {
    IDocHost* host = nullptr;
    IFilePicker* picker = nullptr;
    IProgressSink* progress = nullptr;
    IDocDialogs* dialogs = nullptr;
    IDocEngine* engine = nullptr;
    DocPreferences preferences;
};

}  // namespace orbiedit
