// What the instrument document reaches outside itself: its windows and frame (the host),
// the file pickers, the progress window, its dialogs and the engine. Each is a plain
// interface; the editor's windows implement them, tests script them. Message boxes go
// through platform/base's UserPrompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"

class CVoxInstrument;
class CZrDoc;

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

// An instrument the engine plays on a channel.
struct EngineChannelInstrument {
    std::string filePath;
    GUID guid{};
};

// The engine as the document reaches it.
class IDocEngine {
public:
    virtual ~IDocEngine() = default;
    // The instrument on a channel of a port; false when none.
    virtual bool InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out) = 0;
    // Bank (0-255) and patch of the instrument on a channel; false when none or no port.
    virtual bool ChannelBankPatch(int port, int channel, int& bank, int& patch) = 0;
    virtual void BlockInstrument(int port, int channel, bool block) = 0;
    // Downloads instrument `index` of the file at `path` to a channel of a port.
    virtual bool DownloadInstrument(int port, const std::string& path, int channel, int index) = 0;
    virtual void UnloadFile(const std::string& path) = 0;
    // The file a loaded instrument (the first with that GUID) comes from; false when none.
    virtual bool LoadedInstrumentFile(const GUID& guid, std::string& path) = 0;
    // Binds every cell of the instrument to its loaded copy (by GUID); false when none.
    virtual bool BindInstrument(CVoxInstrument& instrument) = 0;
    // Frees the first loaded instrument with that GUID.
    virtual void FreeLoadedInstrument(const GUID& guid) = 0;
};

// The engine while none is linked: nothing is loaded, every request is refused.
class NoEngine : public IDocEngine {
public:
    bool InstrumentOnChannel(int, int, EngineChannelInstrument&) override { return false; }
    bool ChannelBankPatch(int, int, int&, int&) override { return false; }
    void BlockInstrument(int, int, bool) override {}
    bool DownloadInstrument(int, const std::string&, int, int) override { return false; }
    void UnloadFile(const std::string&) override {}
    bool LoadedInstrumentFile(const GUID&, std::string&) override { return false; }
    bool BindInstrument(CVoxInstrument&) override { return false; }
    void FreeLoadedInstrument(const GUID&) override {}
};

// The preferences the document follows.
struct DocPreferences {
    bool verifyCrcs = false;          // the "v" switch
    int unityGuessMethod = 0;         // 0 none, 1 trailing digits, 2 trailing note name
    bool fileNameOverrides = false;   // a guess from the name wins over the file's unity note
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
