/*
 * Edits a region's key group in a modal dialog and shows its note range read-only. Run fills a
 * fresh dialog, executes it and hands back the number only after OK; accept is the gate that keeps
 * a bad entry from closing the dialog.
 */
#include "editor/views/kbgraph_region_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/views/editor_dialogs.h"
#include "host/core/ui/kit.h"
#include "instfile/vox.h"
#include "platform/base/base.h"

namespace orbiedit {

using orbi::host::ui::SetControlId;

namespace {

constexpr int kMaxKeyGroup = 0xFFFF;  // the region's 16-bit field

QString NoteName(int note)
{
    // Starts as an empty string, so the field stays blank should the conversion write nothing.
    char text[16] = "";
    CVoxWave::NotenumToString(note, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

CRegionPropertiesDlg::CRegionPropertiesDlg(QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 121);
    setWindowTitle(QStringLiteral("Region properties"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_group = new QLineEdit(this);
    SetControlId(m_group, kIdKeyGroup);
    m_from = new QLineEdit(this);
    m_to = new QLineEdit(this);
    SetControlId(m_from, kIdNoteFrom);
    SetControlId(m_to, kIdNoteTo);
    for (QLineEdit* e : {m_from, m_to})
        e->setReadOnly(true);
    form->addRow(QStringLiteral("Key group:"), m_group);
    form->addRow(QStringLiteral("From:"), m_from);
    form->addRow(QStringLiteral("To:"), m_to);
    layout->addLayout(form);
    layout->addWidget(OkCancelButtons(this));
}

void CRegionPropertiesDlg::SetKeyGroup(int group)
{
    // The number is stored along with the text, so KeyGroup already matches before accept has
    // parsed anything.
    m_keyGroup = group;
    m_group->setText(QString::number(group));
}

void CRegionPropertiesDlg::SetKeyRange(int low, int high)
{
    m_from->setText(NoteName(low));
    m_to->setText(NoteName(high));
}

void CRegionPropertiesDlg::accept()
{
    bool ok = false;
    // Parsed wider than the field, so 70000 is read correctly and then fails the range check.
    // Empty text, letters or a number too large for 64 bits clear ok instead.
    const qlonglong value = m_group->text().trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > kMaxKeyGroup) {
        orbi::UserPrompt("Please enter an integer between 0 and 65535.", "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
        m_group->setFocus();
        m_group->selectAll();
        // Returning without QDialog::accept keeps exec running; the selected text is replaced by
        // the next typing.
        return;
    }
    m_keyGroup = static_cast<int>(value);
    QDialog::accept();
}

std::optional<int> RegionPropertiesDialogPrompt::Run(int keyGroup, int lowKey, int highKey)
{
    CRegionPropertiesDlg dialog(m_parent);
    dialog.SetKeyGroup(keyGroup);
    dialog.SetKeyRange(lowKey, highKey);
    // Cancel gives nullopt rather than a number, since 0 is a valid key group.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.KeyGroup();
}

}  // namespace orbiedit
