// The main view's rules without windows: the loader and view commands and what they map to,
// the layout's Settings values, hiding and showing a pane, and the guard of the F5 refresh.
#pragma once

#include <functional>
#include <string>

#include "platform/base/base.h"

namespace orbi::host {

// Window ids and names of the main view's children.
inline constexpr int kMainSplitterId = 62010;
inline constexpr int kNavSplitterId = 62012;
inline constexpr int kLoaderPaneId = 62002;
inline constexpr int kMorphPaneHostId = 62011;
inline constexpr int kNavigationMorphId = 62053;

// Commands.
inline constexpr UINT ID_VIEW_NAVIGATION = 32783;
inline constexpr UINT ID_VIEW_LOADER = 32784;
inline constexpr UINT ID_CAPTURE_TO_WAVE = 32802;
inline constexpr UINT ID_SEARCH_NOW = 32820;
inline constexpr UINT ID_REFRESH_RECENT = 32829;
inline constexpr UINT ID_NEXT_TAB = 32842;
inline constexpr UINT ID_VIEW_PORT1 = 32834;
inline constexpr UINT ID_VIEW_HELP = 32841;
inline constexpr UINT ID_FILE_PRINT = 57607;
inline constexpr UINT ID_FILE_PRINT_DIRECT = 57608;
inline constexpr UINT ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr int kCaptureDialogId = 193;

// The loader pane's command code (1 to 17) of a view command; 0 for any other command.
int LoaderCommandCode(UINT command);
// Whether a loader command's update uses the check bit too (the folder and list commands
// 32773-32781 use only the enable bit).
bool LoaderCommandChecks(UINT command);
// The view a View command shows (0x10120 Port 1 ... 0x10100 Help); 0 for any other command.
DWORD ViewIdForCommand(UINT command);

// The layout's Settings values.
struct MainViewLayout {
    int navMorphSplitter = 450;  // height of the navigation and panels
    int loaderPane = 214;        // height of the loader pane
    int navMorph = 95;           // width of the navigation column
    int morphPane = 918;         // width of the panel area
};
MainViewLayout ReadMainViewLayout();
void WriteMainViewLayout(const MainViewLayout& layout);

// A pane the View menu hides and shows: hiding keeps its size and gives it `hiddenSize`,
// showing gives the kept size back. Returns the pane's new size.
struct PaneToggle {
    bool shown = true;
    int kept = 0;
    int Toggle(int currentSize, int hiddenSize);
};

// The F5 refresh with the sound database's recent changes.
struct RefreshServices {
    bool engineHost = false;
    int voicesPlaying = 0;
    // The loader pane's tree refresh: null when it has no tree; non-zero skips the database.
    std::function<int()> refreshSelection;
    // The database step (prompt, filters, scan); null without sound database.
    std::function<void()> databaseStep;
};
// Runs the refresh; false when the guard stopped it.
bool RefreshWithRecentChanges(const RefreshServices& services);

}  // namespace orbi::host

namespace orbi::host {

// The voices the engine plays now (the profiling reading); 0 without engine host.
int EngineVoicesPlaying();
// Whether the process has an engine host.
bool HasEngineHost();

}  // namespace orbi::host
