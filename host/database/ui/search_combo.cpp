/*
 * Joins an editable Qt combo box to the search model in m_model and shows the hits in a popup
 * above the box. Typing, Enter, a choice from the list, the timer and captured clicks go to the
 * model, which acts through the SearchBoxPort methods: they change the entries and the field, run
 * the search through the pane and fill, hide or empty the popup. m_quiet keeps changes the box
 * makes itself from reaching the model as typing. Popup and capture reach beyond the box, into
 * another widget and the application, so the destructor undoes both.
 */
#include "host/database/ui/search_combo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include "host/core/app/main_frame.h"
#include "host/core/ui/kit.h"
#include "host/database/ui/loader_pane.h"

using namespace orbi::db;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---------------------------------------------------------------------------
CSearchHitsPopup::CSearchHitsPopup(CSearchComboBox* combo, QWidget* parent)
    : QFrame(parent), m_combo(combo), m_list(new QListWidget(this))
{
    orbi::host::ui::SetControlId(this, kHitsPopupDialog);
    setObjectName(QStringLiteral("Search Hits"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    orbi::host::ui::SetControlId(m_list, kHitsPopupList);
    m_list->setEnabled(false);  // it takes no clicks
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Disabled, but drawn as readable text.
    QPalette p = m_list->palette();
    for (auto role : {QPalette::Text, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Base));
    m_list->setPalette(p);
    const QFontMetrics metrics(m_list->font());
    if (metrics.averageCharWidth() > 0 && metrics.height() > 0) {
        m_charWidth = metrics.averageCharWidth();
        m_charHeight = metrics.height();
    }
    resize(m_charWidth + 40, 10);
    // Starts above the parent's top edge: with a height of 10 the top is at -20 and the bottom
    // edge at -10. Qt counts the widget as visible all the same, so m_hidden tells whether the
    // hits are in view.
    move(0, -10 - height());
    show();
}

void CSearchHitsPopup::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_list)
        m_list->setGeometry(contentsRect());
}

void CSearchHitsPopup::Fill(const SearchReport& report, bool verbose)
{
    m_verbose = verbose;
    if (!m_list) {
        Hide();
        return;
    }
    m_list->clear();
    for (const std::string& line : HitsPopupLines(report, verbose)) {
        auto* item = new QListWidgetItem(Q(line), m_list);
        item->setSizeHint(QSize(0, m_charHeight));
    }
    Show();
}

QStringList CSearchHitsPopup::Lines() const
{
    QStringList lines;
    for (int i = 0; m_list && i < m_list->count(); ++i)
        lines << m_list->item(i)->text();
    return lines;
}

bool CSearchHitsPopup::HasLines() const
{
    return m_list && m_list->count() > 0;
}

// Works out the place anew from the lines held in the list, so it can also bring back a popup
// whose box has moved since.
void CSearchHitsPopup::Show()
{
    if (!m_list || !m_combo || !parentWidget()) {
        Hide();
        return;
    }
    std::vector<std::string> lines;
    // The average width underestimates a proportional font: no line is cut off.
    const QFontMetrics metrics(m_list->font());
    int widest = 0;
    for (const QString& line : Lines()) {
        lines.push_back(line.toStdString());
        widest = std::max(widest, metrics.horizontalAdvance(line) + 2 * (frameWidth() + m_charWidth));
    }
    // mapTo needs the popup's parent to be an ancestor of the box.
    const QPoint box = m_combo->mapTo(parentWidget(), QPoint(0, 0));
    PopupRect r = HitsPopupShown(lines, m_charWidth, m_charHeight, m_verbose, box.x(), box.y());
    r.width = std::max(r.width, widest);
    setGeometry(r.left, r.top, r.width, r.height);
    raise();
    m_hidden = false;
}

void CSearchHitsPopup::Hide()
{
    const PopupRect r = HitsPopupHidden({x(), y(), width(), height()});
    move(r.left, r.top);
    m_hidden = true;
}

void CSearchHitsPopup::Empty()
{
    if (m_list)
        m_list->clear();
    Hide();
}

// ---------------------------------------------------------------------------
CSearchComboBox::CSearchComboBox(CLoaderPane* pane, QWidget* parent) : QComboBox(parent), m_pane(pane)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setObjectName(QStringLiteral("Search"));
    orbi::host::ui::SetControlId(this, kLoaderSearchComboId);
    m_timer.setSingleShot(true);
    m_timer.setObjectName(QString::number(kSearchTimerId));
    connect(&m_timer, &QTimer::timeout, this, [this] { m_model->OnTimer(); });
    const bool shift = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
    m_model = std::make_unique<CSearchBoxModel>(static_cast<SearchBoxPort&>(*this), shift);
    if (GetMainFrame())
        MakePopup();
    // The last search stays in the model until the pane restores it.
    QLineEdit* edit = lineEdit();
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, [this] {
        if (!m_quiet)
            m_model->OnTyped();
    });
    // textChanged also fires for text set by code, textEdited only for the user's own edits.
    // Without m_quiet the model would be told of changes it had just asked for.
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (!m_quiet)
            m_model->OnEditNotice();
    });
    // Qt sends activated for the arrow keys too, not just for a choice in the dropped list;
    // m_choosing tells them apart, and the arrow keys only move the caret.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (m_choosing) {
            m_choosing = false;
            m_model->OnChoose(index);
        } else {
            m_model->CaretToEnd();
        }
    });
}

CSearchComboBox::~CSearchComboBox()
{
    // The capture's override cursor belongs to the application and would outlast the box. The
    // popup is another widget's child, so it is deleted here; its QPointer is null if that parent
    // went first.
    Capture(false);
    if (m_popup) {
        m_popup->Hide();
        delete m_popup.data();
    }
}

int CSearchComboBox::HelpHitTest() const
{
    return kSearchHelpBase + kLoaderSearchComboId;
}

// Makes the popup at first need, and again if its parent has deleted it, so a box built before the
// main frame gets one with the first FillPopup.
CSearchHitsPopup* CSearchComboBox::MakePopup()
{
    if (!m_popup) {
        // The main frame's child; a pane without a frame (in tests) uses its own window.
        QWidget* parent = GetMainFrame() ? static_cast<QWidget*>(GetMainFrame()) : window();
        m_popup = new CSearchHitsPopup(this, parent);
    }
    return m_popup;
}

void CSearchComboBox::showPopup()
{
    QComboBox::showPopup();
    // Set after the field's focus went to the list, so that only a choice in the list counts.
    m_choosing = true;
    // The height constant includes the closed box: with a box 24 pixels high the list gets the
    // constant less 24, but at least one row. The window check keeps the box's own window from
    // being resized.
    if (QWidget* container = view()->window(); container != window())
        container->resize(container->width(), std::max(view()->sizeHintForRow(0), kSearchDropDownHeight - height()));
}

void CSearchComboBox::hidePopup()
{
    // Cleared directly, m_choosing would be false when activated arrives, and the choice would
    // only move the caret. The queued call also clears it after a list closed without a choice.
    QComboBox::hidePopup();
    // A choice is reported right after the list closes.
    QMetaObject::invokeMethod(this, [this] { m_choosing = false; }, Qt::QueuedConnection);
}

void CSearchComboBox::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

// Keys typed into the box arrive here (the edit field's focus goes to the box), and the box
// hands them to the field itself, past the field's event filters.
void CSearchComboBox::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !view()->isVisible()) {
        m_model->OnEnter();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool CSearchComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_model->OnEnter();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            m_model->OnEditNotice();
        }
    }
    // The application filter also sees the QWindow that gets a mouse event before the widget does;
    // isWidgetType leaves that one out.
    if (m_capturing && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if (button == Qt::LeftButton || button == Qt::RightButton)
                m_model->OnCapturedClick();  // the press goes on to its window
        } else if (event->type() == QEvent::MouseMove) {
            CaptureMove(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        }
    }
    return QComboBox::eventFilter(watched, event);
}

// Qt keeps override cursors on a stack, so the first move pushes one and later moves only change
// it. Going from the field to a button and on across the button gives one push of the I-beam, one
// change to the arrow and no further call.
void CSearchComboBox::CaptureMove(const QPoint& global)
{
    QLineEdit* edit = lineEdit();
    const bool overEdit = edit && edit->rect().contains(edit->mapFromGlobal(global));
    if (!m_cursorSet) {
        QApplication::setOverrideCursor(overEdit ? Qt::IBeamCursor : Qt::ArrowCursor);
        m_cursorSet = true;
    } else if (overEdit != m_overIBeam) {
        QApplication::changeOverrideCursor(overEdit ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    m_overIBeam = overEdit;
}

void CSearchComboBox::EndCaptureCursor()
{
    // A capture that saw no mouse move pushed nothing; restoring then would take off a cursor set
    // elsewhere, such as WaitCursor's.
    if (m_cursorSet)
        QApplication::restoreOverrideCursor();
    m_cursorSet = false;
    m_overIBeam = false;
}

// ---------------------------------------------------------------------------
// SearchBoxPort

int CSearchComboBox::EntryCount() const
{
    return count();
}

std::string CSearchComboBox::Entry(int index) const
{
    return itemText(index).toStdString();
}

// Qt alters the field along with the list: clear empties it, and the first entry put into an empty
// list becomes current and is copied into it. Text and selection are therefore saved before the
// change and put back after. m_quiet returns to its earlier value, not to false, so a call within
// a quiet section does not end that section.
template <class F>
void CSearchComboBox::KeepingField(F&& change)
{
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int start = SelectionStart(), end = SelectionEnd();
    const bool quiet = m_quiet;
    m_quiet = true;
    change();
    if (edit->text() != text)
        edit->setText(text);
    SetSelection(start, end);
    m_quiet = quiet;
}

void CSearchComboBox::InsertEntry(int index, const std::string& text)
{
    KeepingField([&] { insertItem(index < 0 ? count() : index, Q(text)); });
}

void CSearchComboBox::RemoveEntry(int index)
{
    KeepingField([&] { removeItem(index); });
}

void CSearchComboBox::ClearEntries()
{
    KeepingField([&] { clear(); });
}

std::string CSearchComboBox::EditText() const
{
    return lineEdit()->text().toStdString();
}

void CSearchComboBox::SetEditText(const std::string& text)
{
    const bool quiet = m_quiet;
    m_quiet = true;
    lineEdit()->setText(Q(text));
    m_quiet = quiet;
}

void CSearchComboBox::SelectEntry(int index)
{
    const bool quiet = m_quiet;
    m_quiet = true;
    setCurrentIndex(index);
    // Makes the field show the entry even where the user had typed over it; an index without an
    // entry, such as -1, leaves the field empty.
    lineEdit()->setText(itemText(index));
    m_quiet = quiet;
}

int CSearchComboBox::SelectionStart() const
{
    // Qt gives -1 as the selection start when nothing is selected. The caret stands in here and in
    // SelectionEnd, so equal values mean a bare caret.
    const QLineEdit* edit = lineEdit();
    return edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
}

int CSearchComboBox::SelectionEnd() const
{
    const QLineEdit* edit = lineEdit();
    return edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
}

// The end is the position after the last character, while Qt wants a length: 2 and 6 select four
// characters.
void CSearchComboBox::SetSelection(int start, int end)
{
    QLineEdit* edit = lineEdit();
    if (start == end)
        edit->setCursorPosition(start);
    else
        edit->setSelection(start, end - start);
}

void CSearchComboBox::StartTimer(int milliseconds)
{
    m_timer.start(milliseconds);
}

void CSearchComboBox::StopTimer()
{
    m_timer.stop();
}

const SearchReport* CSearchComboBox::Search(const std::string& text)
{
    return m_pane ? m_pane->Search(text.c_str()) : nullptr;
}

void CSearchComboBox::FillPopup(const SearchReport& report, bool verbose)
{
    MakePopup()->Fill(report, verbose);
}

void CSearchComboBox::HidePopup()
{
    if (m_popup)
        m_popup->Hide();
}

void CSearchComboBox::EmptyPopup()
{
    if (m_popup)
        m_popup->Empty();
}

void CSearchComboBox::ShowPopupAgain()
{
    if (m_popup && m_popup->HasLines())
        m_popup->Show();
}

void CSearchComboBox::Capture(bool on)
{
    if (on == m_capturing)
        return;
    m_capturing = on;
    if (on) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        EndCaptureCursor();
    }
}

void CSearchComboBox::WaitCursor(bool on)
{
    // Each true pushes a cursor and each false pops one unchecked, so the calls must come in
    // pairs.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
