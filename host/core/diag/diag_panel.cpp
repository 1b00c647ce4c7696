/*
 * Shows the diagnostics page in a folder tab and runs the report from its button. CDiagnosticsPage
 * is itself the report's output: what the report appends is kept unchanged in m_reportText and
 * also goes, converted by ForDisplay, into the text box. The run blocks the user-interface thread,
 * so Flush repaints in the middle of it. When the run ends, the box is filled again from the kept
 * text.
 */
#include "host/core/diag/diag_panel.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <exception>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

namespace orbi::host::diag {

namespace {

// Dialog units of the template's font to pixels.
QRect DialogRect(int x, int y, int cx, int cy)
{
    // Whole-number division rounds down: the report box (7, 92, 378, 168) becomes 10, 149, 567 and
    // 273 pixels.
    return QRect(x * 3 / 2, y * 13 / 8, cx * 3 / 2, cy * 13 / 8);
}

QString Text(UINT id)
{
    return QString::fromStdString(HostString(id));
}

}  // namespace

CDiagnosticsPage::CDiagnosticsPage()
{
    // The report's columns line up only in a fixed-width font.
    m_font = QFont(QStringLiteral("Liberation Mono"));
    m_font.setStyleHint(QFont::Monospace);
    m_font.setFixedPitch(true);
    m_font.setPixelSize(16);
    m_font.setWeight(QFont::Light);
}

CDiagnosticsPage::~CDiagnosticsPage() = default;

bool CDiagnosticsPage::BuildTemplate()
{
    auto* intro = new QLabel(Text(IDS_DIAG_INTRO), this);
    intro->setWordWrap(true);
    intro->setGeometry(DialogRect(7, 4, 378, 20));
    auto* instruction = new QLabel(Text(IDS_DIAG_INSTRUCTION), this);
    instruction->setWordWrap(true);
    instruction->setGeometry(DialogRect(7, 28, 385, 16));
    auto* copyHint = new QLabel(Text(IDS_DIAG_COPY_HINT), this);
    copyHint->setWordWrap(true);
    copyHint->setGeometry(DialogRect(7, 52, 378, 16));

    m_run = new QPushButton(QStringLiteral("&Run Diagnostics"), this);
    ui::SetControlId(m_run, kRunButtonId);
    m_run->setGeometry(DialogRect(315, 68, 71, 14));
    connect(m_run, &QPushButton::clicked, this, [this] { OnRunDiagnostics(); });

    m_box = new QPlainTextEdit(this);
    ui::SetControlId(m_box, kReportBoxId);
    m_box->setGeometry(DialogRect(7, 92, 378, 168));
    m_box->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_box->setTabChangesFocus(false);
    return true;
}

void CDiagnosticsPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without a loaded skin, or with an empty bitmap, the plain window colour is used.
    const QPixmap* tile = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(7) : nullptr;
    if (tile && !tile->isNull())
        painter.drawTiledPixmap(rect(), *tile);
    else
        painter.fillRect(rect(), palette().window());
}

void CDiagnosticsPage::resizeEvent(QResizeEvent* e)
{
    CDialogPageWnd::resizeEvent(e);
    // A resize can come before BuildTemplate has made the box. The box keeps 10 pixels free at the
    // left, right and bottom: its height is the page's less 160, from y 150. Small pages give
    // zero, not a negative size.
    if (m_box)
        m_box->setGeometry(10, 150, std::max(0, width() - 20), std::max(0, height() - 160));
}

// A CR is held back until the next character shows whether it belongs to a CR LF, even if that
// comes in a later call. The decoder likewise keeps the start of a UTF-8 character that was cut
// between two calls.
QString CDiagnosticsPage::ForDisplay(std::string_view text)
{
    // CR LF and a lone CR become one line break; a break split between two appends too.
    std::string bytes;
    bytes.reserve(text.size());
    for (char c : text) {
        if (m_pendingCr) {
            bytes += '\n';
            m_pendingCr = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r')
            m_pendingCr = true;
        else
            bytes += c;
    }
    return m_decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void CDiagnosticsPage::ShowReportText()
{
    // The whole text is converted afresh, so what earlier appends left in the decoder and the CR
    // flag must not leak in.
    m_decoder.resetState();
    m_pendingCr = false;
    QString shown = ForDisplay(m_reportText);
    if (m_pendingCr)
        shown += QLatin1Char('\n');
    m_pendingCr = false;
    m_box->setPlainText(shown);
}

void CDiagnosticsPage::AppendRaw(std::string_view text)
{
    if (!m_box)
        return;
    m_reportText.append(text);
    // Only the new text goes into the box: rewriting the whole box per line would make a
    // long report quadratic.
    QTextCursor cursor(m_box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ForDisplay(text));
}

void CDiagnosticsPage::Flush()
{
    // repaint draws at once; a posted update would wait until the run gives control back to the
    // event loop.
    if (m_box)
        m_box->repaint();
    repaint();
}

void CDiagnosticsPage::OnRunDiagnostics()
{
    if (!m_box)
        return;
    const ui::CWaitCursor wait;
    // Assigned, not appended, so the report of an earlier run is dropped from the kept text and
    // the box alike.
    m_reportText = "Profiling the system ...";
    ShowReportText();
    Flush();
    try {
        CDiagnosticsReport report(m_options);
        report.Run(*this);
    } catch (const std::exception& e) {
        // The failure becomes the report's last line, after what was already written, and doesn't
        // leave the button's handler.
        AppendLine(std::string("The report stopped: ") + e.what());
    }
    ShowReportText();
}

// ---------------------------------------------------------------------------
CDiagnosticsPanel::CDiagnosticsPanel(QWidget* parent) : CPaneWnd(parent) {}

CDiagnosticsPanel::~CDiagnosticsPanel() = default;  // the page goes with the tab view, its parent

bool CDiagnosticsPanel::Create(const QString& name, DWORD, const QRect& rect, QWidget* parent, int id)
{
    if (parent)
        setParent(parent);
    setWindowTitle(name);
    ui::SetControlId(this, id);
    setGeometry(rect);
    // Created without a skin bitmap if none is loaded.
    m_morph = new CFolderTabMorph(g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(6) : nullptr);
    m_morph->Create(this, this->rect(), kMorphId);
    m_morph->setWindowTitle(QStringLiteral("Folder Tab Morph"));
    ui::SetControlId(m_morph, kMorphId);
    m_page = new CDiagnosticsPage();
    if (m_page->Create(kWsChild | kWsVisible, QRect(0, 0, 200, 200), m_morph, CDiagnosticsPage::kTemplate)) {
        m_page->setWindowTitle(QStringLiteral("Status"));
        for (QLabel* text : m_page->findChildren<QLabel*>())
            ui::FitWrappedLabel(text);
        m_page->ReportBox()->setFont(m_page->ReportFont());
        m_morph->AddPage(m_page, true);  // the tab laid out before the tab area takes its width
        m_morph->SetTabAreaWidth(-1);
        m_morph->SelectPage(0, false);
        m_morph->SelectPage(0, false);
    }
    return true;
}

void CDiagnosticsPanel::resizeEvent(QResizeEvent* e)
{
    CPaneWnd::resizeEvent(e);
    // The geometry set in Create can bring a resize before the tab view exists.
    if (m_morph) {
        m_morph->setGeometry(rect());
        m_morph->repaint();
        if (m_page)
            m_page->repaint();
    }
}

}  // namespace orbi::host::diag
