// The document's file dialog and the making of the program's performance document.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "host/core/doc/main_doc.h"

// The Save dialog of performances: new names allowed, an existing file replaced only after
// the user confirmed it; ".zrp" added to a name without extension.
class CPerformanceSaveDialog : public orbi::host::CSaveDialog {
public:
    explicit CPerformanceSaveDialog(QWidget* owner) : m_owner(owner) {}
    std::string AskSaveName(const std::string& initial, const std::string& directory) override;

private:
    QPointer<QWidget> m_owner;
};

// The program's performance document: the engine host (when there is one), the Save dialog
// owned by `owner`, the application's General MIDI library and the performance file.
struct MainDocumentParts {
    QWidget* owner = nullptr;
    std::function<orbi::host::GMLibraryPaths()> gmLibrary;
    orbi::host::CPerformanceStore* performance = nullptr;  // null: the performance file
    orbi::host::CSoundDatabaseFiles* database = nullptr;
};
class CProgramDocument {
public:
    explicit CProgramDocument(const MainDocumentParts& parts);
    ~CProgramDocument();
    orbi::host::CMainDoc& Document() { return *m_doc; }

private:
    std::unique_ptr<orbi::host::CDocEngine> m_engine;
    std::unique_ptr<orbi::host::CPerformanceFileStore> m_performance;
    CPerformanceSaveDialog m_dialog;
    std::unique_ptr<orbi::host::CMainDoc> m_doc;
};
