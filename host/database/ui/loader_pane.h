// The loader pane at the bottom of the main view: its cool bar (the tool bar band), the
// splitter "LoadSplitter" with the source tree on the left and the morph on the right, which
// shows the drive list, a converter's pane or the no-disc pane. The rules live in
// host/database/loader_logic.h; these windows hand them the tree, the converters and the
// right-hand windows. User-interface thread only.
#pragma once

#include <QMenu>  // the tool bar keeps its open drop-down menu
#include <QPointer>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/ui/bars.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/panes.h"
#include "host/database/database_component.h"
#include "host/database/loader_logic.h"
#include "platform/drives/drives.h"

class CPaneSplitter;
class CLoaderMorph;
class CSoundseekComponent;
class CLoaderPane;
class CSearchComboBox;

namespace orbi::comp {
class CNavItemList;
}
namespace orbi::db {
struct QueryItem;
}
namespace orbi::db::ui {
class CSoundseekDialogs;
}

// Window ids.
inline constexpr int kLoaderSearchComboId = 62013;
inline constexpr int kLoaderCoolBarId = 62014;
inline constexpr int kLoaderSplitterId = 62015;
inline constexpr int kLoaderTreeId = 62016;
inline constexpr int kLoaderListId = 62017;
inline constexpr int kLoaderMorphId = 62018;
inline constexpr int kLoaderDatabaseWindowId = 62037;
inline constexpr int kNoCdPaneId = 62095;
// Resources.
inline constexpr UINT kLoaderToolBar = 115;
inline constexpr UINT kLoaderToolBarBitmap = 133;
inline constexpr UINT kLoaderTreeBitmap = 112;
inline constexpr UINT kLoaderListBitmap = 113;
inline constexpr UINT kDbSearchOptionsMenu = 177;
inline constexpr UINT kDatabaseMenus = 114;  // popups "LoaderTree" and "DatabaseMenu"
inline constexpr int kLoaderAuditionCommand = 32803;

// The skinned colours: RGB(102,137,143) behind white text, navy behind the selected item.
inline constexpr QRgb kLoaderBackground = 0x66898F;
inline constexpr QRgb kLoaderSelected = 0x000080;

// Tool bar 115, bitmap 133, menus 114 and 177, the tree bitmap 112 and the list bitmap 113 (the
// result list's images, kResultImageSize wide; the drive list scales them); once.
void RegisterLoaderResources();
inline constexpr int kResultImageSize = 24;
// The images of a strip of `cell`-wide images (green transparent), at `size` pixels.
QList<QIcon> CutImages(const QPixmap& strip, int cell, int size);
// White on the skin's colour (navy behind the selection) unless the system's colours are asked for.
void SkinColours(QAbstractItemView* view);

// The placeholder shown while a CD drive holds no disc a converter knows.
class CNoCDPane : public CPaneWnd {
    Q_OBJECT
public:
    explicit CNoCDPane(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CLoaderTreeCtrl : public CDataTreeCtrl {
    Q_OBJECT
public:
    explicit CLoaderTreeCtrl(QWidget* parent = nullptr);
    // Adds the images of a strip of 16-pixel images (green transparent) to the normal and
    // state image lists; the index the first received in the normal list.
    int AddBitmap(const QPixmap& bitmap);
    void SetMorph(CLoaderMorph* morph) { m_morph = morph; }
    CLoaderMorph* Morph() const { return m_morph; }
    static LoaderItemRecord* Node(DataKey data) { return reinterpret_cast<LoaderItemRecord*>(data); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QList<QIcon> m_stateImages;
    QPointer<CLoaderMorph> m_morph;
};

// The loader tree as the rules see it (the tree may go first: then nothing happens).
class CLoaderTreePort final : public orbi::db::ComponentTreePort {
public:
    // `repainted`: what else draws again after the tree.
    CLoaderTreePort(std::function<CLoaderTreeCtrl*()> tree, std::function<void()> repainted = {});
    orbi::db::LoaderItem Insert(orbi::db::LoaderItem parent, LoaderItemRecord* node) override;
    void DeleteChildren(orbi::db::LoaderItem item) override;
    orbi::db::LoaderItem FirstChild(orbi::db::LoaderItem item) const override;
    orbi::db::LoaderItem NextSibling(orbi::db::LoaderItem item) const override;
    orbi::db::LoaderItem Parent(orbi::db::LoaderItem item) const override;
    orbi::db::LoaderItem Selected() const override;
    void Select(orbi::db::LoaderItem item) override;
    void EnsureVisible(orbi::db::LoaderItem item) override;
    void Expand(orbi::db::LoaderItem item) override;
    LoaderItemRecord* Data(orbi::db::LoaderItem item) const override;
    orbi::db::LoaderItem Find(const LoaderItemRecord* node) const override;
    void Repaint() override;
    void DeleteItem(orbi::db::LoaderItem item) override;
    void SetData(orbi::db::LoaderItem item, LoaderItemRecord* node) override;
    void Collapse(orbi::db::LoaderItem item) override;

private:
    CLoaderTreeCtrl* T() const { return m_tree(); }
    static HDATATREEITEM H(orbi::db::LoaderItem item) { return static_cast<HDATATREEITEM>(item); }
    // The loader list shows the tree's top items by their records: the rows of an item the
    // tree lets go (deleted or given other data) go before its record can.
    void Forget(HDATATREEITEM item, bool withChildren = true);
    std::function<CLoaderTreeCtrl*()> m_tree;
    std::function<void()> m_repainted;
};

class CLoaderListCtrl : public CDataListCtrl {
    Q_OBJECT
public:
    explicit CLoaderListCtrl(QWidget* parent = nullptr);
    void SetMorph(CLoaderMorph* morph) { m_morph = morph; }
    CLoaderMorph* Morph() const { return m_morph; }
    // One row per child of the tree's root, in tree order.
    void Fill();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<CLoaderMorph> m_morph;
};

// The right-hand side: the list, a converter's pane or the no-disc pane.
class CLoaderMorph : public CPaneWnd, public orbi::db::LoaderWindowsPort {
    Q_OBJECT
public:
    CLoaderMorph(CLoaderPane* pane, QWidget* parent = nullptr);
    ~CLoaderMorph() override;

    void SetTree(CLoaderTreeCtrl* tree);
    void InitDrives();
    void OnTreeSelChanged(LoaderItemRecord* node);
    bool OnTreeRightClick(LoaderItemRecord* node, const QPoint& screen);
    void OnDeviceChange(DWORD event, const orbi::db::DeviceVolumeEvent& data);
    int ExecuteCommand(int code);
    int GetCommandState(int code);
    bool RefreshSelection();
    // The database's keyword report while the database is shown; null otherwise.
    const std::vector<std::unique_ptr<orbi::db::QueryItem>>* Search(const char* text);

    orbi::db::LoaderMorphModel* Model() const { return m_model.get(); }
    // The database component; null with -nodb or -nocomp, and before InitDrives.
    CSoundseekComponent* Database() const { return m_database.get(); }
    CLoaderTreeCtrl* Tree() const { return m_tree; }
    CLoaderListCtrl* List() const { return m_list; }
    CNoCDPane* NoCdPane() const { return m_noCd; }

    // LoaderWindowsPort
    void ShowList(bool show) override;
    void ShowNoCd(bool show) override;
    void EnableSearch(bool enable) override;
    void Message(const std::string& text) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class ConverterPort;
    CLoaderPane* m_pane;
    QPointer<CLoaderTreeCtrl> m_tree;
    CLoaderListCtrl* m_list;
    CNoCDPane* m_noCd;
    std::unique_ptr<CLoaderTreePort> m_treePort;
    std::vector<std::unique_ptr<ConverterPort>> m_converters;
    std::unique_ptr<orbi::db::ui::CSoundseekDialogs> m_dialogs;
    std::unique_ptr<CSoundseekComponent> m_database;
    std::unique_ptr<orbi::db::LoaderMorphModel> m_model;
};

// The search band ("Search:" and the search box) and the tool bar band: tool bar 115 with
// "Audition Mode..." dropping menu 177 down.
class CLoaderCoolBar : public CTLXRebar {
    Q_OBJECT
public:
    explicit CLoaderCoolBar(CLoaderPane* pane, QWidget* parent = nullptr);
    CTLXFlatToolBar* ToolBar() const { return m_toolBar; }
    CSearchComboBox* SearchBox() const { return m_combo; }
    // The buttons enabled by the pane's command states.
    void UpdateButtons();
    // Codes 13, 14, 16 and 17 (the search box's options and Clear Favorites): true.
    int ExecuteCommand(int code);
    // Codes 13, 14 and 16: 3 when on, else 1.
    int GetCommandState(int code) const;
    // The last search back in the box and searched under a wait cursor; no report shown.
    void RestoreLastSearch();

protected:
    bool OnCreateBands() override;

private:
    CLoaderPane* m_pane;
    CTLXFlatToolBar* m_toolBar = nullptr;
    CSearchComboBox* m_combo = nullptr;
};

class CLoaderPane : public CPaneWnd {
    Q_OBJECT
public:
    explicit CLoaderPane(QWidget* parent = nullptr);
    ~CLoaderPane() override;

    bool Create();
    void OnInitialUpdate();
    void OnDeviceChange(DWORD event, const orbi::db::DeviceVolumeEvent& data);
    int ExecuteCommand(int code);
    int GetCommandState(int code);
    // The database's keyword report (its total entry first); null while the database is not
    // shown.
    const std::vector<std::unique_ptr<orbi::db::QueryItem>>* Search(const char* text);
    bool RefreshSelection();
    // Device changes from `feed` reach OnDeviceChange through the event loop; the pane owns it.
    void WatchDrives(std::unique_ptr<orbi::drives::ChangeFeed> feed);
    // The search box is enabled exactly while the shown source accepts searches.
    void EnableSearch(bool enable);
    bool SearchEnabled() const { return m_searchEnabled; }

    // The frame's router: the tool bar's commands and its drop-down menu's states go through it.
    void SetCommandRouter(orbi::host::ui::CCommandRouter* router);

    CLoaderCoolBar* CoolBar() const { return m_coolBar; }
    CPaneSplitter* Splitter() const { return m_splitter; }
    CLoaderTreeCtrl* Tree() const { return m_tree; }
    CLoaderMorph* Morph() const { return m_morph; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ReadFeed();

    CLoaderCoolBar* m_coolBar = nullptr;
    CPaneSplitter* m_splitter = nullptr;
    CLoaderTreeCtrl* m_tree = nullptr;
    CLoaderMorph* m_morph = nullptr;
    std::unique_ptr<orbi::drives::ChangeFeed> m_feed;
    QSocketNotifier* m_feedNotifier = nullptr;
    bool m_searchEnabled = false;
};

// The application's loader pane; null while none exists.
CLoaderPane* GetLoaderPane();

// The drive feed the program's loader pane watches: the machine's (orbi::drives::OpenChangeFeed)
// unless a test set a factory of its own (an empty one restores the machine's).
using LoaderFeedFactory = std::function<std::unique_ptr<orbi::drives::ChangeFeed>()>;
void SetLoaderDriveFeedFactory(LoaderFeedFactory factory);
std::unique_ptr<orbi::drives::ChangeFeed> OpenLoaderDriveFeed();
