// The database component in the loader morph: the result list window ("Corvane Database
// Component", id 62037), the Soundseek drives and folders in the loader tree, the tree menu
// (the first popup "LoaderTree" of menu 114), and the hooks the result list needs (audition,
// the expand state, the tree, File Properties, Sync Directory, Convert, performances dropped
// through the performance file). The rules live in host/database/database_component.h.
// User-interface thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <memory>

#include "host/core/perf/perf_sections.h"
#include "host/database/database_component.h"
#include "host/database/ui/result_list.h"

class CComponentHost;
class CLoaderTreeCtrl;
class CLoaderTreePort;

inline constexpr const char* kDatabaseComponentName = "Corvane Database Component";
inline constexpr int kDatabaseComponentBitmap = 112;

class CSoundseekComponent final : public orbi::db::LoaderDatabasePort {
public:
    // Opens the database (asking through `dialogs`, may be null) and backs it up.
    CSoundseekComponent(CLoaderTreeCtrl* tree, orbi::db::ISoundseekDialogs* dialogs);
    ~CSoundseekComponent() override;
    CSoundseekComponent(const CSoundseekComponent&) = delete;
    CSoundseekComponent& operator=(const CSoundseekComponent&) = delete;

    // The result list as a hidden child of `parent`; once.
    CSoundseekResultList* CreatePane(QWidget* parent);
    void ShowPane(bool show);
    // Bitmap 112 while no image base is given, else null.
    const QPixmap* GetTreeBitmap() const;
    void SetImage(int imageBase);
    void SetHost(CComponentHost* host);
    void AttachTree(orbi::db::LoaderItem rootItem);
    void Detach();
    // The tree menu for a node of the component's, 5 pixels right of the point; true when shown.
    bool ShowTreeMenu(LoaderItemRecord* node, const QPoint& screen);
    const std::vector<orbi::db::QueryItemPtr>* Search(const char* text);

    orbi::db::CSoundseekComponentModel& Model() { return *m_model; }
    CSoundseekResultList* ResultList() const { return m_list; }

    // LoaderDatabasePort
    void* Owner() const override { return m_model->Owner(); }
    void OnTreeSelect(LoaderItemRecord* node) override { m_model->OnTreeSelect(node); }
    bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) override;
    void Show(bool show) override { ShowPane(show); }
    int ExecuteCommand(int code) override { return m_model->ExecuteCommand(code); }
    int GetCommandState(int code) override { return m_model->GetCommandState(code); }

private:
    class ListPort;
    void OnListCommand(int command, int row);
    void LoadPerformance(const std::string& path, int channel);
    bool Upgrade(const std::string& path, int mode);

    QPointer<CLoaderTreeCtrl> m_tree;
    QPointer<CSoundseekResultList> m_list;
    std::unique_ptr<CLoaderTreePort> m_treePort;
    std::unique_ptr<ListPort> m_listPort;
    std::unique_ptr<orbi::db::CSoundseekComponentModel> m_model;
    QPixmap m_bitmap;
    bool m_imageGiven = false;
};

// The providers the performances dropped on a channel are read with (the program's panels and
// database); empty ones until the program gives them.
void SetDroppedPerformanceProviders(const orbi::host::perf::PerfProviders& providers);
