/*
 * Shows the entries of a menu as flat buttons and runs their popups one at a time, moving between
 * three states: idle, a button selected by keyboard, and a popup open. Each button keeps its
 * entry's position in the menu, and that position leads back to the popup. Input of the frame's
 * window comes through a filter on the application, input of an open popup through a filter on
 * that popup. To switch popups, the wanted index is stored and the open one is closed; its close
 * handler then queues the next opening.
 */
#include "host/core/ui/menubar.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include "host/core/ui/kit.h"
#include "host/core/ui/rules/menu_rules.h"
#include "host/core/ui/rules/resources.h"

namespace ui = orbi::host::ui;

namespace {

// Asks the bar to take the menu off a frame window.
class RemoveFrameMenuEvent : public QEvent {
public:
    explicit RemoveFrameMenuEvent(QMainWindow* frame) : QEvent(EventType()), frame(frame) {}
    static QEvent::Type EventType()
    {
        // The number is registered once and then reused, so the event posted by LoadMenu and the
        // test in event() compare the same type.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    // The event waits in the queue, and the frame may be destroyed before delivery; the guarded
    // pointer is then null and event() does nothing.
    QPointer<QMainWindow> frame;
};

// For these keys Qt's key values equal the ASCII codes of capital letters and digits, which lets
// MnemonicButton cast the key to a char: Qt::Key_F is 0x46, 'F'.
bool IsLetterOrDigit(int key) { return (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9); }

}  // namespace

// Follows the frame's colour, font and style changes.
class CTLXMenuBar::FrameHook : public CTLXSubclassWnd {
public:
    explicit FrameHook(CTLXMenuBar* bar) : m_bar(bar) {}
    bool WindowProc(QObject* window, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            m_bar->BuildMenuFont();
            break;
        default:
            break;
        }
        return CTLXSubclassWnd::WindowProc(window, event);
    }

private:
    CTLXMenuBar* m_bar;
};

// The frame's pre-translation: key and mouse events of the frame's window reach the bar first.
class CTLXMenuBar::FrameFilter : public QObject {
public:
    explicit FrameFilter(CTLXMenuBar* bar) : m_bar(bar) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // This filter sits on the application and sees the events of every object in the thread,
        // so the cheap test of the type comes before the casts and the window lookup.
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            break;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* frame = m_bar->Frame();
        // Menus are left to their own handling; the open popup has the bar itself as a filter,
        // which leads to OnMenuInput.
        if (!widget || !frame || widget->window() != frame || qobject_cast<QMenu*>(widget))
            return false;
        return m_bar->TranslateFrameMessage(watched, event);
    }

private:
    CTLXMenuBar* m_bar;
};

CTLXMenuBar::CTLXMenuBar(QWidget* parent)
    : CTLXFlatToolBar(parent), m_frameHook(std::make_unique<FrameHook>(this)), m_frameFilter(std::make_unique<FrameFilter>(this))
{
    m_buttonsFollowRouter = false;
    BuildMenuFont();
    qApp->installEventFilter(m_frameFilter.get());
}

CTLXMenuBar::~CTLXMenuBar()
{
    qApp->removeEventFilter(m_frameFilter.get());
    // A menu loaded by pointer is not owned and can outlive the bar, so a popup still open must
    // stop sending its events here.
    if (m_popupTracked)
        m_popupTracked->removeEventFilter(this);
}

QWidget* CTLXMenuBar::Frame() const
{
    QWidget* owner = Owner();
    // Without an owner the bar's own top-level window serves, which is the bar itself if it has no
    // parent.
    return owner ? owner->window() : window();
}

void CTLXMenuBar::BuildMenuFont()
{
    // Takes the application's font for menus, so that the buttons match the popups they open.
    // FrameHook calls this again when the frame's palette, font or style changes.
    m_menuFont = QApplication::font("QMenu");
    for (int i = 0; i < GetButtonCount(); ++i)
        if (KitToolButton* b = GetButtonWidget(i))
            b->setFont(m_menuFont);
}

QMenu* CTLXMenuBar::LoadMenu(QMenu* menu)
{
    // The removal is posted, so it happens in event() once control is back in the event loop and
    // not in the middle of this load. A menu widget that is not a QMenuBar stays.
    if (auto* frame = qobject_cast<QMainWindow*>(Frame());
        frame && m_removeFrameMenu && qobject_cast<QMenuBar*>(frame->menuWidget()))
        QCoreApplication::postEvent(this, new RemoveFrameMenuEvent(frame));
    if (QWidget* frame = Frame(); frame && m_frameHook->HookedWindow() != frame)
        m_frameHook->HookWindow(frame);

    QMenu* previous = m_menu;
    m_menu = menu;
    RemoveAllButtons();
    // Only the indexes per button are cleared. m_buttonTexts keeps its texts across loads, so a
    // text seen before gets its old index again.
    m_textIndex.clear();
    SetTrackingState(kNone, -1);
    if (!menu)
        return previous;
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        // Skipped entries still count in i. With the entries File, separator, Help the bar has
        // buttons 0 and 1, whose commands are the positions 0 and 2.
        if (items[i]->isSeparator() || items[i]->text().isEmpty())
            continue;
        // The cut comes before the lookup, so two texts that agree in their first 63 characters
        // share one string index.
        const QString text = items[i]->text().left(63);
        int index = m_buttonTexts.indexOf(text);
        if (index < 0) {
            m_buttonTexts.append(text);
            index = m_buttonTexts.size() - 1;
        }
        const int button = AddTextButton(i, text);
        m_textIndex.push_back(index);
        KitToolButton* widget = GetButtonWidget(button);
        widget->setFont(m_menuFont);
        widget->installEventFilter(this);
        // Connected to the press and not to the click, so the popup opens as soon as the mouse
        // button goes down.
        connect(widget, &QToolButton::pressed, this, [this, button] { TrackPopup(button); });
    }
    updateGeometry();
    if (QWidget* owner = Owner())
        QCoreApplication::postEvent(owner, new QEvent(QEvent::LayoutRequest));
    return previous;
}

QMenu* CTLXMenuBar::LoadMenu(UINT resourceId)
{
    const orbi::host::MenuTemplate* resource = orbi::host::FindMenuResource(resourceId);
    // An unknown number leaves the present menu loaded. The null result is therefore ambiguous: it
    // also comes back after a successful load when there was no previous menu.
    if (!resource)
        return nullptr;
    // The menu is built with the command router if the bar has one. Without a router, the number
    // kept in the chosen action's data is sent to the owner as a command.
    QMenu* menu = ui::BuildMenu(*resource, CommandRouter(), this);
    // A choice in a submenu is announced by every menu it was opened from: follow the
    // top-level popups only, so that each choice is sent once.
    if (!CommandRouter())
        for (QAction* item : menu->actions())
            if (QMenu* popup = item->menu())
                connect(popup, &QMenu::triggered, this, [this](QAction* a) { ui::SendCommand(Owner(), a->data().toInt()); });
    return LoadMenu(menu);
}

int CTLXMenuBar::GetButtonStringIndex(int button) const
{
    if (button < 0 || button >= static_cast<int>(m_textIndex.size()))
        return -1;
    return m_textIndex[static_cast<std::size_t>(button)];
}

QMenu* CTLXMenuBar::PopupOf(int index) const
{
    if (!m_menu || index < 0 || index >= GetButtonCount())
        return nullptr;
    // The position was stored at load time but the list of actions is read now, so entries must
    // not be inserted, removed or reordered while the menu is loaded. An entry without a submenu
    // gives null, and TrackPopup then opens nothing.
    const int position = GetButtonRecord(index).command;
    const QList<QAction*> items = m_menu->actions();
    return position >= 0 && position < items.size() ? items[position]->menu() : nullptr;
}

void CTLXMenuBar::SetTrackingState(TrackingState state, int button)
{
    // A call with the present state is ignored even if the button differs. Code that moves the
    // selection within the kButton state therefore changes m_hot and the two buttons itself.
    if (state == m_state)
        return;
    if (state == kNone)
        button = -1;
    if (KitToolButton* old = GetButtonWidget(m_hot))
        old->SetHot(false);
    m_hot = button;
    if (KitToolButton* hot = GetButtonWidget(m_hot))
        hot->SetHot(true);
    if (state == kPopup) {
        m_escapePressed = false;
        m_rightAllowed = m_leftAllowed = true;
        m_currentPopup = button;
    } else {
        m_currentPopup = -1;
    }
    m_state = state;
}

// QRect's right() and bottom() are the last pixels inside, hence the added 1. A button at (100,
// 20) of size 50 by 22 has bottom() 41, so on a top dock its popup opens at (100, 42); on a left
// dock it opens at (150, 20).
QPoint CTLXMenuBar::PopupPoint(const QRect& button, DockSide side)
{
    switch (side) {
    case kBottom: return button.topLeft();
    case kLeft: return QPoint(button.right() + 1, button.top());
    case kRight: return button.topLeft();
    default: return QPoint(button.left(), button.bottom() + 1);
    }
}

void CTLXMenuBar::TrackPopup(int index)
{
    QMenu* popup = PopupOf(index);
    // One popup is tracked at a time. A switch has to go through AskPopup, because a direct call
    // is refused until OnPopupClosed has cleared m_popupTracked.
    if (!popup || m_popupTracked)
        return;
    m_newPopup = -1;
    KitToolButton* button = GetButtonWidget(index);
    button->setDown(true);
    button->repaint();
    SetTrackingState(kPopup, index);
    m_popupTracked = popup;
    popup->installEventFilter(this);
    // The connection ends after one use because each opening makes a new one; otherwise reopening
    // the same popup would run the close handler several times.
    connect(popup, &QMenu::aboutToHide, this, [this, index] { OnPopupClosed(index); }, Qt::SingleShotConnection);
    const QRect screenRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    // popup() returns at once, so the rest of the tracking happens in OnMenuInput and
    // OnPopupClosed.
    popup->popup(PopupPoint(screenRect, m_dockSide));
    // The Down key selects the first item (without opening a submenu it may have).
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // Sent only now that the popup is shown and filtered: the key passes through OnMenuInput,
    // which lets Down go on to the menu.
    QCoreApplication::sendEvent(popup, &down);
}

void CTLXMenuBar::OnPopupClosed(int index)
{
    if (m_popupTracked)
        m_popupTracked->removeEventFilter(this);
    m_popupTracked = nullptr;
    if (KitToolButton* button = GetButtonWidget(index)) {
        button->setDown(false);
        button->update();
    }
    // The popup held the pointer: a button it left meanwhile was told nothing and would
    // still be drawn under the pointer.
    const QPoint pointer = QCursor::pos();
    for (int i = 0; i < GetButtonCount(); ++i)
        if (KitToolButton* b = GetButtonWidget(i); b && b->underMouse() && !b->rect().contains(b->mapFromGlobal(pointer))) {
            b->setAttribute(Qt::WA_UnderMouse, false);
            b->update();
        }
    // After Escape the bar stays in keyboard selection on the same button; any other close makes
    // it idle, and the index is then dropped.
    SetTrackingState(m_escapePressed ? kButton : kNone, index);
    const int next = m_newPopup;
    m_newPopup = -1;
    // The popup is still in the middle of hiding when this runs, so the next one is opened from
    // the event loop.
    if (next != -1)
        QMetaObject::invokeMethod(this, [this, next] { TrackPopup(next); }, Qt::QueuedConnection);
}

void CTLXMenuBar::AskPopup(int index)
{
    // With a single button, Left and Right wrap around to the open popup itself, which then stays
    // open.
    if (index == m_currentPopup)
        return;
    // Must be set before close(), since closing runs OnPopupClosed, which reads it. An index of -1
    // closes the popup with no successor.
    m_newPopup = index;
    if (m_popupTracked)
        m_popupTracked->close();
}

int CTLXMenuBar::ButtonAtGlobal(const QPoint& global) const
{
    for (int i = 0; i < GetButtonCount(); ++i)
        if (KitToolButton* b = GetButtonWidget(i))
            if (b->isVisible() && QRect(b->mapToGlobal(QPoint(0, 0)), b->size()).contains(global))
                return i;
    return -1;
}

bool CTLXMenuBar::OnMenuInput(QObject*, QEvent* event)
{
    const int count = GetButtonCount();
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Left) {
            // Adding count keeps the remainder from going negative: with 4 buttons and popup 0
            // open, (0 - 1 + 4) % 4 is 3, the last button.
            if (m_leftAllowed && count > 0)
                AskPopup((m_currentPopup - 1 + count) % count);
            return true;
        }
        if (key->key() == Qt::Key_Right) {
            // An item with a submenu opens it; otherwise the next popup.
            QAction* active = m_popupTracked ? m_popupTracked->activeAction() : nullptr;
            m_rightAllowed = !(active && active->menu());
            if (!m_rightAllowed)
                return false;
            if (count > 0)
                AskPopup((m_currentPopup + 1) % count);
            return true;
        }
        // Only noted here; the menu itself handles the key and closes, and OnPopupClosed then
        // reads the flag.
        if (key->key() == Qt::Key_Escape)
            m_escapePressed = true;
        return false;
    }
    case QEvent::MouseMove: {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // Only a changed position counts, so a move event repeated at the same spot cannot undo a
        // switch made with the arrow keys.
        if (global != m_lastMouse) {
            const int hit = ButtonAtGlobal(global);
            if (hit >= 0 && hit != m_currentPopup)
                AskPopup(hit);
        }
        m_lastMouse = global;
        return false;
    }
    case QEvent::MouseButtonPress: {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // A press on the open popup's own button closes it and asks for no other. The press is
        // consumed so that the menu does not handle it too.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && ButtonAtGlobal(global) == m_currentPopup &&
            m_currentPopup >= 0) {
            AskPopup(-1);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool CTLXMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_popupTracked)
        return OnMenuInput(watched, event);
    // In keyboard selection the hot button follows the mouse as well. The state stays the same, so
    // m_hot is changed directly.
    if (event->type() == QEvent::Enter && m_state == kButton) {
        for (int i = 0; i < GetButtonCount(); ++i)
            if (GetButtonWidget(i) == watched && i != m_hot) {
                if (KitToolButton* old = GetButtonWidget(m_hot))
                    old->SetHot(false);
                m_hot = i;
                GetButtonWidget(i)->SetHot(true);
            }
    }
    return CTLXFlatToolBar::eventFilter(watched, event);
}

bool CTLXMenuBar::event(QEvent* event)
{
    if (event->type() == RemoveFrameMenuEvent::EventType()) {
        // Checked again on delivery: since the posting the frame may have gone or received another
        // menu widget.
        if (QMainWindow* frame = static_cast<RemoveFrameMenuEvent*>(event)->frame)
            if (qobject_cast<QMenuBar*>(frame->menuWidget()))
                frame->setMenuWidget(nullptr);
        return true;
    }
    return CTLXFlatToolBar::event(event);
}

int CTLXMenuBar::MnemonicButton(int key) const
{
    if (!IsLetterOrDigit(key))
        return -1;
    std::vector<std::string> texts;
    for (int i = 0; i < GetButtonCount(); ++i)
        texts.push_back(GetButtonWidget(i)->text().toStdString());
    // The texts were collected in button order, so the position found is the button's index.
    return orbi::host::FindMnemonic(texts, static_cast<char>(key));
}

// Must agree with the KeyPress branch of TranslateFrameMessage: a key claimed here is withheld
// from shortcuts and then arrives there as a press.
bool CTLXMenuBar::TakesKey(const QKeyEvent& key) const
{
    const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key.key() == Qt::Key_Alt || (key.key() == Qt::Key_F10 && mods == Qt::NoModifier))
        return true;
    if (m_state == kButton) {
        switch (key.key()) {
        case Qt::Key_Escape:
        case Qt::Key_Space:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
            return true;
        default:
            break;
        }
    }
    const bool alt = (mods & Qt::AltModifier) != 0;
    if (!IsLetterOrDigit(key.key()) || !(alt || m_state == kButton))
        return false;
    // With Alt only a matching mnemonic is taken, which leaves other Alt combinations to
    // shortcuts. Without Alt, in keyboard selection, an unmatched letter is taken too and ends in
    // a beep.
    return MnemonicButton(key.key()) >= 0 || !alt;
}

bool CTLXMenuBar::TranslateFrameMessage(QObject* target, QEvent* event)
{
    const int count = GetButtonCount();
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // A key the bar takes comes to it as a key press; any other may be a shortcut, which
        // takes the press: it counts as every other key here.
        if (TakesKey(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        // A shortcut may swallow the key press, so the flag is cleared here already. Otherwise
        // releasing Alt after an Alt shortcut would select the first button.
        m_altAlone = false;
        if (m_state != kNone && !m_popupTracked)
            SetTrackingState(kNone, -1);
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* widget = qobject_cast<QWidget*>(target);
        // Clicks on the bar or its buttons keep the state, and an open popup ends its own
        // tracking. Other clicks in the frame end keyboard selection and still reach their target.
        if (widget != this && !isAncestorOf(widget) && m_state != kNone && !m_popupTracked)
            SetTrackingState(kNone, -1);
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (key->key() == Qt::Key_Alt || (key->key() == Qt::Key_F10 && mods == Qt::NoModifier)) {
            // Repeats of a held Alt must not set the flag again after another key has cleared it.
            if (!key->isAutoRepeat())
                m_altAlone = true;
            return true;
        }
        m_altAlone = false;
        if (m_state == kButton) {
            switch (key->key()) {
            case Qt::Key_Escape:
                SetTrackingState(kNone, -1);
                return true;
            case Qt::Key_Space:
            case Qt::Key_Up:
            case Qt::Key_Down: {
                // Copied first, because going to kNone resets m_hot to -1.
                const int hot = m_hot;
                SetTrackingState(kNone, -1);
                TrackPopup(hot);
                return true;
            }
            case Qt::Key_Left:
            case Qt::Key_Right:
                if (count > 0) {
                    // Left adds count - 1 in place of subtracting 1: with 4 buttons, Left from 0
                    // gives (0 + 3) % 4 = 3, and Right from 3 gives 0.
                    const int next = (m_hot + (key->key() == Qt::Key_Left ? count - 1 : 1)) % count;
                    if (KitToolButton* old = GetButtonWidget(m_hot))
                        old->SetHot(false);
                    m_hot = next;
                    GetButtonWidget(next)->SetHot(true);
                }
                return true;
            default:
                break;
            }
        }
        const bool alt = (mods & Qt::AltModifier) != 0;
        if (IsLetterOrDigit(key->key()) && (alt || m_state == kButton)) {
            const int found = MnemonicButton(key->key());
            if (found >= 0) {
                SetTrackingState(kNone, -1);
                TrackPopup(found);
                return true;
            }
            if (m_state == kButton && !alt) {
                ui::Beep();
                return true;
            }
        }
        if (m_state != kNone && !m_popupTracked)
            SetTrackingState(kNone, -1);
        return false;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool f10 = key->key() == Qt::Key_F10 && (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) == 0;
        if ((key->key() == Qt::Key_Alt || f10) && !key->isAutoRepeat()) {
            // Another key came between press and release, so the release is consumed without
            // changing the state.
            if (!m_altAlone)
                return true;
            m_altAlone = false;
            // Alt or F10 pressed alone toggles: from idle it selects the first button, otherwise
            // it returns to idle.
            if (m_state == kNone)
                SetTrackingState(kButton, count > 0 ? 0 : -1);
            else
                SetTrackingState(kNone, -1);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}
