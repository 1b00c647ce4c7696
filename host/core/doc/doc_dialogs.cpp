/*
 * Runs the Qt Save dialog and builds the program's CMainDoc from an engine adapter, a performance
 * store and that dialog, all kept alive here because the document holds plain pointers to them.
 */
#include "host/core/doc/doc_dialogs.h"

#include <QDir>
#include <QFileDialog>


// Blocks until the dialog closes; an empty result means the user cancelled, which DoSave takes as
// no save.
std::string CPerformanceSaveDialog::AskSaveName(const std::string& initial, const std::string& directory)
{
    QFileDialog dialog(m_owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("zrp"));
    dialog.setNameFilters({QStringLiteral("OrbiStudio Peformance (*.zrp)"), QStringLiteral("All Files (*)")});
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!directory.empty())
        dialog.setDirectory(QString::fromStdString(directory));
    if (!initial.empty())
        dialog.selectFile(QString::fromStdString(initial));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::cleanPath(dialog.selectedFiles().first()).toStdString();
}

CProgramDocument::CProgramDocument(const MainDocumentParts& parts) : m_dialog(parts.owner)
{
    orbi::host::DocServices services;
    m_engine = orbi::host::MakeEngineHostDocEngine();
    services.engine = m_engine.get();
    if (!parts.performance)
        m_performance = std::make_unique<orbi::host::CPerformanceFileStore>();
    // A store passed in wins; otherwise the file store just made is used.
    services.performance = parts.performance ? parts.performance : m_performance.get();
    services.database = parts.database;
    services.saveDialog = &m_dialog;
    services.gmLibrary = parts.gmLibrary;
    m_doc = std::make_unique<orbi::host::CMainDoc>(services);
}

// Members go in reverse order of declaration, so m_doc is destroyed while its services still
// exist.
CProgramDocument::~CProgramDocument() = default;
