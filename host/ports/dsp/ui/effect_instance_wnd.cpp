/*
 * Shows the opened effect instances in a popup with two list pages and adapts editor components so
 * that their panes sit beside the lists. The model holds the state: a row picked by the user goes
 * to OnSelectEntry, and the model's changed callback runs Sync, which writes entries, selection
 * and visibility back to the widgets. Create makes the lists and hooks the callback, so it has to
 * run before the window is used. An event filter on the application schedules a comparison of the
 * parameter blocks with saved copies, and a difference marks the document modified.
 */
#include "host/ports/dsp/ui/effect_instance_wnd.h"
#include "enginectl/effects_plugin.h"
#include "host/core/comp/component.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/skin.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <QStyledItemDelegate>

namespace orbi::dsp {

// --- Components ----------------------------------------------------------------------------------

int CComponentEditorItem::GetEffectId() { return m_component ? m_component->GetEffectId() : -1; }

void CComponentEditorItem::AttachEffect(EffectRef instance)
{
    // A null instance is dropped here, so the component is not told and keeps its last attachment.
    if (m_component && instance)
        m_component->AttachEffect(static_cast<CEffectsPlugin*>(instance));
}

void CComponentEditorItem::ShowPane(bool show)
{
    // The component hears of the change before its widget is switched; SetPaneWindowVisible
    // switches the widget alone.
    if (m_component)
        m_component->ShowPane(show);
    if (m_pane)
        m_pane->setVisible(show);
}

bool CComponentEditorItem::CreatePaneWindow()
{
    if (!m_component)
        return false;
    // Made once and reused by later calls, which only place it again. A pane deleted by its parent
    // reads as null through the QPointer and is made anew.
    if (!m_pane)
        m_pane = m_component->CreatePane(m_parent);
    if (m_pane && m_parent) {
        // In the instance window of 740 by 408 this gives x 160, width 580, height 408.
        m_pane->setGeometry(CEffectInstanceWnd::kPaneLeft, 0, m_parent->width() - CEffectInstanceWnd::kPaneLeft,
                            m_parent->height());
        m_pane->update();
    }
    return !m_pane.isNull();
}

void CComponentEditorItem::SetPaneWindowVisible(bool visible)
{
    if (m_pane)
        m_pane->setVisible(visible);
}

CComponentEditorItem* CComponentEditorList::Add(CEffectEditorComponent* component, QWidget* paneParent)
{
    // Items live on the heap, so the returned pointer stays valid when the vector grows. The
    // component itself is not owned.
    m_items.push_back(std::make_unique<CComponentEditorItem>(component, paneParent));
    return m_items.back().get();
}

void CComponentEditorList::SetPaneParent(QWidget* parent)
{
    // Only the stored parent changes. A pane that already exists is not reparented, so this
    // belongs before the first CreatePaneWindow.
    for (auto& item : m_items)
        item->SetPaneParent(parent);
}

// --- The window ----------------------------------------------------------------------------------

namespace {

// Items 26 pixels high: the background strip of skin 42, the effect's icon from skin 40, the
// label in white (skin font 3 when selected, 1 otherwise).
class CEffectListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {125, 26}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        // The source point is the same for each row, so rows share one strip wherever they lie in
        // the list.
        if (const QPixmap* back = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(42) : nullptr)
            p->drawPixmap(r.topLeft(), *back, QRect(26, 17, r.width(), r.height()));
        else
            p->fillRect(r, QColor(30, 40, 44));
        const int icon = index.data(Qt::UserRole).toInt();
        // Icons lie side by side in 16-pixel cells: icon 3 is read from x 48.
        if (const QPixmap* icons = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(40) : nullptr)
            p->drawPixmap(QPoint(r.left() + 1, r.top() + 5), *icons, QRect(icon * 16, 0, 16, 16));
        const bool selected = option.state & QStyle::State_Selected;
        if (const QFont* f = g_pSkinBitmaps ? g_pSkinBitmaps->GetFont(selected ? 3 : 1) : nullptr)
            p->setFont(*f);
        p->setPen(Qt::white);
        p->drawText(r.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    }
};

}  // namespace

CEffectInstanceWnd::CEffectInstanceWnd() = default;

CEffectInstanceWnd::~CEffectInstanceWnd()
{
    // The application object may already be gone when the window is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
    // The callback captures this window; cleared so that the model's own destruction cannot reach
    // Sync.
    m_model.changed = nullptr;
}

bool CEffectInstanceWnd::Create(QWidget* owner)
{
    // Qt::Tool keeps this a window of its own although it has a parent, and the parent deletes it.
    setParent(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString::fromStdString(host::HostString(host::IDS_DSP_INSTANCE_CAPTION)));
    setFixedSize(kWidth, kHeight);
    // Placed when first shown: the owner's frame may still be off screen now.
    m_owner = owner;
    for (int page = 0; page < 2; ++page) {
        auto* list = new QListWidget(this);
        list->setProperty("controlId", kListId);
        list->setGeometry(26, 16, 151 - 26, 407 - 16);
        list->setItemDelegate(new CEffectListDelegate(list));
        list->setFrameShape(QFrame::NoFrame);
        list->setVisible(page == 0);
        connect(list, &QListWidget::currentRowChanged, this, [this, page](int row) {
            // Sync's setCurrentRow raises this signal too; m_syncing keeps that from going back to
            // the model as a user's choice. Row -1 stands for no current row.
            if (m_syncing || row < 0 || row >= int(m_model.Entries(page).size()))
                return;
            m_model.OnSelectEntry(m_model.Entries(page)[std::size_t(row)].get());
        });
        m_lists[page] = list;
    }
    m_model.changed = [this] { Sync(); };
    // Comes after the lists and the callback, since a change reported from here runs Sync, which
    // uses both list pointers unchecked.
    m_model.SetCreated(true);
    qApp->installEventFilter(this);
    hide();
    return true;
}

void CEffectInstanceWnd::TakeParamCopies()
{
    // Without an engine the copies stay empty, which leaves CompareParams, using m_engine
    // unchecked, nothing to loop over.
    m_copies.clear();
    if (!m_engine)
        return;
    for (int page = 0; page < 2; ++page)
        for (const auto& e : m_model.Entries(page))
            m_copies.push_back({e->instance, m_engine->EffectParams(e->instance)});
}

void CEffectInstanceWnd::CompareParams()
{
    m_comparePending = false;
    bool changed = false;
    for (ParamCopy& copy : m_copies) {
        std::vector<std::uint8_t> now = m_engine->EffectParams(copy.instance);
        if (now != copy.block) {
            changed = true;
            // The new block becomes the reference, so one edit is reported once.
            copy.block = std::move(now);
        }
    }
    if (changed && m_host)
        m_host->SetDocumentModified();
}

bool CEffectInstanceWnd::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // One queued comparison covers a burst of input. The filter returns false throughout, so
    // events still reach their targets.
    if (m_comparePending ||
        (type != QEvent::MouseButtonRelease && type != QEvent::KeyRelease && type != QEvent::Wheel))
        return false;
    // This window, its editors' panes and the dialogs they own; compared once the handlers
    // of the event have written.
    for (QObject* o = watched; o; o = o->parent())
        if (o == this) {
            m_comparePending = true;
            // With this window as context the timer is dropped if the window is destroyed first.
            QTimer::singleShot(0, this, [this] { CompareParams(); });
            break;
        }
    return false;
}

void CEffectInstanceWnd::PlaceOnScreen()
{
    QWidget* frame = m_owner ? m_owner->window() : nullptr;
    QPoint centre = frame ? frame->geometry().center() : pos() + QPoint(kWidth / 2, kHeight / 2);
    const QScreen* screen = frame ? frame->screen() : QGuiApplication::primaryScreen();
    // The screen under the centre point wins over the one the frame reports.
    if (QScreen* at = QGuiApplication::screenAt(centre))
        screen = at;
    QRect area(centre - QPoint(kWidth / 2, kHeight / 2), QSize(kWidth, kHeight));
    if (screen) {
        const QRect work = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1: on a work area from 0 to 1919
        // the left edge may reach 1180. On one 640 wide the limit would be -100; std::max lifts it
        // to 0, as std::clamp needs ordered bounds.
        area.moveLeft(std::clamp(area.left(), work.left(), std::max(work.left(), work.right() + 1 - kWidth)));
        area.moveTop(std::clamp(area.top(), work.top(), std::max(work.top(), work.bottom() + 1 - kHeight)));
    }
    move(area.topLeft());
}

void CEffectInstanceWnd::showEvent(QShowEvent* event)
{
    // Later shows keep the place the user moved the window to.
    if (!m_placed) {
        PlaceOnScreen();
        m_placed = true;
    }
    QWidget::showEvent(event);
}

void CEffectInstanceWnd::Sync()
{
    m_syncing = true;
    for (int page = 0; page < 2; ++page) {
        QListWidget* list = m_lists[page];
        const auto& entries = m_model.Entries(page);
        // Rebuilt only when the count or a label differs. The lambda runs after the counts
        // matched, so its index into entries is in range.
        if (list->count() != int(entries.size()) ||
            [&] {
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->text() != QString::fromStdString(entries[std::size_t(i)]->label))
                        return true;
                return false;
            }()) {
            list->clear();
            for (const auto& e : entries) {
                auto* item = new QListWidgetItem(QString::fromStdString(e->label), list);
                item->setData(Qt::UserRole, e->icon);
            }
        }
        list->setCurrentRow(m_model.ListSelection(page));
        list->setVisible(m_model.ListVisible(page));
    }
    m_syncing = false;
    TakeParamCopies();
    // Acts on a transition only, so a popup already open is not raised again by each model change.
    if (m_model.PopupVisible() && !isVisible()) {
        show();
        raise();
    } else if (!m_model.PopupVisible() && isVisible()) {
        hide();
    }
    update();
}

void CEffectInstanceWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (const QPixmap* back = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(42) : nullptr)
        p.drawPixmap(0, 0, *back);
    else
        p.fillRect(QRect(0, 0, kPaneLeft, kHeight), QColor(30, 40, 44));
    // Two captions 12 pixels wide lie side by side, page 0 at x 0 and page 1 at x 12. The bottom
    // edge stays at y 396: one 100 high starts at 296.
    if (const QPixmap* caption = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(41) : nullptr)
        p.drawPixmap(QPoint(6, 396 - caption->height()), *caption,
                     QRect(m_model.ShownPage() == 0 ? 0 : 12, 0, 12, caption->height()));
}

}  // namespace orbi::dsp
