/*
 * Puts tool bar images and accelerator keys into popup menus when they open, and takes the images
 * and the saved item data off once no popup is left. LoadToolbar fills the image list and the
 * command-to-image map; Attach connects a menu's signals and key presses to the manager through
 * one watcher object. Opening a menu runs OnInitMenuPopup, which refreshes the accelerator copy
 * and then calls Convert; closing runs OnMenuSelectClosed, which calls Convert the other way. The
 * item data kept between the two calls also marks the items that take part in typed-character
 * matching.
 */
#include "host/core/ui/coolmenu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidgetAction>

#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"

// Follows the attached menus' showing, hiding and typed characters.
class CTLXCoolMenuManager::MenuWatcher : public QObject {
public:
    explicit MenuWatcher(CTLXCoolMenuManager* manager) : m_manager(manager) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return m_manager->MenuFilter(watched, event); }

private:
    CTLXCoolMenuManager* m_manager;
};

CTLXCoolMenuManager::CTLXCoolMenuManager() : m_watcher(new MenuWatcher(this)) {}

CTLXCoolMenuManager::~CTLXCoolMenuManager()
{
    // Menus still converted are put back before Destroy, because Convert reads the accelerator
    // copy that Destroy clears. The watcher goes last; deleting it ends each connection made with
    // it as context, so no menu can call back into a dead manager. In a destructor both virtual
    // calls run this class's versions.
    OnMenuSelectClosed();
    Destroy();
    delete m_watcher;
}

void CTLXCoolMenuManager::Install(QWidget* frame)
{
    m_frame = frame;
    HookWindow(frame);
}

void CTLXCoolMenuManager::Attach(QMenu* menu, bool systemMenu)
{
    // A menu already attached is skipped, so its handlers are not connected twice, and the flag of
    // the first call stays in force.
    if (!menu || m_systemMenus.contains(menu))
        return;
    m_systemMenus.insert(menu, systemMenu);
    QObject::connect(menu, &QMenu::aboutToShow, m_watcher, [this, menu, systemMenu] { OnInitMenuPopup(menu, systemMenu); });
    // The menus have closed when no popup is left once this one has gone.
    QObject::connect(menu, &QMenu::aboutToHide, m_watcher, [this] {
        // aboutToHide comes while the menu is still up, so the test is queued until it has gone.
        // Moving from one submenu to another leaves a popup open and therefore keeps the menus
        // converted.
        QMetaObject::invokeMethod(m_watcher, [this] {
            if (!QApplication::activePopupWidget())
                OnMenuSelectClosed();
        }, Qt::QueuedConnection);
    });
    // The map is keyed by address. Without the removal, a new menu created at the same address
    // would be taken for one already attached.
    QObject::connect(menu, &QObject::destroyed, m_watcher, [this, menu] { m_systemMenus.remove(menu); });
    menu->installEventFilter(m_watcher);
    // Reaches the submenus that exist at this moment; they inherit the system menu flag.
    for (QAction* action : menu->actions())
        if (action->menu())
            Attach(action->menu(), systemMenu);
}

bool CTLXCoolMenuManager::LoadToolbar(UINT resourceId)
{
    const orbi::host::ToolBarTemplate* bar = orbi::host::FindToolBarResource(resourceId);
    const QImage bitmap = LoadBitmapResource(resourceId);
    // The checks here and the size test below come before any image is added, so a failed load
    // leaves images and commands as they were.
    if (!bar || bitmap.isNull() || bar->imageWidth <= 0 || bar->imageHeight <= 0)
        return false;
    const QSize size(bar->imageWidth, bar->imageHeight);
    // The first tool bar fixes the image size for all later ones until Destroy resets it. Images
    // of 16 x 15 give a button size of 20 x 19.
    if (m_imageSize.isEmpty()) {
        m_imageSize = size;
        m_buttonSize = size + QSize(4, 4);
    } else if (size != m_imageSize) {
        return false;
    }
    const int first = m_images.size();
    // Whole cells only: a bitmap 100 wide with 16 wide images gives 6 cells, and the last 4
    // columns are ignored.
    const int cells = bitmap.width() / size.width();
    for (int c = 0; c < cells; ++c) {
        QPixmap cell = QPixmap::fromImage(bitmap.copy(c * size.width(), 0, size.width(), size.height()));
        cell.setMask(cell.createMaskFromColor(QColor(192, 192, 192)));  // the button face is transparent
        m_images.append(cell);
    }
    // Command 0 has no cell in the bitmap, so it does not advance the image. With 5 images loaded
    // before, the commands 100, 0, 101 map to 100 -> 5 and 101 -> 6.
    int image = first;
    for (WORD command : bar->commands) {
        if (command == 0)
            continue;
        // The tool bar loaded first keeps a command that appears in several. The image still
        // advances for a repeated command, to stay in step with the cells.
        if (image < m_images.size() && m_commandImage.value(command, -1) < 0)
            m_commandImage.insert(command, image);
        ++image;
    }
    m_loadedToolbars.push_back(resourceId);
    return true;
}

void CTLXCoolMenuManager::Refresh()
{
    // A copy, since Destroy empties the list and LoadToolbar fills it again. Keeping the order
    // keeps the same image size and the same winner for repeated commands.
    const std::vector<UINT> ids = m_loadedToolbars;
    Destroy();
    for (UINT id : ids)
        LoadToolbar(id);
}

void CTLXCoolMenuManager::Destroy()
{
    m_images.clear();
    m_commandImage.clear();
    m_loadedToolbars.clear();
    m_accelerators.Clear();
    // Forgetting the table makes the next menu to open build the accelerators again.
    m_accelInUse = nullptr;
    m_imageSize = QSize();
    m_buttonSize = QSize();
}

bool CTLXCoolMenuManager::WindowProc(QObject* window, QEvent* event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        Refresh();
        break;
    default:
        break;
    }
    return CTLXSubclassWnd::WindowProc(window, event);
}

void CTLXCoolMenuManager::OnInitMenuPopup(QMenu* menu, bool systemMenu)
{
    // Tables are compared by address, so new contents in the same table do not cause a rebuild. It
    // must happen before Convert, which appends the keys.
    if (automaticAccelerators && m_accelSource && m_accelSource != m_accelInUse) {
        m_accelerators.Build(*m_accelSource);
        m_accelInUse = m_accelSource;
    }
    if (showImages)
        Convert(menu, systemMenu, true);
}

void CTLXCoolMenuManager::Convert(QMenu* menu, bool systemMenu, bool toOwnerDrawn)
{
    const bool accelerators = automaticAccelerators && !m_accelerators.Empty();
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || qobject_cast<QWidgetAction*>(action))
            continue;
        // An item that opens a submenu counts as command 0, which gets neither an image nor
        // accelerator text.
        const int command = action->menu() ? 0 : action->data().toInt();
        if (systemMenu && command >= 0xF000)
            continue;
        auto it = m_items.find(action);
        if (toOwnerDrawn) {
            // The original text is saved once. If the menu opens again while still converted, the
            // keys are appended to the saved text and not to a text that already has them.
            if (it == m_items.end()) {
                ItemData data;
                data.text = action->text();
                data.hadIcon = !action->icon().isNull();
                data.image = command ? m_commandImage.value(command, -1) : -1;
                it = m_items.insert(action, data);
                if (!m_converted.contains(menu))
                    m_converted.append(menu);
            }
            QString text = it->text;
            if (accelerators && command)
                text = QString::fromStdString(orbi::host::AppendAcceleratorText(text.toStdString(), static_cast<WORD>(command), m_accelerators));
            if (text != action->text())
                action->setText(text);
            // An item's own icon wins over the tool bar image. The index is tested again because a
            // Refresh may have changed the image list since it was saved.
            if (!it->hadIcon && it->image >= 0 && it->image < m_images.size())
                action->setIcon(QIcon(m_images[it->image]));
        } else if (it != m_items.end()) {
            QString text = it->text;
            if (accelerators && command)
                text = QString::fromStdString(orbi::host::AppendAcceleratorText(text.toStdString(), static_cast<WORD>(command), m_accelerators));
            if (text != action->text())
                action->setText(text);
            if (!it->hadIcon && !action->icon().isNull())
                action->setIcon(QIcon());
            m_items.erase(it);
        }
    }
}

void CTLXCoolMenuManager::OnMenuSelectClosed()
{
    const QList<QPointer<QMenu>> menus = m_converted;
    m_converted.clear();
    for (const QPointer<QMenu>& menu : menus)
        if (menu)
            Convert(menu, m_systemMenus.value(menu, false), false);
}

bool CTLXCoolMenuManager::OnMenuChar(QMenu* menu, QChar ch)
{
    std::vector<std::string> texts;
    int highlighted = -1;
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) {
        // Each action gets an entry, so that a matched position is also an index into the actions.
        // Disabled and unconverted items hold their place with an empty text.
        texts.push_back(m_items.contains(actions[i]) && actions[i]->isEnabled() ? actions[i]->text().toStdString() : std::string());
        if (actions[i] == menu->activeAction())
            highlighted = i;
    }
    const orbi::host::MenuCharResult r = orbi::host::MatchMenuChar(texts, static_cast<char>(ch.toLatin1()), highlighted);
    if (r.kind == orbi::host::MenuCharResult::kNone)
        return false;
    QAction* action = actions[r.position];
    menu->setActiveAction(action);
    if (r.kind == orbi::host::MenuCharResult::kExecute) {
        // Enter on the item runs it the way the menu runs a chosen item (and closes the menus).
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // This key press passes through MenuFilter too, but it carries no text, so the filter lets
        // it through to the menu.
        QCoreApplication::sendEvent(menu, &enter);
    }
    return true;
}

bool CTLXCoolMenuManager::MenuFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    // Only a single letter or digit without Ctrl or Alt is matched here; arrows, Enter and the
    // rest stay with the menu's own handling.
    if (!menu || key->text().size() != 1 || !key->text()[0].isLetterOrNumber() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    return OnMenuChar(menu, key->text()[0]);
}
