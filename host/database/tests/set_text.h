// A result set as text and back: "5,7,7" flat, "5:1,2;6:" per instrument (live entries, own order).
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "host/database/result_set.h"

namespace orbi::db::testing {

// Takes the set by non-const reference because the First and Next calls move a position kept in
// the set; a walk already under way over the same set would be disturbed.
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

// "5,7,7" builds a flat set; "5:1,2;6:;7:3" a per-instrument one ("6:" a file without
// instruments); "" the empty set.
inline std::unique_ptr<CResultSet> Make(const std::string& text)
{
    auto set = std::make_unique<CResultSet>();
    if (text.empty())
        return set;
    // One colon anywhere makes the whole text per-instrument, so the two forms can't be mixed.
    if (text.find(':') == std::string::npos) {
        std::istringstream in(text);
        std::string id;
        while (std::getline(in, id, ','))
            set->AddFlat(std::stoi(id));
        return set;
    }
    std::istringstream in(text);
    std::string entry;
    while (std::getline(in, entry, ';')) {
        const auto colon = entry.find(':');
        const int file = std::stoi(entry.substr(0, colon));
        // Adds the file before its instruments. For "6:" the inner loop reads nothing, and this
        // call alone creates the entry.
        set->Add(file, kNone);
        std::istringstream ins(entry.substr(colon + 1));
        std::string id;
        // With "5:1,2" this runs twice, adding instruments 1 and 2 to file 5.
        while (std::getline(ins, id, ','))
            set->Add(file, std::stoi(id));
    }
    return set;
}

}  // namespace orbi::db::testing
