/*
 * Builds the main window's content area as two nested splitters and routes menu commands to the
 * panes in it. Create must succeed before the toggle commands or RegisterCommands' handlers are
 * used, since they work on the splitters it makes. The panes come from factories and callbacks in
 * m_parts, so a command whose callback is absent still counts as handled. Pane sizes are read from
 * the stored layout in Create and written back on each later resize, with the two toggles
 * supplying the size of a hidden pane.
 */
#include "host/core/doc/main_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>

#include "host/core/app/host_globals.h"
#include "host/core/doc/main_doc.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/panes.h"
#include "host/core/ui/splitter.h"

using orbi::host::ui::CommandState;

CMainView* g_pMainView = nullptr;

namespace {

constexpr int kLoaderHiddenSize = 2000;  // the upper pane takes everything

}  // namespace

CMainView::CMainView(MainViewParts parts, QWidget* parent) : QWidget(parent), m_parts(std::move(parts))
{
    // The view constructed last becomes the registered one, both in the global pointer and in the
    // host object table.
    g_pMainView = this;
    orbi::host::SetHostObject(orbi::host::HostObject::MainView, this);
}

CMainView::~CMainView()
{
    // Each registration is cleared only if it still names this view, so destroying an old view
    // leaves a newer one registered.
    if (g_pMainView == this)
        g_pMainView = nullptr;
    if (orbi::host::GetHostObject(orbi::host::HostObject::MainView) == this)
        orbi::host::SetHostObject(orbi::host::HostObject::MainView, nullptr);
}

QWidget* CMainView::Make(const std::function<QWidget*(QWidget*)>& make, QWidget* parent, const char* name, int id)
{
    // A missing factory, or one that returns null, yields a plain CPaneWnd, so the splitters get a
    // widget in every position. An id of 0 leaves the widget without a control id.
    QWidget* w = make ? make(parent) : nullptr;
    if (!w)
        w = new CPaneWnd(parent);
    w->setObjectName(QString::fromLatin1(name));
    if (id)
        orbi::host::ui::SetControlId(w, id);
    w->show();
    return w;
}

bool CMainView::Create()
{
    using namespace orbi::host;
    const MainViewLayout layout = ReadMainViewLayout();
    m_mainSplitter = new CPaneSplitter(this);
    m_mainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    ui::SetControlId(m_mainSplitter, kMainSplitterId);
    m_navSplitter = new CPaneSplitter(m_mainSplitter);
    m_navSplitter->setObjectName(QStringLiteral("NavMorph"));
    ui::SetControlId(m_navSplitter, kNavSplitterId);
    m_loader = Make(m_parts.makeLoaderPane, m_mainSplitter, "Loader", kLoaderPaneId);
    m_mainSplitter->setGeometry(rect());
    m_mainSplitter->show();
    // Row 0 is the navigation and morph area, row 1 the loader. The toggles and resizeEvent
    // address the panes by these indexes, so the order must stay.
    if (!m_mainSplitter->AddRowPane(layout.navMorphSplitter, 0, m_navSplitter) ||
        !m_mainSplitter->AddRowPane(layout.loaderPane, 0, m_loader))
        return false;
    m_morphHost = Make(m_parts.makeMorphPaneHost, m_navSplitter, "MorphPane", kMorphPaneHostId);
    m_navMorph = Make(m_parts.makeNavigationMorph, m_navSplitter, "Navigation Morph", kNavigationMorphId);
    // Navigation is column 0 although its widget is created second; the column comes from the
    // order of these calls, not from creation.
    if (!m_navSplitter->AddColumnPane(layout.navMorph, 0, m_navMorph) ||
        !m_navSplitter->AddColumnPane(layout.morphPane, 0, m_morphHost))
        return false;
    // Hidden as Alt+F2 hides it: the panels keep the whole height; Alt+F2 shows it at its
    // stored size.
    if (m_parts.startLoaderHidden)
        m_mainSplitter->SetPaneSize(0, m_loaderToggle.Toggle(layout.navMorphSplitter, kLoaderHiddenSize));
    return true;
}

void CMainView::OnInitialUpdate()
{
    if (m_initialUpdateDone)
        return;
    // Set before the callbacks run, so a nested or repeated call does not fill the panes twice.
    m_initialUpdateDone = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_parts.fillNavigation)
        m_parts.fillNavigation();
    if (m_parts.loaderInitialUpdate)
        m_parts.loaderInitialUpdate();
    QGuiApplication::restoreOverrideCursor();
}

void CMainView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Qt can deliver a resize before Create has made the splitters.
    if (!m_mainSplitter)
        return;
    m_mainSplitter->setGeometry(rect());
    orbi::host::MainViewLayout layout;
    // A hidden pane keeps the size it had when it was hidden.
    layout.navMorphSplitter = m_loaderToggle.shown ? m_mainSplitter->GetPaneSize(0) : m_loaderToggle.kept;
    // While the loader is hidden its pane size is meaningless, so the stored value is read and
    // written back unchanged.
    layout.loaderPane = m_loaderToggle.shown ? m_mainSplitter->GetPaneSize(1) : orbi::host::ReadMainViewLayout().loaderPane;
    layout.navMorph = m_navToggle.shown ? m_navSplitter->GetPaneSize(0) : m_navToggle.kept;
    layout.morphPane = m_navSplitter->GetPaneSize(1);
    orbi::host::WriteMainViewLayout(layout);
}

void CMainView::ShowCapture()
{
    // The window is made on first use and kept for later calls. If making it fails, the pointer
    // stays null and the next call tries again.
    if (!m_capture) {
        m_capture = m_parts.makeCaptureWindow ? m_parts.makeCaptureWindow(this) : nullptr;
        if (!m_capture)
            return;
        orbi::host::ui::SetControlId(m_capture, orbi::host::kCaptureDialogId);
    }
    m_capture->show();
    m_capture->raise();
}

bool CMainView::OnCommand(UINT command)
{
    using namespace orbi::host;
    // A code of 0 means the command does not belong to the loader, and the checks below go on.
    if (const int code = LoaderCommandCode(command)) {
        if (m_parts.loaderExecute)
            m_parts.loaderExecute(code);
        return true;
    }
    if (const DWORD view = ViewIdForCommand(command)) {
        if (m_parts.showView)
            m_parts.showView(view);
        return true;
    }
    switch (command) {
    case ID_SEARCH_NOW:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
    case ID_FILE_PRINT_PREVIEW:
        return true;  // the view draws nothing to print
    case ID_REFRESH_RECENT: {
        RefreshServices s;
        s.engineHost = HasEngineHost();
        // Voices are counted only when an engine host exists; otherwise the count is 0.
        s.voicesPlaying = s.engineHost ? EngineVoicesPlaying() : 0;
        s.refreshSelection = m_parts.loaderRefreshSelection;
        s.databaseStep = m_parts.databaseRefresh;
        RefreshWithRecentChanges(s);
        return true;
    }
    case ID_CAPTURE_TO_WAVE:
        ShowCapture();
        return true;
    case ID_VIEW_LOADER:
        // Hiding at a height of 300 keeps 300 in the toggle and sets row 0 to 2000; resizeEvent
        // then stores 300, not 2000.
        m_mainSplitter->SetPaneSize(0, m_loaderToggle.Toggle(m_mainSplitter->GetPaneSize(0), kLoaderHiddenSize));
        return true;
    case ID_VIEW_NAVIGATION:
        m_navSplitter->SetPaneSize(0, m_navToggle.Toggle(m_navSplitter->GetPaneSize(0), 0));
        return true;
    case ID_NEXT_TAB:
        if (m_parts.nextTab)
            m_parts.nextTab();
        return true;
    default:
        return false;
    }
}

bool CMainView::UpdateCommand(UINT command, CommandState& state)
{
    using namespace orbi::host;
    if (const int code = LoaderCommandCode(command)) {
        // Bit 0 enables the command and bit 1 checks it: 3 gives enabled and checked, 1 enabled
        // only. Without a state callback the result is 0, so the command is disabled.
        const int bits = m_parts.loaderState ? m_parts.loaderState(code) : 0;
        state.enabled = (bits & 1) != 0;
        if (LoaderCommandChecks(command))
            state.checked = (bits & 2) != 0;
        return true;
    }
    if (const DWORD view = ViewIdForCommand(command)) {
        state.checked = m_parts.currentViewId && m_parts.currentViewId() == view;
        return true;
    }
    if (command == ID_VIEW_LOADER || command == ID_VIEW_NAVIGATION) {
        state.checked = command == ID_VIEW_LOADER ? m_loaderToggle.shown : m_navToggle.shown;
        return true;
    }
    return false;
}

void CMainView::RegisterCommands(orbi::host::ui::CCommandRouter& router)
{
    using namespace orbi::host;
    std::vector<UINT> commands = {ID_SEARCH_NOW, ID_REFRESH_RECENT, ID_CAPTURE_TO_WAVE, ID_VIEW_LOADER,
                                  ID_VIEW_NAVIGATION, ID_NEXT_TAB, ID_FILE_PRINT, ID_FILE_PRINT_DIRECT,
                                  ID_FILE_PRINT_PREVIEW};
    // Not every id in this range is a loader command, so only those with a nonzero code are
    // registered.
    for (UINT c = 32773; c <= 32828; ++c)
        if (LoaderCommandCode(c))
            commands.push_back(c);
    for (UINT c = ID_VIEW_PORT1; c <= ID_VIEW_HELP; ++c)
        commands.push_back(c);
    // Save and Save As go to the document, as the view hands them on.
    for (UINT c : {ID_FILE_SAVE, ID_FILE_SAVE_AS})
        router.SetHandler(static_cast<int>(c), [c] {
            if (CMainDoc* doc = GetMainDoc())
                doc->OnCommand(c);
        });
    for (UINT c : commands) {
        // The handlers capture this view, so the router must not run them after the view is
        // destroyed.
        router.SetHandler(static_cast<int>(c), [this, c] { OnCommand(c); });
        CommandState probe;
        // A trial call finds out which commands have a state to show; ID_NEXT_TAB, for example,
        // returns false and gets no hook. The trial already calls loaderState and currentViewId
        // where present, so both must be usable at registration.
        if (UpdateCommand(c, probe))
            router.SetUpdateHook(static_cast<int>(c), [this, c](CommandState& s) { UpdateCommand(c, s); });
    }
}
