#include "plugins/converters/kit/kit_ui.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>

#include "host/database/ui/folder_list_dialog.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"

namespace orbi::conv {

CPaneSkin::CPaneSkin()
    : m_system(reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, "UseSystemColors", 0) == 1)
{
}

QColor CPaneSkin::Background() const
{
    return QColor::fromRgb(kPaneListBackground);
}

QColor CPaneSkin::Text() const
{
    return Qt::white;
}

void CPaneSkin::Apply(QAbstractItemView* view) const
{
    if (!view || m_system)
        return;
    QPalette p = view->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Background());
        p.setColor(group, QPalette::Window, Background());
        p.setColor(group, QPalette::Text, Text());
    }
    view->setPalette(p);
    view->setAutoFillBackground(true);
}

// ---------------------------------------------------------------------------
CTitledListWnd::CTitledListWnd(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), m_caption(new QLabel(caption, this))
{
    setObjectName(name);
    m_caption->setObjectName(QStringLiteral("Caption"));
    m_caption->setFrameShape(QFrame::Panel);
    m_caption->setFrameShadow(QFrame::Raised);
    m_caption->setIndent(4);
}

void CTitledListWnd::SetList(QWidget* list)
{
    m_list = list;
    if (list) {
        list->setParent(this);
        list->show();
    }
    resizeEvent(nullptr);
}

QString CTitledListWnd::Caption() const
{
    return m_caption->text();
}

void CTitledListWnd::resizeEvent(QResizeEvent*)
{
    const int bar = m_caption->sizeHint().height();
    m_caption->setGeometry(0, 0, width(), bar);
    if (m_list)
        m_list->setGeometry(0, bar, width(), std::max(0, height() - bar));
}

// ---------------------------------------------------------------------------
void PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
FolderBrowser& Browser()
{
    static FolderBrowser browser;
    return browser;
}
}  // namespace

FolderBrowser SetFolderBrowser(FolderBrowser browser)
{
    FolderBrowser old = std::move(Browser());
    Browser() = std::move(browser);
    return old;
}

std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title, const std::string& start,
                                           std::function<bool(const std::string&)> allowed)
{
    if (Browser())
        return Browser()(owner, title, start, std::move(allowed));
    return orbi::db::ui::BrowseForFolder(owner, title, start, std::move(allowed));
}

unsigned FolderDriveType(const std::string& folder)
{
    const std::string path = CanonicalPath(folder);
    const char letter = LetterOfPath(path);
    if (!letter)
        return DriveTypeOfPath(path);
    const char root[4] = {letter, ':', '\\', 0};
    return GetDriveType(root);
}

bool IsOnFixedDrive(const std::string& folder)
{
    return FolderDriveType(folder) == DRIVE_FIXED;
}

}  // namespace orbi::conv
