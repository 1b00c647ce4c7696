/*
 * Turns the main view's command ids into loader codes, view ids and check-bit use by lookup, moves
 * the pane sizes to and from the Settings, and decides whether the F5 refresh may run. Of the
 * types here, PaneToggle alone remembers something between calls. RefreshWithRecentChanges gets
 * its facts and steps through RefreshServices, whose engineHost and voicesPlaying match what
 * HasEngineHost and EngineVoicesPlaying return.
 */
#include "host/core/doc/main_view_rules.h"

#include <algorithm>
#include <cctype>

#include "host/core/util/settings.h"
#include "platform/registry/registry.h"

namespace orbi::host {

namespace {

struct LoaderCommand {
    UINT command;
    int code;
};

constexpr LoaderCommand kLoaderCommands[] = {
    {32773, 1},  {32774, 2},  {32775, 3},  {32776, 4},  {32777, 5},  {32778, 6},
    {32779, 7},  {32780, 8},  {32781, 9},  {32791, 10}, {32804, 11}, {32796, 12},
    {32822, 13}, {32823, 14}, {32803, 15}, {32827, 16}, {32828, 17},
};

// Indexed by the command minus ID_VIEW_PORT1, so the order here must follow the command ids: 32839
// gives index 5, which is 0x10180.
constexpr DWORD kViewIds[] = {0x10120, 0x10130, 0x10140, 0x10150, 0x10160, 0x10180, 0x10110, 0x10100};

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";

}  // namespace

int LoaderCommandCode(UINT command)
{
    for (const auto& c : kLoaderCommands)
        if (c.command == command)
            return c.code;
    return 0;
}

bool LoaderCommandChecks(UINT command)
{
    return LoaderCommandCode(command) != 0 && !(command >= 32773 && command <= 32781);
}

DWORD ViewIdForCommand(UINT command)
{
    if (command < ID_VIEW_PORT1 || command > ID_VIEW_HELP)
        return 0;
    return kViewIds[command - ID_VIEW_PORT1];
}

MainViewLayout ReadMainViewLayout()
{
    MainViewLayout layout;
    layout.navMorphSplitter = static_cast<int>(ReadSettingInt("NavMorphSplitter", 450));
    layout.loaderPane = static_cast<int>(ReadSettingInt("LoaderPane", 214));
    layout.navMorph = static_cast<int>(ReadSettingInt("NavMorph", 95));
    layout.morphPane = static_cast<int>(ReadSettingInt("MorphPane", 918));
    return layout;
}

void WriteMainViewLayout(const MainViewLayout& layout)
{
    WriteSettingInt("NavMorphSplitter", static_cast<DWORD>(layout.navMorphSplitter));
    WriteSettingInt("LoaderPane", static_cast<DWORD>(layout.loaderPane));
    WriteSettingInt("NavMorph", static_cast<DWORD>(layout.navMorph));
    WriteSettingInt("MorphPane", static_cast<DWORD>(layout.morphPane));
}

int PaneToggle::Toggle(int currentSize, int hiddenSize)
{
    // currentSize counts only when hiding. Toggle(214, 0) on a shown pane keeps 214 and returns 0;
    // the next call returns 214 whatever it is given.
    shown = !shown;
    if (!shown) {
        kept = currentSize;
        return hiddenSize;
    }
    return kept;
}

bool RefreshWithRecentChanges(const RefreshServices& services)
{
    if (!services.engineHost || services.voicesPlaying > 0)
        return false;
    int skipDatabase = 0;
    if (services.refreshSelection)
        skipDatabase = services.refreshSelection();
    std::string canRefresh = orbi::reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    std::transform(canRefresh.begin(), canRefresh.end(), canRefresh.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A missing value reads as yes and is then stored; other text is overwritten with yes. Only
    // never, in any letter case, survives.
    if (canRefresh != "never")
        orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    if (skipDatabase == 0 && services.databaseStep)
        services.databaseStep();
    return true;
}

}  // namespace orbi::host

#include "enginectl/kx_connection.h"
#include "host/core/engine_host.h"

namespace orbi::host {

int EngineVoicesPlaying()
{
    CEngineHost* host = GetEngineHost();
    tagRealTimeCalc reading{};
    // A failed reading also gives 0, so 0 does not tell whether there is an engine; the refresh
    // guard tests engineHost separately.
    if (!host || !host->GetProfilingReadings(&reading))
        return 0;
    return static_cast<int>(reading.voices);
}

bool HasEngineHost()
{
    return GetEngineHost() != nullptr;
}

}  // namespace orbi::host
