// The result list's rows as a vector: each row's record, indent and selection, and the
// names of the rows in order ("," between, ">" before an indented row).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host/database/result_list_logic.h"

namespace orbi::db::testing {

// The record pointer is borrowed: nothing here frees it, so whoever makes the records must keep
// them alive while a row points at them.
struct Row {
    SoundseekRecord* record;
    int indent;
    bool selected;
};

class VectorRows : public ResultRowsPort {
public:
    int Count() const override { return static_cast<int>(rows.size()); }
    SoundseekRecord* At(int row) const override { return rows[static_cast<std::size_t>(row)].record; }
    // A row outside 0..Count() means append: with 3 rows, -1 and 7 both become 3. Callers should
    // use the returned index, since it may differ from the one asked for.
    int Insert(SoundseekRecord* record, int row, int indent) override
    {
        if (row < 0 || row > Count())
            row = Count();
        rows.insert(rows.begin() + row, {record, indent, false});
        return row;
    }
    // Later rows move up by one and keep their own selection. The index must name an existing row.
    void Delete(int row) override { rows.erase(rows.begin() + row); }
    bool IsSelected(int row) const override { return rows[static_cast<std::size_t>(row)].selected; }
    void SetRedraw(bool) override {}
    // Replaces the whole selection, so an empty list clears it.
    void Select(std::initializer_list<int> which)
    {
        for (auto& row : rows)
            row.selected = false;
        for (int row : which)
            rows[static_cast<std::size_t>(row)].selected = true;
    }
    std::string Names() const
    {
        std::string names;
        for (const auto& row : rows) {
            if (!names.empty())
                names += ",";
            // Depth is not shown: indent 1 and 2 both give one ">". A folder A with B indented
            // under it reads "A,>B".
            if (row.indent)
                names += ">";
            // The kind decides the cast, and any kind other than instrument or folder is read as a
            // file record.
            if (row.record->kind == kKindInstrument)
                names += static_cast<SoundseekInstrumentRecord*>(row.record)->name;
            else if (row.record->kind == kKindFolder)
                names += static_cast<SoundseekFolderRecord*>(row.record)->Name();
            else
                names += static_cast<SoundseekFileRecord*>(row.record)->fileName;
        }
        return names;
    }
    std::vector<Row> rows;
};

}  // namespace orbi::db::testing
