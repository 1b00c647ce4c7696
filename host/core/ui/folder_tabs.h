// Folder tabs along the bottom of a view, as spreadsheet sheet tabs (CTLXFolderTabCtrl), and
// the folder tab morph that shows one page per tab above a strip shared by the tabs, a
// horizontal scroll bar and a size box (CFolderTabMorph). User-interface thread only.
#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

#include "platform/base/base.h"

class QPixmap;
class QScrollBar;
namespace orbi {
class StringTable;
}

// One tab: its text, rectangle and outline.
struct CFolderTab {
    QString text;
    QRect rect;
    QPolygon polygon;  // for hit testing and filling (winding rule)
    int kind = 0;
};

class CTLXFolderTabCtrl : public QWidget {
    Q_OBJECT
public:
    // The notification code sent to the parent after a click selected another tab.
    static constexpr int kTabChanged = 1;

    // `background`: the skin's pixmap of bitmap 6, tiled behind the tabs (not owned).
    explicit CTLXFolderTabCtrl(const QPixmap* background, QWidget* parent = nullptr);

    // Sets the control id and style flags (bit 0: a frame around the whole control) and
    // makes the fonts: Liberation Sans, normal and bold, one pixel less than the horizontal
    // scroll bar's height.
    bool Create(QWidget* parent, const QRect& rect, int controlId, DWORD styleFlags);

    int AddTab(const QString& text);
    // Adds one tab per line of the text `stringId` of `table` (the program's texts by
    // default) and lays out; false when the table has no such text.
    bool LoadTabs(UINT stringId, const orbi::StringTable* table = nullptr);
    const CFolderTab* GetTab(int index) const;
    int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
    int GetSelectedTab() const { return m_selected; }
    // -1 outside the range; the index unchanged when already selected; otherwise selects
    // it and repaints the two tabs. Sends no notification.
    int SelectTab(int index);
    void RecalcLayout();
    int GetTotalWidth() const { return m_totalWidth; }

    void SetHelpId(int id) { m_helpId = id; }
    // The help hit-test answer: 0x60000 plus the help id.
    int HelpHitTest() const { return 0x60000 + m_helpId; }
    const QFont& NormalFont() const { return m_normalFont; }
    const QFont& BoldFont() const { return m_boldFont; }

Q_SIGNALS:
    // After a click selected another tab (the parent also receives a NotifyEvent, code 1).
    void tabChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void DrawTab(QPainter& painter, const CFolderTab& tab, const QFont& font, bool selected, int kind) const;

    std::vector<CFolderTab> m_tabs;
    int m_selected = 0;
    DWORD m_styleFlags = 0;
    int m_totalWidth = 0;
    const QPixmap* m_background;
    int m_helpId = 0;
    QFont m_normalFont, m_boldFont;
};

class CFolderTabMorph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMorphId = 0xE900;
    static constexpr int kHorizontalScrollId = 0xEA00;
    static constexpr int kVerticalScrollId = 0xEA01;
    static constexpr int kTabControlId = 1;

    // `background`: the skin's pixmap of bitmap 6 for the tab strip (not owned).
    explicit CFolderTabMorph(const QPixmap* background, QWidget* parent = nullptr);

    // Creates the children (horizontal scroll bar and size box shown, vertical scroll bar
    // hidden, the tab strip) and applies the tab-area width. `helpId` becomes the strip's.
    bool Create(QWidget* parent, const QRect& rect, int helpId);

    // The page's window title (up to 260 characters) becomes its tab. Null is refused.
    // Pages are not owned: the morph never deletes one (as child windows they go with it).
    bool AddPage(QWidget* page, bool relayout);
    // Nothing (false) when it is already the current page or out of range; otherwise hides
    // the current page, shows and focuses the new one, selects its tab and, with `save`,
    // writes the index to the Settings value CurrentTab.
    bool SelectPage(int index, bool save);
    // The page after the current one, wrapping to the first (Ctrl+Tab).
    bool SelectNextPage() { return m_pages.size() > 1 && SelectPage((m_current + 1) % int(m_pages.size()), false); }
    // -1: the tab strip's total width. Shows the strip, scroll bar and size box above 0.
    void SetTabAreaWidth(int width);
    void ClampTabAreaWidth(int width);
    void RecalcLayout();
    QScrollBar* GetScrollBar(int which) const;

    int GetTabAreaWidth() const { return m_tabAreaWidth; }
    int GetCurrentPage() const { return m_current; }
    QWidget* GetCurrentPageWindow() const { return m_currentWindow; }
    int GetPageCount() const { return m_pages.size(); }
    CTLXFolderTabCtrl* GetTabCtrl() const { return m_tabs; }
    QWidget* GetSizeBox() const { return m_sizeBox; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut(int cx, int cy);
    void ForwardScroll(QScrollBar* bar, Qt::Orientation orientation, int action);

    CTLXFolderTabCtrl* m_tabs;
    QScrollBar* m_horizontal = nullptr;
    QScrollBar* m_vertical = nullptr;
    QWidget* m_sizeBox = nullptr;
    QList<QPointer<QWidget>> m_pages;
    int m_tabAreaWidth = -2;
    int m_current = -1;
    QPointer<QWidget> m_currentWindow;
};
