// A store over the test's own state folder, with record numbers from a counter, and a direct
// look at the database file.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>

#include "host/core/util/settings.h"
#include "host/database/store.h"
#include "platform/registry/registry.h"

namespace orbi::db::testing {

// Different numbers give different GUIDs because the first field holds the number itself. The last
// byte is the low byte of seven times the number: 101 gives 707, stored as 195, so both ends of
// the GUID carry data.
inline GUID MakeGuid(std::uint32_t n)
{
    GUID guid{};
    guid.Data1 = n;
    guid.Data4[7] = static_cast<std::uint8_t>(n * 7);
    return guid;
}

// The link to the file is just the number in parentId here; add the record to a file with
// AddChild.
inline std::unique_ptr<SoundseekInstrumentRecord> MakeInstrument(std::int32_t id, std::int32_t file, int index,
                                                                  std::uint32_t guid, std::string name)
{
    auto instrument = std::make_unique<SoundseekInstrumentRecord>();
    instrument->id = id;
    instrument->parentId = file;
    instrument->index = index;
    instrument->guid = MakeGuid(guid);
    instrument->name = std::move(name);
    return instrument;
}

// Size, time and path key are fixed values that the tests compare after reading a record back, so
// changing one here changes what they must expect.
inline std::unique_ptr<SoundseekFileRecord> MakeFile(std::int32_t id, std::int32_t folder, const std::string& path,
                                                     std::int32_t type)
{
    auto file = std::make_unique<SoundseekFileRecord>();
    file->id = id;
    file->parentId = folder;
    file->path = path;
    // "/a/x.wav" gives "x.wav". Without a slash rfind returns npos, and adding one wraps to 0, so
    // the whole path is the name.
    file->fileName = path.substr(path.rfind('/') + 1);
    file->typeCode = type;
    file->kind = type;
    file->subKind = type == kTypeOrb ? 2 : type;
    file->size = 1234;
    // The low half comes first, then the high half.
    file->fileTime = {0x6917D687u, 0x01D5C036u};
    file->pathKey = 0xCA6598D0u;
    return file;
}

// An index entry: a file, its own words, and per instrument (given by the file) a child set.
inline SoundseekIndexEntry MakeEntry(std::unique_ptr<SoundseekFileRecord> file,
                                     const std::vector<std::string>& fileWords,
                                     const std::vector<std::vector<std::string>>& instrumentWords = {})
{
    // The numbers are read from the file here and in the loop, so both must come before the file
    // is moved into the entry.
    auto words = std::make_unique<SoundseekKeywordSet>(file->id, kNone);
    words->AddKeywordCopies(fileWords);
    // Stops at the shorter list: an instrument without words gets no child set, and words without
    // an instrument are passed over.
    for (std::size_t i = 0; i < instrumentWords.size() && i < file->children.size(); ++i) {
        auto child = std::make_unique<SoundseekKeywordSet>(file->children[i]->id, file->id);
        child->AddKeywordCopies(instrumentWords[i]);
        words->AddChild(std::move(child));
    }
    return SoundseekIndexEntry(std::move(file), std::move(words));
}

// A fresh machine: no database file and no version values.
inline void ForgetStore()
{
    const std::string path = CSoundseekStore::DatabasePath();
    // SQLite's "-wal" and "-shm" files go too, as an old log must not stay beside a new database.
    // A missing file makes unlink fail, which is ignored.
    for (const char* end : {"", "-wal", "-shm"})
        ::unlink((path + end).c_str());
    RegDeleteTree(HKEY_CURRENT_USER, orbi::host::kSettingsKey);
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is still closed here, so its file can be removed before the open creates it
        // anew.
        ForgetStore();
        ASSERT_EQ(store.Open(true), 0);
    }

    // Rows of a table, read through a connection of its own.
    int Count(const std::string& table, const std::string& where = "")
    {
        // A separate read-only connection sees what the store has committed. The count stays -1 if
        // the query fails, so an error cannot pass for an empty table.
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(CSoundseekStore::DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        const std::string sql = "SELECT count(*) FROM " + table + (where.empty() ? "" : " WHERE " + where);
        sqlite3_stmt* st = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
    int Rows()
    {
        int n = 0;
        for (const char* t : {"ins", "fpo", "dro", "drc", "kwo", "kwtrn"})
            n += Count(t);
        return n;
    }

    // Declared before the store, whose number function reads it; members are destroyed in reverse
    // order, so the counter and the services outlive the store.
    std::int32_t next = kFirstNumber + 100000;
    CSoundseekFileServices services;
    CSoundseekStore store{services, [this] { return next++; }};
};

}  // namespace orbi::db::testing
