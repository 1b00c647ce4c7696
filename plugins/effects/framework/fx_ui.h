// The effect editors' windows: the skin art painted by bitmap number, the drawing base every
// skinned window shares, the popup slider, the shared panes (StereoDryMixer, FXContour), the
// editor view with its top bar and refresh timer, the frame, the dialogs, and the component
// object with its operations. An editor library gives its identity and its two own panes
// (FXMidiControl, FXBlockChange) through EditorIdentity. Compiled into every editor library
// (hidden): each keeps its own current component, art and string table.
// User-interface thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "host/core/comp/component.h"
#include "host/core/ui/panes.h"
#include "plugins/effects/framework/fx_state.h"

class QListWidget;

namespace orbi::fxed {

// ---- art -------------------------------------------------------------------------------------
// The bitmap of that number, painted at its size on first use; a null pixmap for an unknown one.
const QPixmap& Art(int id);
// The texts of this library by number (tool tips).
const orbi::StringTable& Texts();

class CEffectEditorView;

// ---- drawing base ----------------------------------------------------------------------------
class FxSkinnedWnd : public QWidget {
public:
    FxSkinnedWnd(CEffectEditorView* view, QWidget* parent, const char* name, int id, QRect rect);
    // Parts to redraw on the next paint (1: everything).
    void Invalidate(unsigned mask);
    unsigned RedrawMask() const { return m_mask; }
    int FocusControl() const { return m_focus; }
    // The ring hands the keyboard to this pane at `control` (-1 clears it).
    virtual void SetFocusControl(int control);
    virtual int ControlCount() const { return 0; }
    // False for a control the keyboard ring skips now.
    virtual bool ControlEnabled(int) const { return true; }
    // True when the view, given the focus, hands it back to this pane.
    virtual bool TakesViewFocus() const { return false; }
    CEffectEditorView* view() const { return m_view; }

    static const QColor kText;
    static const QColor kHighlight;
    static QFont SkinFont();
    // The smallest size a text is drawn in to fit its box.
    static constexpr int kSmallestTextPixels = 7;

protected:
    // Draws the parts of `mask` into the off-screen pixmap.
    virtual void Draw(QPainter& p, unsigned mask) = 0;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    // Tab and Shift+Tab go to keyPressEvent (the editor's own ring), not to Qt's focus chain.
    bool focusNextPrevChild(bool) override { return false; }
    // A key for the focused control (Tab and Shift+Tab are handled by the ring).
    virtual void OnKey(FxKey, QKeyEvent*) {}
    void DrawBackground(QPainter& p, QRect area);
    void DrawText(QPainter& p, QRect r, const QString& text, bool highlight, int flags = Qt::AlignLeft | Qt::AlignVCenter);
    // Drags the host window while the button is held after a press on nothing.
    void BeginHostDrag(QPoint global);
    bool HostDragMove(QPoint global);
    void EndHostDrag() { m_dragging = false; }
    FxRecord& Record();
    std::uint8_t* Block();

    CEffectEditorView* m_view;
    PaneLayout m_layout;  // the effect's parameters the shared panes edit
    QPoint m_origin;      // the pane's place in the view (its background source)
    int m_focus = -1;

private:
    QPixmap m_buffer;
    unsigned m_mask = 1;
    bool m_dragging = false;
    QPoint m_dragStart;
};

// Translates a Qt key event into the controls' key steps.
FxKey KeyOf(const QKeyEvent* e);

// ---- control menu (178) ------------------------------------------------------------------------
inline constexpr int kCmdControlsMenu = 32848;
inline constexpr int kCmdShowSelections = 32845;
inline constexpr int kCmdConfigureAutomation = 32850;
// Shows menu 178 at the pane's (x, y); the chosen command, 0 for none. Tests replace the
// menu with a chooser of their own.
int ShowControlMenu(QWidget* pane, int x, int y);
using ControlMenuHook = std::function<int(QWidget* pane, int x, int y)>;
ControlMenuHook SetControlMenuHook(ControlMenuHook hook);

// ---- program pad ----------------------------------------------------------------------------
// The four-way pad of the program pane, drawn at (79, 35): its arrows' click zones in the pane.
enum PadArrow { kPadNone = -1, kPadUp = 0, kPadRight = 1, kPadDown = 2, kPadLeft = 3 };
int PadArrowAt(QPoint p);
// The pad picture with that arrow lit (none: all dark).
int PadBitmap(int arrow);
// The program index after an arrow: up +1 to 127, down -1 to 0, right +8 while below 119, left
// -8 while above 8; the same index where the arrow stops.
int PadStep(int index, int arrow);
inline constexpr QPoint kPadOrigin{79, 35};

// ---- popup slider ----------------------------------------------------------------------------
class CPopupSlider : public FxSkinnedWnd {
public:
    explicit CPopupSlider(CEffectEditorView* view);
    // Shows the slider over a record integer with its type code at view rectangle `r`.
    void Open(std::size_t recordOffset, int code, QRect r);
    int Value() const;

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void Change(int value);
    void Close(bool write);
    std::size_t m_offset = 0;
    int m_code = 0;
    bool m_drag = false;
    int m_dragOffset = 0;
};

// ---- shared panes --------------------------------------------------------------------------------
class CStereoDryMixer : public FxSkinnedWnd {
public:
    enum Control { kDry = 0, kEffect = 1, kInput = 2 };
    CStereoDryMixer(CEffectEditorView* view, QWidget* parent);
    int ControlCount() const override { return 3; }
    // Parts: 2 Input, 4 Effect, 8 Dry, 0x20 switches and clip.
protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void OnKey(FxKey key, QKeyEvent*) override;

private:
    int InputPosition();
    void SetInput(int position);
    void SetLevel(int control, int value);
    void WriteSwitches();
    int SwitchAt(QPoint p) const;
    int m_drag = 0;  // 0 none, 1 Input, 2 Effect, 3 Dry
    int m_dragOffset = 0;
    int m_pressedSwitch = -1;
};

class CFXContour : public FxSkinnedWnd {
public:
    enum Control { kSplit = 0, kHigh = 1, kMid = 2, kLow = 3 };
    CFXContour(CEffectEditorView* view, QWidget* parent);
    int ControlCount() const override { return 4; }

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void OnKey(FxKey key, QKeyEvent*) override;

private:
    int BandAt(QPoint p, bool thumbOnly) const;
    QRect SplitHit() const;
    void SetBand(int band, int value);
    void SetSplit(int value);
    int m_drag = -1;  // band 0-2 (L, M, H) or 3 split
    int m_dragOffset = 0;
};

// ---- the editor ------------------------------------------------------------------------------------
// What differs between editor libraries.
struct EditorIdentity {
    const EffectSpec* spec = nullptr;
    const char* displayName = "";   // registration name
    const char* frameName = "";     // "TQE 3"
    const char* frameText = "";     // "TQE Tap/Delay Editor"
    const char* viewName = "";      // "Corvane FX3"
    int timerId = 3;
    QSize frameSize{582, 407};
    // The effect's own panes, children of the view.
    std::function<FxSkinnedWnd*(CEffectEditorView* view)> makeMidiControl;
    std::function<FxSkinnedWnd*(CEffectEditorView* view)> makeBlockChange;
    bool popupSlider = true;
    QSize popupSize{20, 120};
    // The keyboard ring, pane by pane and control by control (empty: mixer, program pane,
    // parameter pane, contour, each control in its own order). A control a pane calls
    // disabled is skipped.
    std::vector<std::pair<FxPane, int>> focusRing;
    // Texts and ids.
    const char* registerFailure = "Problem registering component";
    std::size_t nameCut = 18;  // controller names longer than this are cut and "..." added
    int chooserId = 219, chooserListId = 1031;
    const char* chooserText = "Choose Reverb Preset";
    const char* chooserTitle = nullptr;  // the chooser's title bar text (none: the bar's own)
    const char* menuShowSelections = "Display Controller Selection...";
    const char* menuConfigure = "Configure Automation...";
    const char* automationCaption = "MIDI Automation Configuration";
    int automationPortId = 1030, automationChannelId = 1029, automationControllerId = 1015;
    AutomationTexts automationTexts;
    const char* selectionsCaption = "Present Controller Selections";
    int selectionsResetId = 1030;
    const char* selectionsResetText = "Reset A&ll";
    const char* saveEnterText = "Please enter a name to create a new patch of the current settings";
    const char* saveOverwriteText = "Or hightlight an existing patch to Overwrite";
    const char* loadText = "Hightlight the patch name and hit the OK Button";
    bool quietSelectedOverwrite = false;  // SaveDialogModel's quietSelection
    InputZones inputZones = kInputZones;
    bool paddedGainText = false;  // InputGainText's `padded`
    QRect switchCell{0, 35, 16, 16};  // an L/R switch at its x: top and size
};

// The identity of the editor a window belongs to (the view it lies in); the framework's
// defaults when there is none.
const EditorIdentity& IdentityOf(const QWidget* w);

class CPresetChooser;

class CEffectEditorView : public QWidget {
public:
    static constexpr int kWidth = 582;
    static constexpr int kHeight = 406;
    static constexpr int kTimerMs = 300;
    enum Pressed { kNone = 0, kClose = 1, kHelp = 2, kLoad = 4, kSave = 8, kDragHost = 2048 };

    CEffectEditorView(const EditorIdentity& id, FxServices services, QWidget* frame);
    ~CEffectEditorView() override;

    EditorState& state() { return m_state; }
    const EditorIdentity& identity() const { return m_id; }
    FxSkinnedWnd* pane(FxPane which) const { return m_panes[which]; }
    CPopupSlider* popup() const { return m_popup; }
    CPresetChooser* chooser() const { return m_chooser; }

    void BindPanes(FxInstance* instance);
    void ApplyPreset(const FxRecord& record);
    void SyncFromEngine();
    void MarkEdited();
    void ClearEdited();
    void SetParamValue(int value, int code);
    void ReapplyAutomation() { m_state.ReapplyAutomation(); }
    void DragHostWindow(QPoint start, QPoint now);
    // The refresh timer; false (and the message) when it cannot run.
    bool StartTimer();
    void StopTimer() { m_timer.stop(); }
    bool TimerRunning() const { return m_timer.isActive(); }
    // Runs one timer step at once (what the timer does every 300 ms).
    void TimerTick();
    // The popup slider changed a code: the pane showing it redraws its box.
    void CodeChanged(int code);
    // The keyboard ring: the next (or previous) control after `from`'s current one.
    void FocusRing(FxSkinnedWnd* from, bool backwards);
    // Repaints the program name and the top bar.
    void RepaintTopBar() { update(0, 0, kWidth, 30); }
    // "Configure Automation..." for a binding of the current record and a block register.
    bool ConfigureParam(std::size_t bindingOffset, std::uint32_t registerOffset);
    void ShowControllerSelections();
    // The top bar's hit areas.
    static int ButtonAt(QPoint p);
    static QRect ButtonRect(int button);
    static QRect NameRect() { return QRect(80, 12, 190, 14); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void FirstPaint();
    void OpenChooser();
    void OnSave();
    void OnLoad();
    void OnHelp();
    void OnClose();

    const EditorIdentity& m_id;
    EditorState m_state;
    QTimer m_timer;
    FxSkinnedWnd* m_panes[kPaneCount] = {};
    CPopupSlider* m_popup = nullptr;
    CPresetChooser* m_chooser = nullptr;
    int m_pressed = kNone;
    QPoint m_dragOrigin;
    std::string m_shownName;  // the program name last painted
};

class CEffectEditorFrame : public CDialogPageWnd {
public:
    explicit CEffectEditorFrame(QWidget* parent = nullptr) : CDialogPageWnd(parent) {}
    bool CreateFrame(const EditorIdentity& id, QWidget* parent);
    bool CreateView(const EditorIdentity& id, FxServices services);
    CEffectEditorView* view() const { return m_view; }
    // The frame takes the instance and its block; the view binds its panes when it exists.
    void Attach(FxInstance* instance);

protected:
    bool BuildTemplate() override { return true; }

private:
    CEffectEditorView* m_view = nullptr;
};

// ---- preset chooser (219) ------------------------------------------------------------------------
class CPresetChooser : public QWidget {
public:
    explicit CPresetChooser(CEffectEditorView* view);
    // Fills the list and shows the chooser at the view's name box.
    void Open();
    // Takes the list position (the mouse, a double-click, Enter, the close cross).
    void Choose(int position);
    QListWidget* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void Dismiss();
    CEffectEditorView* m_view;
    QListWidget* m_list;
    bool m_chosen = false;
    bool m_keyMove = false;
};

// ---- dialogs -----------------------------------------------------------------------------------
// Dialog 183 on the model, modal; both buttons close it.
void RunAutomationDialog(AutomationDialogModel& model, QWidget* parent);
// Dialog 180 on the current record.
void RunControllerSelections(ControllerSelectionModel& model, FxRecord& record, QWidget* parent);
// Dialogs 176 and 177; true when a preset was saved / loaded into the record.
bool RunSaveDialog(const PresetStore& store, FxRecord& record, QWidget* parent);
bool RunLoadDialog(const PresetStore& store, FxRecord& record, QWidget* parent);

// ---- component -----------------------------------------------------------------------------------
class CFxEditorComponent final : public CEffectEditorComponent {
public:
    explicit CFxEditorComponent(const EditorIdentity& id);
    ~CFxEditorComponent();

    int GetCaps() override;
    char* GetHelpFile(char* buffer) override;
    QWidget* CreatePane(QWidget* parent) override;
    QWidget* CreateView(QWidget* parent) override;
    bool ShowPane(bool show) override;
    bool ShowView(bool show) override;
    void SetHost(CComponentHost* host) override;
    int GetEffectId() override;
    void AttachEffect(CEffectsPlugin* effect) override;
    void RefreshAutomation(CEffectsPlugin* effect) override;

    CComponentHost* host() const { return m_host; }
    FxInstance* instance() const { return m_instance.get(); }
    CEffectEditorFrame* frame() const { return m_frame; }

private:
    FxServices Services();
    const EditorIdentity& m_id;
    CComponentHost* m_host = nullptr;
    QWidget* m_parent = nullptr;
    CEffectsPlugin* m_effect = nullptr;
    std::unique_ptr<FxInstance> m_instance;
    QPointer<CEffectEditorFrame> m_frame;
};

// The module's current component (null while none).
CFxEditorComponent* CurrentComponent();
// The library's own file (its help file is beside it).
std::string LibraryPath();
// The help file of a library path: the extension replaced by ".html", the name lower-cased.
std::string HelpPathOf(const std::string& libraryPath);

// Entry points' bodies: an editor library's exports call these with its identity.
CComponentInterface* GetComponentInterface(const EditorIdentity& id, int category);
void FreeComponentInterface(CComponentInterface* component);
int RegisterComponent(const EditorIdentity& id);
// Removes the registration; always 1.
int UnregisterComponent(const EditorIdentity& id);

// The FxInstance over the host's CEffectsPlugin.
std::unique_ptr<FxInstance> MakePluginInstance(CEffectsPlugin* effect);

}  // namespace orbi::fxed
