/*
 * Draws the loader pane and connects its windows to the rules held by the loader model. The tree
 * is the source of truth: its items carry record pointers as keys, and the list shows the root's
 * children under the same keys. A selection change in the tree goes to the morph, then to the
 * model, which acts back through the tree, window and converter ports; the cool bar's buttons are
 * refreshed afterwards. Create must come before SetCommandRouter and OnInitialUpdate, which fills
 * the tree before the last search is restored. Drive changes enter through a socket notifier on
 * the feed.
 */
#include "host/database/ui/loader_pane.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include "host/core/app/host_globals.h"
#include "host/core/cdrom_layer.h"
#include "host/core/comp/host_services.h"
#include "host/core/comp/nav_items.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/splitter.h"
#include "host/database/database.h"
#include "host/database/ui/database_component.h"
#include "host/database/ui/search_combo.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "platform/drives/drives.h"
#include "shared/boot_diag_log.h"

using orbi::db::LoaderItem;
namespace comp = orbi::comp;

namespace {

// The pane constructed last; a plain pointer that owns nothing and is cleared by that pane's
// destructor.
CLoaderPane* g_loaderPane = nullptr;

constexpr int kImageSize = 16;
constexpr DWORD kHeaderDragDrop = 0x10;  // the list's extended style: columns reordered by dragging
// Matched exactly when the mask is made, so a green that is slightly off stays visible.
const QColor kMaskGreen(0, 255, 0);

}  // namespace

// Walks the strip in whole cells: a strip 60 wide with cells of 24 gives images at x = 0 and 24,
// and the remaining 12 pixels are dropped. A strip narrower than one cell gives an empty list.
QList<QIcon> CutImages(const QPixmap& strip, int cell, int size)
{
    QList<QIcon> icons;
    for (int x = 0; x + cell <= strip.width(); x += cell) {
        QPixmap image = strip.copy(x, 0, cell, std::min(strip.height(), cell));
        // The mask is made before scaling, because smooth scaling would blend the green into
        // neighbouring pixels and those would no longer match the mask colour.
        image.setMask(image.createMaskFromColor(kMaskGreen, Qt::MaskInColor));
        if (cell != size)
            image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        icons.push_back(QIcon(image));
    }
    return icons;
}

// With system colours asked for, the view keeps the palette it has; nothing is reset, so this does
// not undo an earlier skinning.
void SkinColours(QAbstractItemView* view)
{
    if (UseSystemColors())
        return;
    QPalette p = view->palette();
    // The same colours go to all three groups, so the view and its selection look alike whether or
    // not its window is active or the view is enabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, QColor::fromRgb(kLoaderBackground));
        p.setColor(group, QPalette::Window, QColor::fromRgb(kLoaderBackground));
        p.setColor(group, QPalette::Text, Qt::white);
        p.setColor(group, QPalette::Highlight, QColor::fromRgb(kLoaderSelected));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    view->setPalette(p);
    view->setAutoFillBackground(true);
}

CLoaderPane* GetLoaderPane()
{
    return g_loaderPane;
}

namespace {
// A function-local static, so the factory exists from its first use, whatever the order in which
// other statics are set up.
LoaderFeedFactory& FeedFactory()
{
    static LoaderFeedFactory factory;
    return factory;
}
}  // namespace

void SetLoaderDriveFeedFactory(LoaderFeedFactory factory)
{
    FeedFactory() = std::move(factory);
}

std::unique_ptr<orbi::drives::ChangeFeed> OpenLoaderDriveFeed()
{
    // An empty std::function tests false, which is how setting an empty factory brings back the
    // machine's own feed.
    return FeedFactory() ? FeedFactory()() : orbi::drives::OpenChangeFeed();
}

// ---------------------------------------------------------------------------
CNoCDPane::CNoCDPane(QWidget* parent) : CPaneWnd(parent)
{
    setWindowTitle(QStringLiteral("Unknown Format"));
    orbi::host::ui::SetControlId(this, kNoCdPaneId);
    hide();
}

// Tiles skin bitmap 7 behind the text, or fills with the palette's window colour when there is no
// skin or no such bitmap. The font falls back in the same way, to the widget's own.
void CNoCDPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (g_pSkinBitmaps && g_pSkinBitmaps->GetMemDC(7))
        TilePixmap(p, rect(), *g_pSkinBitmaps->GetMemDC(7));
    else
        p.fillRect(rect(), palette().window());
    if (g_pSkinBitmaps && g_pSkinBitmaps->GetFont(4))
        p.setFont(*g_pSkinBitmaps->GetFont(4));
    p.setPen(Qt::black);
    static const QString text = QStringLiteral(
        "\n\n\nEither a CD has not been inserted or the CD is not a compatible akai or audio CD.\n\n"
        "Please look at https://www.corvane.com for the latest supported formats.\n\n"
        "(If this CD contains Orb files, simply drag the files from the CD-Rom\n to your harddrive using the "
        "Windows Explorer.)");
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text);
}

// ---------------------------------------------------------------------------
CLoaderTreeCtrl::CLoaderTreeCtrl(QWidget* parent) : CDataTreeCtrl(parent)
{
    setObjectName(QStringLiteral("Loader Tree"));
    orbi::host::ui::SetControlId(this, kLoaderTreeId);
    setFrameShape(QFrame::StyledPanel);
    setRootIsDecorated(true);
    RegisterLoaderResources();
    ImageList() = CutImages(QPixmap::fromImage(LoadBitmapResource(kLoaderTreeBitmap)), kImageSize, kImageSize);
    // The state images start as a copy of the normal ones, and AddBitmap appends the same images
    // to both, so an index means the same image in either list.
    m_stateImages = ImageList();
    SkinColours(this);
    // Text and image are read from the record each time an item is displayed, so a changed record
    // shows at the next repaint without touching the item. The record must therefore outlive its
    // item.
    SetDisplayCallback([](DataDisplayInfo& info) {
        const LoaderItemRecord* node = Node(info.data);
        if (!node) {
            info.text = QStringLiteral("Invalid node");
            info.image = -1;
            return;
        }
        // The length is bounded by the size of the name field, so a name that fills the field
        // without a terminator is not read past its end.
        info.text = QString::fromUtf8(node->name, static_cast<int>(strnlen(node->name, sizeof node->name)));
        info.image = info.selected ? node->selectedImage : node->image;
    });
}

// Returns the size of the list before appending: with 5 images present, a strip 32 wide adds two
// at 5 and 6 and the result is 5. Images are only appended, so indexes handed out earlier stay
// valid.
int CLoaderTreeCtrl::AddBitmap(const QPixmap& bitmap)
{
    const int index = static_cast<int>(ImageList().size());
    const QList<QIcon> images = CutImages(bitmap, kImageSize, kImageSize);
    ImageList().append(images);
    m_stateImages.append(images);
    return index;
}

// Makes the pressed item current before the base class handles the press, so the selection handler
// has already run by then.
void CLoaderTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && event->button() == Qt::LeftButton)
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    CDataTreeCtrl::mousePressEvent(event);
}

// The move is swallowed instead of reaching the base class, so dragging over the tree neither
// moves the selection nor starts a drag.
void CLoaderTreeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

// The item under the pointer is selected first, and that runs the selection handler, so the model
// already shows the right source when the right click reaches it. A click on empty space acts on
// the item that was already selected.
void CLoaderTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (at.isValid())
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    if (HDATATREEITEM item = GetSelectedItem(); item && m_morph)
        m_morph->OnTreeRightClick(Node(GetItemData(item)), event->globalPos());
    event->accept();
}

// ---------------------------------------------------------------------------
CLoaderListCtrl::CLoaderListCtrl(QWidget* parent) : CDataListCtrl(parent)
{
    setObjectName(QStringLiteral("Loader List"));
    orbi::host::ui::SetControlId(this, kLoaderListId);
    setFrameShape(QFrame::StyledPanel);
    setDragEnabled(false);
    RegisterLoaderResources();
    // These images are cut at 24 pixels and scaled to 16. They are replaced by a copy of the
    // tree's list as soon as a converter or the database adds a bitmap of its own.
    ImageList() = CutImages(QPixmap::fromImage(LoadBitmapResource(kLoaderListBitmap)), kResultImageSize, kImageSize);
    SkinColours(this);
    SetDisplayCallback([](DataDisplayInfo& info) {
        const LoaderItemRecord* node = CLoaderTreeCtrl::Node(info.data);
        if (!node)
            return;
        info.text = info.column == 0 ? QString::fromUtf8(node->name, static_cast<int>(strnlen(node->name, sizeof node->name)))
                                     : QStringLiteral("Invalid Column");
        info.image = node->image;
    });
}

// Rebuilds the rows from scratch using the tree items' own keys, which lets a row be traced back
// to its tree item. Without a morph or a tree the list is left empty.
void CLoaderListCtrl::Fill()
{
    DeleteAllItems();
    CLoaderTreeCtrl* tree = m_morph ? m_morph->Tree() : nullptr;
    if (!tree)
        return;
    for (HDATATREEITEM c = tree->GetChildItem(tree->GetRootItem()); c; c = tree->GetNextSiblingItem(c))
        InsertDataItem(tree->GetItemData(c), -1);
}

void CLoaderListCtrl::showEvent(QShowEvent* event)
{
    // Filled again on each show, so the rows match the tree even if its top items changed while
    // the list was hidden.
    Fill();
    CDataListCtrl::showEvent(event);
}

// Opens a row by selecting the tree item with the same key; the tree's selection handler then
// switches the right-hand side. A double click outside the rows finds no data and does nothing.
void CLoaderListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const DataKey data = GetDataAtPoint(event->position().toPoint());
    CLoaderTreeCtrl* tree = m_morph ? m_morph->Tree() : nullptr;
    if (data && tree)
        if (HDATATREEITEM item = tree->FindItemByData(tree->GetRootItem(), data))
            tree->SelectDataItem(item);
    event->accept();
}

void CLoaderListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const DataKey data = GetDataAtPoint(viewport()->mapFromGlobal(event->globalPos()));
    if (data && m_morph)
        m_morph->OnTreeRightClick(CLoaderTreeCtrl::Node(data), event->globalPos());
    event->accept();
}

void CLoaderListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

// Swallowed like the mouse moves, so the base class sees a press without its release.
void CLoaderListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
CLoaderTreePort::CLoaderTreePort(std::function<CLoaderTreeCtrl*()> tree, std::function<void()> repainted)
    : m_tree(std::move(tree)), m_repainted(std::move(repainted))
{
}

// Removes the list rows of an item and, unless told otherwise, of everything below it. It has to
// run before the tree item goes or changes its data, because the key is read from the item and the
// rows' callback dereferences it.
void CLoaderTreePort::Forget(HDATATREEITEM item, bool withChildren)
{
    CLoaderMorph* morph = T() && item ? T()->Morph() : nullptr;
    if (!morph || !morph->List())
        return;
    if (withChildren)
        for (HDATATREEITEM c = T()->GetChildItem(item); c; c = T()->GetNextSiblingItem(c))
            Forget(c);
    // Repeats until the list reports a negative result, so several rows with one key all go. An
    // item without data is skipped.
    if (const DataKey data = T()->GetItemData(item))
        while (morph->List()->DeleteDataItem(data) >= 0) {
        }
}

LoaderItem CLoaderTreePort::Insert(LoaderItem parent, LoaderItemRecord* node)
{
    return T() ? T()->InsertDataItem(H(parent), reinterpret_cast<DataKey>(node)) : nullptr;
}

void CLoaderTreePort::DeleteChildren(LoaderItem item)
{
    // The first child is fetched anew on each pass, because the item just deleted can no longer
    // lead to its sibling.
    while (HDATATREEITEM c = T() ? T()->GetChildItem(H(item)) : nullptr) {
        Forget(c);
        T()->DeleteItem(c);
    }
}

LoaderItem CLoaderTreePort::FirstChild(LoaderItem item) const { return T() ? T()->GetChildItem(H(item)) : nullptr; }
LoaderItem CLoaderTreePort::NextSibling(LoaderItem item) const { return T() ? T()->GetNextSiblingItem(H(item)) : nullptr; }
LoaderItem CLoaderTreePort::Parent(LoaderItem item) const { return T() ? T()->GetParentItem(H(item)) : nullptr; }
LoaderItem CLoaderTreePort::Selected() const { return T() ? T()->GetSelectedItem() : nullptr; }

void CLoaderTreePort::Select(LoaderItem item)
{
    if (T() && item)
        T()->SelectDataItem(H(item));
}

// Scrolls only when the item is the selected one, since the scroll goes to the view's current
// index; for another item nothing happens.
void CLoaderTreePort::EnsureVisible(LoaderItem item)
{
    if (T() && item && T()->GetSelectedItem() == H(item))
        T()->scrollTo(T()->currentIndex());
}

void CLoaderTreePort::Expand(LoaderItem item)
{
    if (T())
        T()->ExpandItem(H(item), true);
}

void CLoaderTreePort::Collapse(LoaderItem item)
{
    if (T())
        T()->ExpandItem(H(item), false);
}

LoaderItemRecord* CLoaderTreePort::Data(LoaderItem item) const
{
    return T() && item ? CLoaderTreeCtrl::Node(T()->GetItemData(H(item))) : nullptr;
}

LoaderItem CLoaderTreePort::Find(const LoaderItemRecord* node) const
{
    return T() ? T()->FindItemByData(T()->GetRootItem(), reinterpret_cast<DataKey>(node)) : nullptr;
}

// The callback runs even when the tree is gone; the morph uses it to redraw the list, which draws
// from the same records.
void CLoaderTreePort::Repaint()
{
    if (T())
        T()->viewport()->update();
    if (m_repainted)
        m_repainted();
}

void CLoaderTreePort::DeleteItem(LoaderItem item)
{
    if (T()) {
        Forget(H(item));
        T()->DeleteItem(H(item));
    }
}

void CLoaderTreePort::SetData(LoaderItem item, LoaderItemRecord* node)
{
    if (!T())
        return;
    // Rows are dropped only when the record really changes. The children keep their items and
    // data, so their rows are left alone.
    if (T()->GetItemData(H(item)) != reinterpret_cast<DataKey>(node))
        Forget(H(item), false);
    T()->SetItemData(H(item), reinterpret_cast<DataKey>(node));
}

// One converter of the navigation list.
class CLoaderMorph::ConverterPort final : public orbi::db::LoaderConverterPort {
public:
    ConverterPort(CLoaderMorph& morph, comp::NavItem& item) : m_morph(morph), m_item(item) {}

    // Null once the navigation list that held the item is gone (the program ending).
    CConverterComponent* C() const
    {
        if (comp::CNavItemList* items = comp::GetNavItemList())
            for (const auto& item : items->Items())
                if (item.get() == &m_item)
                    return m_item.Converter();
        return nullptr;
    }
    QWidget* Pane() const { return C() ? m_item.mainWindow.data() : nullptr; }

    void* Owner() const override { return &m_item; }
    // Makes the converter ready: creates its pane if there is none yet, parents it to the morph,
    // hides it and gives the converter its host. Then it adds the converter's tree bitmap and
    // reports the index of its first image.
    void Prepare() override
    {
        CConverterComponent* c = C();
        if (!c)
            return;
        if (!Pane()) {
            QWidget* pane = c->CreatePane(&m_morph);
            // A converter may create its pane under another parent; it must be a child of the
            // morph for SizePane's geometry to fit.
            if (pane && pane->parentWidget() != &m_morph)
                pane->setParent(&m_morph);
            m_item.mainWindow = pane;
            c->ShowPane(false);
            if (pane)
                pane->hide();
            c->SetHost(comp::GetComponentHost());
        }
        // Image 0, the first of the tree's own strip, stands in when the converter has no bitmap.
        int image = 0;
        if (const QPixmap* bitmap = c->GetTreeBitmap(); bitmap && m_morph.m_tree) {
            image = m_morph.m_tree->AddBitmap(*bitmap);
            // The list rows use the image index from the same records as the tree, so both need
            // the same images. This is a copy and has to be repeated after each AddBitmap.
            m_morph.m_list->ImageList() = m_morph.m_tree->ImageList();
        }
        c->SetImage(image, &m_item);
    }
    bool ProbeDrive(const char* root, std::uint32_t address) override { return C() && C()->ProbeDrive(root, address); }
    std::string Name() override
    {
        // Zero-filled, so the name comes out empty when the converter is gone.
        char name[260] = {};
        if (C())
            C()->GetName(name, sizeof name);
        return name;
    }
    void AttachTree(LoaderItem driveItem) override
    {
        if (C())
            C()->AttachTree(m_morph.m_tree, static_cast<HDATATREEITEM>(driveItem));
    }
    void DetachTree() override
    {
        if (C())
            C()->DetachTree();
    }
    void ShowPane(bool show) override
    {
        if (!C())
            return;
        // The converter is told first, then the widget's visibility is set here too, so the pane
        // ends up as asked whatever the converter did with it.
        C()->ShowPane(show);
        if (QWidget* pane = Pane())
            pane->setVisible(show);
    }
    void SizePane() override
    {
        if (QWidget* pane = Pane())
            pane->setGeometry(m_morph.rect());
    }
    void OnTreeSelect(LoaderItemRecord* node) override
    {
        if (C())
            C()->OnTreeSelect(node);
    }
    bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) override
    {
        return C() && C()->OnTreeRightClick(node, x, y);
    }
    int ExecuteCommand(int code) override { return C() ? C()->ExecuteCommand(code) : 0; }
    int GetCommandState(int code) override { return C() ? C()->GetCommandState(code) : 0; }

private:
    CLoaderMorph& m_morph;
    comp::NavItem& m_item;
};

// ---------------------------------------------------------------------------
CLoaderMorph::CLoaderMorph(CLoaderPane* pane, QWidget* parent)
    : CPaneWnd(parent), m_pane(pane), m_list(new CLoaderListCtrl(this)), m_noCd(new CNoCDPane(this))
{
    setObjectName(QStringLiteral("Loader Morph"));
    orbi::host::ui::SetControlId(this, kLoaderMorphId);
    m_list->SetMorph(this);
    m_list->SetColumnTitles({QStringLiteral("Name")});
    m_list->header()->resizeSection(0, 200);
    m_list->AddExtendedStyle(kHeaderDragDrop);
    // The tree is looked up at each call because SetTree comes after this constructor; until then,
    // and once the tree is destroyed, the port gets null.
    m_treePort = std::make_unique<CLoaderTreePort>([this] { return m_tree.data(); }, [this] { m_list->RedrawItems(); });
    using namespace orbi::host;
    orbi::db::LoaderEnvironment env;
    env.scsiAddress = [](char letter) { return AspiCdromLayer().GetL4D(letter); };
    env.cdRomDebug = [] { return CBootDiagLog::IsCdRomDebugOn(); };
    env.breadcrumb = [](const std::string& text) { CBootDiagLog::WriteStep(text.c_str()); };
    env.noComponents = (GetStartupFlags() & kStartupNoComponents) != 0;
    env.hasNavigationList = comp::GetNavItemList() != nullptr;
    env.noDatabase = (GetStartupFlags() & kStartupNoDatabase) != 0;
    // Handed to the model, which calls it when it wants the database, so the tree is the one set
    // by then. The component gets its pane, host and image before it is attached to the root item.
    env.makeDatabase = [this](LoaderItem rootItem) -> orbi::db::LoaderDatabasePort* {
        m_dialogs = std::make_unique<orbi::db::ui::CSoundseekDialogs>(this);
        // The component receives a plain pointer to the dialogs. They are declared before it in
        // the class, so they are destroyed after it.
        m_database = std::make_unique<CSoundseekComponent>(m_tree, m_dialogs.get());
        m_database->CreatePane(this);
        m_database->ShowPane(false);
        m_database->SetHost(comp::GetComponentHost());
        int image = 0;
        if (const QPixmap* bitmap = m_database->GetTreeBitmap(); bitmap && m_tree) {
            image = m_tree->AddBitmap(*bitmap);
            m_list->ImageList() = m_tree->ImageList();
        }
        m_database->SetImage(image);
        m_database->AttachTree(rootItem);
        return m_database.get();
    };
    // The model holds references to the tree port and to this object, and is declared last in the
    // class so that it is destroyed before the members it uses.
    m_model = std::make_unique<orbi::db::LoaderMorphModel>(*m_treePort, *this, std::move(env));
}

// The order matters: the model releases its drives while converters, database and tree are still
// usable, then forgets the database, and only then is the component detached and destroyed.
// Otherwise the model would hold a dangling pointer.
CLoaderMorph::~CLoaderMorph()
{
    if (m_model)
        m_model->ReleaseAll();
    if (m_database) {
        m_model->SetDatabase(nullptr);
        m_database->Detach();
        m_database.reset();
    }
}

void CLoaderMorph::SetTree(CLoaderTreeCtrl* tree)
{
    m_tree = tree;
    m_tree->SetMorph(this);
    // Reports each change of the current item, whether it comes from the mouse, the keyboard or
    // Select. Choosing the item that is already current gives no signal, so the model is not asked
    // again. With the morph as context, the connection ends when the morph is destroyed.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                OnTreeSelChanged(CLoaderTreeCtrl::Node(m_tree->GetItemData(m_tree->GetSelectedItem())));
            });
}

// Wraps each navigation item that has a converter in a port, gives the ports to the model and lets
// it build the tree. The list is filled afterwards, because it copies the tree's top items.
void CLoaderMorph::InitDrives()
{
    std::vector<orbi::db::LoaderConverterPort*> ports;
    if (comp::CNavItemList* items = comp::GetNavItemList())
        for (const auto& item : items->Items())
            if (item->Converter()) {
                m_converters.push_back(std::make_unique<ConverterPort>(*this, *item));
                // The model gets plain pointers while m_converters owns the ports; each is
                // allocated on its own, so growth of the vector does not move it.
                ports.push_back(m_converters.back().get());
            }
    m_model->SetConverters(std::move(ports));
    m_model->InitDrives();
    m_list->Fill();
    m_list->SelectFirstItem();
}

void CLoaderMorph::OnTreeSelChanged(LoaderItemRecord* node)
{
    m_model->OnTreeSelChanged(node);
    if (m_pane && m_pane->CoolBar())
        m_pane->CoolBar()->UpdateButtons();
}

bool CLoaderMorph::OnTreeRightClick(LoaderItemRecord* node, const QPoint& screen)
{
    return m_model->OnTreeRightClick(node, screen.x(), screen.y());
}

void CLoaderMorph::OnDeviceChange(DWORD event, const orbi::db::DeviceVolumeEvent& data)
{
    m_model->OnDeviceChange(event, data);
}

int CLoaderMorph::ExecuteCommand(int code)
{
    const int result = m_model->ExecuteCommand(code);
    // A command can change what is possible next, so the buttons are brought up to date before the
    // result is returned.
    if (m_pane && m_pane->CoolBar())
        m_pane->CoolBar()->UpdateButtons();
    return result;
}

int CLoaderMorph::GetCommandState(int code)
{
    return m_model->GetCommandState(code);
}

bool CLoaderMorph::RefreshSelection()
{
    return m_model->RefreshSelection();
}

const std::vector<std::unique_ptr<orbi::db::QueryItem>>* CLoaderMorph::Search(const char* text)
{
    if (m_model->ShowMode() != orbi::db::kShowDatabase || !m_database)
        return nullptr;
    return m_database->Search(text);
}

void CLoaderMorph::ShowList(bool show)
{
    m_list->setGeometry(rect());
    m_list->setVisible(show);
}

void CLoaderMorph::ShowNoCd(bool show)
{
    m_noCd->setGeometry(rect());
    m_noCd->setVisible(show);
}

void CLoaderMorph::EnableSearch(bool enable)
{
    if (m_pane)
        m_pane->EnableSearch(enable);
}

void CLoaderMorph::Message(const std::string& text)
{
    orbi::UserPrompt(text, orbi::host::HostString(orbi::host::IDS_APP_CAPTION), MB_OK);
}

void CLoaderMorph::resizeEvent(QResizeEvent* event)
{
    // Hidden windows are sized as well, so whichever is shown next already fills the morph.
    // Converters without a pane are passed over by SizePane.
    CPaneWnd::resizeEvent(event);
    for (auto& c : m_converters)
        c->SizePane();
    m_list->setGeometry(rect());
    m_noCd->setGeometry(rect());
    if (m_database && m_database->ResultList())
        m_database->ResultList()->setGeometry(rect());
}

// Passes control notifications on to the pane of the converter bound to the current drive while a
// converter is shown. Those from the morph's own windows are kept here, as are all of them in the
// other modes.
bool CLoaderMorph::event(QEvent* event)
{
    using orbi::host::ui::NotifyEvent;
    if (event->type() == NotifyEvent::EventType() && m_model->ShowMode() == orbi::db::kShowConverter) {
        const int id = static_cast<NotifyEvent*>(event)->ControlId();
        if (id != kLoaderListId && id != kLoaderMorphId && id != kLoaderDatabaseWindowId)
            for (auto& c : m_converters)
                if (m_model->BoundConverter(m_model->CurrentDrive()) == c.get() && c->Pane()) {
                    // A fresh event on the stack is sent, since the original is still being
                    // delivered to this window; sendEvent returns before the copy goes out of
                    // scope.
                    NotifyEvent copy(id, static_cast<NotifyEvent*>(event)->Code(),
                                     static_cast<NotifyEvent*>(event)->Argument());
                    return QCoreApplication::sendEvent(c->Pane(), &copy);
                }
    }
    return CPaneWnd::event(event);
}

// ---------------------------------------------------------------------------
CLoaderCoolBar::CLoaderCoolBar(CLoaderPane* pane, QWidget* parent) : CTLXRebar(parent), m_pane(pane) {}

// Builds the search band first and the tool bar band second. The tool bar is loaded before either,
// because its height is used for both bands. Returns false when the tool bar or a band can't be
// made.
bool CLoaderCoolBar::OnCreateBands()
{
    RegisterLoaderResources();
    m_toolBar = new CTLXFlatToolBar(this);
    orbi::host::ui::SetControlId(m_toolBar, CTLXCoolBar::kStandardToolBarId);
    if (!m_toolBar->LoadToolBar(kLoaderToolBar))
        return false;
    m_toolBar->AddDropDownButton(kLoaderAuditionCommand, kDbSearchOptionsMenu, true);
    const QSize size = m_toolBar->CalcFixedLayout(false, true);
    m_combo = new CSearchComboBox(m_pane, this);
    m_combo->setFont(font());
    m_combo->LoadFavourites();
    // The pane remembers the enabled state even while there is no box, so it is picked up here.
    m_combo->setEnabled(m_pane && m_pane->SearchEnabled());
    if (!InsertBand(m_combo, 250, size.height(), 0, QStringLiteral("Search:"), -1, false))
        return false;
    if (!InsertBand(m_toolBar, 250, size.height(), 32767, QString(), -1, false))
        return false;
    UpdateButtons();
    return true;
}

int CLoaderCoolBar::ExecuteCommand(int code)
{
    return m_combo ? m_combo->Model().Execute(code) : 0;
}

int CLoaderCoolBar::GetCommandState(int code) const
{
    return m_combo ? m_combo->Model().State(code) : 0;
}

void CLoaderCoolBar::RestoreLastSearch()
{
    if (m_combo)
        m_combo->Model().RestoreLastSearch();
}

// Bit 0 of a command's state means enabled: states 1 and 3 enable the button, 0 disables it. While
// the pane has no morph these codes give 0, so the buttons stay grey until OnInitialUpdate
// refreshes them. Commands missing from the tool bar are skipped.
void CLoaderCoolBar::UpdateButtons()
{
    if (!m_toolBar || !m_pane)
        return;
    static constexpr std::pair<int, int> kCodes[] = {{32773, 1}, {32774, 2}, {32775, 3}, {kLoaderAuditionCommand, 15}};
    for (auto [command, code] : kCodes) {
        const int index = m_toolBar->CommandToIndex(command);
        if (KitToolButton* button = index >= 0 ? m_toolBar->GetButtonWidget(index) : nullptr)
            button->setEnabled((m_pane->GetCommandState(code) & 1) != 0);
    }
}

// ---------------------------------------------------------------------------
CLoaderPane::CLoaderPane(QWidget* parent) : CPaneWnd(parent)
{
    g_loaderPane = this;
}

CLoaderPane::~CLoaderPane()
{
    if (g_loaderPane == this)
        g_loaderPane = nullptr;
    // The notifier goes before the feed, which is a member and dies after this body, so it does
    // not watch a closed descriptor.
    delete m_feedNotifier;
    // The morph releases its drives while the tree still exists.
    delete m_morph;
    m_morph = nullptr;
}

// Builds the cool bar, then the splitter with the tree on the left and the morph on the right.
// When the cool bar fails the other windows stay null, which the remaining methods check for.
bool CLoaderPane::Create()
{
    m_coolBar = new CLoaderCoolBar(this, this);
    if (!m_coolBar->Create(this, kLoaderCoolBarId))
        return false;
    m_splitter = new CPaneSplitter(this);
    m_splitter->setObjectName(QStringLiteral("LoadSplitter"));
    orbi::host::ui::SetControlId(m_splitter, kLoaderSplitterId);
    m_tree = new CLoaderTreeCtrl(m_splitter);
    m_splitter->AddColumnPane(170, 0, m_tree);
    m_morph = new CLoaderMorph(this, m_splitter);
    m_splitter->AddColumnPane(500, 0, m_morph);
    // Connects to the tree's selection, so it must come before InitDrives fills the tree, or the
    // first selection would go unnoticed.
    m_morph->SetTree(m_tree);
    m_splitter->show();
    return true;
}

void CLoaderPane::SetCommandRouter(orbi::host::ui::CCommandRouter* router)
{
    if (m_coolBar && m_coolBar->ToolBar())
        m_coolBar->ToolBar()->SetCommandRouter(router);
}

void CLoaderPane::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    if (!m_coolBar || !m_splitter)
        return;
    // The bar's height depends on the width, as its bands may wrap. At 800 by 300 with a bar of 30
    // the splitter gets 270; a pane lower than its bar gives the splitter height 0.
    const int bar = m_coolBar->HeightForWidth(width());
    m_coolBar->setGeometry(0, 0, width(), bar);
    m_splitter->setGeometry(0, bar, width(), std::max(0, height() - bar));
}

// The drives come first because the database is created while they are set up, and a search yields
// null until it exists and is shown.
void CLoaderPane::OnInitialUpdate()
{
    if (m_morph)
        m_morph->InitDrives();
    if (m_coolBar) {
        m_coolBar->RestoreLastSearch();
        m_coolBar->UpdateButtons();
    }
}

void CLoaderPane::EnableSearch(bool enable)
{
    // Stored before the box is looked up, so a call made before the box exists still takes effect
    // when the box is created.
    m_searchEnabled = enable;
    if (m_coolBar && m_coolBar->SearchBox())
        m_coolBar->SearchBox()->setEnabled(enable);
}

void CLoaderPane::OnDeviceChange(DWORD event, const orbi::db::DeviceVolumeEvent& data)
{
    if (m_morph)
        m_morph->OnDeviceChange(event, data);
    if (m_coolBar)
        m_coolBar->UpdateButtons();
}

namespace {
bool SearchBarCode(int code)
{
    return code == orbi::db::kLoaderShowHits || code == orbi::db::kLoaderVerbose || code == orbi::db::kLoaderComplete;
}
}  // namespace

int CLoaderPane::ExecuteCommand(int code)
{
    // Clear Favorites is carried out by the cool bar, but it is not among the SearchBarCode codes,
    // so GetCommandState asks the morph for its state.
    if ((SearchBarCode(code) || code == orbi::db::kLoaderClearFavourites) && m_coolBar)
        return m_coolBar->ExecuteCommand(code);
    return m_morph ? m_morph->ExecuteCommand(code) : 0;
}

int CLoaderPane::GetCommandState(int code)
{
    if (SearchBarCode(code) && m_coolBar)
        return m_coolBar->GetCommandState(code);
    return m_morph ? m_morph->GetCommandState(code) : 0;
}

const std::vector<std::unique_ptr<orbi::db::QueryItem>>* CLoaderPane::Search(const char* text)
{
    return m_morph ? m_morph->Search(text) : nullptr;
}

bool CLoaderPane::RefreshSelection()
{
    return m_morph && m_morph->RefreshSelection();
}

// Replaces the watched feed. The old notifier is deleted before the old feed, whose descriptor it
// uses. A null feed ends the watching; one with a negative descriptor is kept but not watched.
void CLoaderPane::WatchDrives(std::unique_ptr<orbi::drives::ChangeFeed> feed)
{
    delete m_feedNotifier;
    m_feedNotifier = nullptr;
    m_feed = std::move(feed);
    if (!m_feed || m_feed->Fd() < 0)
        return;
    m_feedNotifier = new QSocketNotifier(m_feed->Fd(), QSocketNotifier::Read, this);
    connect(m_feedNotifier, &QSocketNotifier::activated, this, [this] { ReadFeed(); });
}

// Runs when the feed's descriptor becomes readable. Media changes are passed on one by one in the
// order read, while drive changes are only noted.
void CLoaderPane::ReadFeed()
{
    bool drives = false;
    for (const orbi::drives::MediaChange& c : m_feed->Read()) {
        if (c.drive) {
            drives = true;
            continue;
        }
        orbi::db::DeviceVolumeEvent data;
        // One bit per drive letter counted from capital A: 'A' gives 1, 'D' gives 1 << 3 = 8. The
        // letter must be a capital for the shift to be right.
        data.unitMask = 1u << (c.letter - 'A');
        data.flags = orbi::db::kVolumeFlagMedia;
        OnDeviceChange(c.arrived ? orbi::db::kDeviceArrival : orbi::db::kDeviceRemoveComplete, data);
    }
    // A drive mounted or gone: the database's drive nodes follow the map the feed loaded.
    if (drives)
        if (orbi::db::CSoundseekDatabase* db = orbi::db::CSoundseekDatabase::Current())
            db->DrivesChanged();
}
