/*
 * Builds pages from functions that make their controls, and gives them a common font, tips and a
 * drawn border. The controls come from the page class or from a builder registered by number,
 * which must be there before the page is created. The longer Create runs the hook, lets the
 * shorter one make the controls, then merges the styles, initialises, places and shows the page.
 * Later the control ids lead from the widget under the pointer to its tip text.
 */
#include "host/core/ui/panes.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <map>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

namespace {

std::map<UINT, PageTemplateBuilder>& Templates()
{
    // Made on first use, so builders can be registered during static initialisation in any order.
    static std::map<UINT, PageTemplateBuilder> templates;
    return templates;
}

}  // namespace

QFont PageFont()
{
    if (g_pSkinBitmaps) {
        if (const QFont* font = g_pSkinBitmaps->GetFont(1))
            return *font;
    }
    const auto& info = orbi::host::kSkinFonts[1];
    return MakeSkinFont(info.family, info.height, info.weight, info.italic);
}

void SetFontRecursive(QWidget* widget)
{
    if (!widget)
        return;
    const QFont font = PageFont();
    widget->setFont(font);
    // The search covers all descendants, and setting the font on each also replaces one that a
    // control chose for itself.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setFont(font);
}

// ---------------------------------------------------------------------------
CPaneWnd::CPaneWnd(QWidget* parent) : QWidget(parent) {}
CPaneWnd::~CPaneWnd() = default;

// ---------------------------------------------------------------------------
void RegisterPageTemplate(UINT templateName, PageTemplateBuilder build)
{
    Templates()[templateName] = std::move(build);
}

void UnregisterPageTemplate(UINT templateName)
{
    Templates().erase(templateName);
}

CDialogPageWnd::CDialogPageWnd(QWidget* parent) : QWidget(parent) {}
CDialogPageWnd::~CDialogPageWnd() = default;

bool CDialogPageWnd::PreCreateWindow(PageCreateStruct&)
{
    return true;
}

bool CDialogPageWnd::BuildTemplate()
{
    const auto it = Templates().find(m_templateName);
    // An empty function counts as no template, since calling it would throw.
    if (it == Templates().end() || !it->second)
        return false;
    return it->second(*this);
}

bool CDialogPageWnd::Create(DWORD style, const QRect& rect, QWidget* parent, UINT id, DWORD exStyle, void* context)
{
    // Taken before the hook runs: a hook that changes cs.id changes the control id but not the
    // template. An id of 0x20065 selects template 0x65.
    m_templateName = id & 0xFFFF;
    m_context = context;
    PageCreateStruct cs{style == 0 ? kPageDefaultStyle : style, exStyle, rect, parent, id};
    if (!PreCreateWindow(cs)) {
        m_context = nullptr;
        return false;
    }
    if (!Create(m_templateName, cs.parent)) {
        m_context = nullptr;
        return false;
    }
    // Cleared before OnInitDialog, so the context can be read in PreCreateWindow and BuildTemplate
    // but not during initialisation.
    m_context = nullptr;
    // The template's own frame bits give way to the request's.
    m_style = (m_style & ~kWsCaption) | (cs.style & kWsCaption);
    // These bits are only added: child 0x40000000 with a request of 0x10800000 ends as 0x50800000.
    m_style |= cs.style & ~kWsCaption;
    m_exStyle = (m_exStyle & ~kWsExClientEdge) | (cs.exStyle & kWsExClientEdge);
    orbi::host::ui::SetControlId(this, static_cast<int>(cs.id));
    // On failure the page keeps its parent and controls but is neither placed nor shown.
    if (!OnInitDialog())
        return false;
    setGeometry(cs.rect);
    if (cs.style & kWsVisible)
        show();
    update();
    return true;
}

bool CDialogPageWnd::Create(UINT templateName, QWidget* parent)
{
    m_templateName = templateName;
    setParent(parent);
    setWindowFlags(parent ? Qt::Widget : Qt::Window);
    m_style = kWsChild;
    // The page uses "Arial" 8 points whatever font its template names.
    m_templateFont = QFont(QStringLiteral("Liberation Sans"));
    m_templateFont.setPointSize(8);
    // Set before the controls are made, so a builder that measures text uses this font;
    // SetFontRecursive replaces it afterwards.
    setFont(m_templateFont);
    if (!BuildTemplate())
        return false;
    setAttribute(Qt::WA_AlwaysShowToolTips, true);
    SetFontRecursive(this);
    return true;
}

QString CDialogPageWnd::TipFor(const QWidget* control) const
{
    const int id = orbi::host::ui::ControlId(control);
    if (id <= 0)
        return {};
    const std::string& text = m_tipTable ? m_tipTable->Get(static_cast<UINT>(id))
                                         : orbi::host::HostString(static_cast<UINT>(id));
    return QString::fromStdString(text);
}

bool CDialogPageWnd::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        // A control without a tip of its own passes the request up to its page: the tip is
        // the text of the control's number.
        auto* help = static_cast<QHelpEvent*>(e);
        QWidget* control = childAt(mapFromGlobal(help->globalPos()));
        // The widget hit may be an inner part without an id, so the search climbs to the nearest
        // ancestor that has one and stops at the page.
        while (control && control != this && orbi::host::ui::ControlId(control) == 0)
            control = control->parentWidget();
        const QString tip = (control && control != this) ? TipFor(control) : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            // An ignored tip request is passed on to the parent widget, which may have a tip of
            // its own.
            e->ignore();
            return true;
        }
        QToolTip::showText(help->globalPos(), tip, control);
        return true;
    }
    return QWidget::event(e);
}

void CDialogPageWnd::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    if (!(m_style & kWsBorder) && !(m_exStyle & kWsExClientEdge))
        return;
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // The client edge wins when both bits are set; dark lines above and left with light ones below
    // and right make the page look sunken.
    if (m_exStyle & kWsExClientEdge) {
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    } else {
        painter.setPen(Qt::black);
        // An outline reaches one pixel beyond the rectangle's size, so a 100 by 50 page is drawn
        // with 99 by 49.
        painter.drawRect(r);
    }
}
