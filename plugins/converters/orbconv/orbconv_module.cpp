// Orbconv.so: the native file importer component and the entry points the host and the
// registration tool call. Only the component entry points are exported.

#include <QAbstractItemModel>
#include <QCursor>
#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"
#include "plugins/converters/kit/component_files.h"
#include "plugins/converters/kit/library_disc.h"
#include "plugins/converters/orbconv/orbconv_ui.h"

// C linkage keeps the names unmangled, so they can be looked up by their plain name, and default
// visibility exports them even when the build hides other symbols.
#define ORBCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace orbi::orbconv {

namespace {

// The view's index of a tree item; invalid when the item is not under `parent`.
QModelIndex IndexOf(QAbstractItemModel* model, const QModelIndex& parent, HDATATREEITEM item)
{
    // Depth-first search that matches the tree item against each index's internalPointer. Each row
    // is tested before its children, and the first valid index from below is passed straight up.
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (i.internalPointer() == item)
            return i;
        if (const QModelIndex below = IndexOf(model, i, item); below.isValid())
            return below;
    }
    return {};
}

}  // namespace

CNativeFileConverterComponent::CNativeFileConverterComponent() : m_bitmap(TreeBitmap()) {}

CNativeFileConverterComponent::~CNativeFileConverterComponent()
{
    // Deleting a null pointer does nothing, so a component that never made a pane needs no test.
    delete m_pane.data();
}

int CNativeFileConverterComponent::GetCaps()
{
    return kComponentHasPane | kComponentHasHelp;
}

char* CNativeFileConverterComponent::GetHelpFile(char* buffer)
{
    return conv::HelpFileBeside(buffer);
}

QWidget* CNativeFileConverterComponent::CreatePane(QWidget* parent)
{
    // Made once; later calls return the same pane and ignore their parent argument. Host and tree
    // may have been set before the pane existed, so both lists receive the current values here,
    // while SetHost and AttachTree pass on later changes.
    if (!m_pane) {
        m_pane = new CNativeFileBrowser(parent);
        for (CNativeFilePane* list : {m_pane->Top(), m_pane->Context()}) {
            list->SetHost(m_host);
            list->SetTree(m_tree);
        }
    }
    return m_pane;
}

QWidget* CNativeFileConverterComponent::CreateView(QWidget*)
{
    // No view exists, in line with GetCaps, which reports only a pane and help.
    return nullptr;
}

bool CNativeFileConverterComponent::ShowPane(bool show)
{
    if (!m_pane)
        return true;
    // The drive item itself selected: the host shows the pane without a tree selection
    // call, so the disc's own contents are listed here.
    if (show && m_tree && m_rootItem && m_disc && m_tree->GetSelectedItem() == m_rootItem)
        m_pane->Top()->FillFromTreeItem(m_rootItem);
    m_pane->setVisible(show);
    return true;
}

bool CNativeFileConverterComponent::ShowView(bool)
{
    return true;
}

void CNativeFileConverterComponent::SetHost(CComponentHost* host)
{
    m_host = host;
    if (m_pane)
        for (CNativeFilePane* list : {m_pane->Top(), m_pane->Context()})
            list->SetHost(host);
}

// Only the first character of driveRoot, the drive letter, selects the folder to probe. An earlier
// m_driveRoot stays in place when the probe fails.
bool CNativeFileConverterComponent::ProbeDrive(const char* driveRoot, std::uint32_t)
{
    if (!driveRoot || !driveRoot[0])
        return false;
    // A multi-disc library's disc is the library converter's, though disc 1 may hold a help file.
    const std::string folder = DriveFolder(driveRoot[0]);
    if (folder.empty() || conv::IsLibraryDisc(folder) || !ProbeFolder(folder))
        return false;
    // Keeps at most three characters, such as "D:\", for AttachTree, which takes the drive letter
    // from it.
    std::snprintf(m_driveRoot, sizeof m_driveRoot, "%.3s", driveRoot);
    return true;
}

bool CNativeFileConverterComponent::GetName(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return false;
    // A name longer than the buffer is cut and still ends in a null character.
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", String(kStrName));
    return true;
}

// Mirrors the record tree into the control, parents before children. Each item's key is the
// address of its record and each record keeps its item, so the records must stay at their
// addresses for as long as the items exist.
void CNativeFileConverterComponent::Insert(NativeFileRecord& parent, HDATATREEITEM parentItem)
{
    for (auto& child : parent.children) {
        HDATATREEITEM item = m_tree->InsertDataItem(parentItem, reinterpret_cast<DataKey>(child.get()));
        child->head.treeItem = item;
        if (child->IsFolder())
            Insert(*child, item);
    }
}

// Needs a successful ProbeDrive and a SetImage beforehand: the folder comes from m_driveRoot, and
// m_imageBase and m_owner are passed into the records. Owns later compares the owner to recognise
// them.
bool CNativeFileConverterComponent::AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem)
{
    if (!tree || !driveItem)
        return false;
    if (m_disc)
        DetachTree();  // a disc still attached goes first: its records are freed with its items
    m_tree = tree;
    if (m_pane)
        for (CNativeFilePane* list : {m_pane->Top(), m_pane->Context()})
            list->SetTree(tree);
    m_rootItem = driveItem;
    // The drive item's data belongs to the loader, not to this component, and may be null; the
    // name is then empty and the drive index -1.
    m_rootData = reinterpret_cast<LoaderItemRecord*>(tree->GetItemData(driveItem));
    const std::string name = m_rootData ? PathFromField(m_rootData->name, sizeof m_rootData->name) : std::string();
    m_driveIndex = m_rootData ? m_rootData->driveIndex : -1;
    m_disc = std::make_unique<NativeFileRecord>();
    SetRecord(*m_disc, kKindDisc, name, DriveFolder(m_driveRoot[0]), m_imageBase, m_owner, m_driveIndex);
    m_disc->head.treeItem = driveItem;

    // Updates are held back so that the control does not repaint for every inserted item.
    tree->setUpdatesEnabled(false);
    const ScanResult found = ScanFolder(m_disc->path, *m_disc, m_imageBase, m_owner, m_driveIndex);
    Insert(*m_disc, driveItem);
    tree->setUpdatesEnabled(true);
    // With nothing found, a placeholder record goes under the drive item after the message. m_disc
    // and m_rootItem stay set although the result is false, so a later DetachTree removes the
    // placeholder as well.
    if (found.kinds == 0) {
        orbi::UserPrompt(kDiskNotFound, kCaption, MB_OK);
        m_notFound = std::make_unique<NativeFileRecord>();
        SetRecord(*m_notFound, kKindNotFound, String(kStrNotFound), std::string(), m_imageBase, m_owner, m_driveIndex);
        m_notFound->head.treeItem = tree->InsertDataItem(driveItem, reinterpret_cast<DataKey>(m_notFound.get()));
        return false;
    }
    // The import's walk tests contentKinds before entering a folder, so without this value a
    // selected disc would be passed over.
    m_disc->contentKinds = found.kinds;
    return true;
}

// Guards the conversion to NativeFileRecord. The drive item is excluded even if its owner matched,
// because its data is the loader's record; callers map that item to m_disc themselves.
bool CNativeFileConverterComponent::Owns(const LoaderItemRecord* node) const
{
    return node && m_disc && node != m_rootData && node->owner == m_owner;
}

void CNativeFileConverterComponent::DetachTree()
{
    // Without a tree and a root item there are no items to delete, so just the records are
    // released.
    if (!m_tree || !m_rootItem) {
        m_disc.reset();
        m_notFound.reset();
        return;
    }
    // The selection moves to the drive item first, so that no item about to be deleted is still
    // selected.
    if (HDATATREEITEM selected = m_tree->GetSelectedItem())
        if (Owns(reinterpret_cast<LoaderItemRecord*>(m_tree->GetItemData(selected))))
            m_tree->SelectDataItem(m_rootItem);
    m_tree->setUpdatesEnabled(false);
    if (m_pane) {
        m_pane->Top()->DeleteAllItems();
        m_pane->Context()->DeleteAllItems();
    }
    // Items go before records, because their keys are the addresses of records that the resets
    // below free. Deleting the first child until none is left also takes the placeholder.
    while (HDATATREEITEM child = m_tree->GetChildItem(m_rootItem))
        m_tree->DeleteItem(child);
    m_tree->setUpdatesEnabled(true);
    m_disc.reset();
    m_notFound.reset();
    m_rootItem = nullptr;
    m_rootData = nullptr;
}

const QPixmap* CNativeFileConverterComponent::GetTreeBitmap()
{
    return &m_bitmap;
}

void CNativeFileConverterComponent::SetImage(int imageBase, void* owner)
{
    m_imageBase = imageBase;
    m_owner = owner;
}

void CNativeFileConverterComponent::OnTreeSelect(LoaderItemRecord* node)
{
    // The drive item stands for the whole disc; any other item must be one of this component's, or
    // the event is ignored.
    NativeFileRecord* record = node && node == m_rootData ? m_disc.get()
                               : Owns(node)               ? NativeFileRecord::FromItem(node)
                                                          : nullptr;
    if (!record || !record->head.treeItem || !m_pane)
        return;
    CNativeFilePane* top = m_pane->Top();
    if (record->IsFolder()) {
        // The contents are listed in the upper list and the tree item is closed again. collapse
        // takes a model index, so the item is first looked up through the model.
        const auto item = static_cast<HDATATREEITEM>(record->head.treeItem);
        top->FillFromTreeItem(item);
        if (m_tree)
            m_tree->collapse(IndexOf(m_tree->model(), {}, item));
        return;
    }
    // For a file, selection acts as a double click on the list entry under the mouse, and only
    // when the list is visible and the cursor is inside it.
    const QPoint at = top->viewport()->mapFromGlobal(QCursor::pos());
    if (top->isVisible() && top->viewport()->rect().contains(at))
        top->OnDoubleClick(reinterpret_cast<NativeFileRecord*>(top->GetDataAtPoint(at)));
}

bool CNativeFileConverterComponent::OnTreeRightClick(LoaderItemRecord* node, int x, int y)
{
    // Same mapping as in OnTreeSelect; false is returned for items that are not this component's
    // or when there is no pane.
    NativeFileRecord* record = node && node == m_rootData ? m_disc.get()
                               : Owns(node)               ? NativeFileRecord::FromItem(node)
                                                          : nullptr;
    if (!record || !m_pane)
        return false;
    CNativeFilePane* list = m_pane->Context();
    // The context list is emptied and given this one record, so the menu opened for row 0 acts on
    // the clicked tree item alone.
    list->DeleteAllItems();
    list->InsertDataItem(reinterpret_cast<DataKey>(record), 0);
    list->OpenContextMenu(0, QPoint(x + 5, y));
    return true;
}

int CNativeFileConverterComponent::ExecuteCommand(int)
{
    return 0;
}

int CNativeFileConverterComponent::GetCommandState(int)
{
    return 0;
}

}  // namespace orbi::orbconv

// Null for any other category or if construction throws, as no exception may leave a C entry
// point. The caller owns the object and returns it through TLXFreeComponentInterface.
ORBCONV_EXPORT CComponentInterface* TLXGetComponentInterface(int category)
{
    try {
        return category == kComponentSampleConverters ? new orbi::orbconv::CNativeFileConverterComponent : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The cast is unchecked, so the pointer must come from TLXGetComponentInterface. Null is accepted,
// since deleting it does nothing.
ORBCONV_EXPORT void TLXFreeComponentInterface(CComponentInterface* component)
{
    try {
        delete static_cast<orbi::orbconv::CNativeFileConverterComponent*>(component);
    } catch (...) {
    }
}

ORBCONV_EXPORT std::uint32_t TLXComponentVersion()
{
    return kComponentVersion;
}

// An exception during registration is reported as 0.
ORBCONV_EXPORT int DllRegisterComponent()
{
    try {
        return orbi::conv::RegisterConverterLibrary(orbi::orbconv::kComponentName, "");
    } catch (...) {
        return 0;
    }
}

// Removes the component's value from the converters' key.
ORBCONV_EXPORT int DllUnregisterComponent()
{
    try {
        HKEY key = nullptr;
        // A key that cannot be opened counts as success, and so does a value that is already gone,
        // so unregistering twice gives 1 both times. Only another failure of the delete, or an
        // exception, gives 0.
        if (RegOpenKeyEx(HKEY_CURRENT_USER, orbi::comp::CategoryKey(kComponentSampleConverters), 0, KEY_ALL_ACCESS,
                         &key) != ERROR_SUCCESS)
            return 1;
        const LONG status = RegDeleteValue(key, orbi::orbconv::kComponentName);
        RegCloseKey(key);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
