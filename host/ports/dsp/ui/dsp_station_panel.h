// The DSP station panel and its three pages as windows. The panel (a pane of the navigation
// pane) holds a folder tab morph with the Inputs, Aux Busses and Master pages and owns the
// effect instance window; it passes the host's panel notifications to the pages. Each page
// draws its strips (dsp_draw.h) into an off-screen bitmap and feeds mouse and keys to its
// logic (input_strips.h, bus_strips.h).
#pragma once

#include "shared/kx_mixer.h"
#include "host/core/app/panel_notify.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/panes.h"
#include "host/ports/dsp/bus_strips.h"
#include "host/ports/dsp/dsp_draw.h"
#include "host/ports/dsp/dsp_panel_logic.h"
#include "host/ports/dsp/input_strips.h"
#include "host/ports/dsp/ui/dsp_popups.h"
#include "host/ports/dsp/ui/effect_instance_wnd.h"

#include <memory>
#include <utility>
#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace orbi::dsp {

// The program's side of CDspHost: the performance document's modified flag, the information
// beep, message boxes with OK, the Settings values.
class CDspProgramHost : public CDspHost {
public:
    void SetDocumentModified() override;
    void Beep() override;
    void Message(UINT stringId) override;
    int GetProfileInt(const char* name, int fallback) override;
    void WriteProfileInt(const char* name, int value) override;
};

// What every page window shares: the off-screen bitmap, the morph's scroll bar, show and hide.
class CStripPageView : public QWidget, public CDspPageSink {
public:
    CStripPageView(const QString& title, int controlId, QWidget* parent);
    bool IsPageVisible() const override { return isVisible(); }
    void SetScrollBar(QScrollBar* bar) { m_bar = bar; }
    const QPixmap& bitmap() const { return m_bitmap; }
    // Draws what the logic marked into the bitmap and shows it.
    void RedrawDirty();

protected:
    virtual void Paint(CSkinPainter& painter, int width, int height) = 0;
    virtual int StripCount() const = 0;
    virtual StripScroller& Scroller() = 0;
    virtual void Painted() = 0;
    virtual void Resized(int cx, int cy) = 0;
    virtual int PaintTop() const { return 0; }
    // The context-help answer at a point of the page (its own coordinates).
    virtual UINT HelpHit(const QPoint& point) = 0;
    void UpdateScrollBar();
    QPoint PagePoint(const QPointF& p) { return QPoint(int(p.x()) + Scroller().offset(), int(p.y())); }
    QPoint PopupPoint(const PopupRequest& r, const QSize& popup);

    bool event(QEvent* event) override;
    // Tab and Shift+Tab select strips (the page's key down): they never move the focus on.
    bool focusNextPrevChild(bool) override { return false; }
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

    QPixmap m_bitmap;
    QPointer<QScrollBar> m_bar;
    Rect m_caret;
};

// A page window over its strip logic: the logic asks the window to redraw what it marked,
// and the window's strip count, scroller and marks are the logic's.
template <class Logic>
class CStripPage : public CStripPageView {
public:
    Logic& logic() { return m_logic; }

protected:
    template <class... Args>
    CStripPage(const QString& title, int controlId, QWidget* parent, Args&&... logicArgs)
        : CStripPageView(title, controlId, parent), m_logic(std::forward<Args>(logicArgs)...)
    {
        m_logic.repaint = [this] { RedrawDirty(); };
    }
    ~CStripPage() override { m_logic.repaint = nullptr; }

    int StripCount() const override { return m_logic.count(); }
    StripScroller& Scroller() override { return m_logic.scroller(); }
    UINT HelpHit(const QPoint& point) override
    {
        const QPoint p = PagePoint(point);
        return m_logic.HelpHit(p.x(), p.y(), host::ui::ControlId(this));
    }
    void Painted() override { m_logic.Painted(); }
    // The effect list applies its choice under the wait cursor; the output list sets the
    // strip's output.
    void WireEffectAndOutput(CEffectChoiceDlg* effects, COutputSelectDlg* outputs)
    {
        effects->logic().apply = [this](int strip, int slot, const EffectChoiceItem& item) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_logic.ApplyEffectChoice(strip, slot, item);
            QApplication::restoreOverrideCursor();
        };
        outputs->logic().apply = [this](int strip, int index) { m_logic.SetStripOutput(strip, index); };
    }

    Logic m_logic;
};

class CInputsPanel : public CStripPage<CInputStrips> {
public:
    static constexpr int kControlId = 62051;
    CInputsPanel(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceWnd* instances,
                 QWidget* parent);
    void OnPanelNotify(int code, long argument) override;
    CEffectChoiceDlg* effectChoice() const { return m_effectChoice; }
    CAuxSendLevelDlg* sendLevel() const { return m_sendLevel; }
    CMidiAutomationDlg* automation() const { return m_automation; }
    COutputSelectDlg* outputChoice() const { return m_output; }

protected:
    void Paint(CSkinPainter& painter, int width, int height) override { PaintInputStrips(m_logic, painter, width, height); }
    void Resized(int cx, int cy) override { m_logic.Layout(cx, cy); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Open(const PopupRequest& request);
    CDspEngine* m_engine;
    CDspEditorList* m_editors;
    CEffectChoiceDlg* m_effectChoice;
    CAuxSendLevelDlg* m_sendLevel;
    CMidiAutomationDlg* m_automation;
    COutputSelectDlg* m_output;
};

class CAuxBusPanel : public CStripPage<CAuxBusStrips> {
public:
    static constexpr int kControlId = 62052;
    CAuxBusPanel(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceWnd* instances,
                 QWidget* parent);
    void OnPanelNotify(int code, long argument) override;
    CEffectChoiceDlg* effectChoice() const { return m_effectChoice; }
    CMidiAutomationDlg* automation() const { return m_automation; }
    COutputSelectDlg* outputChoice() const { return m_output; }

protected:
    void Paint(CSkinPainter& painter, int width, int height) override { PaintAuxBusStrips(m_logic, painter, width, height); }
    void Resized(int cx, int cy) override { m_logic.Layout(cx, cy); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Open(const PopupRequest& request);
    CDspEngine* m_engine;
    CDspEditorList* m_editors;
    CEffectChoiceDlg* m_effectChoice;
    CMidiAutomationDlg* m_automation;
    COutputSelectDlg* m_output;
};

class CMasterOutputsPanel : public CStripPage<CMasterStrips> {
public:
    static constexpr int kControlId = 62089;
    CMasterOutputsPanel(CDspEngine* engine, CDspHost* host, QWidget* parent);
    void OnPanelNotify(int code, long argument) override;

protected:
    void Paint(CSkinPainter& painter, int width, int height) override { PaintMasterStrips(m_logic, painter, width, height); }
    void Resized(int cx, int cy) override { m_logic.Layout(cx, cy - kMasterHeader); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class CDSPStationPanel : public CPaneWnd, public host::CPanelNotify {
public:
    static constexpr int kMorphId = 62129;
    // The engine seam, the program's host side and the effect editor components (null when
    // components are off); not owned.
    CDSPStationPanel(CDspEngine* engine, CDspHost* host, CComponentEditorList* editors, QWidget* parent = nullptr);
    ~CDSPStationPanel() override;

    // Makes the popup, the morph and the three pages; false (and nothing made) when the
    // panel cannot be made (`fail` in tests).
    bool Create(const QRect& rect, bool fail = false);
    // The program's panel notifications (registered as the DSP station panel while it lives).
    void BroadcastUpdate(int code, int argument) override;
    bool IsPanelVisible() const override { return isVisible(); }
    // WM_HOST_RESTORE_TAB and WM_HOST_NEXT_TAB.
    void RestoreTab();
    int NextTab();

    CFolderTabMorph* morph() const { return m_morph; }
    CInputsPanel* inputs() const { return m_inputs; }
    CAuxBusPanel* aux() const { return m_aux; }
    CMasterOutputsPanel* master() const { return m_master; }
    CEffectInstanceWnd* instances() const { return m_instances.get(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CDspEngine* m_engine;
    CDspHost* m_host;
    CComponentEditorList* m_editors;
    CDspPanelRouter m_router;
    CFolderTabMorph* m_morph = nullptr;
    CInputsPanel* m_inputs = nullptr;
    CAuxBusPanel* m_aux = nullptr;
    CMasterOutputsPanel* m_master = nullptr;
    std::unique_ptr<CEffectInstanceWnd> m_instances;
};

// The live panel (null when none): the main frame, the performance file and the host
// services reach it and its popup through it.
extern CDSPStationPanel* g_pDSPStationPanel;

}  // namespace orbi::dsp
