// The main window's client (CMainView): the navigation column and the panel area side by
// side above the sound database's loader pane, in two pane splitters whose sizes are kept in
// the Settings at every resize; the loader and View commands; hiding and showing the
// navigation and the loader pane; the audio capture window. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "host/core/doc/main_view_rules.h"

class CPaneSplitter;
namespace orbi::host::ui {
class CCommandRouter;
struct CommandState;
}  // namespace orbi::host::ui

// The windows the view holds and what it asks of them; a part left empty gets a plain pane.
struct MainViewParts {
    std::function<QWidget*(QWidget* parent)> makeLoaderPane;
    std::function<QWidget*(QWidget* parent)> makeMorphPaneHost;
    std::function<QWidget*(QWidget* parent)> makeNavigationMorph;
    std::function<QWidget*(QWidget* parent)> makeCaptureWindow;  // created on first use
    // The loader pane's commands (codes 1 to 17) and their state (bit 0 enabled, bit 1 checked).
    std::function<void(int code)> loaderExecute;
    std::function<int(int code)> loaderState;
    std::function<void()> loaderInitialUpdate;
    std::function<int()> loaderRefreshSelection;  // null: the loader pane has no tree
    std::function<void()> databaseRefresh;        // null: no sound database
    // The navigation morph: shows a view, fills its list, the current item's view id.
    std::function<void(DWORD viewId)> showView;
    std::function<void()> fillNavigation;
    std::function<DWORD()> currentViewId;
    // Ctrl+Tab: the current view selects its next tab.
    std::function<void()> nextTab;
    // The loader pane starts hidden (while it has nothing to show).
    bool startLoaderHidden = false;
};

class CMainView : public QWidget {
    Q_OBJECT
public:
    explicit CMainView(MainViewParts parts = {}, QWidget* parent = nullptr);
    ~CMainView() override;

    // Builds the layout from the Settings values.
    bool Create();
    // Once: the navigation fills its list and the loader pane its tree.
    void OnInitialUpdate();

    // Runs a command of the view; false for one it does not handle.
    bool OnCommand(UINT command);
    // The state of one of its commands (enabled, checked); false for others.
    bool UpdateCommand(UINT command, orbi::host::ui::CommandState& state);
    // Gives the router a handler and an update hook for each of the view's commands.
    void RegisterCommands(orbi::host::ui::CCommandRouter& router);

    CPaneSplitter* MainSplitter() const { return m_mainSplitter; }
    CPaneSplitter* NavSplitter() const { return m_navSplitter; }
    QWidget* LoaderPane() const { return m_loader; }
    QWidget* MorphPaneHost() const { return m_morphHost; }
    QWidget* NavigationMorph() const { return m_navMorph; }
    QWidget* CaptureWindow() const { return m_capture; }
    bool IsLoaderShown() const { return m_loaderToggle.shown; }
    bool IsNavigationShown() const { return m_navToggle.shown; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* Make(const std::function<QWidget*(QWidget*)>& make, QWidget* parent, const char* name, int id);
    void ShowCapture();

    MainViewParts m_parts;
    CPaneSplitter* m_mainSplitter = nullptr;
    CPaneSplitter* m_navSplitter = nullptr;
    QWidget* m_loader = nullptr;
    QWidget* m_morphHost = nullptr;
    QWidget* m_navMorph = nullptr;
    QPointer<QWidget> m_capture;
    bool m_initialUpdateDone = false;
    orbi::host::PaneToggle m_loaderToggle;
    orbi::host::PaneToggle m_navToggle;
};

// The main view while it exists; null otherwise.
extern CMainView* g_pMainView;
