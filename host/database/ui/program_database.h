// The program's sound database as the rest of the program reaches it: one adapter over the
// current database manager (none without one) for the host services, the performance
// document, the performance file and the Distributed Wave builder; the main view's F5 step;
// the Soundseek page's rebuild. User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "host/core/comp/host_services.h"
#include "host/core/doc/main_doc.h"
#include "host/core/perf/perf_sections.h"
#include "host/ports/pages/dwave_builder.h"

namespace orbi::db {
class ISoundseekDialogs;
}

namespace orbi::db::ui {

class CProgramSoundDatabase {
public:
    CProgramSoundDatabase();
    ~CProgramSoundDatabase();
    CProgramSoundDatabase(const CProgramSoundDatabase&) = delete;
    CProgramSoundDatabase& operator=(const CProgramSoundDatabase&) = delete;

    orbi::comp::CServicesDatabase& Services() { return *m_services; }
    orbi::host::CSoundDatabaseFiles& Document() { return *m_document; }
    orbi::host::perf::CPerfSoundDatabase& Performance() { return *m_performance; }
    orbi::host::pages::CPagesDatabase& Pages() { return *m_pages; }

private:
    class ServicesFacet;
    class DocumentFacet;
    class PerformanceFacet;
    class PagesFacet;
    std::unique_ptr<orbi::comp::CServicesDatabase> m_services;
    std::unique_ptr<orbi::host::CSoundDatabaseFiles> m_document;
    std::unique_ptr<orbi::host::perf::CPerfSoundDatabase> m_performance;
    std::unique_ptr<orbi::host::pages::CPagesDatabase> m_pages;
};

// The process's adapter (made at the first call, kept to the end).
CProgramSoundDatabase& ProgramSoundDatabase();

// The main view's F5 database step: with a database whose change log waits (not empty), the
// refresh prompt in mode 1 asks; on OK the type and scan filters are read again and the log is
// applied under the build dialog, the view kept. False when nothing ran.
bool RefreshDatabaseWithRecentChanges(ISoundseekDialogs& dialogs);

// The Soundseek page's "Rebuild Entire Soundseek Database": the database rebuilt from nothing
// and refreshed. False without a database.
bool RebuildProgramDatabase();

}  // namespace orbi::db::ui
