// The Distributed Wave page of a port panel (CDistributedWaveTab): the Wave Palette and Loaded
// Waves strips with their skinned buttons, the two lists, the pop-up menu with the builder, and
// the port's keyboard along the bottom while the page shows. The logic is
// CDistributedWaveLogic; this view draws and forwards.
#pragma once

#include <QWidget>
#include <memory>

#include "host/core/ui/panes.h"
#include "host/ports/pages/dwave_builder.h"
#include "host/ports/pages/dwave_page.h"
#include "host/ports/panel/port_panel_logic.h"

class CDataListCtrl;

namespace orbi::host::pages {

class CDistributedWaveTab : public CPaneWnd, public ports::IPanelWindow, private CDWaveView {
    Q_OBJECT
public:
    static constexpr int kPaletteListId = 62090;
    static constexpr int kLoadedListId = 62091;
    static constexpr int kCmdBuildPalette = 32862;
    static constexpr int kCmdBuildLoaded = 32863;
    static constexpr int kCmdSynthFilters = 32865;
    static constexpr int kCmdReset = 32864;

    // `keyboardWidget` is the port's keyboard window (borrowed; may be null).
    CDistributedWaveTab(int port, CPagesEngine* engine, CDWaveKeyboard* keyboard, QWidget* keyboardWidget,
                        QWidget* parent = nullptr);
    ~CDistributedWaveTab() override;

    CDistributedWaveLogic& Logic() { return *m_logic; }
    CDataListCtrl* PaletteList() const { return m_palette; }
    CDataListCtrl* LoadedList() const { return m_loaded; }
    // The panel's notification entry.
    void BroadcastUpdate(int code, long argument);
    int OnPanelNotify(int code, int argument) override
    {
        BroadcastUpdate(code, argument);
        return 0;
    }
    bool IsPanelWindowVisible() const override { return isVisible(); }
    // A strip button (DWaveButton; kDWaveLoad for Load), as a click on it does.
    void ClickButton(int button);
    // A command of the pop-up menu.
    void RunCommand(int command);
    // The sound database the builder registers files in (null: none runs).
    void SetDatabase(CPagesDatabase* database) { m_database = database; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // CDWaveView
    void FillPaletteList() override;
    void FillLoadedList() override;
    std::vector<int> SelectedPaletteRows() override;
    std::vector<int> SelectedLoadedRows() override;
    int PaletteRowCount() override;
    int LoadedRowCount() override;
    void SelectLoadedRow(int row) override;
    void InvalidateButton(int button) override;
    void RepaintNow() override;
    void SetWaitCursor(bool on) override;

    void ShowMenu(const QPoint& global);
    void DrawStrip(QPainter& painter, const DWaveRect& strip, const QString& title, const QString& text,
                   int textLeft, bool palette);

    CPagesEngine* m_engine;
    QWidget* m_keyboardWidget;
    CPagesDatabase* m_database = nullptr;
    std::unique_ptr<CDistributedWaveLogic> m_logic;
    CDataListCtrl* m_palette = nullptr;
    CDataListCtrl* m_loaded = nullptr;
    DWaveLayout m_layout;
};

}  // namespace orbi::host::pages
