/*
 * Loads the INFO texts of sound files into an editable set and writes the edited ones back. Load
 * has to succeed first, since it stores the database and the records that Apply works on. Edit and
 * ClickBox change only the model's arrays and flags, which share the row numbers of kInfoFields,
 * so no file is touched before Apply. Apply hands each Orb or wave record to WriteFile, which
 * chooses between replacing and merging field by field, while InfoFile hides which reader class
 * does the work.
 */
#include "host/database/file_properties.h"

#include <functional>
#include <memory>

#include "enginectl/kx_file.h"
#include "host/database/database.h"
#include "host/database/keywords.h"

namespace orbi::db {

namespace {

// The parameter type takes four characters and the closing null, so an id of another length does
// not compile.
constexpr FOURCC Id(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// The order fields are written in (the software field never is).
constexpr FOURCC kApplyOrder[] = {Id("INAM"), Id("IART"), Id("IENG"), Id("ITCH"), Id("ICRD"),
                                  Id("ICMS"), Id("ISRC"), Id("ISRF"), Id("IPRD"), Id("IGNR"),
                                  Id("ISBJ"), Id("IKEY"), Id("ICOP"), Id("IMED"), Id("ICMT")};

// One file's INFO texts through the reader of its kind.
class InfoFile {
public:
    // At most one reader is created. For any other kind both pointers stay null, and then Get
    // gives an empty text and Set does nothing.
    InfoFile(std::int32_t kind, const std::string& path)
    {
        if (kind == kTypeOrb)
            m_orb = std::make_unique<CKXFile>(path.c_str());
        else if (kind == kTypeWave)
            m_wave = std::make_unique<CKXWaveFile>(path.c_str());
    }
    std::string Get(FOURCC id)
    {
        std::string text;
        const bool ok = m_orb ? m_orb->GetFileInfo(id, text) : m_wave ? m_wave->GetFileInfo(id, text) : false;
        return ok ? TextAsUtf8(text) : std::string();
    }
    void Set(FOURCC id, const std::string& text)
    {
        const int length = static_cast<int>(text.size());
        if (m_orb)
            m_orb->SetFileInfo(id, text.c_str(), length);
        else if (m_wave)
            m_wave->SetFileInfo(id, text.c_str(), length);
    }

private:
    std::unique_ptr<CKXFile> m_orb;
    std::unique_ptr<CKXWaveFile> m_wave;
};

// Every id in kApplyOrder has a row in kInfoFields, so WriteFile can use the result as an index
// without testing for -1. An id added there needs a row here too.
int FieldOf(FOURCC id)
{
    for (int i = 0; i < kInfoFieldCount; ++i)
        if (kInfoFields[static_cast<std::size_t>(i)].id == id)
            return i;
    return -1;
}

}  // namespace

// A row's position is the field number used by Edit, ClickBox and the model's arrays, so moving a
// row renumbers the fields.
const std::array<InfoField, kInfoFieldCount> kInfoFields = {{
    {1002, "Name", Id("INAM"), 1153, true},
    {1005, "Artist", Id("IART"), 1154, true},
    {1010, "Engineer", Id("IENG"), 1155, true},
    {1012, "Instrument designer", Id("ITCH"), 1156, true},
    {1013, "Software", Id("ISFT"), 0, false},
    {1008, "Creation date", Id("ICRD"), 1157, true},
    {1016, "Commissioned by", Id("ICMS"), 1158, true},
    {1019, "Source", Id("ISRC"), 1159, true},
    {1020, "Source form:", Id("ISRF"), 1160, true},
    {1021, "Product", Id("IPRD"), 1161, true},
    {1023, "Genre", Id("IGNR"), 1162, true},
    {1027, "Subject", Id("ISBJ"), 1163, true},
    {1028, "Keywords", Id("IKEY"), 1164, true},
    {1014, "Copyright", Id("ICOP"), 1165, true},
    {1018, "Medium", Id("IMED"), 1166, true},
    {1029, "Comments", Id("ICMT"), 1167, true},
}};

std::string MergeInfoText(const std::string& old, const std::string& text, std::size_t limit)
{
    if (text.empty())
        return old;
    // A new text that contains the old one replaces it: "Rock" merged with "Rock Live" gives "Rock
    // Live", not "Rock Rock Live".
    if (old.empty() || text.find(old) != std::string::npos)
        return text;
    // The separator counts: the merged text stays within the limit.
    if (old.size() + 1 + text.size() <= limit)
        return old + " " + text;
    // With a limit of 128, an old text of 60 bytes accepts a new one of 67 (60 + 1 + 67 = 128).
    // One of 68 is dropped whole, not cut.
    return old;
}

bool CFilePropertiesModel::Load(CSoundseekDatabase* database, std::vector<SoundseekRecord*> selected)
{
    // Null rows go first, because front() is dereferenced below and the count decides between
    // single and multiple mode.
    std::erase(selected, nullptr);
    if (!database || selected.empty())
        return false;
    m_database = database;
    m_selected = std::move(selected);
    m_count = static_cast<int>(m_selected.size());
    m_kind = m_selected.front()->kind;
    m_texts = {};
    m_merge = {};
    // The kind test must come before the cast: only Orb and wave records are treated as file
    // records with a path.
    if (m_count == 1 && (m_kind == kTypeOrb || m_kind == kTypeWave)) {
        const auto* file = static_cast<const SoundseekFileRecord*>(m_selected.front());
        InfoFile reader(m_kind, file->path);
        for (int i = 0; i < kInfoFieldCount; ++i)
            m_texts[static_cast<std::size_t>(i)] = reader.Get(kInfoFields[static_cast<std::size_t>(i)].id);
    } else if (m_count > 1) {
        // With several files the texts stay empty and fields with a merge box start in merge mode,
        // so an edit adds to what a file holds.
        for (int i = 0; i < kInfoFieldCount; ++i)
            m_merge[static_cast<std::size_t>(i)] = kInfoFields[static_cast<std::size_t>(i)].mergeBox ? 1 : 0;
    }
    // Filling the texts does not count as editing; only fields that pass through Edit afterwards
    // are written.
    m_changed = {};
    m_okEnabled = false;
    return true;
}

void CFilePropertiesModel::Edit(int field, const std::string& text)
{
    if (field < 0 || field >= kInfoFieldCount)
        return;
    m_texts[static_cast<std::size_t>(field)] = text;
    m_changed[static_cast<std::size_t>(field)] = true;
    m_okEnabled = true;
}

void CFilePropertiesModel::ClickBox(int field)
{
    // The first click sets the blank-fields flag to 0 instead of flipping it. From the start value
    // 1, two clicks with -1 give 0 and then 1.
    if (m_firstClick) {
        m_blankFields = 0;
        m_firstClick = false;
        if (field >= 0 && field < kInfoFieldCount && kInfoFields[static_cast<std::size_t>(field)].mergeBox)
            m_merge[static_cast<std::size_t>(field)] ^= 1;
    } else if (field < 0) {
        m_blankFields ^= 1;
    } else if (field < kInfoFieldCount && kInfoFields[static_cast<std::size_t>(field)].mergeBox) {
        m_merge[static_cast<std::size_t>(field)] ^= 1;
    }
    m_okEnabled = true;
}

void CFilePropertiesModel::WriteFile(const SoundseekFileRecord& file)
{
    InfoFile info(file.kind, file.path);
    for (const FOURCC id : kApplyOrder) {
        const int field = FieldOf(id);
        const auto f = static_cast<std::size_t>(field);
        if (!m_changed[f])
            continue;
        const bool comments = field == kCommentsField;
        // Cut before the tests below, so that they judge the text that would really be stored.
        const std::string text(CutUtf8(m_texts[f], comments ? kCommentsMax : kInfoTextMax));
        // An emptied field is skipped unless the blank-fields flag is set. If it is set, replace
        // mode stores the empty text, while MergeInfoText returns the old one.
        if (text.empty() && m_blankFields == 0)
            continue;
        if (m_merge[f] == 0) {
            info.Set(id, text);
        } else if (!comments) {
            info.Set(id, MergeInfoText(info.Get(id), text));
        } else {
            const std::string old = info.Get(id);
            // Comments are joined without a separator and left unchanged when too long: 1000 old
            // bytes accept 22 new ones (1023 < 1024) but not 23.
            if (old.size() + text.size() + 1 < kCommentsMax)
                info.Set(id, old + text);
        }
    }
}

void CFilePropertiesModel::Apply()
{
    // m_kind is the kind of the first selected row, so that row decides whether anything is
    // written at all.
    if (!m_database || (m_kind != kTypeOrb && m_kind != kTypeWave))
        return;
    for (SoundseekRecord* record : m_selected) {
        // Each file is written with its own kind's reader; other kinds are left alone.
        if (!record || (record->kind != kTypeOrb && record->kind != kTypeWave))
            continue;
        const auto& file = static_cast<const SoundseekFileRecord&>(*record);
        WriteFile(file);
        // Indexing comes after WriteFile has returned and its InfoFile is destroyed, so the
        // database is given the file with its new texts.
        m_database->AddFile(file.path.c_str());
    }
}

}  // namespace orbi::db
