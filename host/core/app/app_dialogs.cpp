#include "host/core/app/app_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "host/core/app/host_globals.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/util/utilities.h"

using namespace orbi::host;

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    ui::SetControlId(this, kResourceId);
    setWindowTitle(QString::fromStdString(HostString(IDS_APP_ABOUT_TITLE)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(FormatHostString(IDS_APP_ABOUT_TEXT, GetBuildVersion()))));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

CDitherWarningDlg::CDitherWarningDlg(const QString& text, QWidget* parent)
    : QDialog(parent), m_text(new QLabel(text)),
      m_suppress(new QCheckBox(QString::fromStdString(HostString(IDS_APP_DITHER_SUPPRESS))))
{
    ui::SetControlId(this, kResourceId);
    ui::SetControlId(m_text, kTextId);
    ui::SetControlId(m_suppress, kSuppressId);
    setWindowTitle(QString::fromStdString(HostString(IDS_APP_DITHER_CAPTION)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_suppress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDitherWarningDlg::accept);
    layout->addWidget(buttons);
}

void CDitherWarningDlg::accept()
{
    done(m_suppress->isChecked() ? kSuppressId : IDOK);
}

int ShowDitherWarning(int bitDepth, bool ditherOn, QWidget* parent)
{
    if (bitDepth <= 16 || !ditherOn || GetProfileInt("SupressDitherWarning", 0) != 0)
        return 0;
    CDitherWarningDlg dialog(QString::fromStdString(FormatHostString(IDS_APP_DITHER_WARNING, bitDepth)), parent);
    const int result = dialog.exec();
    if (result == CDitherWarningDlg::kSuppressId)
        WriteProfileInt("SupressDitherWarning", 1);
    return result;
}
