// A result set as text: "5,7,7" flat, "5:1,2;6:" per instrument (live entries, own order).
#pragma once

#include <string>

#include "host/database/result_set.h"

namespace orbi::db::testing {

inline std::string Describe(CResultSet& set)
{
    std::string out;
    if (set.GetMode() == CResultSet::kFlat) {
        for (std::int32_t id = set.FirstId(); id != orbi::db::kNone; id = set.NextId())
            out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
    for (ResultEntry* e = set.FirstEntry(); e; e = set.NextEntry()) {
        out += (out.empty() ? "" : ";") + std::to_string(e->fileId) + ":";
        for (std::size_t i = 0; i < e->instruments.size(); ++i)
            out += (i ? "," : "") + std::to_string(e->instruments[i]);
    }
    return out;
}

}  // namespace orbi::db::testing
