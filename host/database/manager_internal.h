// The manager's own helpers shared by its source files: the re-entry guard around dialogs, the
// nesting of modal work, the database's files.
#pragma once

#include <string>

#include "host/database/database.h"

namespace orbi::db {

// While a dialog runs (it processes events), entry points refuse.
class DialogCall {
public:
    explicit DialogCall(CSoundseekDatabase& db) : m_db(db) { ++m_db.m_dialogDepth; }
    ~DialogCall() { --m_db.m_dialogDepth; }
    DialogCall(const DialogCall&) = delete;
    DialogCall& operator=(const DialogCall&) = delete;

private:
    CSoundseekDatabase& m_db;
};

// A build dialog whose every call runs under the guard; stop answers other than 1 go on.
class GuardedProgress final : public ISoundseekProgress {
public:
    GuardedProgress(CSoundseekDatabase& db, ISoundseekProgress* inner) : m_db(db), m_inner(inner) {}
    // The dialog to hand on: null without one.
    ISoundseekProgress* Get() { return m_inner ? this : nullptr; }

    void ShowNow() override { Call([&] { m_inner->ShowNow(); return 0; }); }
    void AddIncludedDrive(const std::string& p) override { Call([&] { m_inner->AddIncludedDrive(p); return 0; }); }
    void AddExcludedDrive(const std::string& p) override { Call([&] { m_inner->AddExcludedDrive(p); return 0; }); }
    int ShowDirectory(const std::string& p) override { return Call([&] { return m_inner->ShowDirectory(p); }); }
    int ShowCommand(const std::string& t) override { return Call([&] { return m_inner->ShowCommand(t); }); }
    int ReportFile(const std::string& p) override { return Call([&] { return m_inner->ReportFile(p); }); }
    int ReportError(const std::string& p, const std::string& m) override
    {
        return Call([&] { return m_inner->ReportError(p, m); });
    }
    void StartTiming() override { Call([&] { m_inner->StartTiming(); return 0; }); }
    void StopTiming() override { Call([&] { m_inner->StopTiming(); return 0; }); }
    void SetChangeTotal(int total) override { Call([&] { m_inner->SetChangeTotal(total); return 0; }); }
    int ReportChange(int kind, const std::string& p) override
    {
        return Call([&] { return m_inner->ReportChange(kind, p); });
    }

private:
    template <typename F>
    int Call(F&& f)
    {
        DialogCall guard(m_db);
        return f() == kProgressStop ? kProgressStop : kProgressGoOn;
    }

    CSoundseekDatabase& m_db;
    ISoundseekProgress* m_inner;
};

// A walk's batch of writes: opened here unless one is open already, ended with this.
class WalkBatch {
public:
    explicit WalkBatch(CSoundseekDatabase& db) : m_db(db), m_owner(!db.m_batching) { db.m_batching = true; }
    ~WalkBatch()
    {
        if (m_owner)
            m_db.EndBatch();
    }
    WalkBatch(const WalkBatch&) = delete;
    WalkBatch& operator=(const WalkBatch&) = delete;

private:
    CSoundseekDatabase& m_db;
    bool m_owner;
};

// The build dialog of one piece of modal work: the type and scan filters reloaded, the dialog
// made and shown at once, destroyed at the end under the guard. Get() is null without dialogs.
class BuildDialog {
public:
    explicit BuildDialog(CSoundseekDatabase& db)
        : m_db(db), m_owned((db.m_types->LoadFilterTypes(), db.LoadScanFilters(), db.MakeBuildDialog())),
          m_guarded(db, m_owned.get())
    {
        if (m_owned)
            m_guarded.ShowNow();
    }
    ~BuildDialog()
    {
        DialogCall guard(m_db);
        m_owned.reset();
    }
    BuildDialog(const BuildDialog&) = delete;
    BuildDialog& operator=(const BuildDialog&) = delete;
    ISoundseekProgress* Get() { return m_guarded.Get(); }

private:
    CSoundseekDatabase& m_db;
    std::unique_ptr<ISoundseekProgress> m_owned;
    GuardedProgress m_guarded;
};

// One call from outside: its statements share one lock wait; the writes a lock kept out are
// told when the outermost ends.
class StoreCall {
public:
    explicit StoreCall(CSoundseekDatabase& db) : m_db(db)
    {
        if (m_db.m_callDepth++ == 0)
            m_db.m_store->BeginCall();
    }
    ~StoreCall()
    {
        if (--m_db.m_callDepth == 0) {
            m_db.m_store->EndCall();
            m_db.TellUnsaved();
        }
    }
    StoreCall(const StoreCall&) = delete;
    StoreCall& operator=(const StoreCall&) = delete;

private:
    CSoundseekDatabase& m_db;
};

// One entry point's modal work: the outermost resets the per-call budgets.
class ModalWork {
public:
    explicit ModalWork(CSoundseekDatabase& db) : m_db(db), m_call(db)
    {
        if (m_db.m_workDepth++ == 0) {
            m_db.m_restoreUsed = false;
            m_db.m_rebuildUsed = false;
        }
    }
    ~ModalWork() { --m_db.m_workDepth; }
    ModalWork(const ModalWork&) = delete;
    ModalWork& operator=(const ModalWork&) = delete;

private:
    CSoundseekDatabase& m_db;
    StoreCall m_call;
};

inline constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";

// The database's folder and its files ("" when the state folder is refused).
std::string DbFolder();
std::string DbFile(const char* name);
std::string BackFolder();

}  // namespace orbi::db
