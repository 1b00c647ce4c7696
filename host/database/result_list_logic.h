// The result list's rules without windows: its rows (records, indented instrument rows), the
// comparison and sort, expanding and collapsing Orb files, the context menu's enabled states,
// the drag formats, the road from a row to the host services (ActivateRecord), drops, and the
// outside editors. The window (host/database/ui) hands in its rows through ResultRowsPort;
// tests hand in a vector. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/database/records.h"
#include "platform/process/process.h"

namespace orbi::db {

// Context-menu commands.
inline constexpr int kCmdLoad = 32805;
inline constexpr int kCmdEdit = 32806;
inline constexpr int kCmdProperties = 32808;
inline constexpr int kCmdSyncDirectory = 32812;
inline constexpr int kCmdCopyLocally = 32814;
inline constexpr int kCmdCopyToPalette = 32815;
inline constexpr int kCmdConvert = 32846;
inline constexpr int kCmdDetails = 32858;
inline constexpr int kNoEditorString = 62133;
inline constexpr const char* kNoEditorText = "No Orb File Editor Defined.";

// Columns and their widths.
inline constexpr int kColumnName = 0;
inline constexpr int kColumnSize = 1;
inline constexpr int kColumnType = 2;
inline constexpr int kColumnModified = 3;
inline constexpr int kNameWidthMax = 200;
inline constexpr int kPathWidthMin = 450;

// Channels and ports of a load request, and the drag formats (the host services' values).
inline constexpr int kResultChannelHostChoice = 255;  // the first free channel
inline constexpr int kResultChannelCurrent = 250;
inline constexpr int kResultPortCurrent = 255;
inline constexpr std::int32_t kResultDragInstrument = 0x10000;
inline constexpr std::int32_t kResultDragWave = 0x20000;
inline constexpr std::int32_t kResultDragArticulation = 0x30000;
inline constexpr std::int32_t kResultDragPerformance = 0x40000;

// The host services as the list uses them (the window hands in CComponentHost).
class ResultHostPort {
public:
    virtual ~ResultHostPort() = default;
    // A load request {path, index (-1 all), channel, port}; `start` with the last one.
    virtual bool LoadInstrument(const std::string& path, int index, int channel, int port, bool start) = 0;
    virtual bool AddWave(const std::string& path, bool downloadNow) = 0;
};

// The rows as the rules see them (the window's list or a test's vector).
class ResultRowsPort {
public:
    virtual ~ResultRowsPort() = default;
    virtual int Count() const = 0;
    virtual SoundseekRecord* At(int row) const = 0;
    // Inserts at `row` (-1: the end) with the indent; the row's index.
    virtual int Insert(SoundseekRecord* record, int row, int indent) = 0;
    virtual void Delete(int row) = 0;
    virtual bool IsSelected(int row) const = 0;
    virtual void SetRedraw(bool on) = 0;
};

// A drop's result: each row to activate with its channel and notify flag.
struct ActivationStep {
    SoundseekRecord* record;
    int channel;
    bool notify;
    bool dropped;
};

// The enabled states of the context menu's commands.
struct ResultMenuState {
    bool load = false, copyToPalette = false, edit = false, properties = false, details = false,
         syncDirectory = false, convert = false;
    bool Enabled(int command) const;
};

// An outside program to start: argv after the program, in a working folder.
struct EditorLaunch {
    std::string program;
    std::vector<std::string> args;
    std::string directory;
};

// 0x10000, 0x20000, 0x30000, 0x40000, or 0 (no drag).
std::int32_t DragFormatOf(const SoundseekRecord* record);
// The ".chm" beside an Orb file (its last three characters replaced), else the ".hlp"; empty
// when neither exists or the record is no Orb file or instrument.
std::string DetailsFileOf(const SoundseekRecord* record);
// The enabled states for the selected records; `details` tells whether a details file exists
// for the one selected row.
ResultMenuState MenuStateFor(const std::vector<SoundseekRecord*>& selected, bool details);
// The editor for Edit: Orb file [path]; instrument [path, "-i<index>", "-d"]; wave [path]
// with WaveEditor; false (and `missing` set) when the editor needed is not set; false for
// other kinds.
bool EditorFor(const SoundseekRecord* record, const std::string& patchEditor, const std::string& waveEditor,
               const std::string& installDirectory, EditorLaunch& launch, bool& missing);
// The steps of a drop on `channel`: the selected rows of kinds 30, 500 and 70 in list order
// (the dragged record alone when there are none); with `shift` the channel goes up by one for
// each further row, and instrument rows past channel 15 are left out; only the last step
// notifies.
std::vector<ActivationStep> DropSteps(const std::vector<SoundseekRecord*>& selected, SoundseekRecord* dragged,
                                      int channel, bool shift);

// What the list reaches outside itself.
struct ResultListEnvironment {
    ResultHostPort* host = nullptr;
    std::function<bool()> audition = [] { return false; };
    // Whether the component's Expand Instruments state is checked.
    std::function<bool()> expandOnDisplay = [] { return false; };
    // A performance not dropped: opened as the main document.
    std::function<void(const std::string& path)> openDocument;
    // A performance dropped: loaded on `channel` (-1 all channels).
    std::function<void(const std::string& path, int channel)> loadPerformance;
    // A folder or CD drive node: its tree item selected.
    std::function<void(SoundseekRecord* record)> selectInTree;
    std::function<void(const std::string& text)> message;
    // Starts an outside program; by default a child process kept by the list.
    std::function<bool(const EditorLaunch& launch)> startProgram;
    std::function<bool(const std::string& path)> shellOpen;
    std::function<std::string(const char* name)> setting;  // a Settings string
};

class CResultListModel {
public:
    CResultListModel(ResultRowsPort& rows, ResultListEnvironment environment);
    ~CResultListModel();
    CResultListModel(const CResultListModel&) = delete;
    CResultListModel& operator=(const CResultListModel&) = delete;

    // A record the tree owns (folders, drive nodes).
    void InsertRecord(SoundseekRecord* record, bool showInstruments);
    // A file record the list owns until Clear.
    void InsertFile(std::unique_ptr<SoundseekFileRecord> file, bool showInstruments);
    // Every row deleted; the file records the list owns destroyed.
    void Clear();
    // The rows showing `record` deleted (a tree record about to go).
    void RemoveRows(const SoundseekRecord* record);
    void ExpandAll();
    void CollapseAll();
    // The row's instrument rows inserted or deleted as its expanded flag toggles (the icon
    // click); false for a row that is no Orb file with instruments.
    bool ToggleRow(int row);
    // Negative, 0 or positive: a before b under the sort column and direction.
    int Compare(const SoundseekRecord* a, const SoundseekRecord* b) const;
    void Sort(int column, bool keepDirection);
    // 0 Name, 1 Path; false when unchanged.
    bool SetFirstColumnMode(int mode);
    int FirstColumnMode() const { return m_nameMode; }
    int SortColumn() const { return m_sortColumn; }
    bool Ascending() const { return m_ascending; }

    // Port 255 the current port, channel 255 the host's choice, 250 the current channel.
    bool ActivateRecord(SoundseekRecord* record, int port, int channel, bool notify, bool dropped);
    // The last click hit an Orb file row's icon: its activation does nothing.
    void SetClickOnIcon(bool onIcon) { m_clickOnIcon = onIcon; }
    void DoubleClick(int row);
    // A resolved drop on (port, channel): the selected rows, or the dragged record.
    void Drop(SoundseekRecord* dragged, int port, int channel, bool shift);

    std::vector<SoundseekRecord*> Selected() const;
    int SelectedCount() const;
    ResultMenuState MenuState() const;
    // 32805, 32806, 32858 (the others belong to the component: Properties, Sync Directory,
    // Convert); false for a command not handled here.
    bool Execute(int command, int row);

private:
    int InsertInstruments(int row, SoundseekRecord* record);
    void DeleteInstruments(int row);
    bool Edit(SoundseekRecord* record);

    ResultRowsPort& m_rows;
    ResultListEnvironment m_env;
    std::vector<std::unique_ptr<SoundseekFileRecord>> m_owned;
    std::vector<orbi::Process> m_programs;
    int m_nameMode = 0;
    int m_sortColumn = 0;
    bool m_ascending = true;
    bool m_clickOnIcon = false;
};

}  // namespace orbi::db
