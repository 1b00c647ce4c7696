// Bars of the main frame and the loader pane: the rebar control and its two window classes
// (CTLXCoolBar, placed by the frame like a tool bar; CTLXRebar, a plain child window), and
// the tool bars (CFixMFCToolBar measuring its buttons with the version corrections,
// CTLXFlatToolBar with flat buttons and drop-down buttons). User-interface thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <vector>

#include "host/core/ui/rules/toolbar_layout.h"

class QMainWindow;
class QMenu;

namespace orbi::host::ui {
class CCommandRouter;
}

// The common-controls version the bars behave as (major x 100 + minor), read once.
int GetComCtlVersion();

// ---------------------------------------------------------------------------
// The rebar control: bands in rows, each holding a child bar; the user drags a band's
// gripper to give it more or less room.
class CRebarCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGripperWidth = 8;

    explicit CRebarCtrl(QWidget* parent = nullptr);

    // Inserts a band at `index` (-1 at the end) holding `child` (which the rebar takes as
    // its child); `width` 0 leaves the band's width to the control. True on success.
    bool InsertBand(QWidget* child, int minChildWidth, int minChildHeight, int width, const QString& text, int index,
                    bool newRow);
    bool DeleteBand(int index);
    int GetBandCount() const { return static_cast<int>(m_bands.size()); }
    QRect GetBandRect(int index) const;
    int GetBandWidth(int index) const;
    void SetBandWidth(int index, int width);
    // The band's width becomes what its child wants.
    void MaximizeBand(int index);
    void SetBandColors(int index, const QColor& foreground, const QColor& background);
    // Tiled from the rebar's origin behind the band (null: none).
    void SetBandBackground(int index, const QPixmap* bitmap);

    int HeightForWidth(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return HeightForWidth(width); }

Q_SIGNALS:
    // The rows' height changed; the argument is the rebar's new geometry.
    void heightChanged(const QRect& windowRect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Band {
        QPointer<QWidget> child;
        int minWidth = 0;
        int minHeight = 0;
        int width = 0;
        QString text;
        bool newRow = false;
        QColor foreground, background;
        const QPixmap* bitmap = nullptr;
    };
    int HeaderWidth(const Band& band) const;
    void Relayout();

    std::vector<Band> m_bands;
    int m_height = 0;
    int m_dragBand = -1;  // the band whose gripper is being dragged
    int m_dragStartX = 0;
    int m_dragStartWidth = 0;
};

// A rebar as a plain child window; the derived class creates its bands.
class CTLXRebar : public CRebarCtrl {
    Q_OBJECT
public:
    explicit CTLXRebar(QWidget* parent = nullptr);
    // Creates the window in `parent` with the id, then the bands; false when those fail.
    bool Create(QWidget* parent, int controlId);
    int GetHeight() const { return height(); }

protected:
    virtual bool OnCreateBands() = 0;
    // Default: the parent lays itself out again.
    virtual void OnHeightChange(const QRect& windowRect);
};

// The frame's top bar: a rebar placed by the frame's layout like any tool bar.
class CTLXCoolBar : public QToolBar {
    Q_OBJECT
public:
    static constexpr int kStandardToolBarId = 0xE800;
    static constexpr DWORD kHideInPlace = 0x8;

    explicit CTLXCoolBar(QWidget* parent = nullptr);

    // Keeps the bar style (with hide-in-place for the standard tool bar id), puts the bar on
    // the frame's top edge and creates the bands; false when that fails.
    bool Create(QMainWindow* parent, DWORD windowStyle, DWORD barStyle, int controlId);
    bool InsertBand(QWidget* child, int minChildWidth, int minChildHeight, int width, const QString& text,
                    int index = -1, bool newRow = false);
    void SetColors(const QColor& foreground, const QColor& background);
    void SetBackgroundBitmap(const QPixmap* bitmap);
    void Invalidate(bool erase);
    // Fixed layout: the window's size, but a stretched bar answers 32767 along its length.
    QSize CalcFixedLayout(bool stretch, bool horizontal) const;
    QSize CalcDynamicLayout(int length, DWORD mode) const;

    DWORD GetBarStyle() const { return m_barStyle; }
    DWORD GetWindowStyle() const { return m_windowStyle; }
    CRebarCtrl* GetReBarCtrl() const { return m_rebar; }

protected:
    virtual bool OnCreateBands() = 0;
    // Default: the frame lays itself out again under the new height.
    virtual void OnHeightChange(const QRect& windowRect);

private:
    CRebarCtrl* m_rebar;
    DWORD m_barStyle = 0;
    DWORD m_windowStyle = 0;
};

// ---------------------------------------------------------------------------
// A flat tool button that can show a hot look without the mouse and reports presses on its
// drop-down arrow.
class KitToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit KitToolButton(QWidget* parent = nullptr);
    void SetHot(bool hot);
    bool IsHot() const { return m_hot; }
    // A drop-down button: with `separateArrow` only its arrow drops down, else all of it.
    void SetDropDown(bool dropDown, bool separateArrow);
    bool IsDropDown() const { return m_dropDown; }

Q_SIGNALS:
    void dropDownPressed();

protected:
    void initStyleOption(QStyleOptionToolButton* option) const override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_hot = false;
    bool m_dropDown = false;
    bool m_separateArrow = false;
    QMenu* m_arrowMenu = nullptr;  // empty: only makes the style draw the arrow
};

class CFixMFCToolBar : public QWidget {
    Q_OBJECT
public:
    explicit CFixMFCToolBar(QWidget* parent = nullptr);

    // Commands go through the router's actions when one is set, else to the owner as
    // CommandEvents. Set it before loading.
    void SetCommandRouter(orbi::host::ui::CCommandRouter* router) { m_router = router; }
    orbi::host::ui::CCommandRouter* CommandRouter() const { return m_router; }
    // Who receives commands: the set owner, else the frame when the bar sits in a rebar,
    // else the parent.
    void SetOwner(QWidget* owner) { m_owner = owner; }
    QWidget* Owner() const;

    // The tool bar resource of that number with the images of the bitmap of the same
    // number; false when either is missing.
    virtual bool LoadToolBar(UINT resourceId);
    // A text button (no image); its command is `command`.
    int AddTextButton(int command, const QString& text);
    void RemoveAllButtons();

    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    int CommandToIndex(int command) const;
    KitToolButton* GetButtonWidget(int index) const;  // null for separators
    const orbi::host::ToolBarButton& GetButtonRecord(int index) const { return m_records[static_cast<std::size_t>(index)]; }
    QRect GetItemRect(int index) const;

    // The button's size: what the button reports, corrected for a row's last button.
    virtual orbi::host::KitSize GetButtonSize(const std::vector<orbi::host::ToolBarButton>& buttons, int index) const;
    QSize CalcFixedLayout(bool stretch, bool horizontal);
    QSize CalcDynamicLayout(int length, DWORD mode);
    void SetBarStyle(DWORD style);
    DWORD GetBarStyle() const { return m_barStyle; }
    void SetShowDropDownArrowWhenVertical(bool show) { m_showArrowWhenVertical = show; }
    void SetButtonSize(const QSize& size);
    QSize ButtonSizeCache() const { return m_buttonSize; }
    QSize ImageSizeCache() const { return m_imageSize; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    virtual void OnBarStyleChange(DWORD oldStyle, DWORD newStyle);
    // A button was clicked. Default: its command through the router, else to the owner.
    virtual void OnButtonCommand(int command);
    void resizeEvent(QResizeEvent* event) override;
    int AddButtonWidget(int command, BYTE style, KitToolButton* widget);
    void PlaceButtons();
    void RefreshReportedSizes();

    std::vector<orbi::host::ToolBarButton> m_records;
    std::vector<KitToolButton*> m_buttons;  // null for separators
    orbi::host::ToolBarLayoutState m_layoutState;
    bool m_showArrowWhenVertical = false;
    DWORD m_barStyle = 0x2000;  // docked at the top
    QSize m_buttonSize{23, 22};
    QSize m_imageSize{16, 15};
    orbi::host::ui::CCommandRouter* m_router = nullptr;
    bool m_buttonsFollowRouter = true;  // buttons take their state from the router's actions
    QPointer<QWidget> m_owner;
};

class CTLXFlatToolBar : public CFixMFCToolBar {
    Q_OBJECT
public:
    explicit CTLXFlatToolBar(QWidget* parent = nullptr);

    bool LoadToolBar(UINT resourceId) override;
    // Records (or updates) the command's menu and makes its button a drop-down button;
    // with `drawArrow` only the button's arrow drops the menu down.
    bool AddDropDownButton(int command, UINT menuId, bool drawArrow);
    UINT DropDownMenuOf(int command) const;  // 0 when the command has no record
    int DropDownCount() const { return static_cast<int>(m_dropDowns.size()); }
    bool IsInRebar() const;
    // The menu the last drop-down opened (null when none is open).
    QMenu* OpenDropDown() const { return m_openDropDown; }

    // Repaints what lies under a rectangle (screen coordinates) of the parent and its
    // other children, so that no trace of the bar stays where it was.
    virtual void InvalidateOldPos(const QRect& screenRect);

protected:
    // Default: opens the first submenu of the command's menu below the button.
    virtual void OnDropDownButton(int command, const QRect& screenRect);
    void moveEvent(QMoveEvent* event) override;

private:
    struct DropDown {
        int command;
        UINT menuId;
    };
    std::vector<DropDown> m_dropDowns;  // newest first
    QPointer<QMenu> m_openDropDown;
};
