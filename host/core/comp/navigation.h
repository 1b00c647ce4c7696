// The left column of the main window and the area it switches: CNavigationMorph holds the
// navigation pane above the status pane; CNavigationPane lists the navigation items in an
// owner-drawn list; CMorphPaneHost shows the chosen item's window and hides the previous one.
// The view last chosen in the list is kept in the Settings value CurrentPane.
// User-interface thread only.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

#include "host/core/comp/nav_items.h"
#include "host/core/ui/panes.h"

namespace orbi::comp {

inline constexpr int kIdNavigationPane = 62000;
inline constexpr int kIdNavigationList = 62001;
inline constexpr int kIdMorphPaneHost = 62011;
inline constexpr int kIdNavigationMorph = 62053;

inline constexpr int kNavRowHeight = 30;
inline constexpr int kNavStripOffset = 40;     // source x in skin bitmap 28
inline constexpr int kNavStripWidth = 20;
inline constexpr int kNavIconSize = 23;        // cells of skin bitmap 30
inline constexpr int kNavTextLeft = 27;
inline constexpr int kNavTextTop = 4;
inline constexpr int kNavSmallestTextPixels = 8;  // a label is never drawn smaller to fit
inline constexpr int kNavListOverhang = 20;    // the list reaches below the pane
inline constexpr int kNavStatusPaneHeight = 108;
inline constexpr int kSkinNavEdge = 27;        // skin bitmaps of the list
inline constexpr int kSkinNavStrip = 28;
inline constexpr int kSkinNavIcons = 30;
inline constexpr int kSkinFontNormal = 1;
inline constexpr int kSkinFontSelected = 3;
inline constexpr const char* kCurrentPaneValue = "CurrentPane";

// The list's colour, 0x8F8966 as the system wrote it (red 0x66, green 0x89, blue 0x8F).
QColor NavigationColour();

// The icon (cell of skin bitmap 30) of a view id; 0 for an id the table does not know.
int NavIconIndex(int viewId);

// The morph pane host: the large area on the right.
class CMorphPaneHost : public CPaneWnd {
    Q_OBJECT
public:
    explicit CMorphPaneHost(QWidget* parent = nullptr);
    ~CMorphPaneHost() override;

    // Makes the item current: the previous one's windows hidden (a component told
    // ShowPane(false) and ShowView(false)), the new one told ShowPane(true) and its window
    // shown over the whole host with the focus; the host's text becomes the item's name.
    void ShowItem(NavItem* item);
    NavItem* CurrentItem() const { return m_current; }
    int CurrentViewId() const { return m_current ? m_current->id : 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    NavItem* m_current = nullptr;
};

// The program's morph pane host (the process-wide place MorphPaneHost; null while none).
CMorphPaneHost* GetMorphPaneHost();
// WM_HOST_RESTORE_TAB to a panel that becomes current (nothing for null).
void SendRestoreTab(QWidget* window);

// The owner-drawn list of the navigation pane: rows of 30 pixels on the list colour, the
// item's icon, its name in white (skin font 3 when selected, else 1), the skin's edge on the
// left and its strip on the right.
class CNavigationListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kItemRole = Qt::UserRole;      // NavItem*
    static constexpr int kIconRole = Qt::UserRole + 1;  // icon index

    explicit CNavigationListBox(QWidget* parent = nullptr);
    void AddEntry(NavItem* item);
    NavItem* ItemAt(int row) const;
    int RowOf(const NavItem* item) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CNavigationPane : public CPaneWnd {
    Q_OBJECT
public:
    // `items` is borrowed; the morph pane host is the program's (GetMorphPaneHost).
    CNavigationPane(CNavItemList* items, QWidget* parent = nullptr);
    ~CNavigationPane() override;

    // Builds the item list, lists the items that have a window (converters and effect
    // editors have their own places), and shows the Diagnostics view in diagnostic mode
    // (IsDiagnosticMode), else the one CurrentPane names (Port 1 by default).
    void Fill();
    // Selects and shows the view with that id; CurrentPane stays as it is.
    void ShowView(int viewId);
    void SelectItem(NavItem* item);
    CNavigationListBox* ListBox() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnSelectionChanged(int row);
    void Show(NavItem* item);
    void SelectRow(int row);

    CNavItemList* m_items;
    CNavigationListBox* m_list;
    bool m_selecting = false;  // a selection made by the program, not by the user
};

// The left column: the navigation pane over the status pane (108 pixels).
class CNavigationMorph : public CPaneWnd {
    Q_OBJECT
public:
    CNavigationMorph(CNavItemList* items, QWidget* parent = nullptr);
    ~CNavigationMorph() override;

    void Fill() { m_pane->Fill(); }
    void ShowView(int viewId) { m_pane->ShowView(viewId); }
    CNavigationPane* Pane() const { return m_pane; }
    // The status pane below the list (owned; re-parented here).
    void SetStatusPane(QWidget* statusPane);
    QWidget* StatusPane() const { return m_status; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();

    CNavigationPane* m_pane;
    QPointer<QWidget> m_status;
};

}  // namespace orbi::comp
