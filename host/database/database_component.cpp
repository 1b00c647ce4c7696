/*
 * Fills a loader tree with drives and folders from the Soundseek database, and a result list with
 * a folder's contents or a search's hits. m_nodes owns the folder records; tree items and list
 * rows only point at them, so rows and items must go before a record is destroyed. A tree
 * selection enters at OnTreeSelect and a search text at Search; both end in ShowFolder or, while a
 * query is set, in ApplySearch. Own stamps the records placed in either view, and IsOwn tests that
 * stamp before a node is read as a Soundseek record. A scan pairs TakeSelectedFolderPath, which
 * takes the nodes down, with RescanAndSearch, which puts them back.
 */
#include "host/database/database_component.h"

#include <cstdio>
#include <cstring>

#include "host/core/util/settings.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

constexpr const char* kDatabaseKey = "Software\\Corvane\\DataBase";

// These are the kinds whose records are cast to SoundseekFileRecord in FolderNumberOf and
// RecordPath. A kind added here must really have that type, or those casts read the wrong layout.
bool IsFileKind(std::int32_t kind)
{
    return kind == kTypeArticulation || kind == kTypeOrb || kind == kTypeCrv || kind == kTypePerformance ||
           kind == kTypeOldPerformance || kind == kTypeWave;
}

// The cast is valid only for a record embedded as the `item` of a SoundseekRecord, and needs
// `item` at the very start of it. Test IsOwn before reading through the result, since other
// owners' nodes have no such record around them.
const SoundseekRecord* AsRecord(const LoaderItemRecord* record)
{
    return reinterpret_cast<const SoundseekRecord*>(record);
}

}  // namespace

CSoundseekComponentModel::CSoundseekComponentModel(ComponentTreePort& tree, ComponentListPort& list,
                                                   ComponentEnvironment environment)
    : m_tree(tree), m_list(list), m_env(std::move(environment))
{
    if (!m_env.volumeLabel)
        m_env.volumeLabel = [](char letter) { return DriveLabel(letter); };
    m_showAll = host::ReadSettingInt("DBShowAllInst", 1) != 0;
    m_recursive = host::ReadSettingInt("DBRecursiveSearch", 1) != 0;
    m_showExpanded = host::ReadSettingInt("DBShowExpanded", 0) != 0;
    m_audition = host::ReadSettingInt("DBAuditionMode", 0) != 0;
    m_database = std::make_unique<CSoundseekDatabase>();
    // The dialogs go in before OpenDatabase, because opening with these arguments may have to ask
    // the user.
    m_database->SetDialogs(m_env.dialogs);
    m_database->AttachComponent(this);
    m_database->OpenDatabase(true, true);
    m_database->Backup();
    m_search = std::make_unique<CSoundseekSearch>();
    // The search scope and the collected scope folders start at the root together, matching
    // m_currentScope's initial value. ShowFolder relies on this when it skips collecting for an
    // unchanged scope.
    m_search->SetScope(kRootNumber);
    m_database->CollectScopeFolders(kRootNumber);
}

CSoundseekComponentModel::~CSoundseekComponentModel()
{
    // Set first, so that a selection or search arriving during the teardown returns at once
    // instead of using the database.
    m_closing = true;
    // The rows go while the records they point at still exist; m_nodes and m_root are destroyed
    // only after this body.
    m_list.Model().Clear();
    if (m_database) {
        // Detached before the store closes, so the database no longer holds a pointer to a
        // component that is going away.
        m_database->AttachComponent(nullptr);
        m_database->CloseStore();
    }
    m_database.reset();
    m_search.reset();
    // The audition flag is saved only here; the other three flags are written as soon as
    // ExecuteCommand toggles them.
    host::WriteSettingInt("DBAuditionMode", m_audition ? 1 : 0);
}

void CSoundseekComponentModel::WaitCursor(bool on) const
{
    if (m_env.waitCursor)
        m_env.waitCursor(on);
}

void CSoundseekComponentModel::Own(SoundseekRecord& record) const
{
    record.item.owner = Owner();
    record.item.driveIndex = -1;
}

// ---------------------------------------------------------------------------
// Tree work.

void CSoundseekComponentModel::AttachTree(LoaderItem rootItem)
{
    m_rootItem = rootItem;
    m_root = CSoundseekDatabase::NewRootRecord();
    if (LoaderItemRecord* old = m_tree.Data(rootItem)) {
        // The new root takes over the look of the node it replaces, so the item keeps its images
        // and text when its data pointer is swapped.
        m_root->item.image = old->image;
        m_root->item.selectedImage = old->selectedImage;
        std::memcpy(m_root->item.name, old->name, sizeof m_root->item.name);
        m_savedRoot = old;
    }
    Own(*m_root);
    m_tree.SetData(rootItem, &m_root->item);
    AddDriveNodes();
}

void CSoundseekComponentModel::Detach()
{
    // Set before the tree is touched: collapsing and deleting items can move the selection, and
    // OnTreeSelect must not refill the list from nodes being removed.
    m_closing = true;
    m_list.Model().Clear();
    if (!m_rootItem)
        return;
    m_tree.Collapse(m_rootItem);
    // m_rootItem must still be set during this call, because RemoveNodes compares against it to
    // stop before the root's siblings.
    RemoveNodes(m_rootItem, true);
    m_rootItem = nullptr;
}

void CSoundseekComponentModel::AddDriveNodes()
{
    if (!m_rootItem)
        return;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[4] = {letter, ':', '\\', 0};
        const UINT type = m_env.driveType(root);
        // Only fixed and network drives get a node; removable, optical and absent drives are
        // passed over.
        if (type != DRIVE_FIXED && type != DRIVE_REMOTE)
            continue;
        const bool network = type == DRIVE_REMOTE;
        const std::string folderPath = CSoundseekFileServices::DriveRoot(letter);
        const std::int32_t number =
            folderPath.empty() ? kNone : m_database->FindFolderOfPath(folderPath.c_str());
        std::unique_ptr<SoundseekFolderRecord> drive = number == kNone ? nullptr : m_database->LoadFolder(number);
        // A drive the database does not know still gets a node, with a fresh record that carries
        // only the path. Having no folder number, it gets no subfolders below.
        if (!drive) {
            drive = std::make_unique<SoundseekFolderRecord>();
            drive->path = folderPath;
        }
        drive->subKind = network ? kSubKindOtherDrive : kSubKindFixedDrive;
        drive->kind = kKindFolder;
        Own(*drive);
        drive->item.image = drive->item.selectedImage =
            m_imageBase + (network ? kNetworkDriveImage : kFixedDriveImage);
        // The text: the drive root and its label, cut to leave room for the root.
        std::string label = m_env.volumeLabel(letter);
        // With the label held to 58 bytes the longest text is 3 for the root, 2 for the space and
        // bracket, 58 and 1 for the closing bracket: 64, plus the terminating zero, within the 80
        // of `text`.
        if (label.size() > 58)
            label = std::string(CutUtf8(label, 58));
        char text[80];
        if (label.empty())
            std::snprintf(text, sizeof text, "%s", root);
        else
            std::snprintf(text, sizeof text, "%s (%s)", root, label.c_str());
        drive->SetName(text);
        // The reference is taken before the pointer moves into m_nodes. The record itself stays at
        // the same address, so the tree's pointer, the map key and `held` all remain good.
        SoundseekFolderRecord& held = *drive;
        LoaderItem item = m_tree.Insert(m_rootItem, &held.item);
        m_nodes[&held.item] = std::move(drive);
        if (!item)
            continue;
        // Each drive starts a new set, seeded with its own number, so a link leading back to the
        // drive's folder is not followed.
        std::set<std::int32_t> visited;
        if (held.id != kNone) {
            visited.insert(held.id);
            InsertSubfolders(item, held, visited);
        }
    }
}

// Depth first; a folder already in the walk is not entered again, so a damaged folder tree
// whose links loop ends.
void CSoundseekComponentModel::InsertSubfolders(LoaderItem parent, const SoundseekFolderRecord& folder,
                                                std::set<std::int32_t>& visited)
{
    for (const std::int32_t number : folder.children) {
        if (!visited.insert(number).second)
            continue;
        // A number with no loadable record is skipped together with everything below it, since its
        // child list is unknown.
        std::unique_ptr<SoundseekFolderRecord> child = m_database->LoadFolder(number);
        if (!child)
            continue;
        Own(*child);
        child->item.image = m_imageBase + kFolderImage;
        child->item.selectedImage = m_imageBase + kFolderSelectedImage;
        SoundseekFolderRecord& held = *child;
        LoaderItem item = m_tree.Insert(parent, &held.item);
        m_nodes[&held.item] = std::move(child);
        if (item)
            InsertSubfolders(item, held, visited);
    }
}

void CSoundseekComponentModel::RemoveNodes(LoaderItem item, bool withRoot)
{
    while (item) {
        // Read before the item can be deleted, as a deleted item can no longer be asked for its
        // sibling.
        LoaderItem next = m_tree.NextSibling(item);
        // The children go first, even below a node of another owner, which itself stays in the
        // tree.
        if (LoaderItem child = m_tree.FirstChild(item))
            RemoveNodes(child, true);
        LoaderItemRecord* node = m_tree.Data(item);
        if (IsOwn(node)) {
            const std::int32_t kind = AsRecord(node)->kind;
            if (kind == kKindFolder) {
                // The rows showing the record go before it does.
                m_list.Model().RemoveRows(AsRecord(node));
                // The item lets go of the record before it is deleted, so nothing that looks at
                // its data during the deletion reaches the record. The erase comes last because it
                // destroys the record `node` points to.
                m_tree.SetData(item, nullptr);
                m_tree.DeleteItem(item);
                m_nodes.erase(node);
            } else if (kind == kKindRoot && withRoot) {
                m_list.Model().RemoveRows(AsRecord(node));
                m_tree.SetData(item, nullptr);
                m_tree.DeleteItem(item);
                m_root.reset();
            }
        }
        if (item == m_rootItem)
            break;  // the root has no siblings of the component's
        item = next;
    }
}

void CSoundseekComponentModel::RefreshTree()
{
    if (!m_rootItem)
        return;
    // The selection moves to the root first, so that none of the items about to be deleted is the
    // selected one.
    m_tree.Select(m_rootItem);
    RemoveNodes(m_tree.FirstChild(m_rootItem), true);
    AddDriveNodes();
    m_tree.Expand(m_rootItem);
    // The root's rows were its drive nodes: they are shown again.
    if (m_tree.Selected() == m_rootItem && !m_search->IsQuery())
        ShowFolder(m_tree.Data(m_rootItem));
}

// Takes the nodes below the root down and adds none. RescanAndSearch finds the root without
// children and then calls RefreshTree to fill it again.
void CSoundseekComponentModel::RebuildTree()
{
    m_list.Model().Clear();
    if (!m_rootItem)
        return;
    m_tree.Collapse(m_rootItem);
    RemoveNodes(m_tree.FirstChild(m_rootItem), true);
}

LoaderItemRecord* CSoundseekComponentModel::SelectedNode() const
{
    LoaderItem selected = m_tree.Selected();
    return selected ? m_tree.Data(selected) : nullptr;
}

std::string CSoundseekComponentModel::TakeSelectedFolderPath()
{
    // The path is copied out before RebuildTree, which destroys the record it comes from. With the
    // root or another owner's node selected it stays empty, and RescanAndSearch then neither
    // rescans nor selects a folder.
    std::string path;
    if (const LoaderItemRecord* node = SelectedNode(); IsOwn(node) && AsRecord(node)->kind == kKindFolder)
        path = static_cast<const SoundseekFolderRecord*>(AsRecord(node))->path;
    RebuildTree();
    return path;
}

void CSoundseekComponentModel::RescanAndSearch(const std::string& path, bool rescan)
{
    WaitCursor(true);
    if (rescan && !path.empty())
        m_database->UpdateDrive(path.c_str());
    // A tree taken down for a spy scan comes back (a rescan's refresh brought it back already).
    if (m_rootItem && !m_tree.FirstChild(m_rootItem))
        RefreshTree();
    // The old tree items are gone, so the folder is looked up afresh by its path. If the database
    // no longer has it, the selection is left as it is.
    if (!path.empty() && m_rootItem) {
        const std::int32_t folder = m_database->FindFolderOfPath(path.c_str());
        if (LoaderItem item = folder == kNone ? nullptr : FindFolderItem(m_rootItem, folder, false)) {
            m_tree.Expand(item);
            m_tree.Select(item);
            m_tree.EnsureVisible(item);
        }
    }
    if (m_env.rerunSearch) {
        m_env.rerunSearch();
    } else if (LoaderItemRecord* node = SelectedNode(); IsOwn(node)) {
        // With rerun set, ApplySearch clears the list even when RunSearch returns nothing, so hits
        // from before the scan do not remain.
        m_search->rerun = true;
        if (m_search->IsQuery())
            ApplySearch(node);
        else
            ShowFolder(node);
    }
    WaitCursor(false);
}

// For files and instruments this is the number of the containing folder, so a search started from
// such a record is scoped to that folder.
std::int32_t CSoundseekComponentModel::FolderNumberOf(const LoaderItemRecord* record) const
{
    if (!IsOwn(record))
        return kNone;
    const SoundseekRecord* r = AsRecord(record);
    if (r->kind == kKindFolder)
        return static_cast<const SoundseekFolderRecord*>(r)->id;
    if (r->kind == kKindRoot)
        return static_cast<const SoundseekRootRecord*>(r)->id;
    if (r->kind == kKindInstrument) {
        const auto* instrument = static_cast<const SoundseekInstrumentRecord*>(r);
        return instrument->file ? instrument->file->parentId : kNone;
    }
    if (IsFileKind(r->kind))
        return static_cast<const SoundseekFileRecord*>(r)->parentId;
    return kNone;
}

std::string RecordPath(const SoundseekRecord* r)
{
    if (!r)
        return {};
    if (r->kind == kKindFolder)
        return static_cast<const SoundseekFolderRecord*>(r)->path;
    if (IsFileKind(r->kind))
        return static_cast<const SoundseekFileRecord*>(r)->path;
    if (r->kind == kKindInstrument) {
        const auto* instrument = static_cast<const SoundseekInstrumentRecord*>(r);
        return instrument->file ? instrument->file->path : std::string();
    }
    return {};
}

std::string CSoundseekComponentModel::FolderPathOf(const LoaderItemRecord* record) const
{
    return IsOwn(record) ? RecordPath(AsRecord(record)) : std::string();
}

LoaderItem CSoundseekComponentModel::FindFolderItem(LoaderItem start, std::int32_t folder, bool siblings) const
{
    // Without `siblings` the loop runs once, for `start` alone; the recursion below passes true,
    // so all children of a level are visited.
    for (LoaderItem item = start; item; item = siblings ? m_tree.NextSibling(item) : nullptr) {
        const LoaderItemRecord* node = m_tree.Data(item);
        // kNone is never matched, otherwise a search for it would stop at the first drive the
        // database has no number for.
        if (IsOwn(node) && folder != kNone && FolderNumberOf(node) == folder)
            return item;
        if (LoaderItem found = FindFolderItem(m_tree.FirstChild(item), folder, true))
            return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Selection and search.

void CSoundseekComponentModel::InsertResult(std::unique_ptr<SoundseekFileRecord> file)
{
    if (!file)
        return;
    // The instruments need the owner stamp as well as their file, since each can be a record of
    // its own that FolderNumberOf and FolderPathOf must recognise.
    Own(*file);
    for (auto& instrument : file->children)
        Own(*instrument);
    m_list.Model().InsertFile(std::move(file), m_showExpanded);
}

// Lists the folder's files first and then the node's child folders, taken from the tree. Those
// folder rows share the tree's records instead of copies, which is why RemoveNodes drops rows
// before it erases. For the root no files are listed, only the drives. A null node leaves the list
// empty and the scope unchanged.
void CSoundseekComponentModel::ShowFolder(LoaderItemRecord* node)
{
    CResultListModel& list = m_list.Model();
    list.Clear();
    m_list.SetFirstColumnMode(0);
    if (!node)
        return;
    std::int32_t scope = kNone;
    const SoundseekRecord* record = AsRecord(node);
    if (IsOwn(node) && record->kind == kKindFolder) {
        scope = static_cast<const SoundseekFolderRecord*>(record)->id;
        if (scope != kNone) {
            std::unique_ptr<CResultSet> files = m_database->ListFolderFiles(scope, 0, 0, true);
            for (std::int32_t id = files ? files->FirstId() : kNone; id != kNone; id = files->NextId())
                InsertResult(m_database->LoadFileRecord(id));
        }
    } else if (IsOwn(node) && record->kind == kKindRoot) {
        scope = kRootNumber;
    }
    if (LoaderItem item = m_tree.Find(node)) {
        LoaderItem parent = m_tree.Parent(item);
        m_tree.Expand(parent ? parent : m_rootItem);
        // An item already selected is not selected again, which avoids a needless selection
        // change, and with it a second pass through OnTreeSelect if the tree reports one.
        if (m_tree.Selected() != item)
            m_tree.Select(item);
        for (LoaderItem child = m_tree.FirstChild(item); child; child = m_tree.NextSibling(child))
            if (LoaderItemRecord* data = m_tree.Data(child); IsOwn(data))
                list.InsertRecord(reinterpret_cast<SoundseekRecord*>(data), false);
    }
    list.Sort(kColumnName, true);
    // Collecting the scope's folders is done only on a change. A node that is neither a folder nor
    // the root of the component gives kNone as scope.
    if (scope != m_currentScope) {
        m_search->SetScope(scope);
        m_database->CollectScopeFolders(scope);
        m_currentScope = scope;
    }
}

void CSoundseekComponentModel::ApplySearch(LoaderItemRecord* node)
{
    if (!m_search->IsQuery())
        return;
    CSoundseekSearch& search = *m_search;
    const std::int32_t scope = FolderNumberOf(node);
    // The folders are collected anew for the new scope, and scopeStale tells the search that what
    // it built for the former one no longer holds.
    if (scope != search.scope) {
        m_database->CollectScopeFolders(scope);
        search.SetScope(scope);
        search.scopeStale = true;
    }
    // A flag changed since the scope set was built makes it stale as well.
    if (search.showAllInstruments != m_showAll || search.recursive != m_recursive)
        search.scopeStale = true;
    search.showAllInstruments = m_showAll;
    search.recursive = m_recursive;
    m_list.SetFirstColumnMode(m_recursive ? 1 : 0);
    CResultSet* result = m_database->RunSearch(search);
    CResultListModel& list = m_list.Model();
    // A null result does not always empty the list: with recursion on and rerun off, the rows
    // already shown stay, and the sort below is skipped too. With recursion off or rerun set, the
    // list is cleared whatever the result.
    if (result || search.rerun || !m_recursive)
        list.Clear();
    if (result) {
        // In this mode a hit stands for an entry, not a whole file, so the entry itself is passed
        // on to load the record; otherwise the file number is enough.
        if (result->GetMode() == CResultSet::kPerInstrument) {
            for (ResultEntry* entry = result->FirstEntry(); entry; entry = result->NextEntry())
                InsertResult(m_database->LoadFileRecordFor(*entry));
        } else {
            for (std::int32_t id = result->FirstId(); id != kNone; id = result->NextId())
                InsertResult(m_database->LoadFileRecord(id));
        }
    }
    if (result || !m_recursive)
        list.Sort(kColumnName, true);
}

void CSoundseekComponentModel::OnTreeSelect(LoaderItemRecord* node)
{
    if (m_closing)
        return;
    if (m_search->IsQuery()) {
        // The query is the same but the node is new, so the rows of the former node must go even
        // if nothing is found.
        m_search->rerun = true;
        ApplySearch(node);
    } else {
        ShowFolder(node);
    }
}

const std::vector<QueryItemPtr>* CSoundseekComponentModel::Search(const char* text)
{
    if (m_closing)
        return nullptr;
    if (!text || !*text) {
        m_search->Reset();
        m_currentScope = kRootNumber;
        ShowFolder(SelectedNode());
        return nullptr;
    }
    // Remembered before the words are cleared, because the test below needs to know whether the
    // list was showing hits.
    const bool wasQuery = m_search->IsQuery();
    m_search->ClearWords();
    CSoundseekDatabase::ParseQuery(text, *m_search);
    // The new text held nothing to search for, so the former hits give way to the selected folder.
    // If there was no query before, the list already shows that folder.
    if (wasQuery && !m_search->IsQuery())
        ShowFolder(SelectedNode());
    if (m_search->IsQuery()) {
        // A newly typed text is not a rerun, so a null result may leave the present rows standing
        // in ApplySearch.
        m_search->rerun = false;
        ApplySearch(SelectedNode());
    }
    return &m_search->GetReport();
}

// ---------------------------------------------------------------------------
// Commands.

int CSoundseekComponentModel::ExecuteCommand(int code)
{
    switch (code) {
    case kDbProperties:
        if (m_env.properties)
            m_env.properties();
        break;
    // Toggling this flag or the next one does not search again by itself; ApplySearch compares
    // both with the search's copies on its next run and marks the scope stale.
    case kDbRecursive:
        m_recursive = !m_recursive;
        host::WriteSettingInt("DBRecursiveSearch", m_recursive ? 1 : 0);
        break;
    case kDbShowAllInstruments:
        m_showAll = !m_showAll;
        host::WriteSettingInt("DBShowAllInst", m_showAll ? 1 : 0);
        break;
    case kDbShowExpanded:
        m_showExpanded = !m_showExpanded;
        host::WriteSettingInt("DBShowExpanded", m_showExpanded ? 1 : 0);
        // Unlike the two flags above, this one acts on the rows at once; rows added later get it
        // through InsertResult.
        if (m_showExpanded)
            m_list.Model().ExpandAll();
        else
            m_list.Model().CollapseAll();
        break;
    case kDbAudition:
        m_audition = !m_audition;
        break;
    default:
        break;
    }
    return 0;
}

int CSoundseekComponentModel::GetCommandState(int code) const
{
    // A toggle answers 1 when off and 3 when on, that is 1 plus 2 for the set state. Properties
    // answers 0 when it cannot be used, as do unknown codes.
    const auto flag = [](bool on) { return on ? 3 : 1; };
    switch (code) {
    case kDbProperties:
        return m_list.HasFocusAndSelection() ? 1 : 0;
    case kDbRecursive:
        return flag(m_recursive);
    case kDbShowAllInstruments:
        return flag(m_showAll);
    case kDbShowExpanded:
        return flag(m_showExpanded);
    case kDbAudition:
        return flag(m_audition);
    case kLoaderClearFavourites:
        return 1;
    default:
        return 0;
    }
}

bool CSoundseekComponentModel::ConvertEnabled(const LoaderItemRecord* node) const
{
    if (!IsOwn(node))
        return false;
    const SoundseekRecord* r = AsRecord(node);
    return r->kind != kKindRoot && r->subKind != kSubKindComponent && r->subKind != kSubKindRemovableDrive;
}

void CSoundseekComponentModel::RunTreeCommand(LoaderItemRecord* node, int command)
{
    if (!IsOwn(node))
        return;
    // Read up front, as a rebuild or rescan below can refresh the tree and destroy the node; it is
    // not touched after such a call.
    const std::int32_t kind = AsRecord(node)->kind;
    switch (command) {
    case kCmdRefreshRecent:
        if ((kind == kKindFolder || kind == kKindRoot) && m_env.refreshRecent)
            m_env.refreshRecent();
        break;
    case kCmdRebuildDatabase:
        reg::WriteString(HKEY_CURRENT_USER, kDatabaseKey, "DBCanRefresh", "yes");
        m_database->RebuildDatabase(false);
        m_database->Refresh(false);
        break;
    case kCmdConvertTree: {
        if (kind != kKindFolder || !ConvertEnabled(node))
            break;
        // A copy, not a reference into the record, so it outlives the node if UpdateDrive
        // refreshes the tree.
        const std::string path = FolderPathOf(node);
        if (path.empty())
            break;
        if (m_env.upgrade)
            m_env.upgrade(path, kUpgradeFolderTree);
        WaitCursor(true);
        // The rescan follows whatever `upgrade` returns, and also runs when no upgrader is set.
        m_database->UpdateDrive(path.c_str());
        WaitCursor(false);
        break;
    }
    default:
        break;
    }
}

}  // namespace orbi::db
