/*
 * Turns tree selections, device changes and commands into drive bindings and a choice of
 * right-hand pane. A selection enters at OnTreeSelChanged, which records it in the history, binds
 * a converter to the drive where one accepts it, and ends in SetShowMode. Each CD drive has a slot
 * holding its node, tree item and converter, and one converter serves one slot at a time.
 * Selecting through the tree port re-enters OnTreeSelChanged before the call returns, so state it
 * reads has to be set before Select. Converters are probed in list order, so an earlier one wins a
 * disc that two would accept.
 */
#include "host/database/loader_logic.h"

#include <cstdio>
#include <cstring>

namespace orbi::db {

namespace {

// Text longer than the record's name field is cut, with the ending zero kept. Going through "%s"
// keeps a percent sign in a converter's name from being read as a format.
void SetName(LoaderItemRecord& node, const std::string& text)
{
    std::snprintf(node.name, sizeof node.name, "%s", text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
LoaderMorphModel::LoaderMorphModel(LoaderTreePort& tree, LoaderWindowsPort& windows, LoaderEnvironment environment)
    : m_tree(tree), m_windows(windows), m_env(std::move(environment))
{
    m_root.image = kRootImage;
    m_root.selectedImage = kRootImage;
    // The owner pointer marks nodes that belong to this model; the selection and right-click rules
    // compare against it.
    m_root.owner = this;
    // Makes SlotOf answer -1, so the root is not taken for a drive.
    m_root.driveIndex = -1;
    SetName(m_root, "Local Sampler");
}

LoaderMorphModel::~LoaderMorphModel() = default;

// The limit is the number of drives found, not the array's size: slots past it have no node.
const SoundseekRecord* LoaderMorphModel::DriveNode(int slot) const
{
    return slot >= 0 && slot < m_driveCount ? m_slots[static_cast<std::size_t>(slot)].node.get() : nullptr;
}

LoaderItem LoaderMorphModel::DriveItem(int slot) const
{
    return slot >= 0 && slot < m_driveCount ? m_slots[static_cast<std::size_t>(slot)].item : nullptr;
}

// A slot counts as bound only with both fields set. OnTreeSelChanged can set the recorded owner by
// itself, and such a slot still answers null here.
LoaderConverterPort* LoaderMorphModel::BoundConverter(int slot) const
{
    if (slot < 0 || slot >= m_driveCount)
        return nullptr;
    const Slot& s = m_slots[static_cast<std::size_t>(slot)];
    return s.recorded && s.converter ? s.converter : nullptr;
}

std::string LoaderMorphModel::DriveRoot(int slot) const
{
    return std::string(m_slots[static_cast<std::size_t>(slot)].node->item.name, 3);
}

// An unknown address, -1, reaches the converters as 0xFFFFFFFF.
std::uint32_t LoaderMorphModel::Address(int slot) const
{
    const int address = m_env.scsiAddress ? m_env.scsiAddress(DriveRoot(slot)[0]) : -1;
    return static_cast<std::uint32_t>(address);
}

void LoaderMorphModel::Breadcrumb(const char* text) const
{
    if (m_env.cdRomDebug && m_env.cdRomDebug() && m_env.breadcrumb)
        m_env.breadcrumb(text);
}

void LoaderMorphModel::Bind(int slot, LoaderConverterPort* converter)
{
    Slot& s = m_slots[static_cast<std::size_t>(slot)];
    s.recorded = converter->Owner();
    s.converter = converter;
    m_currentDrive = slot;
    SetName(s.node->item, DriveRoot(slot) + " (" + converter->Name() + ")");
}

// Gives the other slot this converter serves, or -1. The null test matters because unbound slots
// also answer null and would otherwise match.
int LoaderMorphModel::BoundElsewhere(const LoaderConverterPort* converter, int slot) const
{
    for (int i = 0; i < m_driveCount; ++i)
        if (i != slot && converter && BoundConverter(i) == converter)
            return i;
    return -1;
}

// Null for an owner that is no listed converter, such as this model or the database; callers use
// that to tell converter nodes from the rest.
LoaderConverterPort* LoaderMorphModel::ConverterOf(void* owner) const
{
    if (!owner)
        return nullptr;
    for (LoaderConverterPort* c : m_converters)
        if (c->Owner() == owner)
            return c;
    return nullptr;
}

void LoaderMorphModel::SetSuffix(int slot, const char* suffix)
{
    SetName(m_slots[static_cast<std::size_t>(slot)].node->item, DriveRoot(slot) + suffix);
}

int LoaderMorphModel::SlotOf(const LoaderItemRecord* node) const
{
    return node && node->driveIndex >= 0 && node->driveIndex < m_driveCount ? node->driveIndex : -1;
}

// ---------------------------------------------------------------------------
void LoaderMorphModel::InitDrives()
{
    // The root goes in first because the drive items become its children.
    m_rootItem = m_tree.Insert(nullptr, &m_root);
    for (int i = 0; i < kMaxCdDrives; ++i) {
        const char letter = static_cast<char>('A' + i);
        const char root[4] = {letter, ':', '\\', 0};
        const bool cd = m_env.driveType && m_env.driveType(root) == DRIVE_CDROM;
        if (cd) {
            // Slots are numbered by CD drives found, not by letter: with CD drives at D and F, D
            // is slot 0 and F is slot 1.
            const int n = m_driveCount;
            Slot& s = m_slots[static_cast<std::size_t>(n)];
            s.node = std::make_unique<SoundseekRecord>();
            s.node->kind = kKindCdDrive;
            s.node->subKind = kKindCdDrive;
            s.node->item.owner = this;
            s.node->item.driveIndex = n;
            s.node->item.image = kCdDriveImage;
            s.node->item.selectedImage = kCdDriveImage;
            // Named before the insertion, since the tree sorts by name.
            SetName(s.node->item, std::string(root) + kSuffixNoCd);
            s.item = m_tree.Insert(m_rootItem, &s.node->item);
            ++m_driveCount;
        }
        char text[64];
        std::snprintf(text, sizeof text, cd ? "LoaderMorph(Init) Drive %c is CDROM" : "LoaderMorph(Init) Drive %c is not CDROM",
                      letter);
        Breadcrumb(text);
    }
    InitComponents();
    m_tree.Expand(m_rootItem);
    // Selecting the root runs OnTreeSelChanged, which shows the list and makes the root the first
    // history entry.
    m_tree.Select(m_rootItem);
    m_tree.EnsureVisible(m_rootItem);
}

void LoaderMorphModel::InitComponents()
{
    // Leaves before the database step as well, so this switch turns off both converters and
    // database.
    if (m_env.noComponents)
        return;
    for (int slot = 0; slot < m_driveCount; ++slot) {
        const std::string root = DriveRoot(slot);
        Breadcrumb("LoaderMorph(InitComponents) Getting LUN...");
        const std::uint32_t address = Address(slot);
        // The loop goes on after a binding so that the remaining converters are prepared too.
        // Prepare runs once per drive and converter: 2 drives and 3 converters make 6 calls, so it
        // must bear repeating.
        for (LoaderConverterPort* c : m_converters) {
            c->Prepare();
            if (BoundElsewhere(c, slot) >= 0)
                continue;
            // The bound test comes first, so a disc already taken is not probed by later
            // converters.
            if (!IsBound(slot) && c->ProbeDrive(root.c_str(), address)) {
                Bind(slot, c);
                c->AttachTree(m_slots[static_cast<std::size_t>(slot)].item);
            }
        }
    }
    if (m_env.noDatabase || !m_env.makeDatabase)
        return;
    // A null answer leaves a database given through SetDatabase in place.
    if (LoaderDatabasePort* database = m_env.makeDatabase(m_rootItem))
        m_database = database;
}

// ---------------------------------------------------------------------------
void LoaderMorphModel::Unrecognised()
{
    if (m_savedSelection) {
        LoaderItem saved = m_savedSelection;
        // Cleared before selecting: Select re-enters OnTreeSelChanged, which may end up here again
        // and would otherwise choose the same item once more.
        m_savedSelection = nullptr;
        m_tree.Select(saved);
        return;
    }
    SetShowMode(kShowNoCd, m_currentDrive);
}

// Tries the converters not serving another drive and binds the first that accepts the disc. False
// means none did, or there is no navigation list, and the caller then falls back to Unrecognised.
bool LoaderMorphModel::ProbeSelectedDrive(int slot, LoaderItemRecord* node)
{
    if (!m_env.hasNavigationList)
        return false;
    Breadcrumb("LoaderMorph(SelectionChanged) Getting LUN...");
    const std::uint32_t address = Address(slot);
    const std::string root = DriveRoot(slot);
    Slot& s = m_slots[static_cast<std::size_t>(slot)];
    for (LoaderConverterPort* c : m_converters) {
        if (BoundElsewhere(c, slot) >= 0 || !c->ProbeDrive(root.c_str(), address))
            continue;
        Bind(slot, c);
        // Attached only to an empty drive item, so a drive that still has its children does not
        // get them twice.
        if (!m_tree.FirstChild(s.item))
            c->AttachTree(s.item);
        c->OnTreeSelect(node);
        // Bit 0 of the state is the yes or no. It must be stored before SetShowMode, which passes
        // it on to the search bar.
        m_searchAvailable = (c->GetCommandState(kLoaderAcceptsSearch) & 1) != 0;
        SetShowMode(kShowConverter, slot);
        c->SizePane();
        m_tree.Repaint();
        return true;
    }
    return false;
}

void LoaderMorphModel::OnTreeSelChanged(LoaderItemRecord* node)
{
    if (!node)
        return;
    const int d = SlotOf(node);
    bool refused = false;
    if (d >= 0) {
        Slot& s = m_slots[static_cast<std::size_t>(d)];
        LoaderConverterPort* recorded = ConverterOf(s.recorded);
        // The converter recorded for this drive is now serving another one. The slot and the
        // current drive stay as they were; the user is told, and the selection is turned back
        // below.
        if (recorded && BoundElsewhere(recorded, d) >= 0) {
            char text[400];
            std::snprintf(text, sizeof text, kOneInstanceText, recorded->Name().c_str());
            m_windows.Message(text);
            refused = true;
        } else {
            // Only a converter's node changes the recorded owner; selecting the drive's own node,
            // owned by this model, leaves it alone.
            if (ConverterOf(node->owner))
                s.recorded = node->owner;
            m_currentDrive = d;
        }
    }
    // Recorded before a refusal is handled, because Unrecognised may select another item, whose
    // entry must come after this one.
    Record(node);
    if (refused) {
        Unrecognised();
        return;
    }
    const bool ownedByMorph = node->owner == this;
    if (node == &m_root) {
        m_searchAvailable = false;
        SetShowMode(kShowList, m_currentDrive);
        return;
    }
    if (d >= 0) {
        Slot& s = m_slots[static_cast<std::size_t>(d)];
        const bool ownedBySlot = s.recorded && node->owner == s.recorded;
        // The image tells the drive item itself from the nodes below it, which can carry the same
        // drive index and owner.
        if (node->image == kCdDriveImage && (ownedByMorph || ownedBySlot)) {
            if (LoaderConverterPort* c = BoundConverter(d)) {
                // Asked here too: a drive bound at start-up would otherwise keep the root's answer.
                m_searchAvailable = (c->GetCommandState(kLoaderAcceptsSearch) & 1) != 0;
                SetShowMode(kShowConverter, d);
                return;
            }
            // An unbound drive is probed each time it is selected, so a disc can be recognised
            // after start-up.
            if (!ProbeSelectedDrive(d, node)) {
                Unrecognised();
                m_tree.Repaint();
            }
            return;
        }
        // A node below the drive: the converter handles the selection first, then is asked about
        // search, as its answer may depend on the node.
        if (ownedBySlot) {
            if (LoaderConverterPort* c = BoundConverter(d)) {
                c->OnTreeSelect(node);
                m_searchAvailable = (c->GetCommandState(kLoaderAcceptsSearch) & 1) != 0;
                SetShowMode(kShowConverter, d);
            }
            return;
        }
    }
    // Database nodes are known by owner alone and always allow searching. A node matching no case
    // leaves the shown pane unchanged.
    if (m_database && node->owner == m_database->Owner()) {
        m_database->OnTreeSelect(node);
        m_searchAvailable = true;
        SetShowMode(kShowDatabase, m_currentDrive);
    }
}

bool LoaderMorphModel::OnTreeRightClick(LoaderItemRecord* node, int x, int y)
{
    if (!node)
        return false;
    if (node->owner == this) {
        // A served drive's item keeps this record: the converter serving it opens its menu.
        const int d = node->image == kCdDriveImage ? SlotOf(node) : -1;
        // The root has no slot and an unbound drive no converter, so both answer false.
        LoaderConverterPort* c = d >= 0 ? BoundConverter(d) : nullptr;
        return c && c->OnTreeRightClick(node, x, y);
    }
    if (m_database && node->owner == m_database->Owner())
        return m_database->OnTreeRightClick(node, x, y);
    // Matched by owner rather than drive index; since a converter serves one drive at a time, the
    // first match is the one.
    for (int i = 0; i < m_driveCount; ++i) {
        const Slot& s = m_slots[static_cast<std::size_t>(i)];
        if (s.recorded && node->owner == s.recorded && s.converter)
            return s.converter->OnTreeRightClick(node, x, y);
    }
    return false;
}

// Modes outside 0 to 3 are ignored. The slot matters only in converter mode, and an unbound one
// there leaves all converter panes hidden. Callers set m_searchAvailable first.
void LoaderMorphModel::SetShowMode(int mode, int slot)
{
    if (mode < kShowList || mode > kShowNoCd)
        return;
    LoaderConverterPort* shown = mode == kShowConverter ? BoundConverter(slot) : nullptr;
    // The other converters' panes are hidden before the chosen one is shown, so two are not
    // visible together.
    for (int i = 0; i < m_driveCount; ++i)
        if (LoaderConverterPort* c = BoundConverter(i); c && c != shown)
            c->ShowPane(false);
    if (shown)
        shown->ShowPane(true);
    if (m_database)
        m_database->Show(mode == kShowDatabase);
    m_windows.ShowNoCd(mode == kShowNoCd);
    m_windows.ShowList(mode == kShowList);
    m_windows.EnableSearch(m_searchAvailable);
    m_showMode = mode;
}

// ---------------------------------------------------------------------------
// History.

std::uint64_t LoaderMorphModel::IdOf(const LoaderItemRecord* node)
{
    // The two maps mirror each other and must change together. A later node at the same address
    // gets a fresh number once Forget has removed the old pair, so old history entries cannot lead
    // to it.
    auto it = m_idOfNode.find(node);
    if (it != m_idOfNode.end())
        return it->second;
    const std::uint64_t id = m_nextId++;
    m_idOfNode.emplace(node, id);
    m_nodeOfId.emplace(id, node);
    return id;
}

LoaderItem LoaderMorphModel::ItemOfId(std::uint64_t id) const
{
    // Null either when the id was forgotten or when its node is not in the tree now.
    auto it = m_nodeOfId.find(id);
    return it == m_nodeOfId.end() ? nullptr : m_tree.Find(it->second);
}

// Walks the subtree with its own stack and drops the ids of its nodes. It must run while the items
// still exist. Without the root, the drive item keeps its id and its history entries stay usable;
// forgotten ids remain in the history until Back or Forward drops them.
void LoaderMorphModel::Forget(LoaderItem item, bool withRoot)
{
    if (!item)
        return;
    std::vector<LoaderItem> pending;
    if (withRoot)
        pending.push_back(item);
    else
        for (LoaderItem c = m_tree.FirstChild(item); c; c = m_tree.NextSibling(c))
            pending.push_back(c);
    while (!pending.empty()) {
        LoaderItem at = pending.back();
        pending.pop_back();
        if (const LoaderItemRecord* node = m_tree.Data(at)) {
            auto it = m_idOfNode.find(node);
            if (it != m_idOfNode.end()) {
                m_nodeOfId.erase(it->second);
                m_idOfNode.erase(it);
            }
        }
        for (LoaderItem c = m_tree.FirstChild(at); c; c = m_tree.NextSibling(c))
            pending.push_back(c);
    }
}

void LoaderMorphModel::Record(LoaderItemRecord* node)
{
    const std::uint64_t id = IdOf(node);
    // Back and Forward put the target's id on top before selecting it, so their own selection adds
    // no second entry.
    if (!m_back.empty() && m_back.back() == id)
        return;
    if (!m_back.empty() && !m_navigating && !m_forward.empty())
        m_forward.clear();
    m_navigating = false;
    m_back.push_back(id);
}

void LoaderMorphModel::Back()
{
    // The top entry is the current node, so going back needs one more below it.
    if (m_back.size() < 2)
        return;
    m_forward.push_back(m_back.back());
    m_back.pop_back();
    // Entries whose node is gone are dropped, not moved to the forward list. From 1, 2, 3 with 2
    // gone, 3 goes to the forward list and 1 is selected.
    while (!m_back.empty() && !ItemOfId(m_back.back()))
        m_back.pop_back();
    m_navigating = true;
    if (m_back.empty())
        return;
    LoaderItem item = ItemOfId(m_back.back());
    m_tree.Select(item);
    m_tree.EnsureVisible(item);
}

void LoaderMorphModel::Forward()
{
    // Dead entries are discarded until a live one is on top. With back 1 and forward 3, 2, the
    // result is back 1, 2 and forward 3.
    while (!m_forward.empty() && !ItemOfId(m_forward.back()))
        m_forward.pop_back();
    if (m_forward.empty())
        return;
    const std::uint64_t id = m_forward.back();
    m_forward.pop_back();
    m_back.push_back(id);
    m_navigating = true;
    LoaderItem item = ItemOfId(id);
    m_tree.Select(item);
    m_tree.EnsureVisible(item);
}

void LoaderMorphModel::Up()
{
    LoaderItem selected = m_tree.Selected();
    // The root has no parent, so nothing happens there or without a selection.
    if (LoaderItem parent = selected ? m_tree.Parent(selected) : nullptr) {
        m_tree.Select(parent);
        m_tree.EnsureVisible(parent);
    }
}

// ---------------------------------------------------------------------------
int LoaderMorphModel::ShownSource(int code, bool execute)
{
    // Codes 1 to 3 belong to the history and tree, so they stop here. The list and no-CD modes
    // have no source and answer 0, as does a current drive without a converter.
    if (code < 4 || code > kLoaderAcceptsSearch)
        return 0;
    if (m_showMode == kShowConverter) {
        LoaderConverterPort* c = BoundConverter(m_currentDrive);
        return !c ? 0 : execute ? c->ExecuteCommand(code) : c->GetCommandState(code);
    }
    if (m_showMode == kShowDatabase && m_database)
        return execute ? m_database->ExecuteCommand(code) : m_database->GetCommandState(code);
    return 0;
}

int LoaderMorphModel::ExecuteCommand(int code)
{
    switch (code) {
    case kLoaderBack: Back(); return 0;
    case kLoaderForward: Forward(); return 0;
    case kLoaderUp: Up(); return 0;
    // The search bar's own (CSearchBoxModel): never a source's.
    case kLoaderShowHits:
    case kLoaderVerbose:
    case kLoaderComplete:
    case kLoaderClearFavourites: return 0;
    default: break;
    }
    return ShownSource(code, true);
}

int LoaderMorphModel::GetCommandState(int code)
{
    switch (code) {
    // The same condition as in Back: one entry is just the current node.
    case kLoaderBack: return m_back.size() > 1 ? 1 : 0;
    case kLoaderForward: return m_forward.empty() ? 0 : 1;
    case kLoaderUp: {
        LoaderItem selected = m_tree.Selected();
        return selected && selected != m_rootItem ? 1 : 0;
    }
    case kLoaderShowHits:
    case kLoaderVerbose:
    case kLoaderComplete: return 0;
    default: break;
    }
    return ShownSource(code, false);
}

// ---------------------------------------------------------------------------
void LoaderMorphModel::ReleaseDrive(int slot)
{
    // An unbound slot is left alone, so releasing twice does no harm.
    LoaderConverterPort* c = BoundConverter(slot);
    if (!c)
        return;
    // The converter deletes its nodes under the drive: nothing here may point at them after.
    ForgetDriveChildren(slot);
    c->DetachTree();
    c->ShowPane(false);
    Slot& s = m_slots[static_cast<std::size_t>(slot)];
    // With both fields cleared the converter no longer counts as bound elsewhere and can take
    // another drive.
    s.recorded = nullptr;
    s.converter = nullptr;
}

void LoaderMorphModel::ReleaseAll()
{
    for (int i = 0; i < m_driveCount; ++i)
        ReleaseDrive(i);
}

void LoaderMorphModel::ForgetDriveChildren(int slot)
{
    LoaderItem item = m_slots[static_cast<std::size_t>(slot)].item;
    Forget(item, false);
    // Climbs from the saved selection; if it lies below this drive it is dropped, or Unrecognised
    // could later select a deleted item. The drive item itself survives, so it may stay saved.
    if (m_savedSelection && m_savedSelection != item) {
        for (LoaderItem at = m_tree.Parent(m_savedSelection); at; at = m_tree.Parent(at))
            if (at == item) {
                m_savedSelection = nullptr;
                break;
            }
    }
}

void LoaderMorphModel::DeleteDriveChildren(int slot)
{
    // Must come before the deletion, since forgetting walks the very items that are about to go.
    ForgetDriveChildren(slot);
    m_tree.DeleteChildren(m_slots[static_cast<std::size_t>(slot)].item);
}

void LoaderMorphModel::ResetDrive(int slot)
{
    if (slot < 0 || slot >= m_driveCount)
        return;
    ReleaseDrive(slot);
    SetSuffix(slot, kSuffixNoCd);
    DeleteDriveChildren(slot);
    m_tree.Repaint();
    // Deleting the children can leave nothing selected.
    if (!m_tree.Selected())
        m_tree.Select(m_rootItem);
    LoaderItem item = m_slots[static_cast<std::size_t>(slot)].item;
    // Only a change of selection is reported, so going by way of the root makes the drive's
    // selection count as new and starts a probe. If a converter accepts, Bind replaces the "(No
    // CD)" name.
    m_tree.Select(m_rootItem);
    m_tree.Select(item);
    m_tree.EnsureVisible(item);
}

bool LoaderMorphModel::RefreshSelection()
{
    LoaderItem selected = m_tree.Selected();
    // Gives Unrecognised somewhere to return to if the disc is not accepted; it is cleared on
    // every way out, so a later failure does not jump back here.
    m_savedSelection = selected;
    if (selected == m_rootItem) {
        for (int i = 0; i < m_driveCount; ++i)
            ResetDrive(i);
        // Each reset leaves its drive selected, so the root is chosen again. This path answers
        // false; true means a single drive was reset.
        m_tree.Select(m_rootItem);
        m_savedSelection = nullptr;
        return false;
    }
    const int slot = SlotOf(selected ? m_tree.Data(selected) : nullptr);
    const bool reset = slot >= 0;
    if (reset)
        ResetDrive(slot);
    m_savedSelection = nullptr;
    return reset;
}

void LoaderMorphModel::OnDeviceChange(DWORD event, const DeviceVolumeEvent& data)
{
    // Lets through only media arriving in or leaving a volume. The mask must not be zero, or the
    // search for a set bit below would have no end.
    if ((event != kDeviceArrival && event != kDeviceRemoveComplete) || data.deviceType != kDeviceTypeVolume ||
        !(data.flags & kVolumeFlagMedia) || !data.unitMask)
        return;
    // The lowest set bit names the drive: mask 8 has bit 3 set, which gives D.
    int bit = 0;
    while (!(data.unitMask & (1u << bit)))
        ++bit;
    const char letter = static_cast<char>('A' + bit);
    int slot = -1;
    for (int i = 0; i < m_driveCount; ++i)
        if (m_slots[static_cast<std::size_t>(i)].node->item.name[0] == letter)
            slot = i;
    if (slot < 0)
        return;
    LoaderItem item = m_slots[static_cast<std::size_t>(slot)].item;
    LoaderItem selected = m_tree.Selected();
    // Remembered only when the user is elsewhere, so that an unrecognised disc brings them back to
    // where they were.
    if (selected != item)
        m_savedSelection = selected;
    if (event == kDeviceArrival) {
        // Named as unknown before the probe that the selection below sets off; an accepting
        // converter then overwrites the name through Bind.
        SetSuffix(slot, kSuffixUnknown);
        m_tree.Select(m_rootItem);
        m_tree.Select(item);
        m_tree.EnsureVisible(item);
        // Kept only for this change: a later unknown disc shows the no-CD pane.
        m_savedSelection = nullptr;
        return;
    }
    if (IsBound(slot)) {
        ReleaseDrive(slot);
        // Moves the selection off the released drive before its children are deleted.
        m_tree.Select(m_rootItem);
    }
    SetSuffix(slot, kSuffixNoCd);
    DeleteDriveChildren(slot);
    m_tree.Repaint();
    // Covers an unbound drive, where the root was not chosen above and the deletion may have taken
    // the selected item.
    if (!m_tree.Selected()) {
        m_tree.Select(m_rootItem);
        m_tree.EnsureVisible(m_rootItem);
    }
    m_savedSelection = nullptr;
}

}  // namespace orbi::db
