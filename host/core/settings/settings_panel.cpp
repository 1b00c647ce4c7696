/*
 * Builds the settings panel's Qt pages and keeps their controls in step with the page models. The
 * panel puts four pages into one tab host; Make builds a page's controls, then Load fills its
 * model and Show copies the model to the controls. After that a control's signal changes the
 * model, and Apply and Cancel run the model's action and then Show again. Show itself sets off
 * signals, so handlers that would react to them test m_showing and return early. The Soundseek
 * page hides Apply and Cancel and hands option changes straight to its model.
 */
#include "host/core/settings/settings_panel.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTextLayout>
#include <QVBoxLayout>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/core/ui/skin.h"

namespace orbi::host::settings {

namespace {

QString Text(UINT id)
{
    return QString::fromStdString(HostString(id));
}

// Makes a control and gives it the id by which Control<T>(id) fetches it later. A QComboBox or
// QSlider has no setText, so the branch has to drop out at compile time; a text passed for one is
// ignored.
template <class T>
T* Ctl(QWidget* parent, int id, const QString& text = {})
{
    auto* w = new T(parent);
    if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>)
        w->setText(text);
    ui::SetControlId(w, id);
    return w;
}

// Built on first use, so a page can ask for the calls before SetSoundDatabaseCalls has run. A call
// may be unset, which is why users test it before calling.
SoundDatabaseCalls& DatabaseCalls()
{
    static SoundDatabaseCalls calls;
    return calls;
}

// A wrapped text that shows the lines its height holds: when the text goes on, the last line
// shown ends in an ellipsis, and the tip says the whole (or gives `tip`, which says more).
class CFittedLabel final : public QLabel {
public:
    explicit CFittedLabel(QWidget* parent) : QLabel(parent)
    {
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Ignored in both directions makes the layout give the label the room left over instead of
        // the room its text asks for; Fit then cuts the text to that room.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    // An empty `tip` leaves the choice to Fit: the whole text when it was cut, otherwise no tip.
    void SetWhole(const QString& text, const QString& tip)
    {
        m_whole = text;
        m_tip = tip;
        Fit();
    }
    // A word-wrapped QLabel normally asks for more height as it gets narrower; answering false
    // keeps a long text from pushing the column's other controls away.
    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override { return {QLabel::minimumSizeHint().width(), fontMetrics().lineSpacing()}; }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        Fit();
    }
    // Fit passes the text on uncut while the label is hidden, so the first real fitting has to
    // happen here.
    void showEvent(QShowEvent* e) override
    {
        QLabel::showEvent(e);
        Fit();
    }

private:
    // Until it shows at its place, the whole text.
    void Fit()
    {
        if (!isVisible()) {
            setText(m_whole);
            setToolTip(m_tip);
            return;
        }
        const int width = contentsRect().width();
        const QFontMetrics metrics(font());
        // The whole lines that fit: a height of 50 at a line spacing of 16 gives 3. The lower
        // limit of 1 keeps `room - 1` from being negative, which no line count would match, so
        // nothing would be cut.
        const int room = std::max(1, contentsRect().height() / metrics.lineSpacing());
        QStringList lines;
        bool cut = false;
        QTextLayout layout(m_whole, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With room for 3 lines this is the line made when two are stored. If text goes on
            // after it, elidedText gets everything from this line's start, because the line alone
            // would fit the width and get no ellipsis.
            if (static_cast<int>(lines.size()) == room - 1 && line.textStart() + line.textLength() < m_whole.size()) {
                lines << metrics.elidedText(m_whole.mid(line.textStart()), Qt::ElideRight, width);
                cut = true;
                break;
            }
            lines << m_whole.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // The cut lines are joined with line breaks so that the label repeats the breaks found
        // here; a text that fits is left for the label to wrap.
        setText(cut ? lines.join(QLatin1Char('\n')) : m_whole);
        setToolTip(m_tip.isEmpty() && cut ? m_whole : m_tip);
    }

    QString m_whole;
    QString m_tip;
};


}  // namespace

// The click handlers look the calls up at each click, but the buttons' enabled state is taken from
// them in CSoundseekPage::Show, so install them before that page loads.
void SetSoundDatabaseCalls(SoundDatabaseCalls calls)
{
    DatabaseCalls() = std::move(calls);
}

// ---------------------------------------------------------------------------
CSettingsPage::CSettingsPage(UINT templateName, int pageBitmap, quintptr helpAnswer)
    : m_pageBitmap(pageBitmap), m_helpAnswer(helpAnswer)
{
    // The template number travels in the dynamic property "templateName" instead, which the
    // derived constructors set and Make reads.
    Q_UNUSED(templateName);
    setAttribute(Qt::WA_StyledBackground, false);
}

// Settles a help hit test with the page's own answer, 0x50000 + 152 = 0x50098 for the General
// page, without passing it to the base class.
bool CSettingsPage::event(QEvent* e)
{
    if (e->type() == ui::HelpHitTestEvent::EventType()) {
        static_cast<ui::HelpHitTestEvent*>(e)->SetAnswer(static_cast<quint32>(m_helpAnswer));
        return true;
    }
    return CDialogPageWnd::event(e);
}

// Second step of construction, to be run after the derived constructor has set "templateName".
// Load comes last because it ends in Show, which fetches controls by id and uses them without a
// null test.
bool CSettingsPage::Make(QWidget* parent, const QString& caption)
{
    const UINT name = static_cast<UINT>(property("templateName").toUInt());
    if (!Create(name, parent))
        return false;
    // The controls keep their own sizes at the page's top left, next to their labels, however
    // large the window: the space left over goes to the right and the bottom.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        // columnCount() is one past the last column, so the stretch goes to a new, empty one: the
        // General page fills columns 0 to 3 and column 4 takes the spare width. The rows work the
        // same way.
        grid->setColumnStretch(grid->columnCount(), 1);
        grid->setRowStretch(grid->rowCount(), 1);
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        // The Soundseek page has its layout on an inner frame, so layout() is null there and
        // neither branch runs.
        for (int i = 0; i < box->count(); ++i)
            if (QWidget* w = box->itemAt(i)->widget())
                box->setAlignment(w, Qt::AlignLeft);
        box->addStretch(1);
    }
    setWindowTitle(caption);
    ui::SetControlId(this, static_cast<int>(name));
    Load();
    return true;
}

QSize CSettingsPage::FrameSize() const
{
    const SkinBitmapInfo* art = SkinBitmapAt(m_pageBitmap);
    return art ? QSize(art->width, art->height) : size();
}

void CSettingsPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (g_pSkinBitmaps) {
        // The tiles go first because they cover the whole page and would hide the picture drawn at
        // its top left.
        if (const QBrush* tiles = g_pSkinBitmaps->GetBackgroundBrush(0))
            painter.fillRect(rect(), *tiles);
        if (const QPixmap* corner = g_pSkinBitmaps->GetMemDC(m_pageBitmap))
            painter.drawPixmap(0, 0, *corner);
    } else {
        painter.fillRect(rect(), palette().window());
    }
}

// Changes just the two buttons; the model keeps its own dirty flag. A button that isn't found is
// skipped.
void CSettingsPage::SetDirty(bool dirty)
{
    for (int id : {m_applyId, m_cancelId})
        if (auto* b = Control<QPushButton>(id))
            b->setEnabled(dirty);
}

QPushButton* CSettingsPage::AddButton(int id, const QString& text)
{
    return Ctl<QPushButton>(this, id, text);
}

// The page must have set m_applyId and m_cancelId before, since SetDirty finds the buttons by
// them. The actions are copied into the connections, which outlive this call. Show runs after
// either action, so values the model changed or took back appear and the buttons follow its dirty
// flag.
void CSettingsPage::AddApplyCancel(QGridLayout* grid, int row, int applyColumn, int cancelColumn,
                                   std::function<void()> apply, std::function<void()> cancel)
{
    auto* applyButton = AddButton(m_applyId, QStringLiteral("Apply"));
    auto* cancelButton = AddButton(m_cancelId, QStringLiteral("Cancel"));
    grid->addWidget(applyButton, row, applyColumn);
    grid->addWidget(cancelButton, row, cancelColumn);
    connect(applyButton, &QPushButton::clicked, this, [this, apply] {
        apply();
        Show();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this, cancel] {
        cancel();
        Show();
    });
}

// ---------------------------------------------------------------------------
namespace {
// These tables are indexed by ProgramSlot and must keep one order: slot 1, the patch editor, has
// icon 1143, path 1137 and browse button 1007.
constexpr int kIconIds[kProgramSlots] = {1141, 1143, 1145};
constexpr int kPathIds[kProgramSlots] = {1135, 1137, 1139};
constexpr int kBrowseIds[kProgramSlots] = {1006, 1007, 1009};
constexpr const char* kSlotLabels[kProgramSlots] = {"Sequencer:", "Patch Editor:", "Wave Editor:"};
// Button n has the id 1473 + n - 1, so buttons 1 to 8 take 1473 to 1480.
constexpr int kFirstPriorityId = 1473;
constexpr int kPathMinWidth = 260;  // room for a program's path beside its icon
}  // namespace

CGeneralPage::CGeneralPage(CSettingsEngine* engine) : CSettingsPage(152, 34, 0x50000 + 152), m_model(engine)
{
    setProperty("templateName", 152u);
}

bool CGeneralPage::BuildTemplate()
{
    m_applyId = 1033;
    m_cancelId = 1035;
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < kProgramSlots; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(kSlotLabels[i]), this), i, 0);
        auto* icon = Ctl<QLabel>(this, kIconIds[i]);
        icon->setFixedSize(32, 32);
        grid->addWidget(icon, i, 1);
        auto* path = Ctl<QLabel>(this, kPathIds[i]);
        path->setMinimumWidth(kPathMinWidth);
        grid->addWidget(path, i, 2);
        auto* browse = AddButton(kBrowseIds[i], QStringLiteral("Browse..."));
        grid->addWidget(browse, i, 3);
        connect(browse, &QPushButton::clicked, this, [this, i] { Browse(i); });
    }
    auto* priority = new QGroupBox(QStringLiteral("Priority:"), this);
    auto* row = new QHBoxLayout(priority);
    for (int n = 1; n <= kPriorityButtons; ++n) {
        auto* radio = Ctl<QRadioButton>(priority, kFirstPriorityId + n - 1, QString::number(n));
        row->addWidget(radio);
        // setChecked emits no clicked, so Show can check a button without changing the model; this
        // page needs no m_showing for that reason.
        connect(radio, &QRadioButton::clicked, this, [this, n] {
            m_model.SetPriorityButton(n);
            SetDirty(true);
        });
    }
    grid->addWidget(priority, kProgramSlots, 0, 1, 4);
    AddApplyCancel(grid, kProgramSlots + 1, 2, 3, [this] { m_model.Apply(); }, [this] { m_model.Cancel(); });
    return true;
}

void CGeneralPage::Load()
{
    m_model.Init();
    Show();
}

void CGeneralPage::Show()
{
    for (int i = 0; i < kProgramSlots; ++i) {
        Control<QLabel>(kPathIds[i])->setText(QString::fromStdString(m_model.Path(i)));
        ShowIcon(i);
    }
    // PriorityButton() has to be 1 to 8, as another number gives an id without a radio button;
    // button 5 is id 1477.
    Control<QRadioButton>(kFirstPriorityId + m_model.PriorityButton() - 1)->setChecked(true);
    SetDirty(m_model.Dirty());
}

void CGeneralPage::ShowIcon(int slot)
{
    auto* label = Control<QLabel>(kIconIds[slot]);
    const QString path = QString::fromStdString(m_model.Path(slot));
    if (path.isEmpty()) {
        // GetFileIcon isn't called for an empty path, so the flag otherwise handed to it is set
        // here.
        m_defaultIcon[slot] = true;
        label->clear();
        return;
    }
    label->setPixmap(orbi::host::ui::GetFileIcon(path, &m_defaultIcon[slot]).pixmap(32, 32));
}

// The model's path changes only through Browsed, once a file was chosen; until then the model
// still holds the former path, and the next Show displays it again.
void CGeneralPage::Browse(int slot)
{
    Control<QLabel>(kIconIds[slot])->clear();
    Control<QLabel>(kPathIds[slot])->clear();
    SetDirty(true);
    const QFileInfo current(QString::fromStdString(m_model.Path(slot)));
    // Starts in the current program's folder if that still exists: "C:/Tools/seq.exe" gives
    // "C:/Tools". An empty path is ruled out separately, because a QDir made from one stands for
    // the working directory and would pass exists().
    const QString start = current.absoluteDir().exists() && !m_model.Path(slot).empty() ? current.absolutePath() : QString();
    QString chosen;
    // When set, chooseFile takes the place of the dialog; it gets the start folder and answers a
    // path, empty for no choice.
    if (chooseFile) {
        chosen = chooseFile(start);
    } else {
        // A file dialog can change the process's working directory, so it is put back whether or
        // not a file was chosen.
        const QString saved = QDir::currentPath();
        QFileDialog dialog(this, Text(IDS_SETTINGS_BROWSE_TITLE), start);
        orbi::host::ui::MakeProgramPicker(dialog, Text(IDS_SETTINGS_BROWSE_FILTER));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
        QDir::setCurrent(saved);
    }
    if (!chosen.isEmpty())
        Browsed(slot, chosen);
}

// SetPath has to come before ShowIcon, which reads the path back from the model.
void CGeneralPage::Browsed(int slot, const QString& path)
{
    m_model.SetPath(slot, path.toStdString());
    Control<QLabel>(kPathIds[slot])->setText(path);
    ShowIcon(slot);
    SetDirty(true);
}

// ---------------------------------------------------------------------------
namespace {
constexpr int kBufferIds[4] = {1246, 1248, 1250, 1252};
}

CSamplerPage::CSamplerPage(CSettingsEngine* engine) : CSettingsPage(203, 33, 0x50000 + 203), m_model(engine)
{
    setProperty("templateName", 203u);
}

bool CSamplerPage::BuildTemplate()
{
    m_applyId = 1122;
    m_cancelId = 1034;
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Master Attenuation"), this), 0, 0);
    auto* atten = Ctl<QComboBox>(this, 1348);
    // The list index is itself the attenuation handed to the model: index 3 reads "-3 dB".
    for (int i = 0; i < kAttenuationSteps; ++i)
        atten->addItem(i == 0 ? QStringLiteral("0 dB") : QStringLiteral("-%1 dB").arg(i));
    grid->addWidget(atten, 0, 1, 1, 3);
    auto* dither = Ctl<QCheckBox>(this, 1097, QStringLiteral("&Enabled"));
    grid->addWidget(dither, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Dither Type"), this), 1, 1);
    auto* typeList = Ctl<QComboBox>(this, 1217);
    typeList->addItems({QStringLiteral("0"), QStringLiteral("1")});
    grid->addWidget(typeList, 1, 2, 1, 2);

    // One slider row: low limit, slider, high limit and current value in columns 1 to 4. The texts
    // and the range are left to Show. The tick interval sets the marks drawn, not the steps the
    // slider moves in.
    auto slider = [&](int row, const char* label, int sliderId, int valueId, int lowId, int highId, int tick) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(Ctl<QLabel>(this, lowId), row, 1);
        auto* s = Ctl<QSlider>(this, sliderId);
        s->setOrientation(Qt::Horizontal);
        s->setTickInterval(tick);
        s->setTickPosition(QSlider::TicksBelow);
        grid->addWidget(s, row, 2);
        grid->addWidget(Ctl<QLabel>(this, highId), row, 3);
        grid->addWidget(Ctl<QLabel>(this, valueId), row, 4);
        return s;
    };
    auto* poly = slider(2, "Polyphony", 1070, 1089, 1084, 1087, 4);
    auto* trans = slider(3, "Transition Voices", 1072, 1095, 1091, 1093, 2);

    // Radio buttons under the same parent exclude one another, so depth and buffer size each need
    // a group box of their own.
    auto* depth = new QGroupBox(QStringLiteral("Audio Capture"), this);
    auto* depthRow = new QHBoxLayout(depth);
    auto* d16 = Ctl<QRadioButton>(depth, 1241, QStringLiteral("16 Bits"));
    auto* d24 = Ctl<QRadioButton>(depth, 1243, QStringLiteral("24 Bits"));
    depthRow->addWidget(d16);
    depthRow->addWidget(d24);
    auto* bufferBox = new QGroupBox(QStringLiteral("Capture Buffer"), this);
    auto* bufferRow = new QHBoxLayout(bufferBox);
    const char* sizes[4] = {"0.5 MBytes", "1 MBytes", "2 MBytes", "4 MBytes"};
    for (int i = 0; i < 4; ++i) {
        auto* r = Ctl<QRadioButton>(bufferBox, kBufferIds[i], QString::fromLatin1(sizes[i]));
        bufferRow->addWidget(r);
        connect(r, &QRadioButton::clicked, this, [this, i] {
            m_model.SetCaptureBuffer(i);
            SetDirty(true);
        });
    }
    grid->addWidget(depth, 4, 0, 1, 5);
    grid->addWidget(bufferBox, 5, 0, 1, 5);
    AddApplyCancel(grid, 6, 3, 4, [this] { m_model.Apply(); }, [this] { m_model.Cancel(); });

    // Wraps a model change as a slot. Signals that Show causes are dropped, otherwise they would
    // write displayed values back and enter Show again from within. After a user's change Show
    // refreshes what depends on it, such as the rounded texts and the dither type's enabled state.
    // SetDirty(true) comes last because Show sets the buttons from the model.
    auto changed = [this](auto&& change) {
        return [this, change](auto value) {
            if (m_showing)
                return;
            change(value);
            Show();
            SetDirty(true);
        };
    };
    connect(poly, &QSlider::valueChanged, this, changed([this](int v) { m_model.MovePolyphony(v); }));
    connect(trans, &QSlider::valueChanged, this, changed([this](int v) { m_model.MoveTransition(v); }));
    connect(dither, &QCheckBox::toggled, this, changed([this](bool on) { m_model.SetDither(on); }));
    // The type is the number in the item's text, not its index; Show finds the item by text as
    // well.
    connect(typeList, &QComboBox::currentIndexChanged, this,
            changed([this, typeList](int) { m_model.SetDitherType(typeList->currentText().toInt()); }));
    connect(atten, &QComboBox::currentIndexChanged, this, changed([this](int i) { m_model.SetAttenuation(i); }));
    connect(d16, &QRadioButton::clicked, this, changed([this](bool) { m_model.SetCaptureDepth(0); }));
    connect(d24, &QRadioButton::clicked, this, changed([this](bool) { m_model.SetCaptureDepth(1); }));
    return true;
}

void CSamplerPage::Load()
{
    m_model.Init();
    Show();
}

// A control set outside the m_showing bracket would count as a change by the user, so new controls
// have to be filled within it.
void CSamplerPage::Show()
{
    m_showing = true;
    const SamplerValues& v = m_model.Values();
    auto* poly = Control<QSlider>(1070);
    // The range goes in before the value, as QSlider clamps a value to its present range: with 12
    // to 64 still set, 96 would become 64. Holding the maximum at 12 or more turns a lower engine
    // limit into a fixed slider instead of a reversed range.
    poly->setRange(kMinPolyphony, std::max(m_model.PolyphonyMax(), kMinPolyphony));
    poly->setValue(v.polyphony);
    Control<QLabel>(1084)->setText(QString::number(kMinPolyphony));
    Control<QLabel>(1087)->setText(QString::number(m_model.PolyphonyMax()));
    Control<QLabel>(1089)->setText(QString::number(m_model.PolyphonyText()));
    auto* trans = Control<QSlider>(1072);
    // This upper end is part of the model's values and can change with them, so the range is set
    // again at each Show, before the position.
    trans->setRange(kMinTransitionVoices, std::max(v.transitionMax, kMinTransitionVoices));
    trans->setValue(v.transition);
    Control<QLabel>(1091)->setText(QString::number(kMinTransitionVoices));
    Control<QLabel>(1093)->setText(QString::number(v.transitionMax));
    Control<QLabel>(1095)->setText(QString::number(m_model.TransitionText()));
    Control<QCheckBox>(1097)->setChecked(v.dither);
    auto* type = Control<QComboBox>(1217);
    // For type -1 findText finds nothing and answers -1, which leaves the list without a
    // selection. The handler would read that empty text as 0, but m_showing keeps it from storing
    // it.
    type->setCurrentIndex(type->findText(QString::number(v.ditherType)));
    type->setEnabled(v.dither);
    Control<QComboBox>(1348)->setCurrentIndex(v.attenuation);
    Control<QRadioButton>(v.captureDepth ? 1243 : 1241)->setChecked(true);
    // captureBuffer indexes the table directly and has to be 0 to 3.
    Control<QRadioButton>(kBufferIds[v.captureBuffer])->setChecked(true);
    SetDirty(m_model.Dirty());
    m_showing = false;
}

// ---------------------------------------------------------------------------
namespace {
// The ids have gaps (1217 and 1219 are left out), so they stand in a table instead of being
// computed from the pair number.
constexpr int kPairIds[kOutputPairBoxes] = {1206, 1207, 1208, 1209, 1210, 1211, 1212, 1213,
                                            1214, 1215, 1216, 1218, 1220, 1221, 1222, 1223};
constexpr int kMidiInIds[kRoutingPorts] = {1227, 1228, 1229, 1230};

// Only the suppress button ends the dialog with 1459, so Escape or closing the window counts as
// kOk.
DitherWarningAnswer ShowDitherWarning(QWidget* parent, int depth)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(Text(IDS_APP_DITHER_CAPTION));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromStdString(FormatHostString(IDS_APP_DITHER_WARNING, depth)), &dialog));
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* ok = buttons->addButton(QDialogButtonBox::Ok);
    auto* suppress = buttons->addButton(Text(IDS_APP_DITHER_SUPPRESS), QDialogButtonBox::RejectRole);
    ui::SetControlId(suppress, 1459);
    layout->addWidget(buttons);
    // The button box's accepted and rejected signals aren't connected to the dialog, so these
    // handlers are what ends it. They may capture by reference because exec() returns before the
    // locals go.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(IDOK); });
    QObject::connect(suppress, &QPushButton::clicked, &dialog, [&] { dialog.done(1459); });
    return dialog.exec() == 1459 ? DitherWarningAnswer::kDoNotWarnAgain : DitherWarningAnswer::kOk;
}
}  // namespace

// Pair 11 gives 1218; a pair outside 0 to 15 gives 0.
int CHardwarePage::PairControlId(int pair)
{
    return pair >= 0 && pair < kOutputPairBoxes ? kPairIds[pair] : 0;
}

CHardwarePage::CHardwarePage(CSettingsEngine* engine) : CSettingsPage(190, 32, 0x50000 + 190), m_model(engine)
{
    setProperty("templateName", 190u);
    // Capturing `this` holds because the model is a member and doesn't outlive the page, which is
    // also the dialog's parent.
    m_model.SetDitherWarning([this](int depth) { return ShowDitherWarning(this, depth); });
}

bool CHardwarePage::BuildTemplate()
{
    m_applyId = 1205;
    m_cancelId = 1204;
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Hardware Adapter"), this), 0, 0);
    auto* adapter = Ctl<QComboBox>(this, 1199);
    grid->addWidget(adapter, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("ZRIF Compatible: "), this), 1, 0);
    grid->addWidget(Ctl<QLabel>(this, 1195), 1, 1);
    // The captions' mnemonics move the focus to their lists (Alt+S, Alt+B).
    auto* rateCaption = new QLabel(QStringLiteral("&Sample Rate:"), this);
    grid->addWidget(rateCaption, 2, 0);
    auto* rate = Ctl<QComboBox>(this, 1201);
    rateCaption->setBuddy(rate);
    grid->addWidget(rate, 2, 1);
    auto* depthCaption = new QLabel(QStringLiteral("&Bit Depth"), this);
    grid->addWidget(depthCaption, 2, 2);
    auto* depth = Ctl<QComboBox>(this, 1203);
    depthCaption->setBuddy(depth);
    grid->addWidget(depth, 2, 3);
    auto* pairs = new QGroupBox(QStringLiteral("Outputs Enabled"), this);
    auto* pairGrid = new QGridLayout(pairs);
    for (int i = 0; i < kOutputPairBoxes; ++i) {
        // Pair i covers outputs 2i + 1 and 2i + 2, in two rows of eight: i = 9 reads "19,20" in
        // row 1, column 1.
        const QString label = i < 4 ? QStringLiteral("%1, %2").arg(2 * i + 1).arg(2 * i + 2)
                                    : QStringLiteral("%1,%2").arg(2 * i + 1).arg(2 * i + 2);
        auto* box = Ctl<QCheckBox>(pairs, kPairIds[i], label);
        pairGrid->addWidget(box, i / 8, i % 8);
        // setChecked emits no clicked, so PairsChanged needs no m_showing test, unlike the
        // handlers of the lists.
        connect(box, &QCheckBox::clicked, this, [this] { PairsChanged(); });
    }
    grid->addWidget(pairs, 3, 0, 1, 4);
    auto* routing = new QGroupBox(QStringLiteral("Midi In to MIDI Out Mapping"), this);
    auto* routeGrid = new QGridLayout(routing);
    routeGrid->addWidget(new QLabel(QStringLiteral("Midi In Ports:"), routing), 0, 0);
    routeGrid->addWidget(new QLabel(QStringLiteral("Midi Out Ports:"), routing), 0, 1);
    for (int i = 0; i < kRoutingPorts; ++i) {
        auto* in = Ctl<QComboBox>(routing, kMidiInIds[i]);
        routeGrid->addWidget(in, i + 1, 0);
        routeGrid->addWidget(Ctl<QLabel>(routing, 1231 + i, QStringLiteral("Corvane Out: Port %1").arg(i + 1)), i + 1, 1);
        connect(in, &QComboBox::currentIndexChanged, this, [this] { MidiInsChanged(); });
    }
    grid->addWidget(routing, 4, 0, 1, 4);
    AddApplyCancel(grid, 5, 2, 3, [this] { m_model.Apply(); }, [this] { m_model.Cancel(); });

    // Another adapter can bring other rates, depths and output pairs, so the whole page is shown
    // again. Show refills this very list from within its own signal; m_showing stops the signals
    // of the refill from coming back here.
    connect(adapter, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (m_showing)
            return;
        m_model.ChooseAdapter(text.toStdString());
        Show();
        SetDirty(true);
    });
    // The buttons are enabled only if the model accepted the text. No Show follows, so the list
    // keeps what the user picked.
    connect(rate, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!m_showing && m_model.ChooseRate(text.toStdString()))
            SetDirty(true);
    });
    connect(depth, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!m_showing && m_model.ChooseDepth(text.toStdString()))
            SetDirty(true);
    });
    return true;
}

void CHardwarePage::Load()
{
    m_model.Load();
    Show();
}

// Reached from CSettingsPanel::BroadcastUpdate. Show has to follow because the lists and boxes may
// no longer match the reloaded model.
void CHardwarePage::Reload()
{
    m_model.Reload();
    Show();
}

void CHardwarePage::Show()
{
    m_showing = true;
    // Adding the first item to an empty QComboBox selects it, so the selection is set after
    // filling; -1 leaves none.
    auto fill = [](QComboBox* box, const std::vector<std::string>& items, int selection) {
        box->clear();
        for (const auto& item : items)
            box->addItem(QString::fromStdString(item));
        box->setCurrentIndex(selection);
    };
    fill(Control<QComboBox>(1199), m_model.Adapters(), m_model.ActiveAdapter());
    Control<QLabel>(1195)->setText(Text(m_model.Zrif() ? IDS_SETTINGS_ZRIF_YES : IDS_SETTINGS_ZRIF_NO));
    fill(Control<QComboBox>(1201), m_model.RateTexts(), m_model.RateSelection());
    fill(Control<QComboBox>(1203), m_model.DepthTexts(), m_model.DepthSelection());
    for (int i = 0; i < kOutputPairBoxes; ++i) {
        auto* box = Control<QCheckBox>(kPairIds[i]);
        // Pairs beyond the adapter's outputPairs are disabled and unchecked: with 4 pairs, boxes 4
        // to 15 are off.
        box->setEnabled(m_model.PairEnabled(i));
        box->setChecked(m_model.PairChecked(i));
    }
    for (int i = 0; i < kRoutingPorts; ++i) {
        auto* in = Control<QComboBox>(kMidiInIds[i]);
        fill(in, m_model.MidiInItems(), -1);
        const QString selected = QString::fromStdString(m_model.MidiInSelection(i));
        int index = in->findText(selected);
        if (index < 0)
            index = in->findText(QStringLiteral("(") + selected + QStringLiteral(") -In use externally"));
        in->setCurrentIndex(index >= 0 ? index : in->findText(QString::fromLatin1(kNoMidiIn)));
    }
    SetDirty(m_model.Dirty());
    m_showing = false;
}

// SetPairs takes the 16 states together, so the boxes are read anew at each click; those Show
// disabled go in as unchecked.
void CHardwarePage::PairsChanged()
{
    bool checked[kOutputPairBoxes];
    for (int i = 0; i < kOutputPairBoxes; ++i)
        checked[i] = Control<QCheckBox>(kPairIds[i])->isChecked();
    m_model.SetPairs(checked);
    SetDirty(true);
}

// The four texts go in together even if one list changed, because the port configuration is built
// as a whole: lists showing the same device share one input name.
void CHardwarePage::MidiInsChanged()
{
    if (m_showing)
        return;
    std::string shown[kRoutingPorts];
    for (int i = 0; i < kRoutingPorts; ++i)
        shown[i] = Control<QComboBox>(kMidiInIds[i])->currentText().toStdString();
    m_model.SetMidiIns(shown);
    SetDirty(true);
}

// ---------------------------------------------------------------------------
CSoundseekPage::CSoundseekPage() : CSettingsPage(239, 39, 0x50000 + 239)
{
    setProperty("templateName", 239u);
    // A fresh link is made for each click on the monitor box; set another factory to use a
    // different link.
    monitorLink = [] { return std::make_unique<FileSpyLink>(); };
}

bool CSoundseekPage::BuildTemplate()
{
    // Two columns, each at its height: one column of six groups does not fit the page's height
    // beside the loader pane, and its groups were squeezed over one another. Both lie inside the
    // page's frame, whatever the page's size.
    auto* frame = new QWidget(this);
    frame->setGeometry(QRect(QPoint(0, 0), FrameSize()));
    auto* columns = new QHBoxLayout(frame);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    QVBoxLayout* layout = left;
    // `layout` is captured by reference, so the group goes into the column it points to at the
    // call; `layout = right` below sends later groups to the right column.
    auto group = [&](const char* title) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        layout->addWidget(box);
        return new QVBoxLayout(box);
    };
    // The control must already carry its id, which is read once here. Adding it to the group's
    // layout moves it under the group box, where the two Search Mode radio buttons exclude one
    // another. The control is returned so that a call such as hide() can follow.
    auto option = [this](QVBoxLayout* in, auto* control) {
        in->addWidget(control);
        const int id = ui::ControlId(control);
        connect(control, &QAbstractButton::clicked, this, [this, id] {
            if (!m_showing)
                m_model.OptionChanged(id, States());
        });
        return control;
    };
    auto* mode = group("Search Mode");
    option(mode, Ctl<QRadioButton>(this, 1379, QStringLiteral("Recursive")));
    option(mode, Ctl<QRadioButton>(this, 1381, QStringLiteral("Local")));
    auto* results = group("Results Display");
    option(results, Ctl<QCheckBox>(this, 1383, QStringLiteral("Show Only Instruments that match search")));
    option(results, Ctl<QCheckBox>(this, 1385, QStringLiteral("Automatically Expand Orbs to show Instruments")));
    auto* hits = group("Hit Reporting");
    option(hits, Ctl<QCheckBox>(this, 1387, QStringLiteral("Show Keyword Hit Report")));
    option(hits, Ctl<QCheckBox>(this, 1388, QStringLiteral("Verbose Hit Reporting")));
    left->addStretch(1);
    layout = right;
    auto* searches = group("Searches");
    option(searches, Ctl<QCheckBox>(this, 1389, QStringLiteral("Auto Complete Existing Criteria")));
    option(searches, Ctl<QCheckBox>(this, 1390, QStringLiteral("Restore to Last Search on StartUp")));
    option(searches, Ctl<QCheckBox>(this, 1391, QStringLiteral("Restore to Last Directory on StartUp")))->hide();
    option(searches, Ctl<QPushButton>(this, 1266, QStringLiteral("Clear Search Favorites List")));
    auto* build = group("Building the Soundseek Database");
    auto* rebuild = Ctl<QPushButton>(this, 1263, QStringLiteral("Rebuild Entire Soundseek Database"));
    auto* advanced = Ctl<QPushButton>(this, 1296, QStringLiteral("Advanced ..."));
    build->addWidget(rebuild);
    build->addWidget(advanced);
    // What the file monitor watches, so a folder it leaves out can be included: in the room the
    // column leaves it (a long text takes more lines, not a wider column), a longer text cut
    // short (its tip says it whole).
    auto* watched = new CFittedLabel(this);
    watched->setObjectName(QStringLiteral("watchedFolders"));
    build->addWidget(watched, 1);
    // The group box has to take the column's spare height, or the label in it, which asks for a
    // single line, would get no room to grow.
    right->setStretchFactor(build->parentWidget(), 1);
    auto* monitor = Ctl<QCheckBox>(this, 1401, QStringLiteral("Monitor File Activity"));
    layout->addWidget(monitor);
    // Every change takes effect at once: the page's Apply and Cancel stay hidden.
    AddButton(1205, QStringLiteral("Apply"))->hide();
    AddButton(1204, QStringLiteral("Cancel"))->hide();

    connect(rebuild, &QPushButton::clicked, this, [] {
        // Written before the rebuild starts, so that the value is in place by the time the call
        // runs.
        WriteRegistryString(kDatabaseKey, "DBCanRefresh", "yes");
        if (DatabaseCalls().rebuild)
            DatabaseCalls().rebuild();
    });
    connect(advanced, &QPushButton::clicked, this, [this] {
        if (DatabaseCalls().advanced)
            DatabaseCalls().advanced();
        ShowWatched();
    });
    connect(monitor, &QCheckBox::clicked, this, [this, monitor](bool checked) {
        auto link = monitorLink ? monitorLink() : nullptr;
        if (!link)
            return;
        // The box has already toggled itself, and the model's answer may turn it back. setChecked
        // emits no clicked, so the handler isn't entered again. The link is destroyed when the
        // handler ends, and FileSpyLink closes its device then.
        monitor->setChecked(m_model.MonitorClicked(checked, *link));
    });
    return true;
}

// Starts from the model's values to keep scopeOn, which goes through MonitorClicked and not
// through OptionChanged. "Local" isn't read, being the opposite of "Recursive".
SoundseekValues CSoundseekPage::States() const
{
    SoundseekValues v = m_model.Values();
    v.recursive = Control<QRadioButton>(1379)->isChecked();
    v.showAllInst = Control<QCheckBox>(1383)->isChecked();
    v.expanded = Control<QCheckBox>(1385)->isChecked();
    v.showHits = Control<QCheckBox>(1387)->isChecked();
    v.verbose = Control<QCheckBox>(1388)->isChecked();
    v.complete = Control<QCheckBox>(1389)->isChecked();
    v.restoreLast = Control<QCheckBox>(1390)->isChecked();
    return v;
}

void CSoundseekPage::Load()
{
    m_model.Init();
    Show();
}

void CSoundseekPage::Show()
{
    m_showing = true;
    const SoundseekValues& v = m_model.Values();
    Control<QRadioButton>(v.recursive ? 1379 : 1381)->setChecked(true);
    Control<QCheckBox>(1383)->setChecked(v.showAllInst);
    Control<QCheckBox>(1385)->setChecked(v.expanded);
    Control<QCheckBox>(1387)->setChecked(v.showHits);
    Control<QCheckBox>(1388)->setChecked(v.verbose);
    Control<QCheckBox>(1389)->setChecked(v.complete);
    Control<QCheckBox>(1390)->setChecked(v.restoreLast);
    Control<QCheckBox>(1401)->setChecked(v.scopeOn);
    const QString noDatabase = Text(IDS_SETTINGS_NO_DATABASE);
    // A button whose call isn't installed is disabled and gets the noDatabase text as its tip.
    Control<QPushButton>(1263)->setEnabled(static_cast<bool>(DatabaseCalls().rebuild));
    Control<QPushButton>(1296)->setEnabled(static_cast<bool>(DatabaseCalls().advanced));
    Control<QPushButton>(1263)->setToolTip(DatabaseCalls().rebuild ? QString() : noDatabase);
    Control<QPushButton>(1296)->setToolTip(DatabaseCalls().advanced ? QString() : noDatabase);
    ShowWatched();
    m_showing = false;
}

// The watched folders can change while the page is hidden, so their text is fetched again whenever
// it shows.
void CSoundseekPage::showEvent(QShowEvent* e)
{
    CSettingsPage::showEvent(e);
    ShowWatched();
}

// findChild searches for a QLabel, as CFittedLabel has no Q_OBJECT to be found by. The cast holds
// as long as the name "watchedFolders" belongs to a CFittedLabel. If the label hasn't been made
// yet, nothing happens.
void CSoundseekPage::ShowWatched()
{
    // The page's own label (made in BuildTemplate).
    auto* watched = static_cast<CFittedLabel*>(findChild<QLabel*>(QStringLiteral("watchedFolders")));
    if (!watched)
        return;
    const bool known = static_cast<bool>(DatabaseCalls().watched);
    watched->SetWhole(known ? QString::fromStdString(DatabaseCalls().watched()) : QString(),
                      known && DatabaseCalls().watchedDetail ? QString::fromStdString(DatabaseCalls().watchedDetail())
                                                             : QString());
    watched->setVisible(known);
}

// ---------------------------------------------------------------------------
CSettingsPanel::CSettingsPanel(CSettingsEngine* engine, QWidget* parent) : CPaneWnd(parent)
{
    // The panel fills its parent before the tab host is made: a tab host made narrow clamps
    // its tab area for good.
    if (parent)
        setGeometry(parent->rect());
    m_morph = new CFolderTabMorph(g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(7) : nullptr);
    m_morph->Create(this, rect(), kMorphId);
    m_morph->setWindowTitle(QStringLiteral("Folder Tab Morph"));
    ui::SetControlId(m_morph, kMorphId);
    // The pages' models keep the `engine` pointer, so the engine has to stay valid as long as the
    // panel. It must be ready now, since Make loads each page below.
    m_general = new CGeneralPage(engine);
    m_sampler = new CSamplerPage(engine);
    m_hardware = new CHardwarePage(engine);
    m_soundseek = new CSoundseekPage();
    // This order gives the tab numbers, 0 for General to 3 for Soundseek. "CurrentTab" stores such
    // a number, so another order would make a stored value bring up a different page.
    const std::pair<CSettingsPage*, const char*> pages[] = {
        {m_general, "General"}, {m_sampler, "Sampler"}, {m_hardware, "Hardware/Routing"}, {m_soundseek, "Soundseek"}};
    for (auto [page, caption] : pages) {
        page->Make(m_morph, QString::fromLatin1(caption));
        m_morph->AddPage(page, true);
    }
    m_morph->SetTabAreaWidth(-1);
    m_morph->SelectPage(0, false);
    // Registered last, so that whoever reaches the panel this way finds its pages made.
    RegisterPanel(HostPanel::Settings, this);
    SetHostObject(HostObject::SettingsPanel, this);
}

CSettingsPanel::~CSettingsPanel()
{
    UnregisterPanel(HostPanel::Settings, this);
    // Another panel may have taken the entry since, and that one must stay.
    if (GetHostObject(HostObject::SettingsPanel) == this)
        SetHostObject(HostObject::SettingsPanel, nullptr);
}

// Only the Hardware/Routing page reloads here; codes other than kPanelNotifySectionsApplied change
// nothing.
void CSettingsPanel::BroadcastUpdate(int code, int argument)
{
    Q_UNUSED(argument);
    if (code == kPanelNotifyMeterTick)
        return;
    if (code == kPanelNotifySectionsApplied)
        m_hardware->Reload();
}

// A stored tab is taken only if it is in range, 0 to 3 with four pages; otherwise the present tab
// stays. showEvent writes the present tab under the same key, so a restore has to run before the
// panel shows to bring back an earlier one.
bool CSettingsPanel::event(QEvent* e)
{
    if (e->type() == kEventRestoreTab) {
        const int stored = GetProfileInt("CurrentTab", 0);
        if (stored >= 0 && stored < m_morph->GetPageCount())
            m_morph->SelectPage(stored, false);
        e->accept();
        return true;
    }
    if (e->type() == kEventNextTab) {
        m_morph->SelectNextPage();
        return true;
    }
    return CPaneWnd::event(e);
}

void CSettingsPanel::showEvent(QShowEvent* e)
{
    CPaneWnd::showEvent(e);
    WriteProfileInt("CurrentTab", m_morph->GetCurrentPage());
}

// Qt holds back the resize event of a hidden widget until it shows, so the constructor's
// setGeometry doesn't lead here before m_morph exists.
void CSettingsPanel::resizeEvent(QResizeEvent* e)
{
    CPaneWnd::resizeEvent(e);
    m_morph->setGeometry(rect());
}

}  // namespace orbi::host::settings
