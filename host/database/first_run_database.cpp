/*
 * Supplies the first-run checklist with a maker whose products each own a separate
 * CSoundseekDatabase.
 */
#include "host/database/first_run_database.h"

#include "host/database/database.h"

namespace orbi::db {

namespace {

// OpenDatabase ignores both of its arguments and turns the database's zero result into true.
class FirstRunDatabase final : public orbi::host::firstrun::CFirstRunDatabase {
public:
    explicit FirstRunDatabase(ISoundseekDialogs* dialogs) { m_db.SetDialogs(dialogs); }
    // No question before a rebuild; the store is closed again.
    bool OpenDatabase(bool, bool) override { return m_db.OpenDatabase(false, false) == 0; }

private:
    CSoundseekDatabase m_db;
};

}  // namespace

orbi::host::firstrun::DatabaseMaker FirstRunDatabaseMaker(ISoundseekDialogs* dialogs)
{
    // Captures the bare pointer, which is used anew at every call.
    return [dialogs]() -> std::unique_ptr<orbi::host::firstrun::CFirstRunDatabase> {
        return std::make_unique<FirstRunDatabase>(dialogs);
    };
}

}  // namespace orbi::db
