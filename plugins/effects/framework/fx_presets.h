// User presets: whole preset records stored by name in the editor's private profile file
// ("TQE3.ini"), the Save and Load dialogs' logic and the preset chooser's list. Every call
// opens and closes the file. Failures are told through orbi::UserPrompt (OK button).
#pragma once

#include <string>
#include <vector>

#include "plugins/effects/framework/fx_core.h"

namespace orbi::fxed {

inline constexpr char kCountSection[] = "Total Number of Rooms";
inline constexpr char kCountKey[] = "NumRooms";
inline constexpr char kPresetSection[] = "Reverb Room Settings";
inline constexpr int kMaxStoredPresets = 4096;  // a larger stored count is read as this
inline constexpr char kUserSuffix[] = "   (USER DEFINED PATCH)  ";

class PresetStore {
public:
    PresetStore(std::string file, std::size_t recordBytes) : m_file(std::move(file)), m_bytes(recordBytes) {}

    const std::string& File() const { return m_file; }
    int Count() const;
    // Names the record, marks it user-defined, appends it and raises the count; tells the user.
    bool SaveNew(FxRecord& record, const std::string& name) const;
    // The first record whose name equals `name` exactly; the buffer changes only when found.
    bool FindByName(FxRecord& buffer, const std::string& name) const;
    // Rewrites the first record whose name equals `name` ignoring case with `record`.
    bool Overwrite(FxRecord& record, const std::string& name) const;
    // Record n (1-based); the buffer changes only when it was read whole.
    bool Read(int n, FxRecord& buffer) const;
    // The names of the readable records in file order, with the user suffix when asked.
    std::vector<std::string> Names(bool suffix) const;

private:
    bool ReadRaw(int n, FxRecord& buffer) const;
    bool WriteRaw(int n, const FxRecord& record) const;

    std::string m_file;
    std::size_t m_bytes;
};

// The Save dialog (176): list 1000 of the stored names, sorted; edit 1002.
class SaveDialogModel {
public:
    enum class Result { StayOpen, Saved, Failed };
    // `quietSelection`: overwriting a listed preset chosen without a typed name tells nothing
    // once it succeeded.
    explicit SaveDialogModel(const PresetStore& store, bool quietSelection = false)
        : m_store(store), m_quiet(quietSelection)
    {
    }
    // Fills the list; the selection is cleared when the edit holds text.
    void Open(const std::string& editText);
    void EditChanged(const std::string& text);
    void Select(int index) { m_selection = index; }
    // OK with the record to save (its user flag is set on saving).
    Result Ok(FxRecord& record);

    const std::vector<std::string>& List() const { return m_list; }
    int Selection() const { return m_selection; }
    const std::string& Edit() const { return m_edit; }

private:
    Result OverwriteAsked(FxRecord& record, const std::string& name, bool tell);
    const PresetStore& m_store;
    bool m_quiet;
    std::vector<std::string> m_list;
    std::string m_edit;
    int m_selection = -1;
};

// The Load dialog (177): list 1005 of the stored names, sorted, or "No Settings Saved".
class LoadDialogModel {
public:
    enum class Result { StayOpen, Loaded, Nothing };
    explicit LoadDialogModel(const PresetStore& store) : m_store(store) {}
    void Open();
    void Select(int index) { m_selection = index; }
    // OK: finds the selected name into the buffer.
    Result Ok(FxRecord& buffer);

    const std::vector<std::string>& List() const { return m_list; }
    int Selection() const { return m_selection; }

private:
    const PresetStore& m_store;
    std::vector<std::string> m_list;
    int m_selection = -1;
};

inline constexpr char kNoSettingsSaved[] = "No Settings Saved";
inline constexpr char kNoPresets[] = "Sorry no Presets available";

// Sorted as a sorted list box sorts: ASCII case ignored, equal names in insertion order.
void SortNames(std::vector<std::string>& names);

}  // namespace orbi::fxed
