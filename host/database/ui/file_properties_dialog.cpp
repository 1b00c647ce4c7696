/*
 * Builds the INFO field editor in code and keeps its widgets in step with m_model. Typed text goes
 * to the model through Edit and box clicks through ClickBox; after a click ShowValues writes the
 * model's texts and ticks back. While it does so m_showing is set, so the resulting textChanged
 * signals are not taken for typing. The fields are loaded before the modal loop starts, and OK
 * applies the model before the dialog closes.
 */
#include "host/database/ui/file_properties_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include "host/core/app/host_app.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

using namespace orbi::db;

namespace {
constexpr int kSkinBackground = 7;
}

// Only creates the widgets; the texts arrive in OnInitDialog. The database and the records are
// held as bare pointers and must outlive the dialog.
CFilePropertiesDlg::CFilePropertiesDlg(QWidget* parent, CSoundseekDatabase* database,
                                       std::vector<SoundseekRecord*> selected)
    : QDialog(parent), m_database(database), m_selected(std::move(selected))
{
    setWindowTitle(QStringLiteral("File Properties"));
    setObjectName(QStringLiteral("File Properties"));
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < 2; ++i) {
        m_headings[static_cast<std::size_t>(i)] = new QLabel(QStringLiteral("Merge"), this);
        orbi::host::ui::SetControlId(m_headings[static_cast<std::size_t>(i)], i == 0 ? kMergeHeadingLeft : kMergeHeadingRight);
        grid->addWidget(m_headings[static_cast<std::size_t>(i)], 0, i * 3);
    }
    for (int f = 0; f < kInfoFieldCount; ++f) {
        const InfoField& field = kInfoFields[static_cast<std::size_t>(f)];
        // Fields 0 to 7 fill the left half and the rest the right, three grid columns each: box,
        // label, edit. Field 10 lands in column 3, row 1 + 10 % 8 = 3. Row 0 holds the headings
        // and row 9 the buttons.
        const int column = f < 8 ? 0 : 3;
        const int row = 1 + f % 8;
        QWidget* edit = nullptr;
        if (f == kCommentsField) {
            auto* text = new QPlainTextEdit(this);
            // m_ok is created after this loop, so no field may be given a text before then: the
            // handler would use a null button.
            connect(text, &QPlainTextEdit::textChanged, this, [this, f] {
                if (!m_showing) {
                    m_model.Edit(f, TextOf(f).toStdString());
                    m_ok->setEnabled(m_model.OkEnabled());
                }
            });
            edit = text;
        } else {
            auto* line = new QLineEdit(this);
            line->setMaxLength(static_cast<int>(kInfoTextMax));
            // Fields that are not written back can still be selected and copied.
            line->setReadOnly(!field.written);
            connect(line, &QLineEdit::textChanged, this, [this, f] {
                if (!m_showing) {
                    m_model.Edit(f, TextOf(f).toStdString());
                    m_ok->setEnabled(m_model.OkEnabled());
                }
            });
            edit = line;
        }
        orbi::host::ui::SetControlId(edit, field.edit);
        edit->setObjectName(QString::fromUtf8(field.label));
        m_edits[static_cast<std::size_t>(f)] = edit;
        if (field.mergeBox) {
            auto* box = new QCheckBox(this);
            orbi::host::ui::SetControlId(box, field.mergeBox);
            // The clicked signal is used because setChecked does not emit it, so ShowValues can
            // set the ticks without coming back here. A click can change other values too, hence
            // the full refresh.
            connect(box, &QCheckBox::clicked, this, [this, f] {
                m_model.ClickBox(f);
                ShowValues();
                m_ok->setEnabled(m_model.OkEnabled());
            });
            // Fields without a merge box keep a null entry, which the loops over m_merge test for.
            m_merge[static_cast<std::size_t>(f)] = box;
            grid->addWidget(box, row, column);
        }
        grid->addWidget(new QLabel(QString::fromUtf8(field.label), this), row, column + 1);
        grid->addWidget(edit, row, column + 2);
    }
    m_blank = new QCheckBox(QStringLiteral("Ignore Blank Fields On Replace"), this);
    orbi::host::ui::SetControlId(m_blank, kBlankFieldsBox);
    connect(m_blank, &QCheckBox::clicked, this, [this] {
        // Field -1 stands for the blank fields box, which belongs to no single field.
        m_model.ClickBox(-1);
        ShowValues();
        m_ok->setEnabled(m_model.OkEnabled());
    });
    grid->addWidget(m_blank, 9, 0, 1, 3);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    orbi::host::ui::SetControlId(m_ok, kFilePropertiesOk);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    orbi::host::ui::SetControlId(cancel, kFilePropertiesCancel);
    grid->addWidget(m_ok, 9, 4);
    grid->addWidget(cancel, 9, 5);
    connect(m_ok, &QPushButton::clicked, this, &CFilePropertiesDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The constructor makes each edit either a QPlainTextEdit or a QLineEdit, so the cast holds once
// the first has been ruled out.
QString CFilePropertiesDlg::TextOf(int field) const
{
    QWidget* edit = m_edits[static_cast<std::size_t>(field)];
    if (auto* text = qobject_cast<QPlainTextEdit*>(edit))
        return text->toPlainText();
    return static_cast<QLineEdit*>(edit)->text();
}

bool CFilePropertiesDlg::OnInitDialog()
{
    m_loaded = m_model.Load(m_database, m_selected);
    if (!m_loaded)
        return false;
    const bool merge = m_model.ShowMergeBoxes();
    for (QLabel* heading : m_headings)
        heading->setVisible(merge);
    for (QCheckBox* box : m_merge)
        if (box)
            box->setVisible(merge);
    ShowValues();
    // OK stays disabled until an edit or a box click asks the model again.
    m_ok->setEnabled(false);
    return true;
}

int CFilePropertiesDlg::exec()
{
    // A caller may have run OnInitDialog already; m_loaded keeps the fields from being loaded
    // twice. A failed load ends as Rejected without the dialog being shown.
    if (!m_loaded && !OnInitDialog())
        return QDialog::Rejected;
    return QDialog::exec();
}

void CFilePropertiesDlg::ShowValues()
{
    m_showing = true;
    for (int f = 0; f < kInfoFieldCount; ++f) {
        const QString text = QString::fromStdString(m_model.Text(f));
        // Only texts that differ are written, because setting a text moves the cursor and drops
        // the undo history even when the text is the same.
        if (TextOf(f) != text) {
            if (auto* edit = qobject_cast<QPlainTextEdit*>(m_edits[static_cast<std::size_t>(f)]))
                edit->setPlainText(text);
            else
                static_cast<QLineEdit*>(m_edits[static_cast<std::size_t>(f)])->setText(text);
        }
        if (QCheckBox* box = m_merge[static_cast<std::size_t>(f)])
            box->setChecked(m_model.Merge(f) != 0);
    }
    m_blank->setChecked(m_model.BlankFields());
    m_showing = false;
}

void CFilePropertiesDlg::OnOk()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_model.Apply();
    // The widgets are refreshed with the applied values before the dialog closes, and the cursor
    // is restored before accept ends the modal loop.
    ShowValues();
    QApplication::restoreOverrideCursor();
    accept();
}

void CFilePropertiesDlg::paintEvent(QPaintEvent* event)
{
    CSkinBitmaps* skin = GetSkin();
    const QPixmap* tile = skin ? skin->GetMemDC(kSkinBackground) : nullptr;
    // Without a usable tile the normal background is drawn. The null test also keeps out a tile of
    // width or height 0, with which the loops below would never end.
    if (!tile || tile->isNull()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter p(this);
    // Tiles start at the top left corner. For a width of 500 and a tile of 200 they fall at x = 0,
    // 200 and 400, the last one cut off by the window's edge.
    for (int x = 0; x < width(); x += tile->width())
        for (int y = 0; y < height(); y += tile->height())
            p.drawPixmap(x, y, *tile);
}
