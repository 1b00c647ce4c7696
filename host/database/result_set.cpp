/*
 * Holds search results as a set of files, either as a flat list of ids or as entries that carry
 * instrument ids, and combines such sets. The first addition fixes the mode of an empty set.
 * Entries are removed by setting live to 0, so their positions in m_entryIndex stay valid; walks,
 * lookups and copies pass over the dead ones. Flat ids are really erased, with IdsChanged called
 * after each change so that Holds can rebuild its lookup. CResultSetList merges the sets gathered
 * for one query word and stores the outcome on that word's node.
 */
#include "host/database/result_set.h"

#include <algorithm>

#include "host/database/search.h"

namespace orbi::db {

namespace {

// std::unique removes only neighbouring repeats, so the sort must come first: 5, 3, 5 becomes 3,
// 5.
void SortUniqueIds(std::vector<std::int32_t>& ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// ---------------------------------------------------------------------------
std::int32_t ResultEntry::FirstChild()
{
    childCursor = 0;
    return NextChild();
}

// The cursor lives in the entry, so only one walk over its instruments can run at a time. kNone
// marks the end.
std::int32_t ResultEntry::NextChild()
{
    return childCursor < instruments.size() ? instruments[childCursor++] : kNone;
}

bool ResultEntry::Contains(std::int32_t instrument) const
{
    return std::find(instruments.begin(), instruments.end(), instrument) != instruments.end();
}

// Restarts the walk, because erasing shifts the positions behind the cursor; the result is the
// first remaining instrument or kNone.
std::int32_t ResultEntry::RemoveChild(std::int32_t instrument)
{
    instruments.erase(std::remove(instruments.begin(), instruments.end(), instrument), instruments.end());
    return FirstChild();
}

void ResultEntry::SortUnique()
{
    SortUniqueIds(instruments);
}

// ---------------------------------------------------------------------------
CResultSet::CResultSet(const CResultSet& other) : m_mode(other.m_mode)
{
    if (m_mode == kFlat) {
        m_ids = other.m_ids;
        return;
    }
    for (const auto& entry : other.m_entries) {
        if (!entry->live)
            continue;
        auto copy = std::make_unique<ResultEntry>(entry->fileId);
        copy->instruments = entry->instruments;
        copy->SortUnique();
        m_entryIndex.emplace(copy->fileId, m_entries.size());
        m_entries.push_back(std::move(copy));
    }
}

// Finds dead entries as well, unlike EntryOf, so that AddMember can revive one instead of making a
// second entry for the file.
ResultEntry* CResultSet::FindEntry(std::int32_t file)
{
    const auto it = m_entryIndex.find(file);
    return it == m_entryIndex.end() ? nullptr : m_entries[it->second].get();
}

// A flat set drops the instrument and takes repeated files. Otherwise the set becomes
// per-instrument, and an instrument of kNone only makes sure that the file has an entry.
void CResultSet::Add(std::int32_t file, std::int32_t instrument)
{
    if (m_mode == kFlat) {
        m_ids.push_back(file);
        IdsChanged();
        return;
    }
    m_mode = kPerInstrument;
    if (ResultEntry* entry = FindEntry(file)) {
        if (instrument != kNone)
            entry->AddChild(instrument);
        return;
    }
    auto entry = std::make_unique<ResultEntry>(file);
    if (instrument != kNone)
        entry->AddChild(instrument);
    m_entryIndex.emplace(file, m_entries.size());
    m_entries.push_back(std::move(entry));
}

void CResultSet::AddFlat(std::int32_t file)
{
    if (m_mode == kPerInstrument) {
        Add(file, kNone);
        return;
    }
    m_mode = kFlat;
    m_ids.push_back(file);
    IdsChanged();
}

int CResultSet::Size() const
{
    if (m_mode == kFlat)
        return static_cast<int>(m_ids.size());
    if (m_mode == kPerInstrument)
        return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->live; }));
    return 0;
}

// In per-instrument mode ids come from NextEntry, so a walk over ids and one over entries share
// m_entryCursor and must not be mixed.
std::int32_t CResultSet::FirstId()
{
    m_idCursor = 0;
    m_entryCursor = 0;
    return NextId();
}

std::int32_t CResultSet::NextId()
{
    if (m_mode == kFlat)
        return m_idCursor < m_ids.size() ? m_ids[m_idCursor++] : kNone;
    if (m_mode == kPerInstrument) {
        ResultEntry* entry = NextEntry();
        return entry ? entry->fileId : kNone;
    }
    return kNone;
}

ResultEntry* CResultSet::FirstEntry()
{
    m_entryCursor = 0;
    return NextEntry();
}

ResultEntry* CResultSet::NextEntry()
{
    if (m_mode != kPerInstrument)
        return nullptr;
    while (m_entryCursor < m_entries.size()) {
        ResultEntry* entry = m_entries[m_entryCursor++].get();
        if (entry->live)
            return entry;
    }
    return nullptr;
}

bool CResultSet::Holds(std::int32_t file) const
{
    if (m_mode == kFlat) {
        // The lookup is built at the first question after a change, so a run of Holds calls pays
        // for it once. This const method therefore writes to the set, and two threads must not
        // call it on one set at the same time.
        if (!m_idIndexValid) {
            m_idIndex.clear();
            m_idIndex.insert(m_ids.begin(), m_ids.end());
            m_idIndexValid = true;
        }
        return m_idIndex.count(file) != 0;
    }
    return EntryOf(file) != nullptr;
}

const ResultEntry* CResultSet::EntryOf(std::int32_t file) const
{
    if (m_mode != kPerInstrument)
        return nullptr;
    const auto it = m_entryIndex.find(file);
    if (it == m_entryIndex.end() || !m_entries[it->second]->live)
        return nullptr;
    return m_entries[it->second].get();
}

void CResultSet::Combine(const CResultSet* other, int op, bool showAllInstruments)
{
    if (!other || op > 6 || op == 1)
        return;
    // The loops would otherwise read the same vectors they change. The copy has another address,
    // so the call recurses only once.
    if (other == this) {
        const CResultSet copy(*this);
        Combine(&copy, op, showAllInstruments);
        return;
    }
    if (op == kOpOr)
        Union(*other, showAllInstruments);
    else if (op == kOpNot)
        Subtract(*other, showAllInstruments);
    else
        Intersect(*other, showAllInstruments);
}

// A member of `other` that is flat, or an entry without instruments, matched the file as a
// whole: it holds every instrument of the file.
void CResultSet::Intersect(const CResultSet& other, bool showAll)
{
    if (other.Size() == 0) {
        if (m_mode == kFlat) {
            m_ids.clear();
            IdsChanged();
        } else {
            for (auto& entry : m_entries)
                entry->live = 0;
        }
        return;
    }
    if (m_mode == kFlat) {
        // False removes the ids that other does not hold.
        RemoveFlat(other, false);
        return;
    }
    for (auto& entry : m_entries) {
        if (!entry->live)
            continue;
        entry->matched = other.Holds(entry->fileId);
        const ResultEntry* match = other.EntryOf(entry->fileId);
        // Only a match that lists instruments narrows the entry: {1, 2, 3} against {2, 3, 5}
        // leaves {2, 3}. With showAll the file keeps its full list.
        if (entry->matched && !showAll && match && !match->instruments.empty()) {
            auto& ins = entry->instruments;
            ins.erase(std::remove_if(ins.begin(), ins.end(), [&](std::int32_t i) { return !match->Contains(i); }),
                      ins.end());
        }
    }
    for (auto& entry : m_entries)
        if (entry->live && !entry->matched)
            entry->live = 0;
}

// Without showAll only the matching instruments go, so {1, 2, 3} less {2} leaves {1, 3}. With
// showAll a matching file goes as a whole.
void CResultSet::Subtract(const CResultSet& other, bool showAll)
{
    if (m_mode == kFlat) {
        RemoveFlat(other, true);
        return;
    }
    for (auto& entry : m_entries) {
        if (!entry->live)
            continue;
        entry->matched = other.Holds(entry->fileId);
        if (!entry->matched || showAll)
            continue;
        const ResultEntry* match = other.EntryOf(entry->fileId);
        auto& ins = entry->instruments;
        if (!match || match->instruments.empty())
            ins.clear();
        else
            ins.erase(std::remove_if(ins.begin(), ins.end(), [&](std::int32_t i) { return match->Contains(i); }),
                      ins.end());
    }
    // The matched test protects files that other does not hold: such an entry may have no
    // instruments because it stands for the whole file, and it must stay live.
    for (auto& entry : m_entries)
        if (entry->live && entry->matched && (showAll || entry->instruments.empty()))
            entry->live = 0;
}

void CResultSet::AddMember(std::int32_t file, std::int32_t instrument)
{
    if (m_mode == kPerInstrument) {
        if (ResultEntry* entry = FindEntry(file)) {
            if (!entry->live) {
                // The old instruments are cleared before the entry is revived, or those removed
                // earlier would come back. A plain Add would leave the entry dead.
                entry->instruments.clear();
                entry->live = 1;
            }
            if (instrument != kNone)
                entry->AddChild(instrument);
            return;
        }
    }
    Add(file, instrument);
}

// With showAll every member of `other` goes in as AddFlat (a flat set takes repeats); else
// each of its instruments, and a member without instruments as the file as a whole.
void CResultSet::Union(const CResultSet& other, bool showAll)
{
    const auto addWhole = [&](std::int32_t file) {
        if (showAll && m_mode != kPerInstrument)
            AddFlat(file);
        else
            AddMember(file, kNone);
    };
    // An upper bound, as dead entries and files already present are counted too. Reserving once
    // avoids repeated growth, and is skipped when the set is flat or takes its first members from
    // a flat one with showAll.
    const std::size_t incoming = other.m_mode == kFlat ? other.m_ids.size() : other.m_entries.size();
    if (m_mode != kFlat && !(showAll && m_mode == kEmpty && other.m_mode == kFlat)) {
        m_entries.reserve(m_entries.size() + incoming);
        m_entryIndex.reserve(m_entries.size() + incoming);
    }
    if (other.m_mode == kFlat) {
        for (std::int32_t id : other.m_ids)
            addWhole(id);
        return;
    }
    for (const auto& entry : other.m_entries) {
        if (!entry->live)
            continue;
        if (showAll || entry->instruments.empty()) {
            addWhole(entry->fileId);
            continue;
        }
        // A flat receiver takes the file id once per instrument: file 7 with instruments 1 and 2
        // goes in as 7, 7.
        for (std::int32_t instrument : entry->instruments)
            AddMember(entry->fileId, instrument);
    }
}

// Works on whole files and leaves the instrument lists alone, unlike Intersect. A null other
// changes nothing, while an empty one removes every member.
void CResultSet::KeepOnly(const CResultSet* other)
{
    if (!other)
        return;
    if (m_mode == kPerInstrument) {
        for (auto& entry : m_entries)
            if (entry->live)
                entry->live = other->Holds(entry->fileId);
        return;
    }
    RemoveFlat(*other, false);
}

// Removes the ids whose presence in other equals held. With ids 3, 5, 8 and other holding 5, true
// leaves 3 and 8, false leaves 5. Ids are marked first because erasing inside the loop would break
// its iteration.
void CResultSet::RemoveFlat(const CResultSet& other, bool held)
{
    for (std::int32_t id : m_ids)
        if (other.Holds(id) == held)
            MarkRemoval(id);
    ApplyRemovals();
}

void CResultSet::Normalize()
{
    if (m_mode != kFlat)
        return;
    SortUniqueIds(m_ids);
    IdsChanged();
}

void CResultSet::MarkRemoval(std::int32_t id)
{
    m_removals.push_back(id);
}

// Marks are values, not positions, so every repeat of a marked id goes. Without marks it returns
// early and the lookup of Holds need not be rebuilt.
void CResultSet::ApplyRemovals()
{
    if (m_removals.empty())
        return;
    const std::unordered_set<std::int32_t> marked(m_removals.begin(), m_removals.end());
    m_ids.erase(std::remove_if(m_ids.begin(), m_ids.end(), [&](std::int32_t id) { return marked.count(id) != 0; }),
                m_ids.end());
    m_removals.clear();
    IdsChanged();
}

// ---------------------------------------------------------------------------
void CResultSetList::Append(std::unique_ptr<CResultSet> set)
{
    if (set)
        m_sets.push_back(std::move(set));
}

CResultSet* CResultSetList::First()
{
    m_cursor = 0;
    return Next();
}

CResultSet* CResultSetList::Next()
{
    return m_cursor < m_sets.size() ? m_sets[m_cursor++].get() : nullptr;
}

// Merges into the first set in place and gives the node a set of its own. With no sets or no
// pending word the node is left untouched.
void CResultSetList::CombineInto(CSoundseekSearch& search)
{
    CQueryTermNode* node = search.pendingWord;
    if (m_sets.empty() || !node)
        return;
    // Under kOpNot the sets are united, because Combine would otherwise subtract the later ones
    // from the first: files {1, 2} and {2, 3} must give 1, 2 and 3, not just 1.
    const int op = node->op == kOpNot ? kOpOr : node->op;
    CResultSet* first = m_sets.front().get();
    first->Normalize();
    for (std::size_t i = 1; i < m_sets.size(); ++i)
        first->Combine(m_sets[i].get(), op, search.showAllInstruments);
    if (first->GetMode() != CResultSet::kPerInstrument) {
        node->SetResult(std::make_unique<CResultSet>(*first));
        return;
    }
    auto rebuilt = std::make_unique<CResultSet>();
    for (ResultEntry* entry = first->FirstEntry(); entry; entry = first->NextEntry()) {
        // The file goes in with kNone first, so that an entry without instruments, a match of the
        // whole file, is not lost.
        rebuilt->Add(entry->fileId, kNone);
        for (const std::int32_t instrument : entry->instruments)
            rebuilt->Add(entry->fileId, instrument);
    }
    node->SetResult(std::move(rebuilt));
}

// ---------------------------------------------------------------------------
void SoundseekKeywordSet::AddKeywords(std::vector<std::string>&& words)
{
    for (auto& word : words)
        keywords.push_back(std::move(word));
    // The moved strings are left in an unspecified state, so the caller gets an empty vector back
    // instead.
    words.clear();
}

// The words must not be this set's own keywords, since a vector may not insert a range of itself.
void SoundseekKeywordSet::AddKeywordCopies(const std::vector<std::string>& words)
{
    keywords.insert(keywords.end(), words.begin(), words.end());
}

const std::string* SoundseekKeywordSet::FirstKeyword()
{
    m_cursor = 0;
    return NextKeyword();
}

// The pointer leads into keywords, and adding words may move the storage, so it must not be kept
// across an addition.
const std::string* SoundseekKeywordSet::NextKeyword()
{
    return m_cursor < keywords.size() ? &keywords[m_cursor++] : nullptr;
}

// ---------------------------------------------------------------------------
void SoundseekIndexEntry::SetFolder(std::unique_ptr<SoundseekFolderRecord> folderRecord)
{
    folder = std::move(folderRecord);
    // The parent id is linked only if the file is already in place, so file has to be set before
    // this call. A null folder leaves the file's parentId as it was.
    if (folder && file)
        file->parentId = folder->id;
}

}  // namespace orbi::db
