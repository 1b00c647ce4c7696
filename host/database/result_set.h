// Search result sets: the ids of the file records a lookup or a query matched, flat or with
// the matching instruments of each file; the list of sets one word gathers; the keyword sets
// and index entries the indexers hand to the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/database/records.h"

namespace orbi::db {

class CSoundseekSearch;

// Combine operators (the query tree's): 4 OR, 5 NOT, 0, 2, 3 and 6 AND; 1 and above 6 nothing.
inline constexpr int kOpOr = 4;
inline constexpr int kOpNot = 5;
inline constexpr int kOpAnd = 0;

// One file of a per-instrument set and its matching instruments. An entry without instruments
// stands for the file as a whole. Entries are never erased: removing one clears `live`.
class ResultEntry {
public:
    explicit ResultEntry(std::int32_t file) : fileId(file) {}

    void AddChild(std::int32_t instrument) { instruments.push_back(instrument); }
    std::int32_t FirstChild();
    std::int32_t NextChild();
    bool Contains(std::int32_t instrument) const;
    // Removes every occurrence and restarts the child walk: answers the first instrument left.
    std::int32_t RemoveChild(std::int32_t instrument);
    // Ascending (signed), repeats dropped.
    void SortUnique();

    std::int32_t fileId;
    std::vector<std::int32_t> instruments;
    std::size_t childCursor = 0;
    std::uint8_t matched = 0;  // scratch of the combining operations
    std::uint8_t live = 1;
};

class CResultSet {
public:
    enum Mode { kEmpty = 0, kFlat = 1, kPerInstrument = 2 };

    CResultSet() = default;
    // Same mode; flat ids in order; live entries only, each with its instruments sorted and
    // without repeats. The source is not changed.
    CResultSet(const CResultSet& other);
    CResultSet& operator=(const CResultSet&) = delete;

    int GetMode() const { return m_mode; }
    // A flat set appends the file (instrument ignored); otherwise the set is per instrument:
    // an entry with that file (live or not) gets the instrument unless it is kNone, else a new
    // live entry is made.
    void Add(std::int32_t file, std::int32_t instrument);
    // A per-instrument set does Add(file, kNone); otherwise the set is flat and appends it.
    void AddFlat(std::int32_t file);
    // Flat: ids with repeats; per instrument: live entries.
    int Size() const;
    // Walks the members' file ids; kNone at the end and for an empty set.
    std::int32_t FirstId();
    std::int32_t NextId();
    // Per instrument only: walks the live entries; null at the end and in other modes.
    ResultEntry* FirstEntry();
    ResultEntry* NextEntry();

    void Combine(const CResultSet* other, int op, bool showAllInstruments);
    // Keeps only the members whose file `other` holds; null does nothing.
    void KeepOnly(const CResultSet* other);
    // Flat only: ascending (signed), repeats dropped.
    void Normalize();
    void MarkRemoval(std::int32_t id);
    // Erases every occurrence of every marked id from a flat set; empties the marks.
    void ApplyRemovals();

    // Whether `file` is a member.
    bool Holds(std::int32_t file) const;
    // The live entry of `file`, or null.
    const ResultEntry* EntryOf(std::int32_t file) const;
    const std::vector<std::int32_t>& Ids() const { return m_ids; }

private:
    void Intersect(const CResultSet& other, bool showAll);
    void Subtract(const CResultSet& other, bool showAll);
    void Union(const CResultSet& other, bool showAll);
    // Flat: removes the ids `other` holds (held) or does not hold.
    void RemoveFlat(const CResultSet& other, bool held);
    ResultEntry* FindEntry(std::int32_t file);
    // Union's Add: an entry that was removed comes back without its old instruments.
    void AddMember(std::int32_t file, std::int32_t instrument);
    void IdsChanged() { m_idIndexValid = false; }

    std::vector<std::unique_ptr<ResultEntry>> m_entries;
    std::size_t m_entryCursor = 0;
    std::vector<std::int32_t> m_ids;
    std::vector<std::int32_t> m_removals;
    std::size_t m_idCursor = 0;
    int m_mode = kEmpty;
    // Membership: file id to entry position (live or not); the flat ids as a set, built when
    // asked and dropped when the ids change.
    std::unordered_map<std::int32_t, std::size_t> m_entryIndex;
    mutable std::unordered_set<std::int32_t> m_idIndex;
    mutable bool m_idIndexValid = false;
};

// The sets of one word node, one per word.
class CResultSetList {
public:
    void Append(std::unique_ptr<CResultSet> set);
    CResultSet* First();
    CResultSet* Next();
    std::size_t Count() const { return m_sets.size(); }
    // Combines the sets (the first normalized, the rest by the pending word node's operator,
    // NOT as OR) into that node's result.
    void CombineInto(CSoundseekSearch& search);

private:
    std::vector<std::unique_ptr<CResultSet>> m_sets;
    std::size_t m_cursor = 0;
};

// The keywords of one record: a file's set holds its own words and copies of its instruments'
// words; each instrument's set (a child) holds that instrument's words. Words are upper case.
class SoundseekKeywordSet {
public:
    SoundseekKeywordSet(std::int32_t recordId, std::int32_t parentId) : id(recordId), parent(parentId) {}

    void AddKeyword(std::string word) { keywords.push_back(std::move(word)); }
    void AddKeywords(std::vector<std::string>&& words);
    void AddKeywordCopies(const std::vector<std::string>& words);
    void AddChild(std::unique_ptr<SoundseekKeywordSet> child) { children.push_back(std::move(child)); }
    const std::string* FirstKeyword();
    const std::string* NextKeyword();

    std::int32_t id;
    std::int32_t parent;  // kNone for a file; the file's id for an instrument
    std::vector<std::string> keywords;
    std::vector<std::unique_ptr<SoundseekKeywordSet>> children;

private:
    std::size_t m_cursor = 0;
};

// What an indexer hands to the store: the file, its keywords and its folder.
struct SoundseekIndexEntry {
    SoundseekIndexEntry(std::unique_ptr<SoundseekFileRecord> fileRecord, std::unique_ptr<SoundseekKeywordSet> words)
        : file(std::move(fileRecord)), keywords(std::move(words))
    {
    }
    // Keeps the folder and makes it the file's parent.
    void SetFolder(std::unique_ptr<SoundseekFolderRecord> folderRecord);

    std::unique_ptr<SoundseekFileRecord> file;
    std::unique_ptr<SoundseekKeywordSet> keywords;
    std::unique_ptr<SoundseekFolderRecord> folder;
};

}  // namespace orbi::db
