// Popup menus of the main frame with the tool bar image of each command beside its text and
// the keys of its accelerators after it, added while a menu is open and taken off again when
// the menus close, so that menus stay plain everywhere else. User-interface thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <vector>

#include "host/core/ui/rules/menu_rules.h"
#include "host/core/ui/subclass_wnd.h"

class QAction;
class QMenu;

class CTLXCoolMenuManager : public CTLXSubclassWnd {
public:
    // The mark of the data the manager attaches to the items it converted: "mid0" in memory.
    static constexpr quint32 kSignature = 0x3064696D;

    CTLXCoolMenuManager();
    ~CTLXCoolMenuManager() override;

    // Hooks the frame (null unhooks): its colour, font and style changes reload the images.
    void Install(QWidget* frame);
    // Follows a popup menu of the frame (and its submenus): converted when about to show,
    // back to text when the menus close. A system menu's items from 0xF000 up are left alone.
    void Attach(QMenu* menu, bool systemMenu = false);

    // Adds the images of the tool bar resource of that number (and the bitmap of the same
    // number); false when either is missing or its image size differs from the first one's.
    bool LoadToolbar(UINT resourceId);
    virtual void Refresh();
    virtual void Destroy();

    // The frame's accelerator table (not owned); a different table is copied again when the
    // next menu opens.
    void SetAcceleratorTable(const orbi::host::AcceleratorTable* table) { m_accelSource = table; }

    bool showImages = true;
    bool automaticAccelerators = true;

    int ImageIndexOf(int command) const { return m_commandImage.value(command, -1); }
    int ImageCount() const { return m_images.size(); }
    QPixmap Image(int index) const { return m_images.value(index); }
    QSize ImageSize() const { return m_imageSize; }
    QSize ButtonSize() const { return m_buttonSize; }
    const std::vector<UINT>& LoadedToolbars() const { return m_loadedToolbars; }
    // Whether an action carries the manager's item data now.
    bool IsConverted(const QAction* action) const { return m_items.contains(action); }

    bool WindowProc(QObject* window, QEvent* event) override;

protected:
    virtual void OnInitMenuPopup(QMenu* menu, bool systemMenu);
    // A typed character in an open menu; true when it was taken.
    virtual bool OnMenuChar(QMenu* menu, QChar ch);
    // The menus closed: every converted menu back to text.
    virtual void OnMenuSelectClosed();

private:
    struct ItemData {
        quint32 signature = kSignature;
        QString text;
        bool hadIcon = false;
        int image = -1;
    };
    void Convert(QMenu* menu, bool systemMenu, bool toOwnerDrawn);
    bool MenuFilter(QObject* watched, QEvent* event);
    class MenuWatcher;

    QPointer<QWidget> m_frame;
    std::vector<UINT> m_loadedToolbars;
    QList<QPixmap> m_images;
    QHash<int, int> m_commandImage;
    orbi::host::AcceleratorChains m_accelerators;
    const orbi::host::AcceleratorTable* m_accelSource = nullptr;
    const orbi::host::AcceleratorTable* m_accelInUse = nullptr;
    QHash<const QAction*, ItemData> m_items;
    QList<QPointer<QMenu>> m_converted;
    QHash<const QMenu*, bool> m_systemMenus;
    QSize m_imageSize;
    QSize m_buttonSize;
    MenuWatcher* m_watcher;
};
