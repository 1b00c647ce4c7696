// The editor's main window: a multiple-document frame holding one child window per open
// instrument file, the engine behind the documents (the façade with its MIDI loop and editor
// interface), the engine channel slots of the children, the five status panes with the
// temporary space and committed size, and the frame's commands. User-interface thread only.
#pragma once

#include <QMainWindow>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/document/doc_seams.h"
#include "editor/document/macro_file.h"
#include "editor/models/editor_ids.h"
#include "editor/views/art_sheet.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/editor_shell.h"
#include "editor/views/xfade_dlg.h"

class CZrDoc;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class QKeyEvent;
namespace orbi::host::ui {
class CCommandRouter;
}

namespace orbiedit {

class EngineFacade;
class EngineSwitch;
class ServerProbe;
class CZrFrame;

// Command ids of the frame.
inline constexpr int kCmdNew = 57600;
inline constexpr int kCmdOpen = 57601;
inline constexpr int kCmdClose = 57602;
inline constexpr int kCmdPrintSetup = 57606;
inline constexpr int kCmdAbout = 57664;
inline constexpr int kCmdExit = 57665;
inline constexpr int kCmdRecentFirst = 57616;  // .. 57619: the recent files
inline constexpr int kCmdPreferences = 32785;
inline constexpr int kCmdMidiLoop = 32872;
inline constexpr int kCmdChannelStatus = 32851;
inline constexpr int kCmdToolBar = 32895;
inline constexpr int kCmdTutorial = 32896;
inline constexpr int kCmdConvertWavePool = 33152;
inline constexpr int kCmdEditMacros = 33150;

// The last 14 entries of the editor's palette, from the 14th-last to the last.
inline constexpr std::array<std::array<int, 3>, 14> kPaletteTail = {{
    {110, 175, 255}, {145, 210, 255}, {135, 175, 175}, {170, 180, 175}, {220, 220, 220}, {220, 220, 220},
    {190, 185, 180}, {159, 175, 167}, {205, 220, 200}, {155, 185, 145}, {255, 110, 110}, {240, 240, 240},
    {255, 255, 191}, {247, 239, 15},
}};

// The status panes.
inline constexpr int kStatusPanes = 5;

// A server not yet running or found starting when the editor starts: looked for this often; one
// that runs is waited for at most this long to serve (the window shows at once; the engine
// links when the server serves).
inline constexpr int kEngineWaitTickMs = 100;
inline constexpr int kEngineStartWaitMs = 120000;
// A linked engine is looked at this often: one whose server went away drops every live link,
// and the engine of a server started again links as one still starting does.
inline constexpr int kEngineWatchMs = 250;
// Work that waits for an operation to end (WhenIdle) looks again this often.
inline constexpr int kIdleRetryMs = 50;
// While a download's request waits on its thread, the events run and its end is looked at
// this often.
inline constexpr int kRequestLookMs = 20;

// A window's normal rectangle `window` (without its frame) moved, and made smaller where it
// must, so that it lies with its frame (`frame`: the window manager's border on each side)
// inside `screen`'s available area: a placement stored on a larger screen.
QRect FitInsideScreen(const QRect& window, const QMargins& frame, const QRect& screen);
// Once shown, a stored placement is fitted again with the frame the window manager gave it,
// looked for this often and for this long (a screen without window manager gives none).
inline constexpr int kFrameFitTickMs = 50;
inline constexpr int kFrameFitWaitMs = 2000;

class CMainFrame final : public QMainWindow, public IDocHost, public IArtSheetHost {
    Q_OBJECT
public:
    // `settings` belong to the application and outlive the frame; `verifyCrcs` is the "v"
    // switch.
    CMainFrame(EditorSettings& settings, bool verifyCrcs);
    ~CMainFrame() override;

    // Opens a file as a document, or activates the document that has it. The child takes
    // the pending slot; with the pending download flag its document is loaded into the
    // engine there; an instrument index in range becomes the current instrument. Null when
    // the file did not open (the pending values are reset: no child was made for them).
    CZrDoc* OpenDocument(const std::string& path, int instrumentIndex = -1);
    // EditorOpenFileMessage: a second start's file on its channel and port.
    void HandOverFile(const HandOver& request);
    // A second start's request, taken from the event loop: its file opens (HandOverFile)
    // once no operation is under way, `answer` told true just before, and the frame comes
    // forward; told false instead when the frame closes first (a stop signal that came with
    // it included: a close under way, or a stop signal not yet taken, is waited for).
    void TakeHandOver(const HandOver& request, std::function<void(bool opens)> answer);
    // Shown (not minimised), raised and active: a second start asked for the editor.
    void BringForward();
    // The frame has closed: the program ends and takes no file any more.
    bool Ended() const { return m_ended; }

    ChannelSlots& Slots() { return m_slots; }
    // The open documents; a closed one is no longer counted (its window and the document
    // itself go once nothing of theirs runs: see Reap).
    int DocumentCount() const { return static_cast<int>(m_docs.size()); }
    CZrDoc* Document(int index) const;
    QMdiSubWindow* ChildOf(const CZrDoc* doc) const;
    CZrDoc* ActiveDocument() const;
    // The instrument window of a document, and the active one; null when none.
    CZrFrame* FrameOf(const CZrDoc* doc) const;
    CZrFrame* ActiveFrame() const;
    EditorSettings& Settings() { return m_settings; }
    QMdiArea* MdiArea() const { return m_mdi; }
    // What the articulation sheets ask of the program: the resonance caution's setting, the
    // "r" switch (the fine sample start offset field) and the crossfade editor command.
    bool NoQWarning() const override { return m_settings.noQWarning; }
    void SetNoQWarning(bool on) override { m_settings.noQWarning = on; }
    bool FineStartOffset() const override { return m_fineStartOffset; }
    void SetFineStartOffset(bool on) { m_fineStartOffset = on; }
    void SendCommand(int command) override { ExecuteCommand(command); }

    IDocEngine* Engine() const { return m_engine.get(); }
    EngineFacade* Facade() const { return m_facade; }
    // No message server ran, or one was still starting, when this frame was made: the engine
    // links and the MIDI loop starts once one serves (checked every kEngineWaitTickMs; one
    // that runs and does not come to serve is waited for at most kEngineStartWaitMs).
    bool EngineWaiting() const;
    // Loads the frame's document into the engine once the engine links (a download asked
    // for at the start, before the link).
    void LoadWhenLinked(CZrFrame* frame);
    // Load file. Before the link it waits for it, or with no server running says why at once.
    // On a linked engine the server is asked on another thread first: one that
    // answers within kServerAnswerMs loads at once; otherwise the window goes on and the load
    // runs once it answers, or is refused with a message when it does not answer at all (a
    // held server never holds this thread in the load's requests).
    void LoadWhenServerAnswers(CZrFrame* frame);
    bool LoadsWaiting() const { return !m_loadsWaiting.empty(); }
    orbi::host::ui::CCommandRouter* Router() const { return m_router; }
    bool ExecuteCommand(int command);
    // The MIDI loop command's text: "Stop MIDI loop" while the loop runs, else "Start MIDI loop".
    QString MidiLoopText() const;
    AboutEngineTexts AboutTexts() const;

    QString PaneText(int pane) const;
    void SetStatusText(const QString& text) { SetPane(1, text); }
    void UpdateTempStatus();
    void AddCommittedSize(std::int64_t delta);
    const CommittedSpace& Space() const { return m_space; }
    // The editor's palette: the skin's 256 colours with the last 14 replaced.
    const QVector<QRgb>& Palette() const { return m_palette; }
    // Removes item 33152 and a separator right before it from a menu that opens (an item
    // in the first two positions stays).
    static void RemoveConvertItem(QMenu* menu);
    CProgressDlg* Progress() const { return m_progress; }
    // Something runs below the event loop that runs now: a modal dialog's or a popup's own
    // loop, a drag, or the steps of a long operation letting the events run. What it works
    // on may not go until it returns.
    bool OperationUnderWay() const;
    // Runs `work` from the event loop once no operation is under way (in the order given).
    void WhenIdle(std::function<void()> work);
    // Stops the engine MIDI loop (while an outside audio editor holds a wave).
    void StopEngineMidiLoop();

    // --- Articulation macros ------------------------------------------------------------
    // The region view's "Save articulation as macro": the save dialog over the list with the
    // default include mask; on Save the macro of that name (any case) is replaced, else one is
    // added, and its mask becomes the default. Nothing without a cell; true when stored.
    bool SaveMacro(const CVoxSubregion* cell);
    // "Edit macros": the list dialog on a copy of the list, kept on OK.
    bool EditMacros();
    const MacroList& Macros() const { return m_macros; }
    std::uint32_t MacroApplyMask() const { return m_macroMask; }
    const std::string& MacroPath() const { return m_macroPath; }

    // The articulation clipboard: one case's articulation, copied and pasted by the region
    // views; full once something was copied.
    CVoxSubregion& ArtClipboard() { return m_artClipboard; }
    bool ArtClipboardFull() const { return m_artClipboardFull; }
    void SetArtClipboardFull() { m_artClipboardFull = true; }

    // The multi-crossfade editor, made on its first use (null before).
    CCrossfadeDlg* CrossfadeEditor() const { return m_xfade; }
    // The hot-key dispatch of one key press: the first macro of the key and chord goes to the
    // active instrument window (an IMacroTarget). True when that window applied it.
    bool DispatchMacroKey(std::uint16_t virtualKey, std::uint16_t chord);

    // IDocHost
    void UpdateAllViews(CZrDoc& doc, const void* sender) override;
    void DocumentReload(CZrDoc& doc, bool starting) override;
    void SetSizeIcon(CZrDoc& doc, bool resized, bool unsynced) override;
    void SetLiveIcon(CZrDoc& doc, bool on) override;
    void ChangeCommittedTotal(std::int64_t delta) override;
    bool IsPathOpenInOtherDocument(const std::string& path, const CZrDoc& doc) override;
    void AddToRecentFiles(const std::string& path) override;
    void DocumentClosing(CZrDoc& doc) override;
    void KeepPreferences(const DocPreferences& preferences) override;
    bool LiveIcon(const CZrDoc* doc) const;

Q_SIGNALS:
    void frameClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Child {
        std::unique_ptr<CZrDoc> doc;
        QPointer<QMdiSubWindow> window;  // the document's instrument window
        QPointer<CZrFrame> frame;
    };

    void StartEngine();
    // The request waiter of the frame's engine: the events run (the window answers) until the
    // request on its own thread has ended.
    void WaitForRequest(const std::function<bool()>& done);
    // The document of `frame` is still open (not closed and waiting to be deleted).
    bool IsOpen(const CZrFrame* frame) const;
    // One try at the engine: false while a starting server is to be waited for (never when
    // `last`); otherwise linked, or the failure told.
    bool TryLinkEngine(bool last);
    // The server answered a try from another thread since the last call (which starts a new
    // try when none waits).
    bool ServerAnswered();
    void EngineWaitTick();
    // The engine of a server started after the linked one went away: false while it is to
    // be waited for (without limit, nothing told).
    bool TryRelinkEngine();
    // Starts the timer that tries the link (EngineWaitTick).
    void WaitForEngine();
    // The linked engine's server went away: every document's live link goes, and the frame
    // waits for a server to link again.
    void EngineWentAway();
    // The loads waiting for the server: run or refused once it answered or failed to (true).
    bool LoadWaitTick();
    void BuildCommands();
    void BuildMenus();
    void PlaceWindow();
    // The stored placement with the frame the window manager gave it (FitInsideScreen); true
    // once done (the frame known, or the wait for it over).
    bool FitStoredPlacement();
    void SavePlacement();
    void SetPane(int pane, const QString& text);
    Child* Find(const CZrDoc* doc);
    const Child* Find(const CZrDoc* doc) const;
    void ShowChild(Child& child);
    Child& AddChild(std::unique_ptr<CZrDoc> doc);
    // The close of m_docs[index]'s window was accepted: the document is closed and nothing
    // reaches it any more but what its window still runs; both wait in m_closed for Reap.
    void CloseChild(std::size_t index);
    // Deletes the closed windows, then their documents: every timer, queued call and view of
    // a window goes with it, before the document it reads. Only once no operation is under
    // way (which may work on one of them).
    void Reap();
    void RunWhenIdle();
    // The second starts' requests waiting: opened, refused once the frame has ended, or kept
    // while a close may still end it.
    void RunHandOvers();
    void RefuseHandOvers();
    // The engine's note table (null without an engine) to every open window's region view.
    void ShareNoteMonitor();
    DocServices Services();
    // The documents' preferences from the settings, given to every open document.
    DocPreferences DocumentPreferences() const;
    void ShareDocumentPreferences();

    void OnOpen();
    void OnNew();
    void OnPreferences();
    void OnMidiLoop();
    void OnChannelStatus();
    void OnTutorial();
    void OnAbout();
    // The instrument window's commands in the frame's menu act on the active one.
    void ForwardToActiveFrame(int command);
    void OnCrossfadeEditor();
    void LoadMacroList();
    void SaveMacroList();
    bool MacroKeyPress(QObject* watched, QKeyEvent* event);
    // The key is a shortcut of one of the menus' commands.
    bool IsCommandKey(const QKeyEvent& event) const;
    // Every command's state (or the commands of `menu`) from its update hook; the active
    // instrument window's commands are asked once for all.
    void UpdateCommands(QMenu* menu = nullptr);
    // The commands' states once the events of this turn of the event loop have run: the
    // document, the selection, the focus or the clipboard changed, so that every command's
    // key acts whenever its menu item would be enabled.
    void ScheduleCommandUpdate();

    EditorSettings& m_settings;
    bool m_verifyCrcs;
    bool m_fineStartOffset = false;
    std::unique_ptr<IDocEngine> m_engine;  // an EngineSwitch: the documents keep its address
    EngineSwitch* m_switch = nullptr;
    EngineFacade* m_facade = nullptr;
    std::unique_ptr<ServerProbe> m_probe;
    std::function<void(const std::function<bool()>&)> m_previousWaiter;
    int m_requestWaits = 0;  // requests waited for below the event loop
    QTimer* m_engineWait = nullptr;
    QElapsedTimer m_engineWaitClock;
    QTimer* m_engineWatch = nullptr;
    bool m_relinking = false;  // the linked engine went away; waiting for another
    std::vector<QPointer<CZrFrame>> m_loadWhenLinked;
    std::unique_ptr<ServerProbe> m_loadProbe;
    QTimer* m_loadWait = nullptr;
    std::vector<QPointer<CZrFrame>> m_loadsWaiting;
    QMdiArea* m_mdi = nullptr;
    QTimer* m_frameFit = nullptr;  // runs while a stored placement waits for its frame
    QElapsedTimer m_frameFitClock;
    QToolBar* m_toolBar = nullptr;
    orbi::host::ui::CCommandRouter* m_router = nullptr;
    std::vector<QAction*> m_shortcutActions;  // the menus' commands that have keys
    bool m_commandUpdatePending = false;
    bool m_frameCommandsUpdated = false;  // during UpdateCommands
    std::array<QLabel*, kStatusPanes> m_panes{};
    CProgressDlg* m_progress = nullptr;
    EditorDocDialogs m_dialogs;
    EditorFilePicker m_picker;
    ChannelSlots m_slots;
    CommittedSpace m_space;
    QVector<QRgb> m_palette;
    std::vector<std::unique_ptr<Child>> m_docs;
    std::vector<std::unique_ptr<Child>> m_closed;
    QTimer* m_idle = nullptr;
    std::vector<std::function<void()>> m_whenIdle;
    struct WaitingHandOver {
        HandOver request;
        std::function<void(bool opens)> answer;
    };
    std::vector<WaitingHandOver> m_handOvers;
    bool m_closeWaiting = false;  // a close waits for an operation to end
    bool m_ended = false;
    MacroList m_macros;
    std::string m_macroPath;
    std::uint32_t m_macroMask = kMacroAllPages;
    bool m_macrosSaved = false;
    QPointer<CCrossfadeDlg> m_xfade;
    CVoxSubregion m_artClipboard;
    bool m_artClipboardFull = false;
};

}  // namespace orbiedit
