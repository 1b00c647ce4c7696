// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include "host/database/ui/database_component.h"

#include <QApplication>
#include <QMenu>

#include "host/core/app/main_frame.h"
#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view_rules.h"
#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_file.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/core/upgrade/file_upgrader.h"
#include "host/core/upgrade/upgrade_dialog.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "host/database/ui/file_properties_dialog.h"
#include "host/database/ui/loader_pane.h"
#include "host/database/ui/search_combo.h"

using namespace orbi::db;

namespace {

// Constructed on the first call, so no other static object's initialisation order matters. Until
// SetDroppedPerformanceProviders assigns it, LoadPerformance reads with default-constructed
// providers.
orbi::host::perf::PerfProviders& DroppedProviders()
{
    static orbi::host::perf::PerfProviders providers;
    return providers;
}

// Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
// supplies it on every way out of a scope, early returns included, and scopes may nest.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void SetDroppedPerformanceProviders(const orbi::host::perf::PerfProviders& providers)
{
    // Replaces the whole set by assignment; a performance loaded later reads the new one.
    DroppedProviders() = providers;
}

// The result list as the component uses it.
class CSoundseekComponent::ListPort final : public ComponentListPort {
public:
    // Keeps the component rather than the list, so each call looks at m_list as it is then. It is
    // built while the component's own constructor is still running and must do no more than store
    // the reference.
    explicit ListPort(CSoundseekComponent& c) : m_c(c) {}
    // The list window must exist here and in SetFirstColumnMode; HasFocusAndSelection is the one
    // call that also answers once the window is gone.
    CResultListModel& Model() override { return m_c.m_list->Model(); }
    void SetFirstColumnMode(int mode) override { m_c.m_list->SetFirstColumnMode(mode); }
    bool HasFocusAndSelection() override
    {
        return m_c.m_list && m_c.m_list->hasFocus() && m_c.m_list->Model().SelectedCount() > 0;
    }

private:
    CSoundseekComponent& m_c;
};

// The list window starts without a parent, so the component owns it until CreatePane gives it one.
// Both ports are made before the model, which is built on references to them and must go before
// they do.
CSoundseekComponent::CSoundseekComponent(CLoaderTreeCtrl* tree, ISoundseekDialogs* dialogs)
    : m_tree(tree), m_list(new CSoundseekResultList()), m_treePort(std::make_unique<CLoaderTreePort>([this] { return m_tree.data(); })),
      m_listPort(std::make_unique<ListPort>(*this))
{
    RegisterLoaderResources();
    m_bitmap = QPixmap::fromImage(LoadBitmapResource(kDatabaseComponentBitmap));
    m_list->hide();
    ComponentEnvironment env;
    env.dialogs = dialogs;
    env.refreshRecent = [] {
        if (QWidget* frame = GetMainFrame())
            orbi::host::ui::SendCommand(frame, int(orbi::host::ID_REFRESH_RECENT));
    };
    env.upgrade = [this](const std::string& path, int mode) { return Upgrade(path, mode); };
    env.waitCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // The row is -1 because File Properties works on the selected rows and takes no notice of the
    // row argument.
    env.properties = [this] { OnListCommand(kCmdProperties, -1); };
    // The search bar runs its last search again (without a bar, the folder is shown again).
    if (CLoaderPane* pane = GetLoaderPane(); pane && pane->CoolBar() && pane->CoolBar()->SearchBox()) {
        // The search box belongs to the loader pane and may be destroyed before the component; the
        // guarded pointer then turns the callback into a no-op. Without a box here rerunSearch
        // stays an empty function.
        QPointer<CSearchComboBox> box = pane->CoolBar()->SearchBox();
        env.rerunSearch = [box] {
            if (box)
                box->Model().RunSearch(false);
        };
    }
    // The environment is moved into the model and is not to be used below this line.
    m_model = std::make_unique<CSoundseekComponentModel>(*m_treePort, *m_listPort, std::move(env));

    // Several of the list's callbacks go through m_model, so the environment is handed over only
    // once the model exists.
    ResultListEnvironment list;
    list.audition = [this] { return m_model->Audition(); };
    list.expandOnDisplay = [this] { return m_model->ShowExpanded(); };
    list.openDocument = [](const std::string& path) {
        if (orbi::host::CMainDoc* doc = orbi::host::GetMainDoc())
            doc->OpenDocumentFile(path);
    };
    list.loadPerformance = [this](const std::string& path, int channel) { LoadPerformance(path, channel); };
    list.selectInTree = [this](SoundseekRecord* record) {
        if (!m_tree)
            return;
        // A tree item carries its record's address as data, so the record pointer itself is the
        // search key. When no item has it the tree selection stays as it is.
        if (HDATATREEITEM item = m_tree->FindItemByData(m_tree->GetRootItem(), reinterpret_cast<DataKey>(record)))
            m_tree->SelectDataItem(item);
    };
    list.setting = [](const char* name) { return orbi::host::ReadSettingString(name, ""); };
    m_list->SetEnvironment(std::move(list));
    m_list->SetCommandHandler([this](int command, int row) { OnListCommand(command, row); });
}

// Clearing the list goes through m_listPort, so the window and both ports must still be alive when
// the model is destroyed. If a parent widget has already deleted the window, the guarded pointer
// is null and the delete does nothing.
CSoundseekComponent::~CSoundseekComponent()
{
    // The rows go with the model (it clears the list), then the window.
    m_model.reset();
    delete m_list.data();
}

CSoundseekResultList* CSoundseekComponent::CreatePane(QWidget* parent)
{
    // A second call returns the list already placed and ignores the new parent. The result is null
    // once the window has been destroyed.
    if (!m_list || m_list->parentWidget())
        return m_list;
    // From here the parent widget owns the window and deletes it with its other children.
    m_list->setParent(parent);
    m_list->setObjectName(QString::fromLatin1(kDatabaseComponentName));
    m_list->setWindowTitle(QString::fromLatin1(kDatabaseComponentName));
    orbi::host::ui::SetControlId(m_list, kLoaderDatabaseWindowId);
    m_list->Create();
    m_list->hide();
    return m_list;
}

void CSoundseekComponent::ShowPane(bool show)
{
    if (!m_list)
        return;
    // Showing a widget that has no parent would open it as a separate top-level window, so the
    // rows are only cleared, whatever the argument says.
    if (!m_list->parentWidget()) {
        m_list->Model().Clear();
        return;
    }
    // The list is fitted to its parent at each call, also when it is being hidden.
    m_list->setGeometry(m_list->parentWidget()->rect());
    m_list->setVisible(show);
}

const QPixmap* CSoundseekComponent::GetTreeBitmap() const
{
    // The pointer refers to a member and is valid no longer than the component.
    return m_imageGiven ? nullptr : &m_bitmap;
}

void CSoundseekComponent::SetImage(int imageBase)
{
    m_imageGiven = true;
    m_model->SetImageBase(imageBase);
}

void CSoundseekComponent::SetHost(CComponentHost* host)
{
    if (m_list)
        m_list->SetHost(host);
}

void CSoundseekComponent::AttachTree(LoaderItem rootItem)
{
    m_model->AttachTree(rootItem);
}

void CSoundseekComponent::Detach()
{
    m_model->Detach();
    if (m_list)
        m_list->hide();
}

const std::vector<QueryItemPtr>* CSoundseekComponent::Search(const char* text)
{
    return m_model->Search(text);
}

bool CSoundseekComponent::OnTreeRightClick(LoaderItemRecord* node, int x, int y)
{
    return ShowTreeMenu(node, QPoint(x, y));
}

// False means only that the node is not the component's. An own node gives true even when the menu
// is missing or empty, or is dismissed without a choice.
bool CSoundseekComponent::ShowTreeMenu(LoaderItemRecord* node, const QPoint& screen)
{
    if (!m_model->IsOwn(node))
        return false;
    const orbi::host::MenuTemplate* resource = orbi::host::FindMenuResource(kDatabaseMenus);
    if (!resource || resource->items.empty())
        return true;
    // The popup's entries are lifted into a template of their own, so BuildMenu makes them the top
    // level of the context menu instead of a submenu.
    const orbi::host::MenuTemplate first{resource->items.front().items};
    QMenu* menu = orbi::host::ui::BuildMenu(first, nullptr, m_list ? static_cast<QWidget*>(m_list) : m_tree.data());
    menu->setObjectName(QStringLiteral("LoaderTree"));
    for (QAction* action : menu->actions())
        if (action->data().toInt() == kCmdConvertTree)
            action->setEnabled(m_model->ConvertEnabled(node));
    QAction* chosen = menu->exec(screen + QPoint(5, 0));
    // The command number is copied out before the menu is deleted, because the menu may own the
    // chosen action. Zero stands for no choice, and the command runs only after the menu is gone.
    const int command = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (command)
        m_model->RunTreeCommand(node, command);
    return true;
}

// Runs the list's commands. Properties uses the whole selection, while Sync Directory and Convert
// use the one row given and do nothing when it is out of range.
void CSoundseekComponent::OnListCommand(int command, int row)
{
    if (!m_list)
        return;
    std::vector<SoundseekRecord*> selected = m_list->Model().Selected();
    SoundseekRecord* record = nullptr;
    // With 5 items, rows 0 to 4 give a record; -1 or 5 leaves it null. The item data is the
    // record's address.
    if (row >= 0 && row < m_list->GetItemCount())
        record = reinterpret_cast<SoundseekRecord*>(m_list->GetItemDataAt(row));
    switch (command) {
    case kCmdProperties: {
        if (selected.empty())
            return;
        CFilePropertiesDlg dialog(m_list, &m_model->Database(), selected);
        dialog.exec();
        return;
    }
    case kCmdSyncDirectory: {
        if (!record || !m_tree)
            return;
        WaitCursor wait;
        const std::int32_t folder = m_model->FolderNumberOf(&record->item);
        if (LoaderItem item = m_model->FindFolderItem(m_model->RootItem(), folder, false)) {
            // Painting is held off while the selection moves, and turned on again before the tree
            // scrolls to the item.
            m_tree->setUpdatesEnabled(false);
            m_treePort->Select(item);
            m_tree->setUpdatesEnabled(true);
            m_treePort->EnsureVisible(item);
        }
        return;
    }
    case kCmdConvert: {
        if (!record)
            return;
        const std::string path = m_model->FolderPathOf(&record->item);
        if (path.empty())
            return;
        if (record->kind == kKindFolder) {
            Upgrade(path, kUpgradeFolderTree);
            // The wait cursor starts after Upgrade has returned, so it covers only the database
            // update and not the upgrade with its progress window.
            WaitCursor wait;
            m_model->Database().UpdateDrive(path.c_str());
            return;
        }
        // Among files only kTypeOrb is converted; other kinds are left alone without a message.
        if (record->kind != kTypeOrb)
            return;
        Upgrade(path, orbi::host::kUpgradeFile);
        m_model->Database().UpdateFile(path.c_str());
        // The selection moves to the root and back, which lists the folder again.
        LoaderItem selected = m_treePort->Selected();
        // If the root itself is selected, or nothing is, there is no other item to move back to
        // and the folder is not listed again.
        if (selected && m_model->RootItem() && selected != m_model->RootItem()) {
            m_treePort->Select(m_model->RootItem());
            m_treePort->Select(selected);
        }
        // Listing again may replace the rows and their records, so the converted file is found by
        // its path, copied earlier, and not by the old record pointer or row number. IsFile must
        // be tested before the cast, since folder records are not file records.
        for (int r = 0; r < m_list->GetItemCount(); ++r)
            if (auto* row = reinterpret_cast<SoundseekRecord*>(m_list->GetItemDataAt(r));
                row && row->IsFile() && static_cast<SoundseekFileRecord*>(row)->path == path) {
                m_list->SelectItem(r);
                break;
            }
        return;
    }
    default:
        return;
    }
}

// Blocks until the upgrade ends. The seams hold the address of the local progress window, which is
// declared before the upgrader and so outlives it.
bool CSoundseekComponent::Upgrade(const std::string& path, int mode)
{
    orbi::host::CUpgradeProgressWindow window;
    orbi::host::UpgradeSeams seams;
    seams.progress = &window;
    orbi::host::CFileUpgrader upgrader(seams);
    return upgrader.Upgrade(path.c_str(), mode, true);
}

void CSoundseekComponent::LoadPerformance(const std::string& path, int channel)
{
    using namespace orbi::host;
    CEngineHost* host = GetEngineHost();
    if (CInstrumentLoadQueue* queue = host ? host->GetLoadQueue() : nullptr)
        queue->SetMergeTargetChannel(channel >= 0 && channel <= 15 ? channel : -1);
    ::SetDocumentModified(false);
    orbi::host::perf::CPerfEngineHost engine(host);
    orbi::host::perf::CPerformanceFile file(engine, DroppedProviders());
    file.Load(path);
    if (host)
        host->StartInstrumentLoads(false, false, path, 0);
    ::SetDocumentModified(false);
}
