/*
 * Shows the document's samples as a two-level tree of groups and samples and carries out the work
 * on them: selection, drag and drop, clipboard, import, export, replacing, deleting and property
 * edits. An item holds an index and a group flag, while the data stays in the document. m_sel
 * decides which items are marked and which has the caret, and Sync copies that to the widget.
 * Rebuild makes new items from the document, so item pointers from before it must not be used
 * afterwards. While m_rebuilding is set, label changes are not taken for renames.
 */
#include "editor/views/samp_tree_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/document/clipboard_formats.h"
#include "editor/document/zr_doc.h"
#include "editor/views/inst_data_source.h"
#include "editor/views/samp_tree_drag.h"
#include "editor/views/editor_shell.h"
#include "host/core/ui/kit.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

// The value is a wave index on a sample item and a group index on a group item, so it means
// nothing until kGroupRole has been looked at.
constexpr int kValueRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;
constexpr int kIdNoToAll = 1690;

// Shared by all the tree views and not owned: whoever sets it keeps it alive until it is taken out
// again. While it is null, each view uses a chooser of its own.
ISampTreeChooser* g_chooser = nullptr;

int Ask(const std::string& text) { return orbi::UserPrompt(text, "Orbiedit", MB_YESNO | MB_ICONQUESTION); }
void Tell(const std::string& text, UINT icon = MB_ICONEXCLAMATION) { orbi::UserPrompt(text, "Orbiedit", MB_OK | icon); }

// format must hold exactly one int conversion; a result longer than 255 characters is cut.
std::string Format(const char* format, int n)
{
    char text[256];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

QString Mime(clip::Format format) { return QString::fromStdString(clip::FormatMime(format)); }

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
    // looked up counts as none.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Both tests belong to the condition: /a and /a/ each joined with b.wav give /a/b.wav, and an
    // empty folder gives the bare name.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Qt's dialogs: folders of the file system only.
class QtChooser final : public ISampTreeChooser {
public:
    explicit QtChooser(QWidget* parent) : m_parent(parent) {}
    std::vector<std::string> OpenFiles(const std::string& title, bool several) override
    {
        const QString filter = QStringLiteral("Wave Files (*.wav *.dxl);;All files (*)");
        std::vector<std::string> out;
        if (several) {
            for (const QString& f : QFileDialog::getOpenFileNames(m_parent, QString::fromStdString(title), {}, filter))
                out.push_back(f.toStdString());
        } else {
            const QString f = QFileDialog::getOpenFileName(m_parent, QString::fromStdString(title), {}, filter);
            // Cancel gives an empty string, which is left out, so an empty list means cancelled in
            // both branches.
            if (!f.isEmpty())
                out.push_back(f.toStdString());
        }
        return out;
    }
    std::string ChooseFolder(const std::string& title) override
    {
        return QFileDialog::getExistingDirectory(m_parent, QString::fromStdString(title)).toStdString();
    }
    std::string SaveFile(const std::string& suggested) override
    {
        return QFileDialog::getSaveFileName(m_parent, {}, QString::fromStdString(suggested),
                                            QStringLiteral("Wave files (*.wav);;All files (*)"))
            .toStdString();
    }
    FileExistsAnswer FileExists(const std::string& path) override
    {
        CFileExistsDlg dialog(path, m_parent);
        dialog.exec();
        return dialog.Answer();
    }

private:
    QWidget* m_parent;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// File exists (255)

CFileExistsDlg::CFileExistsDlg(const std::string& path, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 255);
    setWindowTitle(QStringLiteral("File exists"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This file already exists.  Do you want to overwrite it?")));
    auto* shown = orbi::host::ui::MakeControl<QLabel>(this, 1691);
    shown->setText(QString::fromStdString(path));
    layout->addWidget(shown);
    auto* buttons = new QDialogButtonBox;
    const struct {
        int id;
        const char* text;
        FileExistsAnswer answer;
    } entries[] = {{IDYES, "Yes", FileExistsAnswer::Yes},
                   {kIdYesToAll, "Yes to all", FileExistsAnswer::YesToAll},
                   {IDNO, "No", FileExistsAnswer::No},
                   {kIdNoToAll, "No to all", FileExistsAnswer::NoToAll}};
    for (const auto& e : entries) {
        auto* b = orbi::host::ui::MakeControl<QPushButton>(this, e.id);
        b->setText(QString::fromUtf8(e.text));
        b->setDefault(e.id == IDYES);
        buttons->addButton(b, QDialogButtonBox::ActionRole);
        // Copied out of the entry because the table is local: the handler runs after the
        // constructor has returned, when a reference to e would point at nothing.
        const FileExistsAnswer answer = e.answer;
        connect(b, &QPushButton::clicked, this, [this, answer] {
            m_answer = answer;
            QDialog::accept();
        });
    }
    layout->addWidget(buttons);
}

// ---------------------------------------------------------------------------------------------
// Sample properties (138)

CSamplePropertiesDlg::CSamplePropertiesDlg(const CVoxWave& wave, const std::string& location, QWidget* parent)
    : QDialog(parent)
{
    SetControlId(this, 138);
    setWindowTitle(QStringLiteral("Sample properties"));
    updateFlags = static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", 0));
    m_length = wave.GetSampleCount();
    name = wave.GetName();
    ShownPitch(static_cast<int>(wave.GetUnityNote()), wave.GetFineTuningCents(), unityNote, fineTune);
    const bool compressed = wave.IsCompressed() != 0;
    if (const CVoxLoop* loop = wave.GetLoop(0)) {
        loopEnabled = true;
        loopStart = static_cast<long>(loop->startFrame);
        loopEnd = static_cast<long>(loop->startFrame + loop->lengthFrames) - 1;
    }
    using orbi::host::ui::MakeControl;
    auto* form = new QFormLayout(this);
    m_name = MakeControl<QLineEdit>(this, 1046);
    m_name->setMaxLength(kSampleNameChars);
    m_name->setText(QString::fromUtf8(name.c_str()));
    form->addRow(QStringLiteral("Name"), m_name);
    auto* where = MakeControl<QLineEdit>(this, 1143);
    where->setReadOnly(true);
    where->setText(QString::fromStdString(location));
    form->addRow(QStringLiteral("Location"), where);
    auto* size = MakeControl<QLineEdit>(this, 1041);
    size->setEnabled(false);
    size->setText(QString::number(wave.GetDataSize()));
    form->addRow(QStringLiteral("Size"), size);
    auto* rate = MakeControl<QLineEdit>(this, 1042);
    rate->setEnabled(false);
    rate->setText(QString::number(wave.GetSampleRate()));
    form->addRow(QStringLiteral("Sample rate"), rate);
    auto* format = MakeControl<QLineEdit>(this, 1044);
    format->setEnabled(false);
    format->setText(QString::asprintf("%d-bit %s", static_cast<int>(wave.GetWordSize()), wave.IsStereo() ? "stereo" : "mono") +
                    (compressed ? QStringLiteral(" (accelerated)") : QString()));
    form->addRow(QStringLiteral("Format"), format);
    m_note = MakeControl<QLineEdit>(this, 1141);
    form->addRow(QStringLiteral("Unity note"), m_note);
    m_fine = MakeControl<QSpinBox>(this, 1142);
    m_fine->setRange(-49, 50);
    m_fine->setValue(std::clamp(fineTune, -49, 50));
    form->addRow(QStringLiteral("Fine tuning"), m_fine);
    m_enable = MakeControl<QCheckBox>(this, 1716);
    m_enable->setText(QStringLiteral("Enable"));
    m_enable->setChecked(loopEnabled);
    m_enable->setEnabled(!compressed);
    form->addRow(m_enable);
    m_start = MakeControl<QLineEdit>(this, 1717);
    m_end = MakeControl<QLineEdit>(this, 1718);
    m_loopLength = MakeControl<QLineEdit>(this, 1719);
    m_loopLength->setReadOnly(true);
    m_start->setText(QString::number(loopEnabled ? loopStart : 0));
    m_end->setText(QString::number(loopEnabled ? loopEnd : 0));
    m_loopLength->setText(QString::number(loopEnabled ? loopEnd - loopStart + 1 : 0));
    for (QLineEdit* e : {m_start, m_end, m_loopLength})
        e->setEnabled(loopEnabled && !compressed);
    form->addRow(QStringLiteral("Loop start"), m_start);
    form->addRow(QStringLiteral("Loop end"), m_end);
    form->addRow(QStringLiteral("Loop length"), m_loopLength);
    connect(m_enable, &QCheckBox::toggled, this, [this](bool on) {
        for (QLineEdit* e : {m_start, m_end, m_loopLength})
            e->setEnabled(on);
    });
    for (QLineEdit* e : {m_start, m_end}) {
        // Typing sets the length to 0 until editingFinished works it out again. Text that does not
        // parse counts as 0, and a negative result is shown as 0.
        connect(e, &QLineEdit::textEdited, this, [this] { m_loopLength->setText(QStringLiteral("0")); });
        connect(e, &QLineEdit::editingFinished, this, [this] {
            const long n = m_end->text().toLong() - m_start->text().toLong() + 1;
            m_loopLength->setText(QString::number(std::max(n, 0L)));
        });
    }
    const char* boxes[] = {"Unity note", "Fine tuning", "Loop points"};
    const int ids[] = {1243, 1899, 1900};
    for (int bit = 0; bit < 3; ++bit) {
        m_update[bit] = MakeControl<QCheckBox>(this, ids[bit]);
        m_update[bit]->setText(QString::fromUtf8(boxes[bit]));
        m_update[bit]->setChecked((updateFlags >> bit) & 1);
        connect(m_update[bit], &QCheckBox::toggled, this, [this, bit](bool on) {
            // Sets or clears this box's bit alone, so switching on bit 2 with flags of 1 gives 5.
            updateFlags = on ? (updateFlags | (1 << bit)) : (updateFlags & ~(1 << bit));
        });
        form->addRow(m_update[bit]);
    }
    connect(m_note, &QLineEdit::editingFinished, this, &CSamplePropertiesDlg::ReadNote);
    char text[16] = {};
    CVoxWave::NotenumToString(unityNote, text, sizeof text);
    m_note->setText(QString::fromLatin1(text));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSamplePropertiesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

CSamplePropertiesDlg::~CSamplePropertiesDlg()
{
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", static_cast<DWORD>(updateFlags));
}

// Text that is no note from 0 to 127 leaves unityNote as it was. The edit is then rewritten from
// unityNote, so it ends up showing the note that accept() will return.
void CSamplePropertiesDlg::ReadNote()
{
    const int note = CVoxWave::StringToNotenum(m_note->text().toLatin1().constData());
    if (note >= 0 && note <= 127)
        unityNote = note;
    char text[16] = {};
    CVoxWave::NotenumToString(unityNote, text, sizeof text);
    m_note->setText(QString::fromLatin1(text));
}

void CSamplePropertiesDlg::accept()
{
    ReadNote();
    const int fine = m_fine->text().toInt();
    const bool enabled = m_enable->isChecked();
    const long start = m_start->text().toLong(), end = m_end->text().toLong();
    const SampleCheck check = CheckSampleProperties(fine, enabled, start, end, m_length);
    if (!check.ok) {
        Tell(check.message);
        // The casts give the three branches one type, as the spin box and the line edits do not
        // convert to each other. A fault that is neither in the tuning nor at the loop start goes
        // to the loop end.
        QWidget* focus = check.focus == SampleField::FineTune ? static_cast<QWidget*>(m_fine)
                         : check.focus == SampleField::LoopStart ? static_cast<QWidget*>(m_start)
                                                                 : static_cast<QWidget*>(m_end);
        focus->setFocus();
        if (check.focus == SampleField::FineTune)
            m_fine->selectAll();
        return;
    }
    name = m_name->text().toStdString();
    fineTune = fine;
    loopEnabled = enabled;
    loopStart = start;
    loopEnd = end;
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// The tree

CSampTreeView::CSampTreeView(CZrDoc& doc, ISampTreeFrame* frame, QWidget* parent)
    : QTreeWidget(parent), m_doc(doc), m_frame(frame)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Several items may be highlighted at once, but which ones is decided by m_sel and applied in
    // Sync, not by Qt's own click handling.
    setSelectionMode(QAbstractItemView::MultiSelection);
    // No click or key opens the name editor; OnNewGroup opens it through editItem, which does not
    // depend on the triggers.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setProperty("helpId", kHelpSampleTree);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // itemChanged fires for changes made in code as well as for typed ones. During Rebuild and
        // Sync it is ignored. The setText calls in OnReplaceSample and OnProperties do come
        // through here when the text differs, and write the label to the wave.
        if (m_rebuilding)
            return;
        std::string label = item->text(0).toStdString();
        if (IsGroup(item)) {
            m_doc.File().SetWaveGroupName(Value(item), label.c_str());
        } else if (CVoxWave* wave = m_doc.File().GetWave(Value(item))) {
            wave->SetName(label.c_str());
            if (m_frame)
                m_frame->RefreshRegionParts();
        }
        m_doc.SetModified(1, 0, 0);
    });
}

ISampTreeChooser* CSampTreeView::SetChooser(ISampTreeChooser* chooser)
{
    ISampTreeChooser* previous = g_chooser;
    g_chooser = chooser;
    return previous;
}

ISampTreeChooser& CSampTreeView::Chooser()
{
    // Asked for at each use, so a chooser set later takes effect at once. The view's own one is
    // made at the first need and keeps the parent it was given then.
    if (g_chooser)
        return *g_chooser;
    // Owned by this view, so its windows never outlive their owner.
    if (!m_ownChooser)
        m_ownChooser = std::make_unique<QtChooser>(m_frame && m_frame->MainWindow() ? m_frame->MainWindow() : this);
    return *m_ownChooser;
}

bool CSampTreeView::IsGroup(const QTreeWidgetItem* item) { return item && item->data(0, kGroupRole).toBool(); }
// Without an item the value is -1, which stands for no sample and no group.
int CSampTreeView::Value(const QTreeWidgetItem* item) { return item ? item->data(0, kValueRole).toInt() : -1; }

void CSampTreeView::OnInitialUpdate() { Rebuild(); }

void CSampTreeView::OnUpdate(const void* sender)
{
    // The view passes itself as sender after it has rebuilt, so it does not do the work twice; a
    // null sender makes it rebuild with the others.
    if (sender != this)
        Rebuild();
}

QTreeWidgetItem* CSampTreeView::AddSampleItem(QTreeWidgetItem* group, int wave)
{
    // wave must be the index of an existing wave, and m_rebuilding must be set during the call:
    // setText fires itemChanged while the item has no value yet, so it would be taken for sample 0
    // and rename that one.
    const CVoxWave* w = m_doc.File().GetWave(wave);
    auto* item = new QTreeWidgetItem(group);
    item->setText(0, QString::fromUtf8(w->GetName()).left(kSampleNameChars));
    item->setData(0, kValueRole, wave);
    item->setData(0, kGroupRole, false);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
}

void CSampTreeView::Rebuild()
{
    setUpdatesEnabled(false);
    m_rebuilding = true;
    // Cleared before the items are deleted, since the selection keeps ids that FromId turns back
    // into items.
    m_sel.Clear();
    clear();
    QTreeWidgetItem* current = nullptr;
    // Taken from the window, because the selection has just been cleared; this is what brings the
    // caret back to the same sample after an edit.
    const int currentWave = m_frame ? m_frame->CurrentSample() : -1;
    for (const SampleGroupRows& rows : BuildSampleRows(m_doc.File())) {
        auto* group = new QTreeWidgetItem(this);
        group->setText(0, QString::fromUtf8(rows.name.c_str()));
        group->setData(0, kValueRole, rows.group);
        group->setData(0, kGroupRole, true);
        group->setFlags(group->flags() | Qt::ItemIsEditable);
        for (int wave : rows.waves) {
            QTreeWidgetItem* item = AddSampleItem(group, wave);
            if (wave == currentWave)
                current = item;
        }
    }
    expandAll();
    m_rebuilding = false;
    // When the current sample is not in the tree, the first sample of the first group takes over,
    // or the group itself if it is empty, and the window is then told -1. In an empty tree there
    // is no item to choose.
    if (!current && topLevelItemCount() > 0) {
        current = topLevelItem(0);
        if (current->childCount() > 0)
            current = current->child(0);
        if (m_frame)
            m_frame->SetCurrentSample(IsGroup(current) ? -1 : Value(current));
    }
    m_sel.SelectItem(Id(current));
    Sync();
    setUpdatesEnabled(true);
}

void CSampTreeView::SortGroup(QTreeWidgetItem* group)
{
    if (!group)
        return;
    // takeChildren detaches the items without deleting them, so their pointers stay valid through
    // the sort. Their highlight in the widget is not kept, which is why OnProperties ends with
    // Sync.
    QList<QTreeWidgetItem*> children = group->takeChildren();
    const CVoxFile& file = m_doc.File();
    std::sort(children.begin(), children.end(),
              [&file](QTreeWidgetItem* a, QTreeWidgetItem* b) { return SampleBefore(file, Value(a), Value(b)); });
    group->addChildren(children);
}

VisibleTreeItems CSampTreeView::Visible() const
{
    VisibleTreeItems out;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        out.push_back({Id(group), TreeItemKind::Folder});
        // The list gives the rows from top to bottom as the selection sees them: samples under a
        // collapsed group are left out, so it is built anew for each use.
        if (!group->isExpanded())
            continue;
        for (int c = 0; c < group->childCount(); ++c)
            out.push_back({Id(group->child(c)), TreeItemKind::Leaf});
    }
    return out;
}

void CSampTreeView::Sync()
{
    // The old value is put back at the end, so that a call made while the flag is already set does
    // not switch it off.
    const bool was = m_rebuilding;
    m_rebuilding = true;
    for (const VisibleTreeItem& v : Visible())
        FromId(v.id)->setSelected(m_sel.IsMarked(v.id));
    // NoUpdate moves the current item alone; the plain call would also change the highlight set in
    // the loop above.
    if (QTreeWidgetItem* caret = Caret())
        setCurrentItem(caret, 0, QItemSelectionModel::NoUpdate);
    m_rebuilding = was;
}

void CSampTreeView::SelectItemOnly(QTreeWidgetItem* item)
{
    m_sel.SelectItem(Id(item));
    m_sel.SelectOnly(Visible());
    Sync();
}

QTreeWidgetItem* CSampTreeView::GroupItem(int group) const
{
    for (int g = 0; g < topLevelItemCount(); ++g)
        if (Value(topLevelItem(g)) == group)
            return topLevelItem(g);
    return nullptr;
}

QTreeWidgetItem* CSampTreeView::SampleItem(int wave) const
{
    for (int g = 0; g < topLevelItemCount(); ++g)
        for (int c = 0; c < topLevelItem(g)->childCount(); ++c)
            if (Value(topLevelItem(g)->child(c)) == wave)
                return topLevelItem(g)->child(c);
    return nullptr;
}

int CSampTreeView::GroupOf(QTreeWidgetItem* item) const
{
    if (!item)
        return -1;
    return IsGroup(item) ? Value(item) : Value(item->parent());
}

std::vector<QTreeWidgetItem*> CSampTreeView::Targets() const
{
    std::vector<QTreeWidgetItem*> out;
    QTreeWidgetItem* caret = Caret();
    // A group under the caret stands for all its samples, marked or not and collapsed or not.
    // Otherwise the marked samples count, or the sample under the caret alone. An empty group
    // gives an empty list.
    if (IsGroup(caret)) {
        for (int c = 0; c < caret->childCount(); ++c)
            out.push_back(caret->child(c));
    } else if (m_sel.MultiSelection()) {
        for (TreeItemId id : m_sel.MarkedLeaves(Visible()))
            out.push_back(FromId(id));
    } else if (caret) {
        out.push_back(caret);
    }
    return out;
}

// --- Mouse and drops ---------------------------------------------------------------------------

void CSampTreeView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    Q_EMIT pressed();
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    // Forgets the last press first, so a press on empty space or on the expand button cannot start
    // a drag with an old item.
    m_pressed = nullptr;
    if (item && !IsGroup(item) && m_frame && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton))
        m_frame->SetCurrentSample(Value(item));
    if (event->button() == Qt::RightButton) {
        // The base class is not called, so Qt leaves the selection alone; m_sel applies the press
        // and Sync shows it. m_rightDrag records the button for mouseMoveEvent and for the
        // payload.
        m_sel.RightPress(Id(item), IsGroup(item) ? TreeItemKind::Folder : TreeItemKind::Leaf, Visible());
        Sync();
        m_pressed = item;
        m_pressPos = pos;
        m_rightDrag = true;
        return;
    }
    if (event->button() != Qt::LeftButton || !item)
        return;
    const QRect rect = visualItemRect(item);
    // A press on the expand button is the control's alone.
    if (IsGroup(item) && pos.x() < rect.left()) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    m_pressed = item;
    m_pressPos = pos;
    m_rightDrag = false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    const TreeModifier modifier = (mods & Qt::ShiftModifier)     ? TreeModifier::Shift
                                  : (mods & Qt::ControlModifier) ? TreeModifier::Ctrl
                                                                 : TreeModifier::None;
    m_sel.LeftPress(Id(item), IsGroup(item) ? TreeItemKind::Folder : TreeItemKind::Leaf, modifier, rect.contains(pos),
                    Visible());
    Sync();
}

void CSampTreeView::mouseMoveEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = m_rightDrag ? Qt::RightButton : Qt::LeftButton;
    if (!m_pressed || !(event->buttons() & button))
        return;
    // Waits for a movement longer than a click may contain, measured as horizontal plus vertical
    // distance: 3 across and 4 down counts as 7.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    QTreeWidgetItem* item = m_pressed;
    // Cleared before the drag, which runs until the drop, so the same press cannot start another.
    m_pressed = nullptr;
    StartDrag(item, m_rightDrag);
}

void CSampTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = nullptr;
    if (event->button() != Qt::RightButton)
        QTreeWidget::mouseReleaseEvent(event);
}

QMimeData* CSampTreeView::DragData(QTreeWidgetItem* item, bool rightButton)
{
    if (!item)
        return nullptr;
    return MakeSampleDragData(&m_doc, IsGroup(item) ? SampleDragKind::Group : SampleDragKind::Wave, Value(item),
                              rightButton);
}

void CSampTreeView::StartDrag(QTreeWidgetItem* item, bool rightButton)
{
    QMimeData* data = DragData(item, rightButton);
    if (!data)
        return;
    // Read now because the drop runs inside exec() and may rebuild the tree; item is not used
    // after that call.
    const bool group = IsGroup(item);
    const int index = Value(item);
    const int fromGroup = GroupOf(item);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(item->icon(0).pixmap(iconSize()));
    // exec() returns once the drop is over or cancelled. A copy, a cancelled drag and the drag of
    // a group leave the tree as it is.
    if (drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction) != Qt::MoveAction || group)
        return;
    // The target placed the sample elsewhere: the old item goes, once the wave has left it.
    const CVoxWave* wave = m_doc.File().GetWave(index);
    // A wave still in its old group was not moved by the target, whatever action was reported, so
    // its item stays.
    if (wave && !wave->IsDeleted() && wave->GetGroup() == fromGroup)
        return;
    // Looked up afresh by index, since the item may have been replaced during the drop. If the
    // tree has already been rebuilt, nothing is found under the old group.
    if (QTreeWidgetItem* from = GroupItem(fromGroup))
        for (int c = 0; c < from->childCount(); ++c)
            if (Value(from->child(c)) == index) {
                QTreeWidgetItem* old = from->child(c);
                // The selection drops the id before the item is deleted, so Sync does not meet a
                // dead one.
                m_sel.Forget(Id(old));
                delete old;
                break;
            }
    Sync();
}

void CSampTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (!item || IsGroup(item))
        return;
    SelectItemOnly(item);
    OnProperties();
}

void CSampTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts files alone. The tree's own drags carry an index and no URLs, so a sample cannot be
    // dropped back on the tree.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CSampTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CSampTreeView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    // Remote URLs are passed over; with none left, ImportPaths gets an empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    ImportPaths(paths, itemAt(event->position().toPoint()));
}

// --- Commands --------------------------------------------------------------------------------------

TreeCommandState CSampTreeView::CommandState(int command) const
{
    QTreeWidgetItem* caret = Caret();
    const bool sample = caret && !IsGroup(caret);
    const CVoxWave* wave = sample ? m_doc.File().GetWave(Value(caret)) : nullptr;
    const bool several = m_sel.MultiSelection() && m_sel.MarkedLeaves(Visible()).size() > 1;
    switch (command) {
    case kCmdSampleProperties:
    case kCmdReplaceSample:
        return {"", sample};
    case kCmdEditAudio:
        return {"", wave && !wave->IsCompressed()};
    case kCmdExportSample:
        return {several ? "Export samples" : "Export sample", several || (wave && !wave->IsCompressed())};
    case kCmdExportFolderSamples:
    case kCmdExportAsFolder:
    case kCmdNewSampleGroup:
        return {"", true};
    case kCmdReplaceAllInFolder:
        return {"", !sample};
    case kCmdTreeDelete:
        return {IsGroup(caret) ? "Delete folder\tDel" : several ? "Delete samples\tDel" : "Delete sample\tDel", true};
    case kCmdTreeCut:
        return {IsGroup(caret) ? "Cut folder\tCtrl+X" : several ? "Cut samples\tCtrl+X" : "Cut sample\tCtrl+X", true};
    case kCmdTreeCopy:
        return {IsGroup(caret) ? "Copy folder\tCtrl+C" : several ? "Copy samples\tCtrl+C" : "Copy sample\tCtrl+C", true};
    case kCmdTreePaste: {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        if (data && data->hasUrls())
            return {"Paste file(s)\tCtrl+V", true};
        if (data && data->hasFormat(Mime(clip::Format::Waveset)))
            return {"Paste sample(s)\tCtrl+V", true};
        return {"Paste\tCtrl+V", false};
    }
    default:
        return {"", false};
    }
}

bool CSampTreeView::ExecuteSampleCommand(int command)
{
    // The three cases listed here run without CommandState, which reports them as disabled; sent
    // through OnCommand they would be refused.
    switch (command) {
    case kCmdImportSamples:
        OnImportSamples();
        return true;
    case kCmdImportSampleDirectory:
        OnImportDirectory();
        return true;
    case kCmdExportSampleFolders:
        ExportAllFolders();
        return true;
    default:
        return OnCommand(command);
    }
}

bool CSampTreeView::OnCommand(int command)
{
    // Tested again here, so a shortcut or a stale menu cannot run a command that does not apply
    // now. A false return means nothing was done.
    if (!CommandState(command).enabled)
        return false;
    switch (command) {
    case kCmdSampleProperties:
        OnProperties();
        return true;
    case kCmdReplaceSample:
        OnReplaceSample();
        return true;
    case kCmdEditAudio:
        OnEditAudio();
        return true;
    case kCmdExportSample:
        OnExportSamples();
        return true;
    case kCmdExportFolderSamples:
        OnExportGroup(false);
        return true;
    case kCmdExportAsFolder:
        OnExportGroup(true);
        return true;
    case kCmdReplaceAllInFolder:
        OnReplaceAll();
        return true;
    case kCmdNewSampleGroup:
        OnNewGroup();
        return true;
    case kCmdTreeDelete:
        OnDelete();
        return true;
    case kCmdTreeCopy:
        OnCopy();
        return true;
    case kCmdTreeCut:
        // Copied, then deleted as Delete does, without its question.
        if (!Targets().empty()) {
            OnCopy();
            DeleteItems(Targets(), IsGroup(Caret()));
        }
        return true;
    case kCmdTreePaste: {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // data is not null here: CommandState allowed the paste after finding URLs or samples on
        // the clipboard.
        if (!data->hasUrls()) {
            PasteSamples(data);
            return true;
        }
        std::vector<std::string> paths;
        for (const QUrl& url : QApplication::clipboard()->mimeData()->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
        QTreeWidgetItem* target = Caret() ? Caret() : topLevelItem(0);
        ImportPaths(paths, target);
        return true;
    }
    default:
        return false;
    }
}

// --- Import ------------------------------------------------------------------------------------------

void CSampTreeView::ImportFile(const std::string& path, int group)
{
    int index = -1;
    // Each imported sample becomes the window's current one, so after several files the last one
    // that loaded is where Rebuild puts the caret. A failed file does not change the current
    // sample.
    if (m_doc.AddWaveFromFile(path.c_str(), SampleNameFromPath(path).c_str(), &index, group) && m_frame)
        m_frame->SetCurrentSample(index);
}

void CSampTreeView::ImportPaths(const std::vector<std::string>& paths, QTreeWidgetItem* target)
{
    int group = target ? GroupOf(target) : 0;
    // Tested before any path is looked at, so without a group nothing is imported, folders
    // included.
    if (m_doc.File().GetWaveGroupCount() == 0) {
        Tell(kNoFolderText);
        return;
    }
    if (group < 0)
        group = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const std::string& path : paths) {
        // A sample file goes to the target's group, a folder becomes a new group, and other paths
        // are skipped without a message.
        if (IsSampleFilePath(path))
            ImportFile(path, group);
        else if (IsDirectory(path))
            ImportDirectoryAsGroup(path);
    }
    QApplication::restoreOverrideCursor();
    m_doc.UpdateAllViews(nullptr);
    m_doc.UpdateCommittedSize();
}

void CSampTreeView::ImportDirectoryAsGroup(const std::string& folder)
{
    std::string name = GroupNameFromFolder(folder);
    const int group = m_doc.AddWaveGroup(name);
    const std::vector<std::string> files = FolderSampleFiles(folder);
    IProgressSink* progress = m_frame ? m_frame->ImportProgress() : nullptr;
    if (progress)
        progress->Start(static_cast<int>(files.size()), "Importing files", false);
    int position = 0;
    for (const std::string& path : files) {
        // Steps count every file found, also those skipped below, so the position ends at the
        // total given to Start: 5 files with 4 imported still end at 5.
        if (progress)
            progress->Step(path, ++position);
        // "*.wa?" finds them; only ".wav" names are imported.
        if (IsSampleFilePath(path))
            ImportFile(path, group);
    }
    if (progress)
        progress->End();
}

void CSampTreeView::OnImportSamples()
{
    const std::vector<std::string> files = Chooser().OpenFiles("New sample", true);
    if (files.empty())
        return;
    int group = GroupOf(Caret());
    if (group < 0)
        group = topLevelItemCount() > 0 ? Value(topLevelItem(0)) : 0;
    for (const std::string& path : files)
        ImportFile(path, group);
    // Done here directly, which is why the view names itself as the sender below and is not
    // rebuilt again.
    Rebuild();
    m_doc.SetModified(1, 1, 0);
    m_doc.UpdateAllViews(this);
}

void CSampTreeView::OnImportDirectory()
{
    const std::string folder = Chooser().ChooseFolder("Import directory to new group");
    if (folder.empty() || !IsDirectory(folder))
        return;
    ImportDirectoryAsGroup(folder);
    m_doc.UpdateAllViews(nullptr);
}

// --- Export ------------------------------------------------------------------------------------------

bool CSampTreeView::CompressedGate(int total, int compressed)
{
    // The exports of several samples, of a group and of all groups ask here before they write.
    // False means give up: either all the waves are compressed or the user declined. On true,
    // ExportWaves passes over the compressed ones itself.
    switch (CheckCompressed(total, compressed)) {
    case CompressedCheck::Stop:
        Tell(kAllCompressedText);
        return false;
    case CompressedCheck::Ask:
        return Ask(Format(kSomeCompressedFormat, compressed)) == IDYES;
    default:
        return true;
    }
}

bool CSampTreeView::ExportWaves(const std::vector<int>& waves, const std::string& folder, ExportAnswers& answers)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int index : waves) {
        CVoxWave* wave = m_doc.File().GetWave(index);
        if (!wave || wave->IsDeleted() || wave->IsCompressed())
            continue;
        const std::string path = Join(folder, EscapeSampleFileName(wave->GetName()) + ".wav");
        const bool exists = access(path.c_str(), F_OK) == 0;
        // answers carries the replies given so far, and the callback asks the user. The wait
        // cursor is lifted while the question is open and set again after it, which keeps each
        // override paired with one restore.
        const bool write = answers.Write(exists, [&] {
            QApplication::restoreOverrideCursor();
            const FileExistsAnswer a = Chooser().FileExists(path);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return a;
        });
        if (write)
            wave->SaveWaveFile(path.c_str(), 0, 0);
    }
    QApplication::restoreOverrideCursor();
    return true;
}

void CSampTreeView::OnExportSamples()
{
    if (m_sel.MultiSelection() && m_sel.MarkedLeaves(Visible()).size() > 1) {
        m_sel.ParkCaret();
        Sync();
        std::vector<int> waves;
        int compressed = 0;
        for (TreeItemId id : m_sel.MarkedLeaves(Visible())) {
            waves.push_back(Value(FromId(id)));
            compressed += m_doc.File().GetWave(waves.back())->IsCompressed() ? 1 : 0;
        }
        if (!CompressedGate(static_cast<int>(waves.size()), compressed))
            return;
        const std::string folder = Chooser().ChooseFolder("Choose the folder for the exported .wav files.");
        if (folder.empty())
            return;
        ExportAnswers answers;
        ExportWaves(waves, folder, answers);
        return;
    }
    // On a group the value is a group index and the wave found belongs to something else, so the
    // IsGroup test must come before wave is used.
    CVoxWave* wave = m_doc.File().GetWave(Value(Caret()));
    if (!wave || IsGroup(Caret()))
        return;
    if (wave->IsCompressed()) {
        Tell("Sorry, compressed waves cannot be exported.");
        return;
    }
    const std::string path = Chooser().SaveFile(std::string(wave->GetName()) + ".wav");
    if (!path.empty())
        wave->SaveWaveFile(path.c_str(), 0, 0);
}

void CSampTreeView::OnExportGroup(bool asFolder)
{
    QTreeWidgetItem* group = Caret();
    // With the caret on a sample, its whole group is exported.
    if (group && !IsGroup(group))
        group = group->parent();
    if (!group)
        return;
    std::vector<int> waves;
    int compressed = 0;
    for (int c = 0; c < group->childCount(); ++c) {
        waves.push_back(Value(group->child(c)));
        compressed += m_doc.File().GetWave(waves.back())->IsCompressed() ? 1 : 0;
    }
    if (!CompressedGate(static_cast<int>(waves.size()), compressed))
        return;
    std::string folder = Chooser().ChooseFolder(asFolder ? "Choose the parent folder for the exported folder."
                                                         : "Choose the folder for the exported .wav files.");
    if (folder.empty())
        return;
    if (asFolder) {
        const char* name = m_doc.File().GetWaveGroupName(Value(group));
        folder = Join(folder, EscapeSampleFileName(name ? name : ""));
        // If the folder is already there, this changes nothing and the files go into it. The mode
        // is narrowed by the process's umask.
        mkdir(folder.c_str(), 0777);
    }
    ExportAnswers answers;
    ExportWaves(waves, folder, answers);
    Tell(kExportCompleteText, MB_ICONINFORMATION);
}

void CSampTreeView::ExportAllFolders()
{
    const std::string parent = Chooser().ChooseFolder("Choose the parent folder for the exported folders.");
    if (parent.empty())
        return;
    const CVoxFile& file = m_doc.File();
    int total = 0, compressed = 0;
    // Deleted waves keep their place in the list, so they are passed over by flag and the total is
    // not simply GetWaveCount().
    for (int i = 0; i < file.GetWaveCount(); ++i)
        if (const CVoxWave* w = file.GetWave(i); w && !w->IsDeleted()) {
            ++total;
            compressed += w->IsCompressed() ? 1 : 0;
        }
    if (!CompressedGate(total, compressed))
        return;
    std::vector<SampleGroupRows> rows = BuildSampleRows(m_doc.File());
    std::sort(rows.begin(), rows.end(), [](const SampleGroupRows& a, const SampleGroupRows& b) { return a.group < b.group; });
    // One object for all the folders, so a reply for all files given in one folder can hold in the
    // next.
    ExportAnswers answers;
    for (const SampleGroupRows& g : rows) {
        const std::string folder = Join(parent, EscapeSampleFileName(g.name));
        mkdir(folder.c_str(), 0777);
        ExportWaves(g.waves, folder, answers);
    }
    Tell(kExportCompleteText, MB_ICONINFORMATION);
}

// --- Replace -----------------------------------------------------------------------------------------

namespace {
// The unity-note rule for a wave read from a file.
void ApplyUnityRule(const CZrDoc& doc, CVoxWave& wave, const std::string& name)
{
    const DocPreferences& prefs = doc.Preferences();
    // -1 stands for no unity note. The name is consulted then, or whenever the preference puts the
    // file name first: method 1 reads digits, 2 a note name, others nothing. A guess that fails
    // leaves a note from the file alone. With no note and a guess of 64 the result is 64; with no
    // guess it is 60.
    if (static_cast<int>(wave.GetUnityNote()) == -1 || prefs.fileNameOverrides) {
        const int guess = prefs.unityGuessMethod == 1   ? GuessUnityFromDigits(name.c_str())
                          : prefs.unityGuessMethod == 2 ? GuessUnityFromNoteName(name.c_str())
                                                        : -1;
        if (guess >= 0)
            wave.SetUnityNote(static_cast<ULONG>(guess));
    }
    if (static_cast<int>(wave.GetUnityNote()) == -1)
        wave.SetUnityNote(60);
}
}  // namespace

void CSampTreeView::OnReplaceSample()
{
    QTreeWidgetItem* caret = Caret();
    SelectItemOnly(caret);
    const int index = Value(caret);
    CVoxWave* old = m_doc.File().GetWave(index);
    if (!old || IsGroup(caret))
        return;
    const std::vector<std::string> files = Chooser().OpenFiles("New sample", false);
    if (files.empty())
        return;
    auto wave = std::make_unique<CVoxWave>();
    if (!wave->LoadWaveFile(files[0].c_str(), 0, 0)) {
        m_doc.ClearUndo();
        return;
    }
    const std::string name = SampleNameFromPath(files[0]);
    wave->SetName(name.c_str());
    wave->SetGroup(old->GetGroup());
    wave->SetModified(1);
    ApplyUnityRule(m_doc, *wave, name);
    // With both sizes unchanged the new wave takes over the old one's address; otherwise the
    // address is not carried over and SetModified is given a 1 as its second argument.
    const bool resized = wave->GetDataSize() != old->GetDataSize() || wave->GetKxavSize() != old->GetKxavSize();
    if (!resized)
        wave->SetOrbAddress(old->GetOrbAddress());
    CVoxWave* added = wave.release();
    m_doc.ReplacePoolWave(index, added);
    m_doc.SetModified(1, resized ? 1 : 0, 1);
    // The label is set by hand instead of by a rebuild, which keeps the caret and the items in
    // place.
    caret->setText(0, QString::fromUtf8(added->GetName()).left(kSampleNameChars));
    if (m_frame)
        m_frame->RefreshRegionParts();
    m_doc.UpdateCommittedSize();
    // old left the pool in ReplacePoolWave and is handed to the undo record here, so it must not
    // be deleted in this method.
    m_doc.SaveSampleUndo(old, index);
}

void CSampTreeView::OnReplaceAll()
{
    QTreeWidgetItem* group = Caret();
    if (!IsGroup(group))
        return;
    const std::string folder = Chooser().ChooseFolder("Choose the source directory for the replacement samples.");
    if (folder.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CVoxFile& file = m_doc.File();
    int tried = 0, replaced = 0;
    for (int i = 0; i < file.GetWaveCount(); ++i) {
        CVoxWave* old = file.GetWave(i);
        if (!old || old->IsDeleted() || old->GetGroup() != Value(group))
            continue;
        // Counts the group's waves, found or not: 5 waves with 3 usable files are reported as 3
        // and 5.
        ++tried;
        // Names are escaped as in ExportWaves, so a folder exported from this group matches. A
        // compressed wave looks for .dxl, others for .wav.
        const std::string path =
            Join(folder, EscapeSampleFileName(old->GetName()) + (old->IsCompressed() ? ".dxl" : ".wav"));
        m_doc.ClearUndo();
        // A missing file is counted as not replaced without a message.
        if (access(path.c_str(), F_OK) != 0)
            continue;
        auto wave = std::make_unique<CVoxWave>();
        if (!wave->LoadWaveFile(path.c_str(), 0, 0))
            continue;
        // Name and group come from the old wave, not from the file, so the sample keeps its label
        // and its group.
        wave->SetName(old->GetName());
        wave->SetGroup(old->GetGroup());
        wave->SetModified(1);
        ApplyUnityRule(m_doc, *wave, old->GetName());
        const bool resized = wave->GetDataSize() != old->GetDataSize() || wave->GetKxavSize() != old->GetKxavSize();
        if (!resized)
            wave->SetOrbAddress(old->GetOrbAddress());
        m_doc.ReplacePoolWave(i, wave.release());
        // Deleted last, when its name, sizes and address have been read and the pool holds the new
        // wave. Unlike in OnReplaceSample, nothing is kept for undo.
        delete old;
        m_doc.SetModified(1, resized ? 1 : 0, 1);
        ++replaced;
    }
    QApplication::restoreOverrideCursor();
    Rebuild();
    if (m_frame)
        m_frame->RefreshRegionParts();
    m_doc.UpdateCommittedSize();
    char text[96];
    std::snprintf(text, sizeof text, kReplacedFormat, replaced, tried);
    Tell(text, MB_ICONINFORMATION);
}

// --- Delete and groups -------------------------------------------------------------------------------

void CSampTreeView::OnDelete()
{
    QTreeWidgetItem* caret = Caret();
    const std::vector<QTreeWidgetItem*> items = Targets();
    const bool folder = IsGroup(caret);
    std::string question;
    // Tested before the number of items, because an empty folder has no items and must still be
    // asked about and deleted.
    if (folder) {
        const char* name = m_doc.File().GetWaveGroupName(Value(caret));
        char text[512];
        std::snprintf(text, sizeof text, kDeleteFolderFormat, name ? name : "",
                      m_doc.File().GetWaveGroupMemberCount(Value(caret)));
        question = text;
    } else if (items.size() == 1) {
        char text[512];
        std::snprintf(text, sizeof text, kDeleteSampleFormat, m_doc.File().GetWave(Value(items[0]))->GetName());
        question = text;
    } else if (items.size() > 1) {
        m_sel.ParkCaret();
        Sync();
        question = Format(kDeleteSamplesFormat, static_cast<int>(items.size()));
    } else {
        return;
    }
    if (Ask(question) != IDYES) {
        // Answering no puts back the caret that parking took away, if there is none by now.
        if (!m_sel.Caret() && caret)
            m_sel.SetCaret(Id(caret));
        Sync();
        return;
    }
    DeleteItems(items, folder);
}

void CSampTreeView::DeleteItems(const std::vector<QTreeWidgetItem*>& items, bool folder)
{
    // Read before the caret is parked, since the group is known through it alone.
    const int group = folder ? Value(Caret()) : -1;
    // Indices are copied out because the items may be gone once the pool changes.
    std::vector<int> waves;
    for (QTreeWidgetItem* item : items)
        waves.push_back(Value(item));
    m_sel.ParkCaret();
    // One variable for the whole loop, so that a yes to all given for one wave can cover the waves
    // after it.
    bool yesToAll = false;
    std::size_t gone = 0;
    for (int wave : waves) {
        if (!m_doc.DeletePoolWave(wave, yesToAll))
            break;
        m_doc.SetModified(1, 1, 0);
        ++gone;
    }
    // The group goes when all its samples went: stopping at the third of 5 leaves gone at 2 and
    // keeps the group. An empty group compares 0 with 0 and is deleted.
    if (folder && gone == waves.size())
        m_doc.DeleteGroup(group);
    m_doc.SetModified(1, 1, 0);
    m_doc.UpdateCommittedSize();
    Rebuild();
    m_doc.UpdateAllViews(this);
}

void CSampTreeView::OnNewGroup()
{
    std::string name = kNewGroupName;
    const int group = m_doc.AddWaveGroup(name);
    Rebuild();
    if (QTreeWidgetItem* item = GroupItem(group)) {
        SelectItemOnly(item);
        editItem(item);
    }
}

// --- Sample properties -------------------------------------------------------------------------------

void CSampTreeView::OnProperties()
{
    QTreeWidgetItem* caret = Caret();
    const int index = Value(caret);
    CVoxWave* wave = m_doc.File().GetWave(index);
    if (!wave || IsGroup(caret))
        return;
    const std::string location = wave->HasAttachedFile() ? wave->GetWavPath() : m_doc.GetPathName();
    CSamplePropertiesDlg dialog(*wave, location, m_frame ? m_frame->MainWindow() : this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Must come before the first change, while the wave still has the values to return to.
    m_doc.SaveSamplePropertiesUndo(wave, index);
    if (dialog.name != wave->GetName()) {
        // The label goes first: it fires itemChanged, whose handler writes the label to the wave,
        // cut at 255 characters. SetName after it stores the whole name.
        caret->setText(0, QString::fromStdString(dialog.name).left(255));
        wave->SetName(dialog.name.c_str());
    }
    wave->SetPitch(static_cast<ULONG>(dialog.unityNote), static_cast<short>(dialog.fineTune));
    // Sorted after the name and pitch are stored, since SampleBefore works on the waves in the
    // file and not on the labels.
    SortGroup(caret->parent());
    if (dialog.loopEnabled) {
        if (wave->GetLoopCount() == 0)
            wave->SetLoopCount(1);
        CVoxLoop* loop = wave->GetLoop(0);
        loop->type = 0;
        loop->startFrame = static_cast<DWORD>(dialog.loopStart);
        // The end is inclusive, so 100 to 149 gives a length of 50, the reverse of what the dialog
        // did when it opened.
        loop->lengthFrames = static_cast<DWORD>(dialog.loopEnd - dialog.loopStart + 1);
    } else {
        wave->SetLoopCount(0);
    }
    wave->SetModified(1);
    // 7 keeps the three box bits; 5 would carry the unity note and the loop points to the derived
    // cases. It runs after the wave holds its new values.
    if (dialog.updateFlags & 7) {
        m_doc.VerifyLiveLink();
        m_doc.File().PropagateWsmpChunk(index, dialog.updateFlags & 7);
    }
    m_doc.SetModified(1, 0, 0);
    if (m_frame)
        m_frame->RefreshRegionParts();
    // Restores the highlight that SortGroup lost by taking the items out.
    Sync();
}

// --- Edit audio -----------------------------------------------------------------------------------------

void CSampTreeView::OnEditAudio()
{
    if (!m_frame)
        return;
    const std::string editor = m_frame->AudioEditor();
    if (editor.empty()) {
        Tell("Please select an audio editor in the Preferences.");
        return;
    }
    QTreeWidgetItem* caret = Caret();
    SelectItemOnly(caret);
    const int index = Value(caret);
    CVoxWave* wave = IsGroup(caret) ? nullptr : m_doc.File().GetWave(index);
    if (!wave || wave->IsDeleted())
        return;
    if (wave->IsCompressed()) {
        Tell("Compressed samples cannot be opened in a wave editor.");
        return;
    }
    // Gives the editor a file to open; GetWavPath() below is the path handed to it.
    if (!wave->SaveAsTempFile())
        return;
    if (m_frame->UpdateAfterEdit())
        wave->SetPropagateFlag(1);
    // Copied before the editor starts, so undo has the sound as it was. A failed copy returns
    // while the MIDI loop has not yet been stopped.
    auto copy = std::make_unique<CVoxWave>();
    if (!copy->Duplicate(*wave))
        return;
    m_frame->StopMidiLoop();
    // The program and the file's path as its one argument; no shell reads either.
    if (!orbi::StartDetached(editor, {wave->GetWavPath()})) {
        Tell("The preferred audio editor could not be launched.  Please check this setting in the Preferences");
        // Reverses the stop above, because no editor took over. After a successful start the loop
        // is still stopped when this method returns.
        m_frame->StartMidiLoop();
        return;
    }
    m_frame->SetOutsideEditedWave(wave);
    // The undo record takes the copy; when the launch fails, the smart pointer frees it.
    m_doc.SaveSampleUndo(copy.release(), index);
}

// --- Copy and paste ------------------------------------------------------------------------------------

void CSampTreeView::OnCopy()
{
    std::vector<int> waves;
    for (QTreeWidgetItem* item : Targets())
        waves.push_back(Value(item));
    if (waves.empty())
        return;
    // Owned here until setMimeData gives it to the clipboard; when caching fails it is deleted and
    // the clipboard keeps its contents.
    auto* data = new CInstDataSource(m_frame ? m_frame->ImportProgress() : nullptr);
    if (!data->CacheSamples(&m_doc, waves.data(), static_cast<int>(waves.size()), clip::Format::Waveset, false)) {
        delete data;
        return;
    }
    QApplication::clipboard()->setMimeData(data);
}

void CSampTreeView::PasteSamples(const QMimeData* data)
{
    QByteArray payload;
    clip::InstanceToken token{};
    {
        // The block limits the scope to the reading of the clipboard; it is over before the waves
        // are merged into the document.
        PasteTargetScope scope(&m_doc.File());
        if (!data || !ClipboardPayload(data, clip::Format::Waveset, payload, token))
            return;
    }
    clip::Reader in(payload.constData(), static_cast<std::size_t>(payload.size()));
    clip::InstrumentHead head;
    if (!clip::ReadHead(in, head))
        return;
    std::vector<ULONG> map;
    if (!m_doc.MergeClipboardWaves(head.selector == clip::kSelectorFile1 ? 1 : 2, map))
        return;
    Rebuild();
    m_doc.SetModified(1, 1, 0);
    m_doc.UpdateCommittedSize();
    m_doc.UpdateAllViews(this);
}

}  // namespace orbiedit
