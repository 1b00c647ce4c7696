// The sound database of the first-run checklist: a manager of its own that opens the database
// once (building it when there is none, without questions) and is deleted again.
#pragma once

#include "host/core/firstrun/firstrun_logic.h"
#include "host/database/progress.h"

namespace orbi::db {

// The maker to give SetSoundDatabaseMaker: each call makes a first-run database whose manager
// reaches `dialogs` (may be null; it must outlive the maker's products).
orbi::host::firstrun::DatabaseMaker FirstRunDatabaseMaker(ISoundseekDialogs* dialogs);

}  // namespace orbi::db
