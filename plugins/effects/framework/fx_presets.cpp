/*
 * Keeps records as numbered entries of a profile file and runs the decisions behind the Save and
 * Load dialogs. Entries count from 1, and a separately stored total bounds every search by name,
 * so an entry beyond the total is not found that way. The dialog models take a snapshot of the
 * names when opened; on OK they go back to the store, which reads the file again. Ok expects Open
 * to have filled the list first.
 */
#include "plugins/effects/framework/fx_presets.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/base.h"
#include "platform/profile/profile.h"

namespace orbi::fxed {

namespace {
std::string RoomKey(int n)
{
    char key[24];
    std::snprintf(key, sizeof key, "Room %d", n);
    return key;
}
void Tell(const char* text, UINT icon = MB_ICONEXCLAMATION) { orbi::UserPrompt(text, "", MB_OK | icon); }
}  // namespace

// Sorting breaks the link between list position and entry number, so the dialogs look a chosen
// preset up by its name.
void SortNames(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return orbi::AsciiLower(a) < orbi::AsciiLower(b); });
}

int PresetStore::Count() const
{
    std::int32_t count = 0;
    // A missing, damaged or negative total counts as no presets, and the cap keeps a huge one from
    // driving the loops.
    if (!GetPrivateProfileStructA(kCountSection, kCountKey, &count, sizeof count, m_file.c_str()) || count < 0)
        return 0;
    return std::min<int>(count, kMaxStoredPresets);
}

bool PresetStore::ReadRaw(int n, FxRecord& buffer) const
{
    // Reading into a scratch record leaves the caller's buffer untouched on failure. The profile
    // call rejects an entry whose size or checksum does not match. m_bytes must not exceed the
    // size of FxRecord, because that many bytes are written into it.
    FxRecord scratch{};
    if (!GetPrivateProfileStructA(kPresetSection, RoomKey(n).c_str(), scratch.data(), static_cast<UINT>(m_bytes),
                                  m_file.c_str()))
        return false;
    TerminateRecordName(scratch);
    buffer = scratch;
    return true;
}

bool PresetStore::WriteRaw(int n, const FxRecord& record) const
{
    return WritePrivateProfileStructA(kPresetSection, RoomKey(n).c_str(), record.data(), static_cast<UINT>(m_bytes),
                                      m_file.c_str()) != FALSE;
}

bool PresetStore::SaveNew(FxRecord& record, const std::string& name) const
{
    SetRecordName(record, name);
    SetRecordInt(record, kRecordUserFlagOffset, 1);
    // With three presets stored the new one becomes "Room 4". The record is written before the
    // total, so a failed write leaves the total pointing at complete entries only, and the next
    // save reuses the number.
    const std::int32_t count = Count() + 1;
    if (!WriteRaw(count, record)) {
        Tell("Cannot write to User Settings file");
        return false;
    }
    if (!WritePrivateProfileStructA(kCountSection, kCountKey, &count, sizeof count, m_file.c_str())) {
        Tell("Cannot write number of Rooms to User Settings file");
        return false;
    }
    Tell((RecordName(record) + " has been Saved").c_str(), MB_ICONINFORMATION);
    return true;
}

bool PresetStore::FindByName(FxRecord& buffer, const std::string& name) const
{
    const int count = Count();
    FxRecord scratch{};
    for (int n = 1; n <= count; ++n)
        if (ReadRaw(n, scratch) && RecordName(scratch) == name) {
            buffer = scratch;
            return true;
        }
    return false;
}

bool PresetStore::Overwrite(FxRecord& record, const std::string& name) const
{
    const int count = Count();
    const std::string wanted = orbi::AsciiLower(name);
    FxRecord scratch{};
    for (int n = 1; n <= count; ++n) {
        // Unreadable entries are skipped rather than ending the search. The caller's record gets
        // its name and user flag only after a match.
        if (!ReadRaw(n, scratch) || orbi::AsciiLower(RecordName(scratch)) != wanted)
            continue;
        SetRecordName(record, name);
        SetRecordInt(record, kRecordUserFlagOffset, 1);
        return WriteRaw(n, record);
    }
    return false;
}

bool PresetStore::Read(int n, FxRecord& buffer) const
{
    // Only an empty store is refused here; whether entry n exists is left to ReadRaw.
    if (Count() == 0)
        return false;
    return ReadRaw(n, buffer);
}

std::vector<std::string> PresetStore::Names(bool suffix) const
{
    std::vector<std::string> names;
    const int count = Count();
    FxRecord scratch{};
    for (int n = 1; n <= count; ++n)
        if (ReadRaw(n, scratch))
            names.push_back(suffix ? RecordName(scratch) + kUserSuffix : RecordName(scratch));
    return names;
}

void SaveDialogModel::Open(const std::string& editText)
{
    m_list = m_store.Names(false);
    SortNames(m_list);
    m_edit = editText;
    m_selection = -1;
}

void SaveDialogModel::EditChanged(const std::string& text)
{
    m_edit = text;
    // Typed text replaces the list selection, so Ok has one source for the name. Clearing the edit
    // leaves the selection alone.
    if (!text.empty())
        m_selection = -1;
}

// Answering no keeps the dialog open with nothing written. A failed overwrite is reported only
// through the result.
SaveDialogModel::Result SaveDialogModel::OverwriteAsked(FxRecord& record, const std::string& name, bool tell)
{
    if (orbi::UserPrompt("Are you Sure you want to overwrite the selected Effect?", "", MB_YESNO | MB_ICONWARNING) != IDYES)
        return Result::StayOpen;
    if (!m_store.Overwrite(record, name))
        return Result::Failed;
    if (tell)
        Tell("User Settings file Updated", MB_ICONINFORMATION);
    return Result::Saved;
}

SaveDialogModel::Result SaveDialogModel::Ok(FxRecord& record)
{
    // Typed text wins over the selection. The comparison with the list is exact, so typing "hall"
    // while only "Hall" is listed saves a new preset.
    if (!m_edit.empty()) {
        if (std::find(m_list.begin(), m_list.end(), m_edit) != m_list.end())
            return OverwriteAsked(record, m_edit, true);
        return m_store.SaveNew(record, m_edit) ? Result::Saved : Result::Failed;
    }
    if (m_selection < 0 || m_selection >= static_cast<int>(m_list.size())) {
        Tell("Please Make a Selection first");
        return Result::StayOpen;
    }
    return OverwriteAsked(record, m_list[static_cast<std::size_t>(m_selection)], !m_quiet);
}

void LoadDialogModel::Open()
{
    m_list = m_store.Names(false);
    SortNames(m_list);
    if (m_list.empty())
        m_list.push_back(kNoSettingsSaved);
    m_selection = -1;
}

LoadDialogModel::Result LoadDialogModel::Ok(FxRecord& buffer)
{
    if (m_selection < 0 || m_selection >= static_cast<int>(m_list.size())) {
        Tell("Please select the setting to be loaded");
        return Result::StayOpen;
    }
    const std::string& name = m_list[static_cast<std::size_t>(m_selection)];
    // The placeholder row is recognised by its text together with an empty store, so a real preset
    // of that name can still be loaded.
    if (name == kNoSettingsSaved && m_store.Count() == 0)
        return Result::Nothing;
    if (!m_store.FindByName(buffer, name)) {
        Tell("The selected room could not be found, Sorry!");
        return Result::StayOpen;
    }
    return Result::Loaded;
}

}  // namespace orbi::fxed
