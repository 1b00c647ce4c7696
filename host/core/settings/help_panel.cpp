/*
 * Shows the help launcher: a panel filled by a folder-tab host with the single page "General". The
 * page lays out local and online help links from HelpLinks(), with addresses built by
 * HelpTarget(). A click on a local link first checks that its file exists, and other clicks go
 * straight to the base link class.
 */
#include "host/core/settings/settings_panel.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"

namespace orbi::host::settings {

namespace {

// A help link: a local help file that is not there fails as a link the desktop cannot open.
class CHelpLink : public CStaticLink {
public:
    CHelpLink(const QString& target, bool local, QWidget* parent)
        : CStaticLink(target, parent), m_target(target), m_local(local)
    {
    }

protected:
    // The file is looked up at click time, so one added while the page is open works at once.
    // Returning before the base call keeps a missing file from being opened.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && m_local && !QFileInfo(m_target).isFile()) {
            ui::Beep();
            orbi::UserPrompt(HostString(IDS_LINK_OPEN_FAILED), "OrbiStudio", MB_OK | MB_ICONSTOP);
            return;
        }
        CStaticLink::mousePressEvent(event);
    }

private:
    QString m_target;
    bool m_local;
};

class CHelpPage : public CSettingsPage {
public:
    explicit CHelpPage(QString programDir) : CSettingsPage(206, 34, 455222), m_dir(std::move(programDir))
    {
        setProperty("templateName", 206u);
    }

protected:
    bool BuildTemplate() override
    {
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel(QStringLiteral("OrbiStudio Integrated Help Launcher"), this), 0, 0, 1, 4);
        auto* note = new QLabel(QStringLiteral("If you click on the Internet... link you will be connected the latest "
                                               "information on the Corvane web site."),
                                this);
        note->setWordWrap(true);
        grid->addWidget(note, 1, 0, 1, 4);
        const char* descriptions[3] = {"help will guide you through using the OrbiStudio product.",
                                       "help will display frequent questions and answers. ",
                                       "help will guide you through any problems you may have."};
        const auto& links = HelpLinks();
        // Local links fill rows 2 to 4 on the left, and the online link three entries later lands
        // on the same row in column 3: entry 4 gives 2 + 4 % 3 = 3, the row of entry 1. The
        // descriptions are indexed by i too, so local links must stay the first three entries.
        for (std::size_t i = 0; i < links.size(); ++i) {
            const HelpLink& link = links[i];
            const QString target = QString::fromStdString(HelpTarget(link, m_dir.toStdString()));
            auto* label = new CHelpLink(target, !link.online, this);
            label->setText(QString::fromLatin1(link.text));
            ui::SetControlId(label, link.controlId);
            const int row = 2 + static_cast<int>(i % 3);
            if (!link.online) {
                auto* icon = new QLabel(this);
                icon->setFixedSize(16, 16);
                grid->addWidget(icon, row, 0);
                grid->addWidget(label, row, 1);
                grid->addWidget(new QLabel(QString::fromLatin1(descriptions[i]), this), row, 2);
            } else {
                grid->addWidget(label, row, 3);
            }
        }
        return true;
    }

private:
    QString m_dir;
};

}  // namespace

CHelpPanel::CHelpPanel(const QString& programDir, QWidget* parent) : CPaneWnd(parent)
{
    // Sized before the tab host is made (as the settings panel).
    if (parent)
        setGeometry(parent->rect());
    m_morph = new CFolderTabMorph(g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(6) : nullptr);
    m_morph->Create(this, rect(), kMorphId);
    m_morph->setWindowTitle(QStringLiteral("Folder Tab Morph"));
    ui::SetControlId(m_morph, kMorphId);
    // The page is made inside the tab host before it is added, and it must be added before
    // SelectPage(0) can refer to it.
    m_page = new CHelpPage(programDir);
    m_page->Make(m_morph, QStringLiteral("General"));
    m_morph->AddPage(m_page, true);
    m_morph->SetTabAreaWidth(-1);
    m_morph->SelectPage(0, false);
}

// The tab host is placed by explicit geometry, so it has to be given the new size here to keep
// filling the panel.
void CHelpPanel::resizeEvent(QResizeEvent* e)
{
    CPaneWnd::resizeEvent(e);
    m_morph->setGeometry(rect());
}

}  // namespace orbi::host::settings
