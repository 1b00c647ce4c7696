// The instrument window: one document's child window of the main frame, split into the
// instrument tree, the sample tree and the region view, with its tool bar (the frame's
// commands, the live and size icons, the engine channel and port it sits on). It loads its
// document into the engine there, carries Undo, New instrument, the parameter and drag-method
// commands, and runs File information and Instrument properties. User-interface thread only.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <string>

#include "editor/models/editor_ids.h"
#include "editor/views/inst_tree_frame.h"
#include "editor/views/macro_dialogs.h"
#include "editor/views/samp_tree_frame.h"

class CVoxInstrument;
class CVoxWave;
class CZrDoc;
class QComboBox;
class QLabel;
class QSplitter;
class QTimer;
namespace orbi::host::ui {
class CCommandRouter;
}

namespace orbiedit {

class CInstTreeView;
class CSampTreeView;
class CMainFrame;

// Command and control ids of the frame.
inline constexpr int kCmdImportSamples = 32795;
inline constexpr int kCmdLoadFile = 32878;
inline constexpr int kCmdUndo = 57643;
inline constexpr int kCmdFileInfo = 32771;
inline constexpr int kCmdInstrumentProperties = 32793;
inline constexpr int kCmdImportSampleDirectory = 32915;
inline constexpr int kCmdExportSampleFolders = 33157;
inline constexpr int kCmdFirstDragMethod = 32828;  // .. 32831: drag methods 1-4
inline constexpr int kCmdLastDragMethod = 32831;
// The document's own commands, run through its window.
inline constexpr int kCmdSave = 57603;
inline constexpr int kCmdSaveAs = 57604;
inline constexpr int kCmdSaveLimited = 32845;
inline constexpr int kCmdMergeFile = 32898;
inline constexpr int kCmdLoadArtFile = 33138;
inline constexpr int kCmdSaveArtFile = 33135;
inline constexpr int kIdChannelCombo = 32882;
inline constexpr int kIdPortCombo = 32883;
inline constexpr int kInstrumentPaneWidthMessage = 0x8016;

// Help ids of the frame's parts.
inline constexpr int kHelpInstrumentTree = 122881;
inline constexpr int kHelpSampleTree = 122882;
inline constexpr int kHelpToolBar = 122886;

// Icon pictures of the tool bar.
inline constexpr int kIconLive = 169;
inline constexpr int kIconNotLive = 172;
inline constexpr int kIconResized = 167;
inline constexpr int kIconUnsynced = 249;
inline constexpr int kIconInSync = 164;

inline constexpr char kChannelInUseText[] = "That channel is in use by another window";
inline constexpr char kPortFullText[] = "All of the the channels on that MIDI port are linked to other windows.";
inline constexpr char kNoChannelLoadText[] =
    "This window has no MIDI channel, so the file was not loaded into the engine. Choose a channel and use Load file.";
inline constexpr char kNoFreeLocationText[] = "Can't find a free bank/patch location.";

// What the frame asks of its pane widgets when they give it (each pane may implement one).
class IZrInstrumentPane {
public:
    virtual ~IZrInstrumentPane() = default;
    virtual void UpdateInstrumentItem() = 0;
    virtual void ClearSelectionMarker() = 0;
    // A new instrument was kept: its item is inserted and selected.
    virtual void InsertInstrument(CVoxInstrument* instrument) = 0;
};
class IZrSamplePane {
public:
    virtual ~IZrSamplePane() = default;
    // Import samples, import sample directory, export all sample folders; true when handled.
    virtual bool ExecuteSampleCommand(int command) = 0;
};
class IZrRegionPane {
public:
    virtual ~IZrRegionPane() = default;
    virtual void SetDisplayParam(int param) = 0;
    virtual int DisplayParam() const = 0;
    virtual void SetDragMethod(int method) = 0;
    virtual int DragMethod() const = 0;
    virtual void ApplyMacro(int macro) = 0;
    // A macro on the pane's selection (the main frame's hot keys); true when applied.
    virtual bool ApplyArtMacro(const CArtMacro&) { return false; }
    // 0x8001 (refresh) and 0x8007 (the instrument changed).
    virtual void RegionNotice(int code) = 0;
    // The help id of a point of the pane; 0 for none.
    virtual int HelpIdAt(const QPoint&) const { return 0; }
    // An editing command of the menus (cut, copy, paste, delete) while the pane is active:
    // false when the pane has none by that id.
    virtual bool PaneCommandState(int, bool&, std::string&) const { return false; }
    virtual bool PaneCommand(int) { return false; }
    // The engine's 128-byte note table the pane's monitor reads (null: none, the monitor rests).
    virtual void SetNoteMonitor(const std::uint8_t*) {}
};

// The frame's tool bar (123): New instrument, Import samples, Instrument wizard, Load file,
// then the live icon, the size icon and the channel and port combo boxes.
class CZrToolBar final : public QToolBar {
    Q_OBJECT
public:
    CZrToolBar(orbi::host::ui::CCommandRouter* router, QWidget* parent);
    QComboBox* Channels() const { return m_channels; }
    QComboBox* Ports() const { return m_ports; }
    void SetLive(bool on);
    void SetSize(bool resized, bool unsynced);
    int LiveIconId() const { return m_liveIcon; }
    int SizeIconId() const { return m_sizeIcon; }
    QLabel* LiveIcon() const { return m_live; }
    QLabel* SizeIcon() const { return m_size; }

private:
    QLabel* m_live;
    QLabel* m_size;
    QComboBox* m_channels;
    QComboBox* m_ports;
    int m_liveIcon = 0;
    int m_sizeIcon = 0;
};

class CZrFrame final : public QMdiSubWindow, public IInstTreeFrame, public ISampTreeFrame, public IMacroTarget {
    Q_OBJECT
public:
    // Made for a document of the main frame; claims the pending channel slot (or the first
    // free channel of port 1). Sized from DocPosition, else 9/10 of `area`.
    CZrFrame(CMainFrame& main, CZrDoc& doc, const QSize& area);
    ~CZrFrame() override;

    CZrDoc& Doc() const { return m_doc; }
    CMainFrame& Main() const { return m_main; }
    // The frame as the channel slots know it.
    const void* SlotKey() const { return static_cast<const QMdiSubWindow*>(this); }
    int Channel() const override { return m_channel; }  // -1: none
    int Port() const override { return m_port; }
    CZrToolBar* ToolBar() const { return m_toolBar; }
    orbi::host::ui::CCommandRouter* Router() const { return m_router; }
    // Runs a command of the frame when it is enabled; false otherwise.
    bool ExecuteCommand(int command);
    bool HandlesCommand(int command) const;

    // The three panes: plain ones until their views are given. A new pane replaces the old
    // one (deleted). The factory, when set, gives every new frame its panes.
    QWidget* InstrumentPane() const { return m_instrumentPane; }
    QWidget* SamplePane() const { return m_samplePane; }
    QWidget* RegionPane() const { return m_regionPane; }
    void SetInstrumentPane(QWidget* pane);
    void SetSamplePane(QWidget* pane);
    void SetRegionPane(QWidget* pane);
    using PaneFactory = std::function<void(CZrFrame&)>;
    static PaneFactory SetPaneFactory(PaneFactory factory);
    QSplitter* OuterSplitter() const { return m_outer; }
    QSplitter* InnerSplitter() const { return m_inner; }

    // Shown maximised or not as the setting says; with the pending download flag, the flag
    // is cleared and the document loaded.
    void Activate();
    // The frame took the focus: the live link checked, an outside-edited wave read again.
    void OnFocus();
    // The geometry the settings keep, written when the window closes.
    void SaveGeometry();
    // The document is closed: no timer, activation or combo box of the frame acts on it any
    // more (the window and its panes go before the document: CMainFrame::Reap).
    void Detach();

    void SetLiveIcon(bool on);
    bool IsLive() const { return m_live; }
    void SetSizeIcon(bool resized, bool unsynced);
    // Loads the document into the engine on the frame's channel and port (none: nothing).
    bool LoadDocument();
    // Load file as the user asks it: the load runs once the server answers (see
    // CMainFrame::LoadWhenServerAnswers).
    void RequestLoad();
    // The tree selected an instrument the engine holds at that bank and patch.
    void SelectProgram(int bank, int patch) override;
    void UpdateInstrumentItem();
    void ApplyMacro(int macro);
    // IMacroTarget: a hot key's macro goes to the region pane.
    bool ApplyMacro(const CArtMacro& macro) override;
    void NotifyRegionView(int code);
    // InstrumentPaneWidthMessage: widens the frame to the tree's width + 550 when narrower.
    void InstrumentPaneWidth(int width) override;
    int CurrentSample() const override { return m_currentSample; }
    void SetCurrentSample(int index) override { m_currentSample = index; }
    void SetOutsideEditedWave(CVoxWave* wave) override { m_outsideWave = wave; }
    CVoxWave* OutsideEditedWave() const { return m_outsideWave; }
    // The help id at a point of the frame's client area.
    int HelpIdAt(const QPoint& point) const;

    // Runs Instrument properties for an instrument of the document; true on OK.
    bool RunInstrumentProperties(CVoxInstrument* instrument);
    // The plain panes show the document again.
    void RefreshPanes();

    // The instrument tree when it is the instrument pane (the default); null otherwise.
    CInstTreeView* InstrumentTree() const;
    // The sample tree when it is the sample pane (the default); null otherwise.
    CSampTreeView* SampleTree() const;
    // The pane that last held the focus: the tree commands go to it.
    QWidget* ActiveView() const { return m_activeView; }
    // A document update from `sender` (null: from no view) and the reload notices.
    void UpdateViews(const void* sender);
    void DocumentReload(bool starting);

    // IInstTreeFrame
    void RefreshRegionView() override;
    void RunInstrumentProperties(CVoxInstrument& instrument) override;
    void FrameCommand(int command) override;
    bool FrameCommandEnabled(int command) override;
    IProgressSink* CopyProgress() override;
    QWidget* MainWindow() override;
    // ISampTreeFrame
    void RefreshRegionParts() override;
    IProgressSink* ImportProgress() override;
    std::string AudioEditor() override;
    bool UpdateAfterEdit() override;
    bool UpdateAfterReplace() override;
    void StopMidiLoop() override;
    void StartMidiLoop() override;

Q_SIGNALS:
    // The MIDI loop is started again this long after an outside edit was taken back.
    void midiLoopRestarted();

protected:
    bool event(QEvent* event) override;
    // Closed, the window leaves the area at once (another comes forward) and waits hidden.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildCommands();
    void BuildClient();
    void ClaimChannel();
    void ShowSlot();
    void OnChannelChosen(int index);
    void OnPortChosen(int index);
    void OnNewInstrument();
    void OnUndo();
    void OnFileInfo();
    void UpdateMinimumSize();
    void ReplacePane(QWidget*& slot, QWidget* pane, QSplitter* splitter, int index);
    void FillPlainPanes();
    void RouteViewCommands();
    void OnFocusChanged(QWidget* now);

    CMainFrame& m_main;
    CZrDoc& m_doc;
    orbi::host::ui::CCommandRouter* m_router = nullptr;
    CZrToolBar* m_toolBar = nullptr;
    QSplitter* m_outer = nullptr;
    QSplitter* m_inner = nullptr;
    QWidget* m_instrumentPane = nullptr;
    QWidget* m_samplePane = nullptr;
    QWidget* m_regionPane = nullptr;
    bool m_plainInstrumentPane = true;
    bool m_plainSamplePane = true;
    bool m_plainRegionPane = true;
    int m_channel = -1;
    int m_port = 0;
    bool m_live = false;
    int m_currentSample = -1;
    CVoxWave* m_outsideWave = nullptr;
    QTimer* m_loopTimer = nullptr;
    QPointer<QWidget> m_activeView;
    QMetaObject::Connection m_activation;
    QMetaObject::Connection m_focusWatch;
    QRect m_normalGeometry;
    int m_treeWidth = 0;  // the instrument tree's width the minimum size follows
    QSize m_area;
};

}  // namespace orbiedit
