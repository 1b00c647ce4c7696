/*
 * Shows the progress of a database build as a fixed-size window of numbered text lines, two
 * statistics groups, an error list and a Cancel button. The constructor creates the controls and
 * files the labels by id, and text then reaches them through SetText. Arrange picks which groups
 * show and resizes to suit, while ShowAndPaint places the window and draws it at once. Pump
 * handles waiting events so the window can respond during the work, and the Cancel buttons, Escape
 * and the close box all end in OnCancel.
 */
#include "host/database/ui/build_dialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"

namespace orbi::db::ui {

namespace {

constexpr int kLeft = 10;
constexpr int kTextWidth = 440;
constexpr int kLineHeight = 18;
constexpr int kCommandLabelWidth = 124;  // "Current Command:" at least
constexpr int kCommandGap = 6;

// The statistics lines' controls in their groups' order.
constexpr int kFileLineControls[] = {1414, 1415, 1416, 1419, 1418, 1417, 1420, 1421, 1422};
constexpr int kChangeLineControls[] = {1423, 1425, 1426, 1441, 1443, 1427, 1433, 1435, 1436, 1448, 1445, 1439};

}  // namespace

CBuildProgressDialog::CBuildProgressDialog(QWidget* parent, TickCounter counter)
    : QDialog(parent), CSoundseekBuildDlg(this, std::move(counter))
{
    setWindowTitle(QStringLiteral("Soundseek Database Creation"));
    setProperty("templateName", 364u);
    // Files each label under its id, which is how SetText and PlaceCommand find it later.
    auto label = [this](QWidget* in, int id, int x, int y, int w) {
        auto* l = host::ui::MakeControl<QLabel>(in, id);
        l->setGeometry(x, y, w, kLineHeight);
        m_labels.insert(id, l);
        return l;
    };
    label(this, kBuildCommandLabel, kLeft, 8, kCommandLabelWidth);
    label(this, kBuildCommandText, kLeft + kCommandLabelWidth, 8, kTextWidth - kCommandLabelWidth);
    label(this, kBuildIncludedDrives, kLeft, 30, kTextWidth);
    label(this, kBuildExcludedDrives, kLeft, 50, kTextWidth);
    label(this, kBuildDirectory, kLeft, 70, kTextWidth);
    label(this, kBuildFile, kLeft, 90, kTextWidth);

    m_fileGroup = host::ui::MakeControl<QGroupBox>(this, kBuildFileGroup);
    m_fileGroup->setTitle(QStringLiteral("OrbiStudio File Type Statistics"));
    m_fileGroup->setGeometry(8, 112, 444, 236);
    int y = 20;
    for (int id : kFileLineControls) {
        label(m_fileGroup, id, 8, y, 428);
        y += 20;
    }
    m_errors = host::ui::MakeControl<QComboBox>(m_fileGroup, kBuildErrorList);
    m_errors->setGeometry(8, y + 4, 428, 22);

    m_changeGroup = host::ui::MakeControl<QGroupBox>(this, kBuildChangeGroup);
    m_changeGroup->setTitle(QStringLiteral("File Monitor Transfer"));
    m_changeGroup->setGeometry(kFullWidth - kChangeGroupWidth, 8, kChangeGroupWidth - 8, 340);
    y = 20;
    for (int id : kChangeLineControls) {
        label(m_changeGroup, id, 8, y, kChangeGroupWidth - 24);
        y += 24;
    }

    m_cancelLower = host::ui::MakeControl<QPushButton>(this, kBuildCancelLower);
    m_cancelLower->setText(QStringLiteral("Cancel"));
    m_cancelLower->setGeometry(190, 356, 80, 24);
    m_cancelUpper = host::ui::MakeControl<QPushButton>(this, kBuildCancelUpper);
    m_cancelUpper->setText(QStringLiteral("Cancel"));
    m_cancelUpper->setGeometry(190, 116, 80, 24);
    // Both buttons start hidden; Arrange shows exactly one of them.
    m_cancelUpper->hide();
    m_cancelLower->hide();
    for (QPushButton* cancel : {m_cancelLower, m_cancelUpper}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press Cancel.
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    }
    setFixedSize(kFullWidth, kFullHeight);
    // Comes last because the controls must exist before any text is set; PlaceCommand uses its two
    // labels without a null check.
    OnInitDialog();
}

CBuildProgressDialog::~CBuildProgressDialog() = default;

QWidget* CBuildProgressDialog::Control(int id) const
{
    return host::ui::FindControl(const_cast<CBuildProgressDialog*>(this), id);
}

// Hiding a group takes its width or height off the full size, so with both hidden the window
// shrinks both ways. The upper Cancel lies where the file group would be, so it shows only when
// that group is hidden.
void CBuildProgressDialog::Arrange(bool fileStatistics, bool changeStatistics)
{
    m_changeGroup->setVisible(changeStatistics);
    m_fileGroup->setVisible(fileStatistics);
    m_cancelLower->setVisible(fileStatistics);
    m_cancelUpper->setVisible(!fileStatistics);
    const int narrower = changeStatistics ? 0 : kChangeGroupWidth;
    const int shorter = fileStatistics ? 0 : kFileGroupHeight;
    // Narrower and shorter about its middle.
    const QPoint middle = geometry().center();
    setFixedSize(kFullWidth - narrower, kFullHeight - shorter);
    if (isVisible())
        move(pos() + middle - geometry().center());
}

void CBuildProgressDialog::PlaceOverOwner()
{
    // Over the middle of its owner (the program's window), or of the screen without one shown;
    // framed as its owner is.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect over = screen()->availableGeometry();
    // Stays zero when no owner is shown, and the dialog is then centred by its bare size.
    QMargins frame;
    if (owner && owner->isVisible()) {
        over = owner->frameGeometry();
        const QRect inside = owner->geometry();
        frame = QMargins(inside.left() - over.left(), inside.top() - over.top(), over.right() - inside.right(),
                         over.bottom() - inside.bottom());
    }
    // Before its first show the dialog has no known frame of its own, so the owner's margins stand
    // in for it.
    const QSize framed = size().grownBy(frame);
    // QRect's right edge is left + width - 1, hence the - 1: a framed width of 101 about 500
    // starts at 450 and ends at 550.
    move(over.center() - QPoint((framed.width() - 1) / 2, (framed.height() - 1) / 2));
}

void CBuildProgressDialog::ShowAndPaint()
{
    // A build at start-up (its prompt turned off) is not drawn under the start picture.
    CSplashWnd::HideSplashScreen();
    // Qt applies a change of modality only when a window is next shown, so this goes before
    // show().
    setWindowModality(Qt::ApplicationModal);
    // Placed only when coming up from hidden, so a repeated call leaves the window where the user
    // dragged it.
    if (!isVisible())
        PlaceOverOwner();
    show();
    raise();
    // Paints now instead of waiting for the event loop, which may not run while the build works.
    repaint();
}

void CBuildProgressDialog::SetText(int control, const std::string& text)
{
    if (control == kBuildCommandText) {
        // The full text is kept apart because the label may hold only a shortened form, which
        // could not be widened again.
        m_command = QString::fromStdString(text);
        PlaceCommand();
    } else if (QLabel* l = m_labels.value(control)) {
        l->setText(QString::fromStdString(text));
        if (control == kBuildCommandLabel)
            PlaceCommand();
    }
}

void CBuildProgressDialog::PlaceCommand()
{
    // The label with its counter ("Current Command (change N of M):") is whole; the command
    // takes the rest of the line, cut short with an ellipsis when it does not fit there.
    QLabel* label = m_labels.value(kBuildCommandLabel);
    QLabel* command = m_labels.value(kBuildCommandText);
    // A label 200 wide takes 206 and leaves the command 234 of the 440; one 80 wide still takes
    // 124, so short labels don't shift the command. The upper bound keeps the command's width from
    // going negative.
    const int width = std::clamp(label->fontMetrics().horizontalAdvance(label->text()) + kCommandGap,
                                 kCommandLabelWidth, kTextWidth);
    label->setGeometry(kLeft, 8, width, kLineHeight);
    command->setGeometry(kLeft + width, 8, kTextWidth - width, kLineHeight);
    const QString shown = command->fontMetrics().elidedText(m_command, Qt::ElideRight, command->width());
    command->setText(shown);
    // The tooltip carries the full command only when it was cut, and is cleared otherwise.
    command->setToolTip(shown == m_command ? QString() : m_command);
}

void CBuildProgressDialog::AddError(const std::string& text)
{
    m_errors->addItem(QString::fromStdString(text));
    // Selects the newest entry so the closed list shows the latest error.
    m_errors->setCurrentIndex(m_errors->count() - 1);
}

void CBuildProgressDialog::Pump()
{
    // A report made while events are handled (a nested loop) handles none of its own.
    if (m_pumping)
        return;
    m_pumping = true;
    // User input is included, so a click on Cancel gets through during the build.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_pumping = false;
}

void CBuildProgressDialog::closeEvent(QCloseEvent* event)
{
    // The window stays while the work runs; closing it asks as Cancel does.
    event->ignore();
    OnCancel();
}

// Escape arrives here. QDialog's own reject is not called, since it would hide the window while
// the work runs.
void CBuildProgressDialog::reject()
{
    OnCancel();
}

}  // namespace orbi::db::ui
