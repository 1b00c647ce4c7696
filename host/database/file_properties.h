// The File Properties dialog's rules without a window: the sixteen INFO fields of Orb and
// wave files, filled from one file or left empty for several, and written on OK into every
// selected file with its own reader (replace or merge, blank fields, the comments' rule),
// each file indexed again afterwards. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/database/records.h"
#include "platform/riff/riff.h"

namespace orbi::db {

class CSoundseekDatabase;

inline constexpr int kInfoFieldCount = 16;
inline constexpr std::size_t kInfoTextMax = 128;
inline constexpr std::size_t kCommentsMax = 1024;

struct InfoField {
    int edit;       // the edit control
    const char* label;
    FOURCC id;
    int mergeBox;   // 0: none
    bool written;
};
// In the dialog's order; the comments last.
extern const std::array<InfoField, kInfoFieldCount> kInfoFields;
inline constexpr int kCommentsField = kInfoFieldCount - 1;

// Old and new text merged within `limit` characters: the new when the old is empty or the
// new holds it, "old new" when it fits, else the old.
std::string MergeInfoText(const std::string& old, const std::string& text, std::size_t limit = kInfoTextMax);

class CFilePropertiesModel {
public:
    // False when the dialog is to close as cancelled (no database, no selected row). The
    // records are the selected rows in row order.
    bool Load(CSoundseekDatabase* database, std::vector<SoundseekRecord*> selected);
    // An edit: its text, its changed flag.
    void Edit(int field, const std::string& text);
    // A click on a merge box (field) or, with -1, on the blank-fields box; the first click of
    // any of them unchecks the blank-fields box.
    void ClickBox(int field);
    // Writes the changed fields into each selected Orb and wave file and indexes it again.
    void Apply();

    const std::string& Text(int field) const { return m_texts[static_cast<std::size_t>(field)]; }
    int Merge(int field) const { return m_merge[static_cast<std::size_t>(field)]; }
    bool BlankFields() const { return m_blankFields != 0; }
    bool OkEnabled() const { return m_okEnabled; }
    bool ShowMergeBoxes() const { return m_count != 1; }
    int Kind() const { return m_kind; }

private:
    void WriteFile(const SoundseekFileRecord& file);

    CSoundseekDatabase* m_database = nullptr;
    std::vector<SoundseekRecord*> m_selected;
    std::array<std::string, kInfoFieldCount> m_texts;
    std::array<int, kInfoFieldCount> m_merge{};
    std::array<bool, kInfoFieldCount> m_changed{};
    int m_blankFields = 1;
    bool m_firstClick = true;
    bool m_okEnabled = false;
    int m_kind = 0;
    int m_count = 0;
};

}  // namespace orbi::db
