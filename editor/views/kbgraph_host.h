// A window that holds a keyboard graph and stands in for the region view around it: it
// implements the graph's notice sink (answers the case-mask request with its own mask, runs
// posted notices after the current event, counts what arrived), carries out the graph's
// popup commands (parameter, drag method, properties, new region, delete) and runs the
// 100 ms note monitor. Until the region view exists, the instrument frame's region pane can
// host the graph through it. User-interface thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>

#include "editor/models/kbgraph_model.h"

namespace orbiedit {

class CKeyboardGraph;

class CKbGraphHost final : public QWidget, public IRegionNoticeSink {
    Q_OBJECT
public:
    // `table`: the application's parameter display table.
    explicit CKbGraphHost(ParamDisplayTable& table, QWidget* parent = nullptr);
    ~CKbGraphHost() override;

    CKeyboardGraph* Graph() const { return m_graph; }
    // Shows the document's current instrument: case 0, attenuation unless a parameter was chosen.
    void SetDocument(CZrDoc* doc);
    // The pool wave a new region gets (-1: none).
    void SetCurrentSample(int poolWave) { m_currentSample = poolWave; }
    // Starts the 100 ms monitor over the engine's note table (null stops it).
    void SetNoteMonitor(const std::uint8_t* monitor);
    // Carries out a popup command; false for one it does not know.
    bool Command(int command);

    std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
    void Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
    RegionSelection GetRegionSelection() const override;
    std::uint32_t GetCaseMask() const override { return m_caseMask; }
    void SetCaseMask(std::uint32_t mask) { m_caseMask = mask; }
    // How many of a notice arrived (sent or posted and run).
    int Count(RegionNoticeCode code) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CKeyboardGraph* m_graph;
    CZrDoc* m_doc = nullptr;
    int m_currentSample = -1;
    std::uint32_t m_caseMask = 1;
    std::map<RegionNoticeCode, int> m_counts;
    QTimer m_monitor;
};

}  // namespace orbiedit
