// The database fixture with files added and held as the result list holds its rows.
#pragma once

#include "enginectl/kx_file.h"
#include "host/database/tests/database_fixture.h"

namespace orbi::db::testing {

class FileRowsFixture : public DatabaseFixture {
protected:
    // Adds the file and keeps its record as a row.
    SoundseekFileRecord* Row(const std::string& path)
    {
        EXPECT_EQ(db->AddFile(path.c_str()), kStatusAdded) << path;
        auto record = db->LoadFileRecord(db->FindFileByPath(path.c_str()));
        EXPECT_TRUE(record) << path;
        rows.push_back(std::move(record));
        return rows.back().get();
    }
    std::vector<SoundseekRecord*> All()
    {
        std::vector<SoundseekRecord*> all;
        for (auto& row : rows)
            all.push_back(row.get());
        return all;
    }
    static std::string WaveInfo(const std::string& path, const char* id)
    {
        CKXWaveFile file(path.c_str());
        std::string text;
        file.GetFileInfo(mmioFOURCC(id[0], id[1], id[2], id[3]), text);
        return text;
    }
    std::vector<std::unique_ptr<SoundseekFileRecord>> rows;
};

}  // namespace orbi::db::testing
