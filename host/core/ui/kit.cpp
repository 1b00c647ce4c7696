/*
 * Gives the program's windows shared plumbing on top of Qt. Widgets carry a numeric id in a
 * property, and commands, notifications, scrolls and help hit tests travel as custom events whose
 * accepted flag is the reply. The command router keeps one action per command, and menus built
 * here refresh those actions as they open. Replaceable handlers, held in static storage, stand
 * behind the beep and the desktop open. Stop signals go from the handler through a pipe to socket
 * notifiers, so windows and dialogs are closed from the event loop and not inside the handler; the
 * pipe is created once and then shared by every user of it.
 */
#include "host/core/ui/kit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QSortFilterProxyModel>
#include <QLabel>

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QMimeDatabase>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QMenu>
#include <QStyle>
#include <QWidget>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/splash.h"
#include "platform/base/waits_end.h"
#include "platform/process/process.h"

namespace orbi::host::ui {

void SetControlId(QWidget* widget, int id)
{
    if (widget)
        widget->setProperty(kControlIdProperty, id);
}

int ControlId(const QWidget* widget)
{
    // A property that was never set reads as an invalid variant, whose toInt() is 0, so no
    // separate test for a missing id is needed.
    return widget ? widget->property(kControlIdProperty).toInt() : 0;
}

QWidget* FindControl(QWidget* parent, int id)
{
    if (!parent)
        return nullptr;
    // findChildren() searches the whole subtree, not just direct children. `parent` itself is not
    // tested, and a search for 0 finds the first descendant without an id.
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (ControlId(w) == id)
            return w;
    return nullptr;
}

// ---------------------------------------------------------------------------

CommandEvent::CommandEvent(int command) : QEvent(EventType()), m_command(command)
{
    // Qt creates events accepted. Clearing the flag here lets the sender tell a receiver that
    // handled the event from one that ignored it; the other event classes below do the same.
    setAccepted(false);
}

QEvent::Type CommandEvent::EventType()
{
    // registerEventType() hands out a new number at each call, so the static keeps the first one:
    // every event of this class and every comparison in a receiver then use the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

NotifyEvent::NotifyEvent(int controlId, int code, int argument)
    : QEvent(EventType()), m_controlId(controlId), m_code(code), m_argument(argument)
{
    setAccepted(false);
}

QEvent::Type NotifyEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

ScrollEvent::ScrollEvent(Qt::Orientation orientation, int action, int position, QWidget* scrollBar)
    : QEvent(EventType()), m_orientation(orientation), m_action(action), m_position(position), m_scrollBar(scrollBar)
{
    setAccepted(false);
}

QEvent::Type ScrollEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

HelpHitTestEvent::HelpHitTestEvent(std::optional<QPoint> point) : QEvent(EventType()), m_point(point)
{
    setAccepted(false);
}

QEvent::Type HelpHitTestEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void HelpHitTestEvent::SetAnswer(quint32 context)
{
    m_answer = context;
    // Accepting is what marks the answer as given, so even an answer of 0 counts and keeps
    // HelpContextsAt() from falling back to the control id.
    accept();
}

std::vector<quint32> HelpContextsAt(QWidget* widget, std::optional<QPoint> global)
{
    constexpr quint32 kControlBase = 0x60000;
    std::vector<quint32> contexts;
    // parentWidget() also leads from a dialog or popup to its owner, so the walk does not stop at
    // a window's edge.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // Each window gets the point in its own coordinates, so it is mapped afresh from the
        // screen point at every level.
        HelpHitTestEvent test(global ? std::optional<QPoint>(w->mapFromGlobal(*global)) : std::nullopt);
        QCoreApplication::sendEvent(w, &test);
        const int id = ControlId(w);
        // Three cases: an accepted test gives its answer, an unanswered one with control id 12
        // gives 0x60000 + 12 = 0x6000C, and an unanswered one without an id gives 0, which is
        // dropped below.
        const quint32 context = test.isAccepted() ? test.Answer() : id != 0 ? kControlBase + quint32(id) : 0;
        if (context != 0)
            contexts.push_back(context);
    }
    return contexts;
}

bool SendCommand(QObject* target, int command)
{
    if (!target)
        return false;
    // The event can live on the stack because sendEvent() returns only after the receiver has
    // dealt with it; the accepted flag is then read from the same object.
    CommandEvent event(command);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// ---------------------------------------------------------------------------

CCommandRouter::CCommandRouter(QObject* target, QObject* parent) : QObject(parent), m_target(target) {}

QAction* CCommandRouter::Action(int command)
{
    auto it = m_actions.find(command);
    if (it != m_actions.end())
        return it.value();
    // The router owns the action, so menus and bars may share it and go away without destroying
    // it.
    auto* action = new QAction(this);
    action->setData(command);
    // A text "Opens a file\nOpen" gives the status tip "Opens a file" and the tool tip "Open".
    // Without a newline the whole text is the status tip and the tool tip is left alone.
    const QString prompt = QString::fromStdString(HostString(static_cast<UINT>(command)));
    const qsizetype newline = prompt.indexOf(QLatin1Char('\n'));
    action->setStatusTip(newline < 0 ? prompt : prompt.left(newline));
    if (newline >= 0)
        action->setToolTip(prompt.mid(newline + 1));
    connect(action, &QAction::triggered, this, [this, command] { Execute(command); });
    m_actions.insert(command, action);
    return action;
}

void CCommandRouter::SetHandler(int command, std::function<void()> handler)
{
    // insert() replaces an earlier handler for the same command, so the last one set wins.
    m_handlers.insert(command, std::move(handler));
}

void CCommandRouter::SetUpdateHook(int command, std::function<void(CommandState&)> hook)
{
    m_hooks.insert(command, std::move(hook));
}

bool CCommandRouter::Execute(int command)
{
    auto it = m_handlers.find(command);
    // An empty std::function would throw when called, so it is treated as no handler and the
    // command goes on to the target.
    if (it != m_handlers.end() && it.value()) {
        it.value()();
        return true;
    }
    // m_target becomes null when the target is destroyed; SendCommand() then answers false.
    return SendCommand(m_target, command);
}

void CCommandRouter::Update(int command, QAction* action, bool disableWithoutHandler)
{
    auto hook = m_hooks.find(command);
    if (hook == m_hooks.end()) {
        // This branch only ever disables. An action without a hook is not enabled again here, so
        // whoever gives it a handler later must enable it too.
        if (disableWithoutHandler && !m_handlers.contains(command))
            action->setEnabled(false);
        return;
    }
    // The hook starts from the action's present state, so it needs to set only the fields it wants
    // to change; a hook that touches nothing leaves the action as it was.
    CommandState state;
    state.enabled = action->isEnabled();
    state.checked = action->isChecked();
    hook.value()(state);
    action->setEnabled(state.enabled);
    // Only a checkable action shows a check mark, so it is made checkable the first time a hook
    // checks it, before setChecked(). It stays checkable when unchecked later.
    if (state.checked && !action->isCheckable())
        action->setCheckable(true);
    action->setChecked(state.checked);
    if (!state.text.isEmpty())
        action->setText(state.text);
}

void CCommandRouter::UpdateAll(bool disableWithoutHandler)
{
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it)
        Update(it.key(), it.value(), disableWithoutHandler);
}

void CCommandRouter::UpdateMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        // A submenu's entry is skipped because that submenu refreshes its own actions when it
        // opens, through the connection made in FillMenu().
        if (action->menu() || action->isSeparator())
            continue;
        const int command = action->data().toInt();
        // Actions without data read as command 0, and a menu may hold actions that are not the
        // router's. Comparing with the stored action keeps a hook from being applied to those.
        if (m_actions.value(command) == action)
            Update(command, action, false);
    }
}

namespace {

void FillMenu(QMenu* menu, const std::vector<MenuItemTemplate>& items, CCommandRouter* router)
{
    for (const MenuItemTemplate& item : items) {
        const QString text = QString::fromStdString(item.text);
        // The separator flag is tested first, so an item with both flags becomes a separator and
        // its sub-items are not built.
        if (item.flags & MF_SEPARATOR) {
            menu->addSeparator();
        } else if (item.flags & MF_POPUP) {
            QMenu* sub = menu->addMenu(text);
            // With the router as context the connection ends when the router is destroyed, so the
            // lambda never uses a dead pointer; the submenu, as sender, ends it likewise.
            if (router)
                QObject::connect(sub, &QMenu::aboutToShow, router, [router, sub] { router->UpdateMenu(sub); });
            FillMenu(sub, item.items, router);
        } else {
            // With a router the action is shared by every menu that names this id, and a checked
            // or grayed flag below therefore shows in all of them. Without one the menu owns a
            // fresh action, and the caller finds the command in its data.
            QAction* action = router ? router->Action(static_cast<int>(item.id)) : new QAction(menu);
            if (!router)
                action->setData(static_cast<int>(item.id));
            // The first text given to a shared action stays; a later menu with another text for
            // the same id does not rename it.
            if (action->text().isEmpty())
                action->setText(text);
            if (item.flags & MF_CHECKED) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (item.flags & MF_GRAYED)
                action->setEnabled(false);
            menu->addAction(action);
        }
    }
}

}  // namespace

QMenu* BuildMenu(const MenuTemplate& menu, CCommandRouter* router, QWidget* parent)
{
    auto* root = new QMenu(parent);
    if (router)
        QObject::connect(root, &QMenu::aboutToShow, router, [router, root] { router->UpdateMenu(root); });
    FillMenu(root, menu.items, router);
    return root;
}

// ---------------------------------------------------------------------------

int HorizontalScrollBarHeight()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int VerticalScrollBarWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int MenuCheckMarkWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
}

namespace {

std::function<void()>& BeepHandler()
{
    // A static inside the function is built at first use, so a handler can be set at any time,
    // whatever the order in which other static objects are initialised.
    static std::function<void()> handler;
    return handler;
}

std::function<bool(const std::string&)>& OpenHandler()
{
    static std::function<bool(const std::string&)> handler;
    return handler;
}

}  // namespace

void Beep()
{
    if (BeepHandler())
        BeepHandler()();
    else
        QApplication::beep();
}

std::function<void()> SetBeepHandler(std::function<void()> handler)
{
    // After the swap `handler` holds the previous function, which the caller can pass back to
    // restore it. An empty function brings the default beep back.
    std::swap(BeepHandler(), handler);
    return handler;
}

QString FileDialogFilter(const QString& table)
{
    const QStringList parts = table.split(QLatin1Char('|'));
    QStringList out;
    // "Sound (*.wav)|*.wav;*.aif|All|*.*||" becomes "Sound (*.wav *.aif);;All (*)". The names are
    // at even places and their patterns follow; the empty name made by the closing bars ends the
    // loop, and a last name without a pattern is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        if (name.isEmpty())
            break;
        QString pattern = parts[i + 1].trimmed().replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        // The test is for a position above 0, so a name that begins with a parenthesis is kept
        // whole and does not become empty.
        if (const int paren = name.indexOf(QLatin1Char('(')); paren > 0)
            name = name.left(paren).trimmed();
        out << QStringLiteral("%1 (%2)").arg(name, pattern);
    }
    return out.join(QStringLiteral(";;"));
}

namespace {

// Folders and the files with an execute bit, of the file dialog's file system model.
class CExecutableFiles : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        // The permissions can be asked only of a file system model; over any other source every
        // row is let through.
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        // Folders pass whatever their permissions, or the user could not browse to the programs
        // inside them.
        return info.isDir() ||
               (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    }
};

}  // namespace

void MakeProgramPicker(QFileDialog& dialog, const QString& filterTable)
{
    const QString caption = filterTable.section(QLatin1Char('|'), 0, 0).trimmed();
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // a desktop's own dialog ignores the filter
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The name filter lets every file through, since programs here are told by their execute bit
    // and not by a suffix; the proxy model set next does the choosing.
    dialog.setNameFilter(QStringLiteral("%1 (*)").arg(caption.isEmpty() ? QStringLiteral("Program Files") : caption));
    dialog.setProxyModel(new CExecutableFiles(&dialog));
}

void FitWrappedLabel(QLabel* label)
{
    if (!label || !label->wordWrap())
        return;
    QFont font = label->font();
    const QRect inside = label->contentsRect();
    // Captures `font` by reference, so each call measures the size the loop below has just set.
    // Only the height is compared, as the text wraps within the width.
    const auto fits = [&] {
        return QFontMetrics(font).boundingRect(inside, Qt::TextWordWrap | int(label->alignment()), label->text()).height() <=
               inside.height();
    };
    // A font set in points reports a pixel size of -1. It is resolved to the real size first, or
    // the loop, which counts down in pixels, would stop at once.
    if (font.pixelSize() <= 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    // A 13 pixel font takes at most six steps. At 7 the loop ends even if the text still does not
    // fit.
    while (!fits() && font.pixelSize() > 7)
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}

bool DesktopOpen(const std::string& target)
{
    if (OpenHandler())
        return OpenHandler()(target);
    return orbi::ShellOpen(target);
}

std::function<bool(const std::string&)> SetDesktopOpenHandler(std::function<bool(const std::string&)> handler)
{
    std::swap(OpenHandler(), handler);
    return handler;
}

// Qt keeps override cursors on a stack, so wait cursors may be nested: each destructor removes one
// entry, and the normal cursor returns with the last.
CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }
QIcon GetFileIcon(const QString& path, bool* own)
{
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        // The type's specific icon is tried before its generic one; the first that the theme has
        // is used.
        for (const QString& name : {type.iconName(), type.genericIconName()}) {
            const QIcon icon = QIcon::fromTheme(name);
            if (!icon.isNull()) {
                if (own)
                    *own = false;
                return icon;
            }
        }
    }
    if (own)
        *own = true;
    return ApplicationIcon();
}

QIcon ApplicationIcon()
{
    // Painted at the first call and then shared. A pixmap needs the application object, so the
    // first call must come after that exists.
    static const QIcon icon = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(Qt::black);
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(2, 4, 27, 23);
        p.fillRect(3, 5, 26, 5, QColor(0, 0, 128));
        return QIcon(pm);
    }();
    return icon;
}

QIcon EditorIcon()
{
    static const QIcon icon = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(18, 26, 28));
        p.setBrush(QColor(102, 137, 143));
        p.drawRect(1, 1, 29, 29);
        p.fillRect(3, 19, 26, 10, Qt::white);
        for (int x = 3; x < 29; x += 4)
            p.drawLine(x, 19, x, 28);
        // The dark keys sit just left of the separators at 7, 11, 19, 23 and 27. The one before 15
        // is left out, which gives the piano's groups of two and three.
        for (int x : {5, 9, 17, 21, 25})
            p.fillRect(x, 19, 2, 6, QColor(18, 26, 28));
        p.setPen(QPen(QColor(255, 176, 32), 2));
        QPolygon wave;
        // The sine has a period of about 12.6 pixels, so some two waves fit the width. Its height
        // stays within 5 to 15, clear of the keys that begin at 19.
        for (int x = 3; x <= 28; ++x)
            wave << QPoint(x, 10 + static_cast<int>(6 * std::sin((x - 3) * 0.5)));
        p.drawPolyline(wave);
        return QIcon(pm);
    }();
    return icon;
}

QIcon EqualBoundaryIcon()
{
    static const QIcon icon = [] {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(18, 26, 28));
        p.setBrush(QColor(255, 236, 140));
        p.drawRect(1, 1, 13, 13);
        p.fillRect(4, 5, 8, 2, QColor(18, 26, 28));
        p.fillRect(4, 9, 8, 2, QColor(18, 26, 28));
        return QIcon(pm);
    }();
    return icon;
}

namespace {

QMessageBox::StandardButtons PromptButtons(UINT style)
{
    // The low four bits hold one value for the button set, so they are compared as a whole. A set
    // not listed here gets a single OK button.
    switch (style & 0x0F) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// The button the style names as default (MB_DEFBUTTON1-3): it has the focus and takes Enter.
QMessageBox::StandardButton PromptDefaultButton(UINT style)
{
    switch (orbi::PromptDefaultAnswer(style)) {
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDRETRY: return QMessageBox::Retry;
    default: return QMessageBox::Ok;
    }
}

// The icon the style names (MB_ICONSTOP, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION):
// one value of the icon field, never its bits one by one.
QMessageBox::Icon PromptIcon(UINT style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONSTOP: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int PromptAnswer(QMessageBox::StandardButton button)
{
    // The inverse of PromptButtons(). Closing a box that has a Cancel button makes Qt report
    // Cancel, so that case needs no code of its own.
    switch (button) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Retry: return IDRETRY;
    default: return IDOK;
    }
}

// A message box at least as wide as its caption needs in the window manager's title bar: the
// caption in a bold title font beside room for the bar's buttons (an icon, minimise,
// maximise, close and one more), each a title bar high. Qt's own allowance (50 pixels beside
// the caption in a normal font) lets a window manager cut a caption in the middle. Qt sizes
// the box whenever its layout changes, from the layout's minimum width: a row of that width
// is added to it once.
class CPromptBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        // The flag keeps a box that is shown again from gaining another row. If the layout is not
        // a grid, the box keeps Qt's own width.
        if (grid && !m_widened) {
            m_widened = true;
            QFont font = QApplication::font("QMdiSubWindowTitleBar");
            font.setBold(true);
            // With a title bar 24 pixels high the buttons take 120; a caption of 300 then asks for
            // 420. With margins of 11 on each side the spacer is 398 wide, as the layout adds the
            // margins itself.
            const int buttons = 5 * style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
            int wanted = QFontMetrics(font).horizontalAdvance(windowTitle()) + buttons;
            // A very long caption must not make the box wider than the usable part of its screen.
            if (const QScreen* s = screen())
                wanted = std::min(wanted, s->availableGeometry().width());
            const QMargins margins = grid->contentsMargins();
            grid->addItem(new QSpacerItem(wanted - margins.left() - margins.right(), 0, QSizePolicy::Fixed,
                                          QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        }
        QMessageBox::showEvent(event);
    }

private:
    bool m_widened = false;
};

// Read end, then write end; global because a signal handler gets no context pointer. -1 means that
// the pipe has not been made.
int g_signalPipe[2] = {-1, -1};

QPointer<QWidget>& PromptOwner()
{
    // A QPointer turns null when the window is destroyed, so a prompt that comes after that simply
    // has no owner.
    static QPointer<QWidget> owner;
    return owner;
}

void OnStopSignal(int)
{
    // The deadline and the stop request are set before the byte is written, so code woken by the
    // pipe already finds both in place.
    orbi::EndWaitsBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopSignalWaitsMs));
    orbi::RequestStop();
    const char byte = 1;
    // The write end does not block: if the pipe is full the byte is dropped, which loses nothing,
    // since the bytes already there wake the reader.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

void InstallPromptDialogs()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    orbi::SetPromptHandler([](const orbi::PromptRequest& request) {
        // A question at start-up is never left under the start picture.
        CSplashWnd::HideSplashScreen();
        // Over the program's window (or the modal dialog over it) once it has named one.
        // A progress window that steps aside for boxes hides first (it shows again at its
        // next step): the box is never left with the progress behind or over it.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            // Hiding a modal window makes the next one below it the active one, so the loop works
            // down the stack until it meets a window that stays or none is left.
            if (!modal->property(kStepsAsideForBoxes).toBool())
                break;
            modal->hide();
        }
        QWidget* parent = nullptr;
        // The modal dialog is used as parent only while the owner is visible; otherwise the box
        // stands alone.
        if (PromptOwner() && PromptOwner()->isVisible()) {
            parent = QApplication::activeModalWidget();
            if (!parent)
                parent = PromptOwner();
        }
        CPromptBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                       QString::fromStdString(request.text), PromptButtons(request.style), parent);
        box.setDefaultButton(PromptDefaultButton(request.style));
        box.setIcon(PromptIcon(request.style));
        return PromptAnswer(static_cast<QMessageBox::StandardButton>(box.exec()));
    });
}

void SetPromptOwner(QWidget* owner) { PromptOwner() = owner; }

void CatchStopSignals()
{
    if (g_signalPipe[0] >= 0)
        return;
    // Close-on-exec keeps the pipe out of programs started from here, and non-blocking lets the
    // loops that drain it end when it is empty. If no pipe can be made, the signals keep their
    // former action.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void CloseOnStopSignals(QWidget* window)
{
    OnStopSignals(window, [window] { window->close(); });
}

void OnStopSignals(QObject* context, std::function<void()> action)
{
    CatchStopSignals();
    if (g_signalPipe[0] < 0)
        return;
    // The notifier belongs to `context` and goes with it. It fires for as long as the pipe holds
    // data, which is how a signal caught earlier is still delivered.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action = std::move(action)] {
        char buffer[16];
        // The pipe must be emptied, or the notifier would fire again at once. Several signals that
        // arrive before this runs lead to a single call of the action.
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        action();
    });
}

bool StopSignalPending()
{
    // Set by the handler itself, before any event of the loop sees the pipe.
    if (orbi::StopRequested())
        return true;
    if (g_signalPipe[0] < 0)
        return false;
    // A timeout of 0 only looks: it neither waits nor takes the byte, which stays for the
    // notifier.
    pollfd p{g_signalPipe[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

namespace {

bool g_startStopped = false;

// A dialog shown after a stop signal is rejected once its own event loop runs.
class StartStopFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The rejection is queued because the Show event comes before exec() has entered its loop;
        // the call then runs inside that loop and ends it. Returning false lets the event reach
        // the dialog as usual.
        if (g_startStopped && event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(object); dialog && dialog->isWindow())
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

CStartStopWatch::CStartStopWatch()
{
    CatchStopSignals();
    if (g_signalPipe[0] < 0)
        return;
    m_filter = new StartStopFilter;
    // Installed on the application object, the filter sees the events of every object in the main
    // thread, so dialogs need not know of it.
    qApp->installEventFilter(m_filter);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    m_notifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        // Set before the open dialogs are rejected, so that a dialog shown as a result of one
        // closing is caught by the filter.
        g_startStopped = true;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                dialog->reject();
    });
}

CStartStopWatch::~CStartStopWatch()
{
    // Neither object has a parent, so both are deleted here; Qt drops a deleted filter from the
    // application by itself. The pipe and the signal handlers stay for OnStopSignals().
    delete m_notifier;
    delete m_filter;
}

// The flag is never cleared, so the answer also holds after the watch is gone.
bool CStartStopWatch::StopSignalled() { return g_startStopped; }

}  // namespace orbi::host::ui

namespace orbi::host::ui {

QIcon CrossfadeCornerIcon(bool meets)
{
    const auto paint = [](bool filled) {
        QPixmap pm(7, 7);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(0, 0, 128));
        p.setBrush(filled ? QColor(255, 220, 0) : QColor(Qt::white));
        p.drawRect(0, 0, 6, 6);
        if (filled)
            p.fillRect(2, 2, 3, 3, QColor(0, 0, 128));
        return QIcon(pm);
    };
    // Both icons are painted at the first call, and `meets` then only picks one. The 3 x 3 mark
    // starts at 2, which centres it in the 7 pixels.
    static const QIcon icons[2] = {paint(false), paint(true)};
    return icons[meets ? 1 : 0];
}

}  // namespace orbi::host::ui
