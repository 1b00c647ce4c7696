// The Loaded Instruments page of a port panel (CLoadedInstrumentsTab) with its list
// (CLoadedInstrumentsList, report view 62061): every loaded instrument with bank, program and
// the channels it is attached to on the four ports; double click and drag assign to a channel
// of this port; the context menu edits, opens help, unloads and exports patch names. The logic
// is CLoadedInstrumentsLogic; this view shows it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/core/ui/panes.h"
#include "host/ports/pages/loaded_page.h"
#include "host/ports/panel/port_panel_logic.h"

class CDataListCtrl;
class CComponentHost;

namespace orbi::host::pages {

class CLoadedInstrumentsTab : public CPaneWnd, public ports::IPanelWindow {
    Q_OBJECT
public:
    static constexpr int kPageId = 62094;
    static constexpr int kListId = 62061;

    CLoadedInstrumentsTab(int port, CPagesEngine* engine, QWidget* keyboardWidget, QWidget* parent = nullptr);
    ~CLoadedInstrumentsTab() override;

    CLoadedInstrumentsLogic& Logic() { return m_logic; }
    CDataListCtrl* List() const { return m_list; }
    // The host services that resolve drops (null: nothing is dropped).
    void SetComponentHost(CComponentHost* host) { m_host = host; }
    // Opens an instrument in the editor (the main frame's EditInstrument): path, port, channel.
    void SetEditHandler(std::function<void(const std::string&, int, int)> edit) { m_edit = std::move(edit); }

    void BroadcastUpdate(int code, long argument);
    // The port panel's notifications.
    int OnPanelNotify(int code, int argument) override
    {
        BroadcastUpdate(code, argument);
        return 0;
    }
    bool IsPanelWindowVisible() const override { return isVisible(); }
    // Reads the rows from the engine and shows them.
    void Refill();
    // A double click on a row (Shift as given).
    void DoubleClickRow(int row, bool shift);
    // A command of the context menu with the row clicked (-1: outside any row).
    void RunCommand(int command, int row);
    // The export through the file dialog; true when a file was written.
    bool ExportPatchNamesToFile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowRows();
    int RowOfData(std::uintptr_t data) const;
    void ShowMenu(const QPoint& global, int row);
    void Sort(int column);
    bool EndDrag(const QPoint& global);

    CLoadedInstrumentsLogic m_logic;
    QWidget* m_keyboardWidget;
    CDataListCtrl* m_list = nullptr;
    CComponentHost* m_host = nullptr;
    std::function<void(const std::string&, int, int)> m_edit;
    int m_dragRow = -1;
    QPoint m_pressAt;
};

}  // namespace orbi::host::pages
