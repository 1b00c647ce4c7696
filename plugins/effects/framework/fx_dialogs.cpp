// The control menu (178), the automation dialog (183), the controller selections (180), the
// Save (176) and Load (177) dialogs and the preset chooser (219). Every control carries its
// control id; the logic is the plain models'.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "host/core/ui/kit.h"
#include "plugins/effects/framework/fx_ui.h"

namespace orbi::fxed {

using orbi::host::ui::SetControlId;

namespace {

// While set, this replaces the control menu for every pane, because ShowControlMenu consults it
// before building anything.
ControlMenuHook g_menuHook;

// The parent owns the new widget, so deleting the dialog also deletes its controls and callers
// need not free them.
template <typename W>
W* Make(QWidget* parent, int id, QRect r)
{
    auto* w = new W(parent);
    SetControlId(w, id);
    w->setGeometry(r);
    return w;
}

QLabel* Text(QWidget* parent, const char* text, QRect r)
{
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setWordWrap(true);
    l->setGeometry(r);
    return l;
}

QDialog* MakeDialog(QWidget* parent, int id, const char* title, int w, int h)
{
    auto* d = new QDialog(parent);
    // The dialogs live on the heap and their runners delete them after exec() returns. If Qt also
    // deleted them on close, that later delete would free them twice.
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    SetControlId(d, id);
    d->setObjectName(QString("Dialog%1").arg(id));
    d->setWindowTitle(QString::fromLatin1(title));
    QFont f("Liberation Sans");
    f.setPointSize(8);
    d->setFont(f);
    d->resize(w, h);
    return d;
}

// OK (1) and Cancel (2) of a list dialog: `accept` runs on OK and on a double-click in the
// list, Cancel rejects the dialog; then the dialog runs.
void RunListDialog(QDialog* d, QListWidget* list, int y, const std::function<void()>& accept)
{
    auto* ok = Make<QPushButton>(d, 1, QRect(12, y, 80, 26));
    auto* cancel = Make<QPushButton>(d, 2, QRect(100, y, 80, 26));
    ok->setText("OK");
    cancel->setText("Cancel");
    // The connections keep their own copies of `accept`, but it refers to locals of the calling
    // function. That holds because exec() blocks here until the dialog closes, and the caller
    // deletes the dialog before those locals go out of scope.
    QObject::connect(ok, &QPushButton::clicked, d, accept);
    QObject::connect(list, &QListWidget::itemDoubleClicked, d, accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    d->exec();
}

void Fill(QListWidget* list, const std::vector<std::string>& items)
{
    list->clear();
    for (const std::string& s : items)
        list->addItem(QString::fromStdString(s));
}

}  // namespace

// Hands back the previous hook so that a caller can reinstall it afterwards; an empty hook
// restores the real menu.
ControlMenuHook SetControlMenuHook(ControlMenuHook hook)
{
    ControlMenuHook old = std::move(g_menuHook);
    g_menuHook = std::move(hook);
    return old;
}

int ShowControlMenu(QWidget* pane, int x, int y)
{
    // The hook receives the coordinates relative to the pane, as passed in, and its return value
    // stands for the chosen command.
    if (g_menuHook)
        return g_menuHook(pane, x, y);
    const EditorIdentity& id = IdentityOf(pane);
    QMenu menu(pane);
    menu.setObjectName("Menu178");
    QAction* title = menu.addAction("Controls Menu");
    // The heading is disabled, so it cannot be chosen even though it carries a command number.
    title->setEnabled(false);
    title->setData(kCmdControlsMenu);
    menu.addSeparator();
    menu.addAction(QString::fromLatin1(id.menuShowSelections))->setData(kCmdShowSelections);
    menu.addAction(QString::fromLatin1(id.menuConfigure))->setData(kCmdConfigureAutomation);
    // exec() blocks until the menu closes and yields null when it is dismissed, which is reported
    // as command 0.
    QAction* chosen = menu.exec(pane->mapToGlobal(QPoint(x, y)));
    return chosen ? chosen->data().toInt() : 0;
}

// Shows a model whose Open has already run, since the initial selections are taken from it. The
// outcome stays in the model: nothing is returned, and the caller reads Fields() afterwards.
// Cancel leaves the model as it was.
void RunAutomationDialog(AutomationDialogModel& model, QWidget* parent)
{
    const EditorIdentity& id = IdentityOf(parent);
    QDialog* d = MakeDialog(parent, 183, id.automationCaption, 258, 384);
    Text(d, "Use the following dialog screen to configure the MIDI automation control for this reverb parameter. "
            "Please select a MIDI port, channel and controller.",
         QRect(10, 8, 238, 58));
    Text(d, "MIDI Port", QRect(10, 70, 100, 16));
    auto* port = Make<QComboBox>(d, id.automationPortId, QRect(10, 88, 238, 22));
    Text(d, "MIDI Channel", QRect(10, 114, 100, 16));
    auto* channel = Make<QComboBox>(d, id.automationChannelId, QRect(10, 132, 238, 22));
    Text(d, "Controller", QRect(10, 158, 100, 16));
    auto* controllers = Make<QListWidget>(d, id.automationControllerId, QRect(10, 176, 238, 160));
    auto* ok = Make<QPushButton>(d, 1016, QRect(40, 346, 80, 26));
    auto* cancel = Make<QPushButton>(d, 1018, QRect(138, 346, 80, 26));
    ok->setText("OK");
    cancel->setText("Cancel");
    for (const std::string& s : AutomationDialogModel::PortList())
        port->addItem(QString::fromStdString(s));
    for (const std::string& s : AutomationDialogModel::ChannelList())
        channel->addItem(QString::fromStdString(s));
    Fill(controllers, AutomationDialogModel::ControllerList(id.automationTexts.firstEntry));
    port->setCurrentIndex(model.portSelection);
    channel->setCurrentIndex(model.channelSelection);
    controllers->setCurrentRow(model.controllerSelection);
    // Copies the three selections into the model before asking it to act. The current component is
    // looked up at this moment rather than when the dialog opened. On StayOpen the window remains
    // with its selections intact, so the user can correct them and press OK again.
    auto accept = [&] {
        model.controllerSelection = controllers->currentRow();
        model.portSelection = port->currentIndex();
        model.channelSelection = channel->currentIndex();
        if (model.Ok(CurrentComponent() != nullptr, CurrentComponent() ? CurrentComponent()->instance() : nullptr,
                     id.automationTexts) == AutomationDialogModel::Result::Close)
            d->reject();  // both buttons close through the close message: always "cancelled"
    };
    QObject::connect(ok, &QPushButton::clicked, d, accept);
    QObject::connect(controllers, &QListWidget::itemDoubleClicked, d, accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    d->exec();
    delete d;
}

void RunControllerSelections(ControllerSelectionModel& model, FxRecord& record, QWidget* parent)
{
    const auto& rows = model.Rows();
    // Two parameters share each 44-pixel line, and an odd count is rounded up: five rows need
    // three lines, so h = 40 + 132 + 40 = 212.
    const int h = 40 + 44 * ((int(rows.size()) + 1) / 2) + 40;
    const EditorIdentity& id = IdentityOf(parent);
    QDialog* d = MakeDialog(parent, 180, id.selectionsCaption, 420, h);
    auto* group = new QGroupBox("Controls", d);
    group->setGeometry(6, 6, 408, h - 50);
    std::vector<QListWidget*> lists;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Even indexes go to the left column and odd ones to the right: row 3 lands at x = 210, y
        // = 66.
        const int x = 10 + 200 * int(i % 2), y = 22 + 44 * int(i / 2);
        // A QLabel without a buddy would print the ampersand that marks a mnemonic, so it is
        // stripped.
        auto* label = new QLabel(QString::fromLatin1(rows[i].label).replace("&", ""), group);
        label->setGeometry(x, y, 190, 14);
        auto* list = Make<QListWidget>(group, rows[i].listId, QRect(x, y + 15, 190, 22));
        lists.push_back(list);
    }
    // Needs at least one text per list, as it indexes `texts` by list. Both uses meet this:
    // Texts() returns one entry per row, and the reset handler builds a vector of lists.size()
    // entries.
    auto show = [&](const std::vector<std::string>& texts) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            lists[i]->clear();
            lists[i]->addItem(QString::fromStdString(texts[i]));
        }
    };
    show(model.Texts(record));
    auto* ok = Make<QPushButton>(d, 1, QRect(320, h - 36, 80, 26));
    ok->setText("OK");
    auto* reset = Make<QPushButton>(d, id.selectionsResetId, QRect(220, h - 36, 90, 26));
    reset->setText(QString::fromLatin1(id.selectionsResetText));
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    // A reset changes the engine and the record at once, so closing the dialog afterwards does not
    // undo it. The lists are rewritten only after ResetAll succeeds; on failure they keep showing
    // the old controllers.
    QObject::connect(reset, &QPushButton::clicked, d, [&] {
        CFxEditorComponent* c = CurrentComponent();
        if (!c || !c->instance())
            return;
        if (model.ResetAll(record, c->instance()))
            show(std::vector<std::string>(lists.size(), "NOT SELECTED"));
    });
    d->exec();
    delete d;
}

bool RunSaveDialog(const PresetStore& store, FxRecord& record, QWidget* parent)
{
    const EditorIdentity& id = IdentityOf(parent);
    SaveDialogModel model(store, id.quietSelectedOverwrite);
    QDialog* d = MakeDialog(parent, 176, "Save Custom Effects", 198, 274);
    Text(d, id.saveEnterText, QRect(8, 6, 182, 32));
    auto* edit = Make<QLineEdit>(d, 1002, QRect(8, 40, 182, 22));
    Text(d, id.saveOverwriteText, QRect(8, 66, 182, 30));
    auto* list = Make<QListWidget>(d, 1000, QRect(8, 98, 182, 132));
    model.Open(edit->text().toStdString());
    Fill(list, model.List());
    list->setCurrentRow(-1);
    bool saved = false;
    // Typing a new name drops the list selection, which reaches the model as Select(-1) through
    // the handler below. Emptying the field leaves the selection alone, so an entry picked from
    // the list stays picked.
    QObject::connect(edit, &QLineEdit::textChanged, d, [&](const QString& t) {
        model.EditChanged(t.toStdString());
        if (!t.isEmpty())
            list->setCurrentRow(-1);
    });
    QObject::connect(list, &QListWidget::currentRowChanged, d, [&](int row) { model.Select(row); });
    // StayOpen keeps the window for another try. Any other result closes it, but only Saved makes
    // the function return true, so callers can tell a stored preset from a dialog that merely
    // ended.
    auto accept = [&] {
        const auto result = model.Ok(record);
        if (result == SaveDialogModel::Result::StayOpen)
            return;
        saved = result == SaveDialogModel::Result::Saved;
        d->accept();
    };
    RunListDialog(d, list, 238, accept);
    delete d;
    return saved;
}

bool RunLoadDialog(const PresetStore& store, FxRecord& record, QWidget* parent)
{
    LoadDialogModel model(store);
    QDialog* d = MakeDialog(parent, 177, "Load Custom Settings", 188, 250);
    Text(d, IdentityOf(parent).loadText, QRect(8, 6, 172, 30));
    auto* list = Make<QListWidget>(d, 1005, QRect(8, 40, 172, 164));
    model.Open();
    Fill(list, model.List());
    bool loaded = false;
    QObject::connect(list, &QListWidget::currentRowChanged, d, [&](int row) { model.Select(row); });
    // The dialog closes through OK only when the model reports Loaded; any other result leaves it
    // open for another choice. Cancel ends it with `loaded` still false.
    auto accept = [&] {
        const auto result = model.Ok(record);
        if (result == LoadDialogModel::Result::Loaded) {
            loaded = true;
            d->accept();
        }
    };
    RunListDialog(d, list, 214, accept);
    delete d;
    return loaded;
}

// ---- preset chooser -----------------------------------------------------------------------------------------

CPresetChooser::CPresetChooser(CEffectEditorView* view) : QWidget(view), m_view(view)
{
    const EditorIdentity& id = view->identity();
    setObjectName(QString::fromLatin1(id.chooserText));
    setWindowTitle(QString::fromLatin1(id.chooserText));
    SetControlId(this, id.chooserId);
    resize(290, 150);
    m_list = Make<QListWidget>(this, id.chooserListId, QRect(1, 15, 288, 134));
    // The chooser has to see the list's key presses and loss of focus, which go to the list and
    // not to this widget.
    m_list->installEventFilter(this);
    QObject::connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The row number is taken before Choose runs, because Choose ends in Dismiss, which clears
        // the list and destroys the item.
        Choose(m_list->row(item));
    });
    QObject::connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        Choose(m_list->row(item));
    });
    hide();
}

void CPresetChooser::Open()
{
    m_list->clear();
    for (const std::string& s : m_view->state().ChooserList())
        m_list->addItem(QString::fromStdString(s));
    // Preselecting the first entry gives Enter and the corner button something to choose straight
    // away.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // Cleared on every opening so that losing focus dismisses the list again; Choose left it set
    // the last time.
    m_chosen = false;
    const QRect name = CEffectEditorView::NameRect();
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. The chooser starts
    // 250 pixels left of the name field's right edge and is pulled back if it would leave the
    // view: with that edge at 580 in a view 600 wide, x = 330 would end at 620, so x becomes 600 -
    // 290 - 10 = 300.
    int x = name.right() + 1 - 250, y = name.bottom() + 1;
    if (x + width() > m_view->width())
        x = m_view->width() - width() - 10;
    if (y + height() > m_view->height())
        y = m_view->height() - height() - 14;
    move(std::max(0, x), y);
    show();
    raise();
    // Keyboard choice and dismissal on focus loss both depend on the list holding the focus, and
    // it can take it only once the chooser is shown.
    m_list->setFocus();
}

void CPresetChooser::Choose(int position)
{
    // Qt reports row -1 when no item is current, for instance in an empty list; the chooser then
    // stays open.
    if (position < 0)
        return;
    // Set before the preset is selected and the window hidden, since either may take the focus
    // from the list, and the event filter would otherwise dismiss the chooser in the middle of
    // this call.
    m_chosen = true;
    m_view->state().SelectPreset(position);
    m_view->RepaintTopBar();
    Dismiss();
}

void CPresetChooser::Dismiss()
{
    m_list->clear();
    hide();
}

void CPresetChooser::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawPixmap(1, 1, Art(221));
    // An editor without its own title keeps the one in the bitmap.
    if (const char* title = m_view->identity().chooserTitle) {
        // The editor's own title over the bar's.
        p.fillRect(QRect(2, 1, 200, 14), QColor(0, 90, 120));
        QFont f("Liberation Sans");
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(4, 1, 200, 14), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(title));
    }
}

void CPresetChooser::mousePressEvent(QMouseEvent* e)
{
    // The rightmost 20 pixels of the title bar act as a button that accepts the highlighted entry.
    if (QRect(270, 0, 20, 14).contains(e->position().toPoint()))
        Choose(m_list->currentRow());
}

bool CPresetChooser::eventFilter(QObject* o, QEvent* e)
{
    if (o == m_list && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            Choose(m_list->currentRow());
            // Consuming the key keeps it from the list, which could otherwise emit itemActivated
            // and run Choose a second time.
            return true;
        }
    }
    // Focus lost without a choice closes the chooser like a popup. The visibility test skips the
    // focus event that hiding itself can cause.
    if (o == m_list && e->type() == QEvent::FocusOut && isVisible() && !m_chosen)
        Dismiss();
    return QWidget::eventFilter(o, e);
}

}  // namespace orbi::fxed
