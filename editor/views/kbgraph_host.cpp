/*
 * Holds a keyboard graph, receives its notices and carries out the commands its popups send. The
 * graph is given this window as its sink, so Send and Post are called back from inside graph
 * operations. A command travels from the graph's SendCommand through event to Command, which calls
 * back into the graph. Until a document is set, only the new-region undo step is left out.
 */
#include "editor/views/kbgraph_host.h"

#include <QMetaObject>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/views/kbgraph_view.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace {
constexpr int kMonitorMs = 100;
}

CKbGraphHost::CKbGraphHost(ParamDisplayTable& table, QWidget* parent) : QWidget(parent)
{
    m_graph = new CKeyboardGraph(table, *this, this);
    m_monitor.setInterval(kMonitorMs);
    connect(&m_monitor, &QTimer::timeout, m_graph, &CKeyboardGraph::MonitorTick);
}

CKbGraphHost::~CKbGraphHost() = default;

void CKbGraphHost::SetDocument(CZrDoc* doc)
{
    m_doc = doc;
    m_graph->SetDocument(doc, false);
    // Sets the parameter it already has, because this call also refreshes the graph's captions and
    // trackbar, which its SetDocument leaves alone.
    m_graph->SetDisplayParam(m_graph->Model().DisplayParam());
    m_graph->SetCurrentCase(0, true);
}

void CKbGraphHost::SetNoteMonitor(const std::uint8_t* monitor)
{
    m_graph->SetNoteMonitor(monitor);
    if (monitor)
        m_monitor.start();
    else
        m_monitor.stop();
}

void CKbGraphHost::resizeEvent(QResizeEvent*)
{
    // The placeholder's area shrunk by one pixel on every side.
    m_graph->setGeometry(rect().adjusted(1, 1, -1, -1));
}

bool CKbGraphHost::Command(int command)
{
    if (command >= kCmdFirstParam && command < kCmdFirstParam + kKbParamCount) {
        m_graph->SetDisplayParam(command - kCmdFirstParam);
    } else if (command > kCmdDragMethodBase && command < kCmdDragMethodBase + kDragMethodCount) {
        m_graph->SetDragMethod(command - kCmdDragMethodBase);
    } else if (command == kCmdRegionProperties) {
        m_graph->EditRegionProperties();
    } else if (command == kCmdNewRegion) {
        // The undo state is saved before the insertion, so that it holds the instrument without
        // the new region.
        if (m_doc)
            m_doc->SaveInstrumentUndo(1, 1);
        m_graph->InsertRegionAtNote(m_currentSample);
    } else if (command == kCmdDeleteRegions) {
        m_graph->DeleteSelectedRegions();
    } else {
        return false;
    }
    return true;
}

bool CKbGraphHost::event(QEvent* e)
{
    // An unknown command ends as unhandled, which lets the graph's SendCommand try the top-level
    // window next.
    if (e->type() == orbi::host::ui::CommandEvent::EventType())
        return Command(static_cast<orbi::host::ui::CommandEvent*>(e)->Command()) || QWidget::event(e);
    return QWidget::event(e);
}

std::intptr_t CKbGraphHost::Send(const void*, RegionNoticeCode code, std::intptr_t, std::intptr_t)
{
    ++m_counts[code];
    if (code == kNoticeCaseMaskRequest)
        return m_caseMask;
    return 0;
}

void CKbGraphHost::Post(const void*, RegionNoticeCode code, std::intptr_t, std::intptr_t)
{
    // Queued with this window as context, so the count rises only when the event loop runs and the
    // call is dropped if the window is gone by then.
    QMetaObject::invokeMethod(this, [this, code] { ++m_counts[code]; }, Qt::QueuedConnection);
}

RegionSelection CKbGraphHost::GetRegionSelection() const { return m_graph->Model().Selection(); }

int CKbGraphHost::Count(RegionNoticeCode code) const
{
    const auto it = m_counts.find(code);
    return it == m_counts.end() ? 0 : it->second;
}

}  // namespace orbiedit
