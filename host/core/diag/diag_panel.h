// The Diagnostics panel: one page, "Status", with the button that runs the diagnostics report
// and the text box the report is written into (and copied from). User-interface thread only.
#pragma once

#include <QFont>
#include <QStringDecoder>
#include <string>

#include "host/core/diag/diag_report.h"
#include "host/core/ui/panes.h"

class CFolderTabMorph;
class QPlainTextEdit;
class QPushButton;

namespace orbi::host::diag {

// The page of dialog template 158: three texts, "&Run Diagnostics" (1043) and the report box
// (1042, a fixed-width font). The report's text is kept as written (CR LF line breaks); the
// box shows it with the platform's line breaks.
class CDiagnosticsPage : public CDialogPageWnd, public CDiagnosticsOutput {
    Q_OBJECT
public:
    static constexpr UINT kTemplate = 158;
    static constexpr int kRunButtonId = 1043;
    static constexpr int kReportBoxId = 1042;
    static constexpr quintptr kHelpContext = 455221;

    CDiagnosticsPage();
    ~CDiagnosticsPage() override;

    quintptr HelpHitTest() const { return kHelpContext; }
    QPlainTextEdit* ReportBox() const { return m_box; }
    QPushButton* RunButton() const { return m_run; }
    const std::string& ReportText() const { return m_reportText; }
    const QFont& ReportFont() const { return m_font; }
    // What the next run measures and walks (the clock interval and search roots for tests).
    void SetReportOptions(DiagnosticsOptions options) { m_options = std::move(options); }

    // The Run Diagnostics command: under the wait cursor, the box cleared to "Profiling the
    // system ...", then the whole report.
    void OnRunDiagnostics();

    void AppendRaw(std::string_view text) override;
    void Flush() override;

protected:
    bool BuildTemplate() override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ShowReportText();
    QString ForDisplay(std::string_view text);

    std::string m_reportText;
    QPlainTextEdit* m_box = nullptr;
    QPushButton* m_run = nullptr;
    QFont m_font;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_pendingCr = false;
    DiagnosticsOptions m_options;
};

// The navigation's Diagnostics view: the tab view (62045, skin bitmap 6) with the page.
class CDiagnosticsPanel : public CPaneWnd {
    Q_OBJECT
public:
    static constexpr int kMorphId = 62045;

    explicit CDiagnosticsPanel(QWidget* parent = nullptr);
    ~CDiagnosticsPanel() override;

    // Makes the tab view and the page in the pane (named `name`, control id `id`).
    bool Create(const QString& name, DWORD style, const QRect& rect, QWidget* parent, int id);

    CFolderTabMorph* Morph() const { return m_morph; }
    CDiagnosticsPage* Page() const { return m_page; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CFolderTabMorph* m_morph = nullptr;
    CDiagnosticsPage* m_page = nullptr;
};

}  // namespace orbi::host::diag
