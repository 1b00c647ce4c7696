// A database manager over the test's own state folder and a drive C mapped to a fresh folder,
// with the files of the tests built there: Orb files through the Orb fixture or byte by byte,
// wave files with and without INFO texts, and plain files.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "host/database/tests/drive_map_fixture.h"
#include "host/database/tests/store_fixture.h"
#include "instfile/orbformat.h"
#include "instfile/voxfile.h"
#include "platform/registry/registry.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace orbi::db::testing {

namespace rb = orbi::testing;
using WordSet = std::set<std::string>;

inline constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";

// An Orb file of the Orb fixture: instruments by name, file INFO texts by their index in the
// writer's INFO table.
inline bool WriteOrb(const std::string& path, const std::vector<std::string>& names,
                     const std::vector<std::pair<int, std::string>>& info = {})
{
    rb::OrbPlan plan = rb::BasicOrbPlan(static_cast<int>(names.size()), 1, 1);
    for (std::size_t i = 0; i < names.size(); ++i)
        plan.instruments[i].name = names[i];
    const std::string work = rb::ScratchPath("orbwork");
    std::filesystem::create_directories(work);
    std::unique_ptr<CVoxFile> file = rb::BuildOrbFile(plan, work);
    for (const auto& [index, text] : info)
        file->SetInfoString(index, text.c_str());
    return file->Save(path.c_str(), nullptr, nullptr) != 0;
}

// A byte-built Orb file: "vers" (when versionMS is not 0), "colh" with `count`, and one "ins "
// list per name, with a "dlid" holding `guid` unless it is null.
inline rb::Bytes OrbBytes(std::uint32_t versionMS, std::uint32_t count, const std::vector<std::string>& names,
                          const GUID* guid = nullptr)
{
    rb::Bytes lins;
    for (const std::string& name : names) {
        rb::Bytes ins = rb::List("INFO", rb::Chunk("INAM", rb::Cat({rb::Text(name), rb::U8(0)})));
        if (guid)
            ins = rb::Cat({ins, rb::Chunk("dlid", rb::Bytes(reinterpret_cast<const std::uint8_t*>(guid),
                                                            reinterpret_cast<const std::uint8_t*>(guid) + 16))});
        ins = rb::Cat({ins, rb::Chunk("insh", rb::Zeros(12))});
        lins = rb::Cat({lins, rb::List("ins ", ins)});
    }
    rb::Bytes body = rb::Chunk("colh", rb::U32(count));
    if (versionMS)
        body = rb::Cat({rb::Chunk("vers", rb::Cat({rb::U32(versionMS), rb::U32(0)})), body});
    return rb::Riff("DLS ", rb::Cat({body, rb::List("lins", lins)}));
}

// A wave file with optional INFO and CRVE lists (each a list of (field, text)).
inline rb::Bytes WaveBytes(const std::vector<std::pair<std::string, std::string>>& info,
                           const std::vector<std::pair<std::string, std::string>>& crve = {})
{
    const rb::Bytes fmt = rb::Chunk("fmt ", rb::Cat({rb::U16(1), rb::U16(1), rb::U32(44100), rb::U32(88200),
                                                     rb::U16(2), rb::U16(16)}));
    rb::Bytes body = rb::Cat({rb::Text("WAVE"), fmt});
    auto list = [](const char* type, const std::vector<std::pair<std::string, std::string>>& fields) {
        rb::Bytes sub;
        for (const auto& [id, text] : fields)
            sub = rb::Cat({sub, rb::Chunk(id, rb::Cat({rb::Text(text), rb::U8(0)}))});
        return rb::List(type, sub);
    };
    if (!info.empty())
        body = rb::Cat({body, list("INFO", info)});
    if (!crve.empty())
        body = rb::Cat({body, list("CRVE", crve)});
    body = rb::Cat({body, rb::Chunk("data", rb::Zeros(8))});
    return rb::Chunk("RIFF", body);
}

class DatabaseFixture : public DriveMapFixture {
protected:
    void SetUp() override
    {
        DriveMapFixture::SetUp();
        ForgetStore();
        RegDeleteTree(HKEY_CURRENT_USER, kDataBaseKey);
        // The cases of one process share its home: each starts without a database, backup,
        // counter or log (an earlier case's, or a file where the folder belongs).
        std::filesystem::remove_all(PathJoin(HomeDirectory(), "db"));
        c = Map('C', "");
    }
    void TearDown() override
    {
        db.reset();
        DriveMapFixture::TearDown();
    }
    // The manager with its store open (settings written before it are read).
    CSoundseekDatabase& Open()
    {
        db = std::make_unique<CSoundseekDatabase>();
        EXPECT_EQ(db->Store().Open(true), 0);
        return *db;
    }
    // A file below C (its folders made).
    std::string Put(const std::string& relative, const rb::Bytes& bytes)
    {
        const std::string path = c + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        rb::WriteBytes(path, bytes);
        return path;
    }
    std::string PutOrb(const std::string& relative, const std::vector<std::string>& names,
                       const std::vector<std::pair<int, std::string>>& info = {})
    {
        const std::string path = c + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(WriteOrb(path, names, info));
        return path;
    }

    // One column of a query over the database file, as text, through a connection of its own.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3* handle = nullptr;
        sqlite3_open_v2(CSoundseekStore::DatabasePath().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                out.emplace_back(text ? text : "");
            }
        else
            ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
        sqlite3_finalize(st);
        sqlite3_close(handle);
        return out;
    }
    // The words linked to a file (instrument kNone: the file's own links).
    WordSet Words(std::int32_t file, std::int32_t instrument)
    {
        const auto words = Column("SELECT k.Keyword FROM kwtrn t JOIN kwo k ON k.KeywordID = t.KeywordID WHERE t.FilePathID = " +
                                  std::to_string(file) + " AND t.InstrumentID = " + std::to_string(instrument));
        return WordSet(words.begin(), words.end());
    }
    // The path words of C's folder, which every file's words hold.
    WordSet RootWords()
    {
        const auto words = TokenizeKeywords(c, 0);
        return WordSet(words.begin(), words.end());
    }
    static std::string LogText()
    {
        const rb::Bytes bytes = rb::ReadBytes(StateFolder("db") + "/error.log");
        return std::string(bytes.begin(), bytes.end());
    }

    std::string c;
    std::unique_ptr<CSoundseekDatabase> db;
};

}  // namespace orbi::db::testing
