// Common ground of the UI control kit: control ids as widget properties, the command,
// notification and scroll events the kit's controls send their parents, the command router
// that maps command ids to actions, the system metrics the controls size themselves by, and
// the beep and desktop-open seams.
#pragma once

#include <QAction>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QPoint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QIcon;
class QMenu;

namespace orbi::host {
struct MenuTemplate;
}

class QFileDialog;
class QLabel;

namespace orbi::host::ui {

// ---------------------------------------------------------------------------
// Control ids. A widget carries its id as the property "controlId"; 0 when it has none.
inline constexpr const char* kControlIdProperty = "controlId";
void SetControlId(QWidget* widget, int id);
int ControlId(const QWidget* widget);
// The first descendant of `parent` with that id; null when none.
QWidget* FindControl(QWidget* parent, int id);

// ---------------------------------------------------------------------------
// Events a control sends its parent (sent, not posted; the receiver accepts what it handled).

// A command: a button, a menu item or a click on a control.
class CommandEvent : public QEvent {
public:
    explicit CommandEvent(int command);
    static QEvent::Type EventType();
    int Command() const { return m_command; }

private:
    int m_command;
};

// A notification from a child control: its id, a code, and one argument.
class NotifyEvent : public QEvent {
public:
    NotifyEvent(int controlId, int code, int argument);
    static QEvent::Type EventType();
    int ControlId() const { return m_controlId; }
    int Code() const { return m_code; }
    int Argument() const { return m_argument; }

private:
    int m_controlId, m_code, m_argument;
};

// A scroll bar's action handed on to the window it scrolls.
class ScrollEvent : public QEvent {
public:
    ScrollEvent(Qt::Orientation orientation, int action, int position, QWidget* scrollBar);
    static QEvent::Type EventType();
    Qt::Orientation Orientation() const { return m_orientation; }
    int Action() const { return m_action; }  // QAbstractSlider::SliderAction
    int Position() const { return m_position; }
    QWidget* ScrollBar() const { return m_scrollBar; }

private:
    Qt::Orientation m_orientation;
    int m_action, m_position;
    QWidget* m_scrollBar;
};

// The context-help hit test (the help mode's click, the help key): a window answers with its
// help context at a point of it (its own coordinates), or for itself as a whole when the test
// has no point; 0 when it has none. Sent, not posted; the receiver accepts what it answered.
class HelpHitTestEvent : public QEvent {
public:
    explicit HelpHitTestEvent(std::optional<QPoint> point);
    static QEvent::Type EventType();
    const std::optional<QPoint>& Point() const { return m_point; }
    void SetAnswer(quint32 context);
    quint32 Answer() const { return m_answer; }

private:
    std::optional<QPoint> m_point;
    quint32 m_answer = 0;
};
// The help contexts of `widget` and the windows it lies in, innermost first, up to its
// top-level window and on through the windows that own it (a popup's or a dialog's parent):
// each window's answer to the hit test at the screen point `global` (none: each as a whole), or
// 0x60000 plus its control id when it does not answer. Windows without either, and answers of
// 0, are left out.
std::vector<quint32> HelpContextsAt(QWidget* widget, std::optional<QPoint> global);

// Sends `target` the command; true when it was handled. Nothing happens without a target.
bool SendCommand(QObject* target, int command);

// ---------------------------------------------------------------------------
// Command router: one action per command id, with the handler that runs it and the update
// hook that enables, checks and names it before menus and bars show it.
struct CommandState {
    bool enabled = true;
    bool checked = false;
    QString text;  // empty: keep the text
};

class CCommandRouter : public QObject {
    Q_OBJECT
public:
    // `target` receives a CommandEvent for commands without a handler of their own.
    explicit CCommandRouter(QObject* target = nullptr, QObject* parent = nullptr);

    // The command's action, created on first use. The program's text of that number, when
    // there is one, gives its status tip (before the first newline) and its tool tip (after).
    QAction* Action(int command);
    bool HasAction(int command) const { return m_actions.contains(command); }

    void SetHandler(int command, std::function<void()> handler);
    void SetUpdateHook(int command, std::function<void(CommandState&)> hook);

    // Runs the command: its handler, else a CommandEvent to the target. True when handled.
    bool Execute(int command);

    // Asks each action's update hook for its state; with `disableWithoutHandler`, a command
    // that has neither handler nor hook is disabled.
    void UpdateAll(bool disableWithoutHandler = false);
    // The same for the actions of one menu (connected to its aboutToShow by BuildMenu).
    void UpdateMenu(QMenu* menu);

private:
    void Update(int command, QAction* action, bool disableWithoutHandler);

    QPointer<QObject> m_target;
    QHash<int, QAction*> m_actions;
    QHash<int, std::function<void()>> m_handlers;
    QHash<int, std::function<void(CommandState&)>> m_hooks;
};

// A popup menu built from a menu description: one submenu per popup item, the items'
// actions from the router (the menu's text becomes the action's text when it has none; a
// checked or grayed item sets its action's state). The router updates the menu's actions
// each time it is about to show. The menu belongs to `parent`.
QMenu* BuildMenu(const orbi::host::MenuTemplate& menu, CCommandRouter* router, QWidget* parent);

// ---------------------------------------------------------------------------
// System metrics, from the application's style.
int HorizontalScrollBarHeight();
int VerticalScrollBarWidth();
int MenuCheckMarkWidth();

// ---------------------------------------------------------------------------
// Seams. A beep (the default beep of a refused key or failed action) and the desktop's
// "open" verb; tests count the one and answer the other.
void Beep();
std::function<void()> SetBeepHandler(std::function<void()> handler);
bool DesktopOpen(const std::string& target);
// A file dialog's filter from the "Name|pattern|...||" table form: "Name (pattern);;...".
// A name's own "(...)" is dropped, patterns separated by ';' become Qt's blanks, and "*.*"
// is every file.
QString FileDialogFilter(const QString& table);
// Makes `dialog` pick a program: it lists every executable file (any with an execute bit) and
// the folders, under the first caption of the filter table ("Program Files").
void MakeProgramPicker(QFileDialog& dialog, const QString& filterTable);
// Shrinks a word-wrapping label's font a pixel at a time (not below 7) until its text fits
// its rectangle, as a dialog's own font fits the rectangles its template gives.
void FitWrappedLabel(QLabel* label);
std::function<bool(const std::string&)> SetDesktopOpenHandler(std::function<bool(const std::string&)> handler);

// Message boxes (platform/base's prompts) as dialogs where someone can see them; on a
// platform without a screen (offscreen, minimal) the box stays logged and takes its default
// button.
void InstallPromptDialogs();
// A modal window with this property set true hides while a box shows (a progress window that
// shows itself again at its next step).
inline constexpr char kStepsAsideForBoxes[] = "stepsAsideForBoxes";
// The program's window: while it is visible a box is shown over it, or over the modal dialog
// that is up. Null (the default): boxes have no owner.
void SetPromptOwner(QWidget* owner);
// SIGTERM and SIGINT are caught from here on and kept in a pipe: a program calls this before
// it can be found (its instance lock, its window), so that a stop signal that comes before
// its window exists is not the default end of the process. From a stop signal on, the
// program's waits on other processes (the engine server) end within kStopSignalWaitsMs: a
// server that does not answer (stopped, hung) does not keep it from ending; and its long work
// (a database build) ends at its next step (orbi::StopRequested).
inline constexpr long kStopSignalWaitsMs = 3000;
void CatchStopSignals();
// SIGTERM and SIGINT close `window` as its close button does, through the pipe the event loop
// watches; a signal caught before this call closes it once the event loop runs.
void CloseOnStopSignals(QWidget* window);
// The same with `action` in place of the close, while `context` lives.
void OnStopSignals(QObject* context, std::function<void()> action);
// A stop signal was caught (also once the window it closes has taken it: the stop goes on).
bool StopSignalPending();
// While it lives (a program's start, before its main window runs): a stop signal rejects the
// dialogs that are open and every dialog shown after it, so that no question of the start
// keeps the program, and StopSignalled() answers true from then on: the start ends at its
// next step.
class CStartStopWatch {
public:
    CStartStopWatch();
    ~CStartStopWatch();
    CStartStopWatch(const CStartStopWatch&) = delete;
    CStartStopWatch& operator=(const CStartStopWatch&) = delete;
    static bool StopSignalled();

private:
    QObject* m_notifier = nullptr;
    QObject* m_filter = nullptr;
};

// The wait cursor over the whole application while the object lives (also when an
// exception leaves the scope).
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// A control of type T made in `parent`, carrying control id `id`.
template <class T>
T* MakeControl(QWidget* parent, int id)
{
    auto* control = new T(parent);
    SetControlId(control, id);
    return control;
}

// The application's own icon (icon resource 148), painted: what a program file that is
// missing shows.
QIcon ApplicationIcon();
// A file's icon: the desktop icon theme's icon of its type when the file exists and the theme
// has one, otherwise the application's own icon (`own` then says so).
QIcon GetFileIcon(const QString& path, bool* own = nullptr);
// The instrument editor's icon (its icon resource 102), painted in the skin's colours: a
// waveform over keys.
QIcon EditorIcon();
// The instrument editor's equal-boundary mark (its icon resource 147), 16 x 16: a velocity
// state whose upper boundary equals the one above it, which is left empty.
QIcon EqualBoundaryIcon();

}  // namespace orbi::host::ui

namespace orbi::host::ui {
// The crossfade editor's corner marks (its icon resources 270 and 271), 7 x 7: a corner, and
// a corner that meets the neighbouring pane's mark.
QIcon CrossfadeCornerIcon(bool meets);
}  // namespace orbi::host::ui
