// Smpconv.so: the Akai S1000/S3000 converter component and the entry points the host and the
// registration tool call. Only the component entry points are exported.

#include <QApplication>
#include <QPainter>
#include <QProgressBar>
#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"
#include "plugins/converters/kit/component_files.h"
#include "plugins/converters/kit/editor_start.h"
#include "plugins/converters/smpconv/smpconv_ui.h"

// Connects an Akai disc to the host's tree, lists and converter. AttachTree has ReadPartitions
// create one record per partition and used volume; the tree items carry the records' addresses,
// while m_nodes owns them. Selections and right clicks come back as host pointers, which Own turns
// into records before a list is filled. Release undoes an attachment, and DetachTree postpones it
// while a conversion is running. Device, reader and converter are shared through AkaiLibrary, so
// its running flag guards the calls that would disturb them.
#define SMPCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace orbi::smpconv {

const char* String(unsigned id)
{
    static const orbi::StringTable table = {
        {kStrName, "S1000 CDRom"},
        {kStrNotFound, "Akai S1000 CDRom not found"},
        {kStrBatchCaption, "Batch Converter List (convert/combine ALL entries in this list)"},
        {kStrTopCaption, "Contents of Tree Selection (convert/combine ONLY selected items of list)"},
        {kStrScratchCaption, "Scatch List Control"},
        {kStrContextCaption, "Component Manager List Control"},
    };
    return table.Get(id).c_str();
}

QPixmap TreeBitmap()
{
    // The images lie side by side in one row: image i starts at x = i * 16, so image 3 covers x 48
    // to 63. Tree records refer to them by the kImage constants, which must match the cell order.
    constexpr int size = 16;
    QPixmap strip(size * kTreeImageCount, size);
    strip.fill(QColor(0, 255, 0));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kTreeImageCount; ++i) {
        const QRect cell(i * size, 0, size, size);
        // A selected image differs from its plain one in the fill colour only; both share a case
        // below.
        const bool selected = i == kImagePartitionSelected || i == kImageVolumeSelected;
        p.setPen(Qt::black);
        switch (i) {
        case kImageDisc:
        case kImageNotFound:
            p.setBrush(i == kImageDisc ? QColor(200, 200, 210) : QColor(200, 60, 60));
            p.drawEllipse(cell.adjusted(1, 1, -2, -2));
            p.setBrush(Qt::white);
            p.drawEllipse(cell.center(), 2, 2);
            if (i == kImageNotFound)
                p.drawLine(cell.topLeft() + QPoint(3, 3), cell.bottomRight() - QPoint(3, 3));
            break;
        case kImagePartition:
        case kImagePartitionSelected:
            p.setBrush(selected ? QColor(240, 200, 80) : QColor(200, 150, 40));
            p.drawRect(cell.adjusted(1, 3, -2, -3));
            p.drawLine(cell.left() + 1, cell.center().y(), cell.right() - 2, cell.center().y());
            break;
        case kImageVolume:
        case kImageVolumeSelected:
            p.setBrush(selected ? QColor(120, 170, 240) : QColor(60, 110, 200));
            p.drawRect(cell.adjusted(2, 2, -3, -3));
            break;
        default:
            p.setBrush(QColor(60, 160, 80));
            p.drawRoundedRect(cell.adjusted(2, 1, -3, -2), 2, 2);
            p.setPen(Qt::white);
            // Four white lines, at x = 4, 6, 8 and 10 within the cell. The y values need no cell
            // offset because the strip is one cell high.
            for (int x = 4; x < 12; x += 2)
                p.drawLine(cell.left() + x, 5, cell.left() + x, 11);
            break;
        }
    }
    return strip;
}

// ---------------------------------------------------------------------------
AkaiLibrary& AkaiLibrary::Get()
{
    static AkaiLibrary library;
    return library;
}

// Device, Reader and Converter are each made on first use and build on one another: the first call
// to Converter() makes the reader, which in turn makes the device. Later calls return the same
// objects.
CAspiDevice& AkaiLibrary::Device()
{
    if (!device)
        device = std::make_unique<CAspiDevice>();
    return *device;
}

CAkaiReader& AkaiLibrary::Reader()
{
    if (!reader)
        reader = std::make_unique<CAkaiReader>(Device(), &Device());
    return *reader;
}

CAkaiConverter& AkaiLibrary::Converter()
{
    if (!converter)
        converter = std::make_unique<CAkaiConverter>(Reader(), &Device());
    return *converter;
}

namespace {

// The host's database calls as the conversion announces its files.
class HostAnnouncer final : public ConversionHost {
public:
    // May be null, in which case both calls below answer false without reaching a host.
    CComponentHost* host = nullptr;
    bool DatabaseAddFile(const char* path) override { return host && host->DatabaseAddFile(path); }
    bool DatabaseRemoveFile(const char* path) override { return host && host->DatabaseRemoveFile(path); }
};
// One object serves the shared converter, so with several components the host given in the last
// SetHost call receives the announcements.
HostAnnouncer g_announcer;

}  // namespace

// ---------------------------------------------------------------------------
CAkaiConverterComponent::CAkaiConverterComponent() : m_bitmap(TreeBitmap())
{
    // The installation directory is the default when no temporary directory is set. The result is
    // written straight back, so the setting is there for later readers even if nobody chose one.
    m_tempRoot = reg::ReadString(HKEY_CURRENT_USER, conv::kSettingsKey, kTmpDirSetting, conv::InstallDirectory());
    reg::WriteString(HKEY_CURRENT_USER, conv::kSettingsKey, kTmpDirSetting, m_tempRoot);
}

CAkaiConverterComponent::~CAkaiConverterComponent()
{
    // Release would free the volume lists and shut down the device manager that a running
    // conversion shares, so it is left out during a run.
    if (!m_detached && !AkaiLibrary::Get().running)
        Release();
    // Deleting the pane also disarms a release postponed by DetachTree: its guarded pointer
    // becomes null, so the callback does not touch this destroyed component.
    delete m_pane.data();
    delete m_view.data();
}

int CAkaiConverterComponent::GetCaps()
{
    return kComponentHasPane | kComponentHasHelp;
}

char* CAkaiConverterComponent::GetHelpFile(char* buffer)
{
    return conv::HelpFileBeside(buffer);
}

QWidget* CAkaiConverterComponent::CreatePane(QWidget* parent)
{
    // The pane is made once; later calls return it and ignore the parent passed. Its children
    // callback captures this component, so the pane must not outlive it, which the destructor
    // ensures.
    if (!m_pane) {
        m_pane = new CAkaiBrowserPane(parent);
        m_pane->children = [this](const AkaiNodeRecord* r) { return Children(r); };
        m_pane->SetHost(m_host);
        m_pane->SetTree(m_tree);
        if (m_view)
            m_view->SetLists(m_pane->Contents(), m_pane->Context(), m_pane->Batch());
    }
    return m_pane;
}

QWidget* CAkaiConverterComponent::CreateView(QWidget* parent)
{
    if (!m_view) {
        m_view = new CConverterSettingsView(parent);
        m_view->hide();
        // Pane and view may be created in either order: whichever comes second connects the lists.
        if (m_pane)
            m_view->SetLists(m_pane->Contents(), m_pane->Context(), m_pane->Batch());
    }
    return m_view;
}

bool CAkaiConverterComponent::ShowPane(bool show)
{
    if (!m_pane)
        return true;
    // The drive item selected: the host keeps its own record there, so the disc's partitions
    // are listed here.
    if (show && !m_detached && m_tree && m_rootItem && m_tree->GetSelectedItem() == m_rootItem && m_disc) {
        m_pane->Contents()->ClearRows();
        m_pane->Contents()->FillFromNode(m_disc.get());
    }
    m_pane->setVisible(show);
    return true;
}

bool CAkaiConverterComponent::ShowView(bool show)
{
    if (m_view)
        m_view->setVisible(show);
    return true;
}

void CAkaiConverterComponent::SetHost(CComponentHost* host)
{
    m_host = host;
    g_announcer.host = host;
    // Also builds the shared device, reader and converter if they do not exist yet.
    AkaiLibrary::Get().Converter().SetHostServices(&g_announcer);
    if (m_pane)
        m_pane->SetHost(host);
}

bool CAkaiConverterComponent::ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress)
{
    // Refused during a run because SelectDrive acts on the reader the conversion is using.
    if (!driveRoot || GetDriveType(driveRoot) != DRIVE_CDROM || AkaiLibrary::Get().running)
        return false;
    return AkaiLibrary::Get().Reader().SelectDrive(scsiAddress);
}

bool CAkaiConverterComponent::GetName(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return false;
    // Cuts the name to fit and still returns true: a size of 6 yields "S1000" and the closing NUL.
    // The full name needs 12 bytes.
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", String(kStrName));
    return true;
}

AkaiNodeRecord* CAkaiConverterComponent::NewRecord(char kind, int image, const std::string& name)
{
    auto record = std::make_unique<AkaiNodeRecord>();
    record->head.kind = kind;
    record->head.item.image = m_imageBase + image;
    // Partition and volume images are followed directly by their selected form, hence image + 1.
    // Disc and not-found have a single image and use it for both states. Inserting a new image
    // between such a pair would break this.
    record->head.item.selectedImage = m_imageBase + (image == kImageDisc || image == kImageNotFound ? image : image + 1);
    record->head.item.owner = m_owner;
    record->head.item.driveIndex = m_driveIndex;
    record->SetName(name);
    // The vector holds pointers, so a record keeps its address when the vector grows; the tree
    // items rely on that.
    m_nodes.push_back(std::move(record));
    return m_nodes.back().get();
}

bool CAkaiConverterComponent::AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem)
{
    if (!tree || !driveItem)
        return false;
    // Must come before the members are replaced, since Release works on the old tree and drive
    // item.
    if (!m_detached)
        Release();
    m_tree = tree;
    m_detached = false;
    m_rootItem = driveItem;
    m_rootData = reinterpret_cast<LoaderItemRecord*>(tree->GetItemData(driveItem));
    // A drive item without data gets index -1 and, below, an empty name.
    m_driveIndex = m_rootData ? m_rootData->driveIndex : -1;
    m_disc = std::make_unique<AkaiNodeRecord>();
    m_disc->head.kind = kKindDisc;
    // 255 marks a record that belongs to no partition; the not-found record uses it too.
    m_disc->partition = 255;
    m_disc->head.item.image = m_disc->head.item.selectedImage = m_imageBase;
    m_disc->head.item.owner = m_owner;
    m_disc->head.item.driveIndex = m_driveIndex;
    m_disc->head.treeItem = driveItem;
    m_disc->SetName(m_rootData ? PathFromField(m_rootData->name, sizeof m_rootData->name) : std::string());
    if (m_pane)
        m_pane->SetTree(tree);
    // Needed on every attachment, because Release frees the lists and ReadPartitions reads volumes
    // through them.
    AkaiLibrary::Get().Reader().AllocVolumeLists();
    if (ReadPartitions()) {
        HDATATREEITEM first = tree->GetChildItem(driveItem);
        // Stays null when the first partition has no volumes; nothing is selected then.
        m_firstVolume = first ? tree->GetChildItem(first) : nullptr;
        if (m_firstVolume) {
            // The selection's own notice is not the user's: the next one is skipped. The
            // volume shown selected is listed now, so it is never an empty list under a
            // selected volume (as after a refresh, where no click selects it again).
            m_attaching = true;
            tree->SelectDataItem(m_firstVolume);
            m_attaching = false;
            // Set only after the selection above. OnTreeSelect returns early while m_attaching is
            // set, so the flag is still there for the next notice.
            m_skipFirstSelect = true;
            AkaiNodeRecord* volume = Own(reinterpret_cast<LoaderItemRecord*>(tree->GetItemData(m_firstVolume)));
            if (volume && m_pane && !AkaiLibrary::Get().running) {
                m_pane->Contents()->ClearRows();
                m_pane->Contents()->FillFromNode(volume);
            }
        }
        return true;
    }
    orbi::UserPrompt("Akai Disk Not Found", kConverterCaption, MB_OK);
    // The component stays attached although false is returned, so a later Release removes this
    // item and its record.
    AkaiNodeRecord* notFound = NewRecord(kKindDisc, kImageNotFound, String(kStrNotFound));
    notFound->partition = 255;
    notFound->head.treeItem = tree->InsertDataItemAtEnd(driveItem, reinterpret_cast<DataKey>(notFound));
    return false;
}

// Fails only when the partition count cannot be read or is zero. A partition whose volume list is
// unreadable still counts as listed, and the result is true.
bool CAkaiConverterComponent::ReadPartitions()
{
    CAkaiReader& reader = AkaiLibrary::Get().Reader();
    // Redrawing is off while items are inserted; every way out of this method has to switch it on
    // again.
    m_tree->SetRedraw(false);
    reader.ResetPartitionInfo();
    WORD count = 0;
    if (!reader.GetPartitionCount(count) || count == 0) {
        m_tree->SetRedraw(true);
        return false;
    }
    QWidget* owner = m_pane ? m_pane->window() : m_tree->window();
    QProgressBar bar;
    bar.setObjectName(QStringLiteral("PartitionProgress"));
    bar.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    bar.setWindowTitle(QStringLiteral("                     Reading Partition Information"));
    if (owner) {
        const QRect r = owner->geometry();
        // Centred across the window, a third of the way down: for a window at left 100 and 800
        // wide, the bar starts at 300 and is 400 wide.
        bar.setGeometry(r.left() + r.width() / 4, r.top() + r.height() / 3, r.width() / 2, 40);
    }
    bar.setRange(0, count);
    bar.show();
    std::string unreadable, why;  // the partitions whose volume table could not be read
    for (WORD i = 0; i < count; ++i) {
        bar.setValue(i + 1);
        const bool read = reader.ReadVolumeList(i);
        if (!read) {
            // Indexes become letters: failures at 0 and 2 give "A, C". Only the first failure's
            // reason is kept.
            unreadable += std::string(unreadable.empty() ? "" : ", ") + char('A' + i);
            if (why.empty())
                why = reader.ErrorText();
        }
        char name[32];
        std::snprintf(name, sizeof name, "PARTITION  %c", 'A' + i);
        AkaiNodeRecord* partition = NewRecord(kKindPartition, kImagePartition, name);
        partition->partition = static_cast<BYTE>(i);
        HDATATREEITEM item = m_tree->InsertDataItem(m_rootItem, reinterpret_cast<DataKey>(partition));
        partition->head.treeItem = item;
        if (!read)
            continue;
        for (unsigned v = 0; v < kAkaiVolumes; ++v) {
            // Read in the same pass as ReadVolumeList(i), before the next call loads another
            // partition.
            const AkaiVolumeEntry& e = reader.Volumes()[v];
            if (!e.Used())
                continue;
            AkaiNodeRecord* volume = NewRecord(kKindVolume, kImageVolume, e.name);
            volume->partition = static_cast<BYTE>(i);
            // The slot number in the volume table, not a running count: if only slots 0 and 3 are
            // used, the records carry 0 and 3.
            volume->volume = static_cast<BYTE>(v);
            volume->head.treeItem = m_tree->InsertDataItemAtEnd(item, reinterpret_cast<DataKey>(volume));
        }
    }
    bar.hide();
    m_tree->SetRedraw(true);
    // Partitions that could not be read (or that the disc names but does not hold) are listed
    // without volumes: said once, naming them.
    if (!unreadable.empty()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "The disc names %u partition(s), but partition(s) %s could not be read from it (%s). They are "
                      "shown without volumes.",
                      unsigned(count), unreadable.c_str(), why.empty() ? "no reason given" : why.c_str());
        orbi::UserPrompt(text, kConverterCaption, MB_OK | MB_ICONWARNING);
    }
    return true;
}

// Compares addresses without reading the node, so the host's items of other components simply
// yield null. The drive item carries the host's own record, which stands for m_disc here. After a
// release everything yields null.
AkaiNodeRecord* CAkaiConverterComponent::Own(const LoaderItemRecord* node) const
{
    if (!node || m_detached)
        return nullptr;
    if (node == m_rootData)
        return m_disc.get();
    for (const auto& r : m_nodes)
        if (r->Item() == node)
            return r.get();
    return nullptr;
}

// Descends one level: a disc gives its partitions, a partition the volumes with its partition
// number, in the order they were created. A volume or a null record gives an empty list.
std::vector<AkaiNodeRecord*> CAkaiConverterComponent::Children(const AkaiNodeRecord* record) const
{
    std::vector<AkaiNodeRecord*> out;
    if (!record)
        return out;
    for (const auto& r : m_nodes) {
        if (record->Kind() == kKindDisc && r->Kind() == kKindPartition)
            out.push_back(r.get());
        else if (record->Kind() == kKindPartition && r->Kind() == kKindVolume && r->partition == record->partition)
            out.push_back(r.get());
    }
    return out;
}

void CAkaiConverterComponent::DetachTree()
{
    AkaiLibrary& library = AkaiLibrary::Get();
    if (library.running) {
        // A release during a run stops it; the release itself follows when the run has ended.
        library.cancelRun = true;
        if (m_pane && m_pane->Progress())
            m_pane->Progress()->Cancel();
        QPointer<CAkaiBrowserPane> alive = m_pane;
        // Runs after this call has returned, when the component may be gone. The destructor
        // deletes the pane, so a pane still alive shows that the component is too.
        library.afterRun = [this, alive] {
            if (alive)
                Release();
        };
        return;
    }
    Release();
}

// The order matters: selection, rows and tree items that refer to records go first, then the
// records. Calling it again, or without an attachment, does nothing more than mark the component
// detached.
void CAkaiConverterComponent::Release()
{
    if (m_detached || !m_tree || !m_rootItem) {
        m_detached = true;
        return;
    }
    // Moves the selection to the drive item before our items are deleted. It needs Own, so it has
    // to run before m_detached is set.
    if (HDATATREEITEM selected = m_tree->GetSelectedItem())
        if (Own(reinterpret_cast<LoaderItemRecord*>(m_tree->GetItemData(selected))) && selected != m_rootItem)
            m_tree->SelectDataItem(m_rootItem);
    if (ReadSetting(kAutoCleanSetting) == 0)
        CleanTempDirectory();
    m_tree->SetRedraw(false);
    // From here Own returns null, so selection notices caused by the deletions below are ignored.
    m_detached = true;
    if (m_pane)
        for (CAkaiListCtrl* list : {m_pane->Contents(), m_pane->Batch(), m_pane->Scratch(), m_pane->Context()})
            list->ClearRows();
    // The items hold record addresses as their data, so they are deleted before m_nodes is
    // cleared.
    while (HDATATREEITEM child = m_tree->GetChildItem(m_rootItem))
        m_tree->DeleteItem(child);
    m_nodes.clear();
    m_disc.reset();
    m_firstVolume = nullptr;
    m_skipFirstSelect = false;
    AkaiLibrary::Get().Reader().FreeVolumeLists();
    m_tree->SetRedraw(true);
    AkaiLibrary::Get().Device().ExitManager();
    m_rootItem = nullptr;
    m_rootData = nullptr;
}

const QPixmap* CAkaiConverterComponent::GetTreeBitmap()
{
    return &m_bitmap;
}

// Both values are copied into records as they are made, so this must be called before AttachTree;
// existing records do not change.
void CAkaiConverterComponent::SetImage(int imageBase, void* owner)
{
    m_imageBase = imageBase;
    m_owner = owner;
}

void CAkaiConverterComponent::OnTreeSelect(LoaderItemRecord* node)
{
    AkaiNodeRecord* record = Own(node);
    if (!record || m_attaching)
        return;
    // Selecting another partition or volume is a real choice, so the pending skip is dropped and
    // the record is listed below. A notice for the first volume or the disc itself uses up the
    // skip instead.
    if (m_skipFirstSelect && record->head.treeItem != m_firstVolume &&
        (record->Kind() == kKindPartition || record->Kind() == kKindVolume))
        m_skipFirstSelect = false;
    if (m_skipFirstSelect) {
        m_skipFirstSelect = false;
        return;
    }
    if (m_detached || !record->head.treeItem || !m_pane || AkaiLibrary::Get().running)
        return;
    m_pane->Contents()->ClearRows();
    m_pane->Contents()->FillFromNode(record);
}

bool CAkaiConverterComponent::OnTreeRightClick(LoaderItemRecord* node, int x, int y)
{
    AkaiNodeRecord* record = Own(node);
    if (!record || !m_pane)
        return false;
    CAkaiListCtrl* context = m_pane->Context();
    // The context list holds just the clicked record, so the menu's commands have one row to work
    // on.
    context->ClearRows();
    context->InsertNode(0, record->Name(), record, false);
    context->ShowContextMenu(record, x + 5, y);
    return true;
}

int CAkaiConverterComponent::ExecuteCommand(int)
{
    return 0;
}

int CAkaiConverterComponent::GetCommandState(int)
{
    return 0;
}

}  // namespace orbi::smpconv

SMPCONV_EXPORT CComponentInterface* TLXGetComponentInterface(int category)
{
    // No exception may cross the C boundary. The caller gets null both for another category and
    // for a failed construction.
    try {
        return category == orbi::smpconv::kComponentCategory ? new orbi::smpconv::CAkaiConverterComponent : nullptr;
    } catch (...) {
        return nullptr;
    }
}

SMPCONV_EXPORT void TLXFreeComponentInterface(CComponentInterface* component)
{
    try {
        // The cast requires a component made by TLXGetComponentInterface; null is accepted and
        // does nothing.
        delete static_cast<orbi::smpconv::CAkaiConverterComponent*>(component);
    } catch (...) {
    }
}

SMPCONV_EXPORT std::uint32_t TLXComponentVersion()
{
    return kComponentVersion;
}

SMPCONV_EXPORT int DllRegisterComponent()
{
    try {
        return orbi::conv::RegisterConverterLibrary(orbi::smpconv::kComponentName, orbi::smpconv::kConverterCaption);
    } catch (...) {
        return 0;
    }
}

// Converters leave their registration in place.
SMPCONV_EXPORT int DllUnregisterComponent()
{
    return 1;
}
