/*
 * Shows the wave palette and the loaded waves as two lists, each with a painted strip of buttons,
 * and forwards clicks and menu choices to CDistributedWaveLogic. The logic owns the entries; the
 * lists hold only keys and fetch their texts from the logic when drawing. It calls back through
 * CDWaveView to refill lists, read selections and request repaints. The strip buttons are not
 * widgets: DrawStrip paints them and mousePressEvent tests the same rectangles, both taken from
 * the layout that resizeEvent computes. A keyboard widget may move in from another parent when the
 * tab is shown.
 */
#include "host/ports/pages/ui/dwave_tab.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/ui/build_dialog.h"
#include "host/ports/pages/ui/pages_dialogs.h"

namespace orbi::host::pages {

using namespace orbi::host::ui;

namespace {

// Size of one button cell in the skin bitmap, used to cut out the source rectangle; the size on
// screen comes from the layout.
constexpr int kButtonWidth = 54;
constexpr int kButtonHeight = 20;
// The buttons' places in skin bitmap 31: Load, Save, Delete, Add, Reset, New, ..., Sort.
int SpriteOf(int button)
{
    // The result is a column number: kDWaveNew is 5, so its picture starts at x = 5 * 54 = 270,
    // and Sort at 9 * 54 = 486.
    switch (button) {
    case kDWaveLoad: return 0;
    case kDWaveSave: return 1;
    case kDWaveDelete: return 2;
    case kDWaveAdd: return 3;
    case kDWaveReset: return 4;
    case kDWaveNew: return 5;
    default: return 9;  // Sort
    }
}
// The order must match the button rectangles in the layout, since painting and hit testing both
// pair the two arrays by index.
constexpr int kPaletteButtons[5] = {kDWaveLoad, kDWaveSave, kDWaveDelete, kDWaveNew, kDWaveSort};
constexpr int kLoadedButtons[2] = {kDWaveAdd, kDWaveReset};

// DWaveRect's right and bottom lie just outside the area, so plain subtraction gives the size:
// left 10 and right 64 make a width of 54.
QRect ToQRect(const DWaveRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void StyleList(CDataListCtrl* list)
{
    // One untitled column: no header strip above it.
    list->setHeaderHidden(true);
    list->header()->setStretchLastSection(false);
    list->header()->resizeSection(0, 200);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ApplyPageListColours(list);
}

std::vector<int> SelectedRows(CDataListCtrl* list)
{
    std::vector<int> rows;
    if (!list->selectionModel())
        return rows;
    for (const QModelIndex& i : list->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // The selection model does not promise ascending rows, for example after Ctrl-clicks from
    // bottom to top, so they are sorted before the logic sees them.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Each row's key is its entry's index plus one, which keeps 0 free to mean no entry. Rows are
// inserted in the order DWaveRows gives, so a row number need not equal the entry's index.
void Fill(CDataListCtrl* list, const std::vector<LoadedWave>& entries)
{
    list->DeleteAllItems();
    for (int i : DWaveRows(entries))
        list->InsertDataItem(static_cast<DataKey>(i) + 1, -1);
}

}  // namespace

CDistributedWaveTab::CDistributedWaveTab(int port, CPagesEngine* engine, CDWaveKeyboard* keyboard,
                                         QWidget* keyboardWidget, QWidget* parent)
    : CPaneWnd(parent), m_engine(engine), m_keyboardWidget(keyboardWidget)
{
    setWindowTitle(QString::fromStdString(HostString(IDS_DWAVE_PAGE)));
    // Must exist before the lists get their display callbacks and first contents, as both read
    // from it.
    m_logic = std::make_unique<CDistributedWaveLogic>(port, engine, keyboard, static_cast<CDWaveView&>(*this));
    m_palette = new CDataListCtrl(this);
    m_loaded = new CDataListCtrl(this);
    SetControlId(m_palette, kPaletteListId);
    SetControlId(m_loaded, kLoadedListId);
    m_palette->setAccessibleName(QString::fromStdString(HostString(IDS_DWAVE_PALETTE)));
    m_loaded->setAccessibleName(QString::fromStdString(HostString(IDS_DWAVE_LOADED)));
    const auto text = [this](CDataListCtrl*, bool palette) {
        // Turns the key back into an index, so key 1 reads entries[0]. The entries are looked up
        // on every call and the index is checked against their current size, because a list can be
        // drawn after the logic's entries have shrunk and before the list is refilled.
        return [this, palette](DataDisplayInfo& info) {
            const auto& entries = palette ? m_logic->Palette() : m_logic->LoadedWaves();
            const std::size_t i = static_cast<std::size_t>(info.data - 1);
            if (info.data == 0 || i >= entries.size())
                return;
            info.text = QString::fromStdString(DWaveRowText(entries[i]));
            info.image = 12;
        };
    };
    m_palette->SetDisplayCallback(text(m_palette, true));
    m_loaded->SetDisplayCallback(text(m_loaded, false));
    for (CDataListCtrl* list : {m_palette, m_loaded}) {
        StyleList(list);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // Both lists open the same menu. The position arrives relative to the list's viewport and
        // is converted to screen coordinates for ShowMenu.
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](const QPoint& at) { ShowMenu(list->viewport()->mapToGlobal(at)); });
    }
    FillPaletteList();
    FillLoadedList();
    m_palette->SelectFirstItem();
    m_loaded->SelectFirstItem();
}

// Left to Qt, the lists would be deleted by the base class destructor, which runs after m_logic
// has already been destroyed. Deleting them here also takes them off the tab's child list, so they
// are not deleted twice.
CDistributedWaveTab::~CDistributedWaveTab()
{
    // The lists ask the logic for their texts until they are gone.
    delete m_palette;
    delete m_loaded;
}

// Code 6 is dropped while the tab is not visible; other codes reach the logic even then.
void CDistributedWaveTab::BroadcastUpdate(int code, long argument)
{
    if (code == 6 && !isVisible())
        return;
    m_logic->Notify(code, argument);
}

void CDistributedWaveTab::FillPaletteList() { Fill(m_palette, m_logic->Palette()); }
void CDistributedWaveTab::FillLoadedList() { Fill(m_loaded, m_logic->LoadedWaves()); }
std::vector<int> CDistributedWaveTab::SelectedPaletteRows() { return SelectedRows(m_palette); }
std::vector<int> CDistributedWaveTab::SelectedLoadedRows() { return SelectedRows(m_loaded); }
int CDistributedWaveTab::PaletteRowCount() { return m_palette->GetItemCount(); }
int CDistributedWaveTab::LoadedRowCount() { return m_loaded->GetItemCount(); }

// Updates are held back so that clearing and selecting appear as one change instead of a flash
// with nothing selected. Scrolling follows once painting is enabled again.
void CDistributedWaveTab::SelectLoadedRow(int row)
{
    m_loaded->setUpdatesEnabled(false);
    m_loaded->clearSelection();
    m_loaded->SelectItem(row);
    m_loaded->setUpdatesEnabled(true);
    if (m_loaded->model())
        m_loaded->scrollTo(m_loaded->model()->index(row, 0));
}

// The buttons have no widgets of their own, so the whole tab is scheduled for repainting and the
// button number is not needed. RepaintNow, by contrast, paints before it returns.
void CDistributedWaveTab::InvalidateButton(int) { update(); }
void CDistributedWaveTab::RepaintNow() { repaint(); }
// Qt keeps override cursors on a stack, so each call with true needs a matching call with false,
// or the wait cursor stays for the whole application.
void CDistributedWaveTab::SetWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CDistributedWaveTab::resizeEvent(QResizeEvent*)
{
    m_layout = DWaveLayoutFor(width(), height());
    m_palette->setGeometry(ToQRect(m_layout.paletteList));
    m_loaded->setGeometry(ToQRect(m_layout.loadedList));
    // The keyboard is placed only while it is a child of this tab; under another parent its
    // geometry is not this tab's to set.
    if (m_keyboardWidget && m_keyboardWidget->parentWidget() == this)
        m_keyboardWidget->setGeometry(ToQRect(m_layout.keyboard));
    update();
}

// Without a skin, or with an empty bitmap, it falls back to a plain fill and outlined boxes, so
// the strip can still be used.
void CDistributedWaveTab::DrawStrip(QPainter& painter, const DWaveRect& strip, const QString& title,
                                    const QString& text, int textLeft, bool palette)
{
    const QRect area = ToQRect(strip);
    const QPixmap* tile = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(6) : nullptr;
    if (tile && !tile->isNull())
        TilePixmap(painter, area, *tile);
    else
        painter.fillRect(area, QColor(40, 60, 70));
    const QFont* font = g_pSkinBitmaps ? g_pSkinBitmaps->GetFont(2) : nullptr;
    if (font)
        painter.setFont(*font);
    painter.setPen(Qt::white);
    painter.drawText(area.adjusted(5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    const QPixmap* sprites = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(31) : nullptr;
    const auto draw = [&](int button, const DWaveRect& r) {
        const QRect target = ToQRect(r);
        // The bitmap holds two rows of cells: enabled pictures at y = 0 and disabled ones at y =
        // 20.
        const int row = m_logic->ButtonEnabled(button) ? 0 : kButtonHeight;
        if (sprites && !sprites->isNull())
            painter.drawPixmap(target, *sprites, QRect(SpriteOf(button) * kButtonWidth, row, kButtonWidth, kButtonHeight));
        else
            painter.drawRect(target.adjusted(0, 0, -1, -1));
    };
    if (palette)
        for (int i = 0; i < 5; ++i)
            draw(kPaletteButtons[i], m_layout.paletteButtons[static_cast<std::size_t>(i)]);
    else
        for (int i = 0; i < 2; ++i)
            draw(kLoadedButtons[i], m_layout.loadedButtons[static_cast<std::size_t>(i)]);
    // The text gets the space between the last button and a 10 pixel margin on the right: textLeft
    // 300 and a right edge of 499 leave 189 pixels. On a narrow tab the width stops at 0 instead
    // of going negative. Text that does not fit is shortened in the middle, so its beginning and
    // end stay readable.
    const QRect textArea(textLeft, area.top(), std::max(0, area.right() - 10 - textLeft), area.height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignRight,
                     painter.fontMetrics().elidedText(text, Qt::ElideMiddle, textArea.width()));
}

void CDistributedWaveTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The text starts 5 pixels after the last button of its strip, index 4 for the palette and
    // index 1 for the loaded waves.
    DrawStrip(painter, m_layout.paletteStrip, QString::fromStdString(HostString(IDS_DWAVE_PALETTE)),
              QString::fromStdString(m_logic->PaletteStripText()), m_layout.paletteButtons[4].right + 5, true);
    DrawStrip(painter, m_layout.loadedStrip, QString::fromStdString(HostString(IDS_DWAVE_LOADED)),
              QString::fromStdString(m_logic->LoadedStripText()), m_layout.loadedButtons[1].right + 5, false);
    // Cleared only after both strips have been drawn with the current button states.
    m_logic->ClearRepaintFlags();
}

// Takes the keyboard over from whatever parent it had. setParent leaves a widget hidden, so the
// explicit show() is needed. The lists are refilled because some updates are not passed on while
// the tab is hidden.
void CDistributedWaveTab::showEvent(QShowEvent*)
{
    if (m_keyboardWidget) {
        m_keyboardWidget->setParent(this);
        m_keyboardWidget->setGeometry(ToQRect(DWaveLayoutFor(width(), height()).keyboard));
        m_keyboardWidget->show();
    }
    FillPaletteList();
    FillLoadedList();
}

void CDistributedWaveTab::hideEvent(QHideEvent*)
{
    // If the keyboard has already moved to another parent, hiding it here would make it vanish
    // there, so the parent is checked first.
    if (m_keyboardWidget && m_keyboardWidget->parentWidget() == this)
        m_keyboardWidget->hide();
}

// Only the left button counts. The palette strip is tested first, and a click outside the buttons
// does nothing.
void CDistributedWaveTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    for (int i = 0; i < 5; ++i)
        if (ToQRect(m_layout.paletteButtons[static_cast<std::size_t>(i)]).contains(at))
            return ClickButton(kPaletteButtons[i]);
    for (int i = 0; i < 2; ++i)
        if (ToQRect(m_layout.loadedButtons[static_cast<std::size_t>(i)]).contains(at))
            return ClickButton(kLoadedButtons[i]);
}

void CDistributedWaveTab::ClickButton(int button)
{
    // Painted buttons still receive clicks when drawn as disabled, so the logic is asked here.
    if (!m_logic->ButtonEnabled(button))
        return;
    // The request is prepared before the switch because Load and Save share its parent, filter and
    // starting folder; the other buttons do not use it.
    FileDialogRequest r;
    r.parent = this;
    r.filter = QString::fromStdString(HostString(IDS_DWAVE_FILTER));
    r.folder = QString::fromStdString(CDistributedWaveLogic::LastDirectory());
    QString chosen;
    switch (button) {
    case kDWaveLoad:
        r.title = QString::fromStdString(HostString(IDS_DWAVE_LOAD_TITLE));
        r.mustExist = true;
        if (AskFile(r, chosen)) {
            m_logic->LoadCollection(chosen.toStdString());
            CDistributedWaveLogic::RememberDirectory(chosen.toStdString());
        } else {
            // Cancelling the load still refills both lists from the logic's current entries.
            FillPaletteList();
            FillLoadedList();
        }
        break;
    case kDWaveSave:
        r.title = QString::fromStdString(HostString(IDS_DWAVE_SAVE_TITLE));
        r.save = true;
        r.overwritePrompt = true;
        r.defaultSuffix = QStringLiteral("dwc");
        if (AskFile(r, chosen)) {
            m_logic->SaveCollection(chosen.toStdString());
            CDistributedWaveLogic::RememberDirectory(chosen.toStdString());
        }
        break;
    case kDWaveDelete: m_logic->Delete(); break;
    case kDWaveNew: m_logic->New(); break;
    case kDWaveSort: m_logic->Sort(); break;
    case kDWaveAdd: m_logic->Add(); break;
    case kDWaveReset: m_logic->Reset(); break;
    default: break;
    }
    // Repaints the strips, since an action may have changed their texts or which buttons are
    // enabled.
    update();
}

void CDistributedWaveTab::RunCommand(int command)
{
    switch (command) {
    case kCmdBuildPalette:
    case kCmdBuildLoaded: {
        const bool palette = command == kCmdBuildPalette;
        // Checked again although the menu already greys these items out, because RunCommand can be
        // reached without the menu.
        if (palette ? !m_logic->CanBuildFromPalette() : !m_logic->CanBuildFromLoaded())
            return;
        // The dialog copies the list it is given, so the build works on the entries as they were
        // when it opened. exec() returns only after the dialog has closed.
        CBuildOrbDialog dialog(palette ? m_logic->Palette() : m_logic->LoadedWaves(), m_engine, m_database, this);
        dialog.exec();
        break;
    }
    case kCmdSynthFilters:
        m_logic->ToggleSynthFilters();
        break;
    case kCmdReset:
        m_logic->Reset();
        update();
        break;
    default:
        break;
    }
}

// The menu is built afresh each time, so its enabled items and the filter check mark reflect the
// logic at that moment.
void CDistributedWaveTab::ShowMenu(const QPoint& global)
{
    QMenu menu(this);
    const auto add = [&](UINT text, int command, bool enabled) {
        QAction* a = menu.addAction(QString::fromStdString(HostString(text)));
        a->setData(command);
        a->setEnabled(enabled);
        return a;
    };
    add(IDS_DWAVE_MENU_BUILD_PALETTE, kCmdBuildPalette, m_logic->CanBuildFromPalette());
    add(IDS_DWAVE_MENU_BUILD_LOADED, kCmdBuildLoaded, m_logic->CanBuildFromLoaded());
    menu.addSeparator();
    QAction* filters = add(IDS_DWAVE_MENU_SYNTH_FILTERS, kCmdSynthFilters, true);
    filters->setCheckable(true);
    filters->setChecked(m_logic->SynthFiltersChecked());
    add(IDS_DWAVE_MENU_RESET, kCmdReset, true);
    // exec returns null when the menu is dismissed, and then nothing runs. The menu opens 4 pixels
    // to the right of the requested point.
    if (QAction* chosen = menu.exec(global + QPoint(4, 0)))
        RunCommand(chosen->data().toInt());
}

}  // namespace orbi::host::pages
