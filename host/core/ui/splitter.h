// A splitter of any child windows in one row or one column, with a 7-pixel bar between
// neighbours that the user drags to resize them (CPaneSplitter). A pane made smaller than its
// minimum is hidden. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "host/core/ui/rules/splitter_rules.h"

class CPaneSplitter : public QWidget {
    Q_OBJECT
public:
    explicit CPaneSplitter(QWidget* parent = nullptr);
    ~CPaneSplitter() override;

    // Appends a pane side by side; refused when row panes exist or there is no window. The
    // splitter becomes the window's parent.
    bool AddColumnPane(int idealWidth, int minimumWidth, QWidget* window, bool redraw = true);
    // Appends a pane below the others; refused when column panes exist or there is no window.
    bool AddRowPane(int idealHeight, int minimumHeight, QWidget* window, bool redraw = true);
    // Current and ideal size of the pane become `size`; lays out.
    void SetPaneSize(int index, int size);
    // The pane's current size; 0 for an index out of range.
    int GetPaneSize(int index) const;
    int GetPaneCount() const { return static_cast<int>(m_panes.size()); }
    int GetColumnCount() const { return m_columns; }
    int GetRowCount() const { return m_rows; }
    QWidget* GetPane(int index) const;
    const std::vector<orbi::host::SplitterPaneSize>& PaneSizes() const { return m_sizes; }

    // Places every pane and repaints the bars.
    void RecalcLayout();
    // The hit code of the bar at the point (client coordinates), 0 for none.
    int HitTest(const QPoint& point) const;

    bool IsTracking() const { return m_tracking; }
    QRect TrackerRect() const;
    QRect LimitRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    bool AddPane(int ideal, int minimum, QWidget* window, bool redraw, bool column);
    bool Columns() const { return m_columns > 0; }
    void StartTracking(int hitCode);
    void StopTracking(bool apply);
    void ShowTracker();

    struct Pane {
        QPointer<QWidget> window;
        bool redraw = true;
    };
    std::vector<Pane> m_panes;
    std::vector<orbi::host::SplitterPaneSize> m_sizes;
    int m_columns = 0;
    int m_rows = 0;
    bool m_tracking = false;
    int m_trackHit = 0;
    orbi::host::SplitterTracker m_tracker;
    QWidget* m_trackerWidget = nullptr;
    QPointer<QWidget> m_focusBefore;
};
